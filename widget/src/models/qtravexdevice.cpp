/*
 * Holds one device's id, name, fixed class and type, and its online and current flags. Each setter
 * stores a new value and emits its change signal only when the value differs, so repeated equal
 * calls stay silent.
 */
#include "qtravexdevice.h"

QTravexDevice::QTravexDevice(QString id, QString displayName, int deviceClass, int deviceType, QObject* parent)
    : QObject(parent), m_id(id), m_displayName(displayName), m_deviceClass(deviceClass), m_deviceType(deviceType)
{
}

void QTravexDevice::setDisplayName(QString arg)
{
    if (m_displayName == arg)
        return;
    m_displayName = arg;
    emit displayNameChanged(arg);
}

void QTravexDevice::setIsOnline(bool arg)
{
    if (m_isOnline == arg)
        return;
    m_isOnline = arg;
    emit isOnlineChanged(arg);
}

void QTravexDevice::setIsCurrentDevice(bool arg)
{
    if (m_isCurrentDevice == arg)
        return;
    m_isCurrentDevice = arg;
    emit isCurrentDeviceChanged(arg);
}
