/*
 * Each setter of the location shortcut returns early when the value is unchanged, so a change
 * signal fires only on a real change and carries the new value.
 */
#include "qtravexlocation.h"

QTravexLocation::QTravexLocation(QString name, QString path, QString avatar, bool isActive, QObject* parent)
    : QObject(parent), m_name(name), m_path(path), m_isActive(isActive), m_avatar(avatar)
{
}

void QTravexLocation::setName(QString arg)
{
    if (m_name == arg)
        return;
    m_name = arg;
    emit nameChanged(arg);
}

void QTravexLocation::setPath(QString arg)
{
    if (m_path == arg)
        return;
    m_path = arg;
    emit pathChanged(arg);
}

void QTravexLocation::setIsActive(bool arg)
{
    if (m_isActive == arg)
        return;
    m_isActive = arg;
    emit isActiveChanged(arg);
}

void QTravexLocation::setAvatar(QString arg)
{
    if (m_avatar == arg)
        return;
    m_avatar = arg;
    emit avatarChanged(arg);
}
