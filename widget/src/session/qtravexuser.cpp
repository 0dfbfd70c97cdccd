#include "qtravexuser.h"

QTravexUser::QTravexUser(QObject* parent) : QObject(parent) {}

qulonglong QTravexUser::userId() const
{
    return static_cast<qulonglong>(m_data.userId);
}

QString QTravexUser::displayName() const
{
    return m_displayName;
}

void QTravexUser::setDisplayName(const QString& name)
{
    m_displayName = name;
}

QString QTravexUser::avatarUrl() const
{
    return m_avatarUrl;
}

void QTravexUser::setAvatarUrl(const QString& url)
{
    m_avatarUrl = url;
}

void QTravexUser::update(const UserData& data)
{
    m_data = data;
}

const UserData& QTravexUser::data() const
{
    return m_data;
}

void QTravexUser::setDeviceName(const QString& name)
{
    m_data.deviceName = name.toStdString();
}
