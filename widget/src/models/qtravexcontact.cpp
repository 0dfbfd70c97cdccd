/*
 * Holds one user's state, with setters that emit their signal only when the value changes; online
 * state follows the list of online node ids, and group membership is a map from group id to a flag
 * whose false means invited.
 */
#include "qtravexcontact.h"

// The display name is the first and last names joined by one space, set once here and changed
// later only through setDisplayName.
QTravexContact::QTravexContact(qulonglong id, QString firstName, QString lastName, QString avatar,
                               bool isMyContact, bool isInvite, QObject* parent)
    : QObject(parent),
      m_id(id),
      m_firstName(firstName),
      m_lastName(lastName),
      m_displayName(firstName + QLatin1Char(' ') + lastName),
      m_avatar(avatar),
      m_isMyContact(isMyContact),
      m_isInvite(isInvite)
{
}

void QTravexContact::addOnlineNode(QString nodeId)
{
    // A node already listed is not added twice, and setIsOnline emits only when the contact was
    // offline.
    if (!m_onlineNodes.contains(nodeId))
        m_onlineNodes.append(nodeId);
    setIsOnline(true);
}

bool QTravexContact::removeOnlineNode(QString nodeId)
{
    // False both for a node that was not listed and while other nodes remain online.
    if (!m_onlineNodes.removeAll(nodeId))
        return false;
    if (!m_onlineNodes.isEmpty())
        return false;
    setIsOnline(false);
    return true;
}

void QTravexContact::setGroup(qulonglong groupId, bool value)
{
    // Inserting overwrites the flag; the signal fires only for a new group or a changed flag.
    const bool changed = !m_groups.contains(groupId) || m_groups.value(groupId) != value;
    m_groups.insert(groupId, value);
    if (changed)
        emit isInGroupChanged();
}

int QTravexContact::removeGroup(qulonglong groupId)
{
    const int removed = m_groups.remove(groupId);
    if (removed > 0)
        emit isInGroupChanged();
    return removed;
}

bool QTravexContact::isInvitedTo(qulonglong groupId) const
{
    const auto it = m_groups.constFind(groupId);
    return it != m_groups.constEnd() && !it.value();
}

bool QTravexContact::isInGroup(qulonglong groupId)
{
    // Any entry counts, invited or not.
    return m_groups.contains(groupId);
}

void QTravexContact::setId(qulonglong arg)
{
    if (m_id == arg)
        return;
    m_id = arg;
    emit idChanged(arg);
}

void QTravexContact::setDisplayName(QString arg)
{
    if (m_displayName == arg)
        return;
    m_displayName = arg;
    emit displayNameChanged(arg);
}

void QTravexContact::setAvatar(QString arg)
{
    if (m_avatar == arg)
        return;
    m_avatar = arg;
    emit avatarChanged(arg);
}

void QTravexContact::setIsOnline(bool arg)
{
    if (m_isOnline == arg)
        return;
    m_isOnline = arg;
    emit isOnlineChanged(arg);
}

void QTravexContact::setIsActive(bool arg)
{
    if (m_isActive == arg)
        return;
    m_isActive = arg;
    emit isActiveChanged(arg);
}

void QTravexContact::setIsMyContact(bool arg)
{
    if (m_isMyContact == arg)
        return;
    m_isMyContact = arg;
    emit isMyContactChanged(arg);
}

void QTravexContact::setIsInvite(bool arg)
{
    if (m_isInvite == arg)
        return;
    m_isInvite = arg;
    emit isInviteChanged(arg);
}
