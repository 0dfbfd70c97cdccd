#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// One entry of the notification list. It copies what it shows from the object the event is about, so
// it never depends on that object later.
class QTravexNotification : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString msg READ msg WRITE setMsg NOTIFY msgChanged)
    Q_PROPERTY(QString time READ timeText NOTIFY timeChanged)
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(qlonglong contactId READ contactId WRITE setContactId NOTIFY contactIdChanged)
    Q_PROPERTY(QString contactName READ contactName WRITE setContactName NOTIFY contactNameChanged)
    Q_PROPERTY(QString contactAvatar READ contactAvatar WRITE setContactAvatar NOTIFY contactAvatarChanged)
    Q_PROPERTY(qlonglong groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged)
    Q_PROPERTY(bool answer READ answer WRITE setAnswer NOTIFY answerChanged)
    Q_PROPERTY(bool needAnswer READ needAnswer WRITE setNeedAnswer NOTIFY needAnswerChanged)
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)

public:
    // Types: 0 information, 1 about a contact, 2 a workgroup invitation, 4 a contact invitation (needs an
    // answer), 5 about a device, 6 about a file. `what` is read only here. The ids are whole (an answer
    // names the contact or group by them); -1 is none.
    QTravexNotification(int type, QString msg, QObject* what, QObject* parent = nullptr);

    QString msg() const { return m_msg; }
    void setMsg(QString arg);
    QDateTime time() const { return m_time; }
    QString timeText() const { return m_time.toString(); }
    int type() const { return m_type; }
    qlonglong contactId() const { return m_contactId; }
    QString contactName() const { return m_contactName; }
    QString contactAvatar() const { return m_contactAvatar; }
    qlonglong groupId() const { return m_groupId; }
    QString groupName() const { return m_groupName; }
    bool answer() const { return m_answer; }
    bool needAnswer() const { return m_needAnswer; }
    QString deviceId() const { return m_deviceId; }

signals:
    void msgChanged();
    void timeChanged();
    void typeChanged(int arg);
    void whatChanged(QObject* arg);
    void answerChanged(bool arg);
    void contactIdChanged(qlonglong arg);
    void contactNameChanged(QString arg);
    void contactAvatarChanged(QString arg);
    void groupIdChanged(qlonglong arg);
    void groupNameChanged(QString arg);
    void needAnswerChanged(bool arg);
    void deviceIdChanged(QString arg);

public slots:
    void setType(int arg);
    void setAnswer(bool arg);
    void setContactId(qlonglong arg);
    void setContactName(QString arg);
    void setContactAvatar(QString arg);
    void setGroupId(qlonglong arg);
    void setGroupName(QString arg);
    void setNeedAnswer(bool arg);
    void setDeviceId(QString arg);

private:
    QString m_msg;
    QDateTime m_time;
    int m_type;
    bool m_answer = false;
    qlonglong m_contactId = -1;
    QString m_contactName;
    QString m_contactAvatar;
    qlonglong m_groupId = -1;
    QString m_groupName;
    bool m_needAnswer;
    QString m_deviceId = QString(QChar(0xFFFF));
};
