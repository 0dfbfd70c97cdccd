#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>

class QTravexGroup;
class QTravexTimelineItem;

// A workgroup's timeline, oldest message first, with the paging state of the requests for older
// messages, the group's unread counter and the unsent text of its message box.
class QTravexTimelineModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool fetchRequest READ fetchRequest WRITE setFetchRequest NOTIFY fetchRequestChanged)
    Q_PROPERTY(int unreadMsg READ unreadMsg WRITE setUnreadMsg NOTIFY unreadMsgChanged)
    Q_PROPERTY(QString lastMessage READ lastMessage WRITE setLastMessage NOTIFY lastMessageChanged)

public:
    // Owned through the group's shared pointer, not by a Qt parent: a shared reference handed out must
    // not be deleted under its holder when the group goes.
    explicit QTravexTimelineModel(QTravexGroup* owner);
    ~QTravexTimelineModel() override;

    // time: ISO 8601. "Z" or no designator is UTC; an explicit offset is honoured.
    void addMessage(qulonglong userId, QString userDisplayName, QString userAvatar, QString time, QString msg,
                    uchar type);
    // type 0 appends a new message; any other type puts an older one at the top. Only new messages count
    // as unread: an older page is history, not news.
    void addItem(QTravexTimelineItem* item, uchar type);

    void setLoading(bool value) { m_loading = value; }
    bool loading() const { return m_loading; }
    // Once everything is loaded it stays so.
    void setAllLoaded(bool value);
    bool allLoaded() const { return m_allLoaded; }
    void setFetchRequest(bool value);
    bool fetchRequest() const { return m_fetchRequest; }
    int unreadMsg() const { return m_unreadMsg; }
    bool unreadFlag() const { return m_unreadFlag; }
    QString lastMessage() const { return m_lastMessage; }
    // Null once the group is gone.
    QTravexGroup* owner() const;
    QTravexTimelineItem* itemAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void newItemAdded(uchar type);
    void loadTimeline(uint offset);
    void fetchRequestChanged(bool arg);
    void lastMessageChanged();
    void unreadMsgChanged(int arg);
    // Counting off: the screen shows this timeline now; on: it no longer does.
    void unreadFlagChanged(bool counting);

public slots:
    void fetchMoreMsg();
    void setLastMessage(QString msg);
    void setUnreadMsg(int arg);
    void setUnreadFlag(bool val);
    // A timeline view on screen switches counting off (shown) or back on (gone). Only the view that last
    // switched it off switches it back on: an old view deleted late leaves a newer one's setting alone.
    void setShownBy(QObject* view, bool shown);

private:
    QString m_lastMessage;
    QPointer<QObject> m_owner;
    QPointer<QObject> m_shownBy;
    QList<QTravexTimelineItem*> m_items;
    bool m_loading = false;
    bool m_allLoaded = false;
    bool m_fetchRequest = false;
    int m_unreadMsg = 0;
    bool m_unreadFlag = true;
};
