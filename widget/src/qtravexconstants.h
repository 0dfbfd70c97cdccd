/*
 * Exposes fixed device class and type numbers to QML as constant properties. Each property is
 * backed by a static constexpr, so C++ code can use the same values without an instance.
 */
#pragma once

#include <QObject>

// Device class and type numbers for the screens (QML sees it as "Consts").
class QTravexConstants : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int DESKTOP_DEVICE_CLASS READ desktopDeviceClass CONSTANT)
    Q_PROPERTY(int STORAGE_DEVICE_CLASS READ storageDeviceClass CONSTANT)
    Q_PROPERTY(int MOBILE_DEVICE_CLASS READ mobileDeviceClass CONSTANT)
    Q_PROPERTY(int DAZAVIZAV_DEV_TYPE READ dazavizavDevType CONSTANT)
    Q_PROPERTY(int DAZAVIZAV_NOT_PAIRED_DEV_TYPE READ dazavizavNotPairedDevType CONSTANT)

public:
    // Each getter below returns one of these, so a value changed here changes what both C++ and
    // QML see.
    static constexpr int DESKTOP_DEVICE_CLASS = 1;
    static constexpr int STORAGE_DEVICE_CLASS = 2;
    static constexpr int MOBILE_DEVICE_CLASS = 3;
    static constexpr int DAZAVIZAV_DEV_TYPE = 200;
    static constexpr int DAZAVIZAV_NOT_PAIRED_DEV_TYPE = 201;

    QTravexConstants();

    int desktopDeviceClass() const { return DESKTOP_DEVICE_CLASS; }
    int storageDeviceClass() const { return STORAGE_DEVICE_CLASS; }
    int mobileDeviceClass() const { return MOBILE_DEVICE_CLASS; }
    int dazavizavDevType() const { return DAZAVIZAV_DEV_TYPE; }
    int dazavizavNotPairedDevType() const { return DAZAVIZAV_NOT_PAIRED_DEV_TYPE; }
};
