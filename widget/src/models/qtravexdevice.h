/*
 * Exposes one device to QML through properties. id and displayName are writable, class and type
 * are fixed at construction, and the online and current flags are flipped by their slots.
 */
#pragma once

#include <QObject>
#include <QString>

// One device of the user (a computer, a phone, the box), identified by its device hash.
class QTravexDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(int deviceClass READ deviceClass NOTIFY deviceClassChanged)
    Q_PROPERTY(int deviceType READ deviceType NOTIFY deviceTypeChanged)
    Q_PROPERTY(bool isOnline READ isOnline WRITE setIsOnline NOTIFY isOnlineChanged)
    Q_PROPERTY(bool isCurrentDevice READ isCurrentDevice WRITE setIsCurrentDevice NOTIFY isCurrentDeviceChanged)

public:
    // Class and type are set only here; the class has no setter for them.
    QTravexDevice(QString id, QString displayName, int deviceClass, int deviceType, QObject* parent = nullptr);

    QString id() const { return m_id; }
    QString displayName() const { return m_displayName; }
    int deviceClass() const { return m_deviceClass; }
    int deviceType() const { return m_deviceType; }
    bool isOnline() const { return m_isOnline; }
    bool isCurrentDevice() const { return m_isCurrentDevice; }

    // Plain store: the id identifies the row and is not watched.
    void setId(QString id) { m_id = id; }

signals:
    void displayNameChanged(QString arg);
    void isOnlineChanged(bool arg);
    // setId stores the new id without emitting this signal.
    void idChanged(QString arg);
    void isCurrentDeviceChanged(bool arg);
    void deviceTypeChanged();
    void deviceClassChanged();

public slots:
    void setDisplayName(QString arg);
    void setIsOnline(bool arg);
    void setIsCurrentDevice(bool arg);

private:
    QString m_id;
    QString m_displayName;
    int m_deviceClass;
    int m_deviceType;
    // Both flags start false, so a new device reads offline and not current.
    bool m_isOnline = false;
    bool m_isCurrentDevice = false;
};
