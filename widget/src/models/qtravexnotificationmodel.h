#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

class QTravexNotification;

// The notification list, newest first, with the unread counter behind the taskbar badge. Owns its rows.
class QTravexNotificationModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int unReadNotifications READ unReadNotifications WRITE setUnReadNotifications NOTIFY
                   unReadNotificationsChanged)
    Q_PROPERTY(int notificationCount READ notificationCount WRITE setNotificationCount NOTIFY notificationCountChanged)

public:
    // The list keeps the newest this many; older ones are dropped as new ones come. Rows that wait for an
    // answer (Accept or Decline) do not count: the list is the only place where an invitation is answered.
    static constexpr int kMaxRows = 200;
    // The newest this many rows waiting for an answer are kept (others send them, so they have a bound too).
    static constexpr int kMaxWaitingRows = 1000;

    explicit QTravexNotificationModel(QObject* system = nullptr, QObject* parent = nullptr);
    ~QTravexNotificationModel() override;

    int unReadNotifications() const { return m_unread; }
    void setUnReadNotifications(int count);
    // The number of rows (not the stored counter).
    int notificationCount() const { return m_rows.size(); }
    bool unReadEnabled() const { return m_unreadEnabled; }
    // Null (with a Warn line) for a row outside the list.
    QTravexNotification* notificationAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void unReadNotificationsChanged();
    // Every new note, for a listener that wants it; the tray's balloons come from the core's system
    // notifications instead (plain text), so the window does not listen here.
    void emitToTray(QString title, QString msg);
    void notificationCountChanged(int arg);
    void changeIcon(bool notify);
    void travexNotificationChanged(int source, int count);

public slots:
    void reciveNotification(int type, QString msg, QObject* obj);
    void reciveNotification(int type, QString msg);
    // The same, for an event the user answers from the list (accept or decline).
    void reciveNotificationToAnswer(int type, QString msg, QObject* obj);
    void resetUnReadNotifications();
    void setUnReadEnabled(bool value);
    void setAnswer(int index);
    // The workgroup invitation was accepted or went by another road: its notification asks no more.
    void settleGroupInvitation(qlonglong groupId);
    // The same for a contact invitation: accepted, declined or taken back, whether here or elsewhere.
    void settleContactInvitation(qlonglong contactId);
    void setNotificationCount(int arg);
    // Deletes every row and the unread count (a logout or another account).
    void clearNotifications();

private:
    void add(QTravexNotification* notification);
    // Deletes the oldest rows beyond the cap, in ranges of rows.
    void pruneOldest();

    int m_unread = 0;
    bool m_unreadEnabled = true;
    QObject* m_system;
    QList<QTravexNotification*> m_rows;
    int m_counter = 0;
};
