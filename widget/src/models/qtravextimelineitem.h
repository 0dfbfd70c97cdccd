/*
 * Declares the timeline message exposed to QML through properties. Text, sender id, display name
 * and avatar are writable, each with its own change signal. The time is read-only and is exposed
 * as formatted text rather than as a date. The stored QDateTime stays reachable from C++ through
 * time().
 */
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// One message of a workgroup's timeline.
class QTravexTimelineItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString msg READ msg WRITE setMsg NOTIFY msgChanged)
    Q_PROPERTY(QString time READ timeText NOTIFY timeChanged)
    Q_PROPERTY(qulonglong userId READ userId WRITE setUserId NOTIFY userIdChanged)
    Q_PROPERTY(QString userDisplayName READ userDisplayName WRITE setUserDisplayName NOTIFY userDisplayNameChanged)
    Q_PROPERTY(QString userAvatar READ userAvatar WRITE setUserAvatar NOTIFY userAvatarChanged)

public:
    // time: local time.
    QTravexTimelineItem(qulonglong userId, QString userDisplayName, QString userAvatar, QDateTime time, QString msg,
                        QObject* parent = nullptr);

    QString msg() const { return m_msg; }
    // Returns the stored value as the constructor received it, unlike the QML time property, which
    // is formatted text.
    QDateTime time() const { return m_time; }
    // "ddd MMM d hh:mm yyyy" with the names of the default locale; "" for a time that could not be read.
    QString timeText() const;
    qulonglong userId() const { return m_userId; }
    QString userDisplayName() const { return m_userDisplayName; }
    QString userAvatar() const { return m_userAvatar; }

signals:
    void msgChanged(QString arg);
    void userIdChanged(qulonglong arg);
    void userDisplayNameChanged(QString arg);
    void userAvatarChanged(QString arg);
    void timeChanged(QString arg);

public slots:
    void setMsg(QString arg);
    void setUserId(qulonglong arg);
    void setUserDisplayName(QString arg);
    void setUserAvatar(QString arg);

private:
    QString m_msg;
    qulonglong m_userId;
    QString m_userDisplayName;
    QString m_userAvatar;
    // Set only by the constructor, since no setter exists; timeText formats it anew on each read.
    QDateTime m_time;
};
