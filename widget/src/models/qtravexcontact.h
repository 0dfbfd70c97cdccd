#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// Another user known to this one: a contact, an invitation either way, or a member of a workgroup. One
// object per user id, owned by the contact model and shared by every list that shows the user.
class QTravexContact : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qulonglong id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString avatar READ avatar WRITE setAvatar NOTIFY avatarChanged)
    Q_PROPERTY(bool isOnline READ isOnline WRITE setIsOnline NOTIFY isOnlineChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool isMyContact READ isMyContact WRITE setIsMyContact NOTIFY isMyContactChanged)
    Q_PROPERTY(bool isInvite READ isInvite WRITE setIsInvite NOTIFY isInviteChanged)
    Q_PROPERTY(QString type READ type CONSTANT)

public:
    QTravexContact(qulonglong id, QString firstName, QString lastName, QString avatar, bool isMyContact,
                   bool isInvite, QObject* parent = nullptr);

    qulonglong id() const { return m_id; }
    QString firstName() const { return m_firstName; }
    QString lastName() const { return m_lastName; }
    QString displayName() const { return m_displayName; }
    QString avatar() const { return m_avatar; }
    bool isOnline() const { return m_isOnline; }
    bool isActive() const { return m_isActive; }
    bool isMyContact() const { return m_isMyContact; }
    bool isInvite() const { return m_isInvite; }
    QString type() const { return m_type; }

    // A device of the contact came online; the contact is online from then on.
    void addOnlineNode(QString nodeId);
    // True exactly when this was the contact's last online device (the contact is now offline).
    bool removeOnlineNode(QString nodeId);
    QStringList onlineNodes() const { return m_onlineNodes; }

    void setGroup(qulonglong groupId, bool value);
    int removeGroup(qulonglong groupId);
    QMap<qulonglong, bool> groups() const { return m_groups; }

signals:
    void idChanged(qulonglong arg);
    void displayNameChanged(QString arg);
    void avatarChanged(QString arg);
    void isOnlineChanged(bool arg);
    void isActiveChanged(bool arg);
    void isInGroupChanged();
    void isMyContactChanged(bool arg);
    void isInviteChanged(bool arg);

public slots:
    void setId(qulonglong arg);
    void setDisplayName(QString arg);
    void setAvatar(QString arg);
    void setIsOnline(bool arg);
    void setIsActive(bool arg);
    void setIsMyContact(bool arg);
    bool isInGroup(qulonglong groupId);
    // Listed in the workgroup as invited: the invitation is not answered yet.
    bool isInvitedTo(qulonglong groupId) const;
    void setIsInvite(bool arg);

private:
    qulonglong m_id;
    QString m_firstName;
    QString m_lastName;
    QString m_displayName;
    QString m_avatar;
    bool m_isOnline = false;
    bool m_isActive = true;
    bool m_isMyContact;
    QString m_type = QStringLiteral("Contacts");
    QMap<qulonglong, bool> m_groups;
    QStringList m_onlineNodes;
    bool m_isInvite;
};
