#pragma once

#include "log/logger.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

class QTravexDevice;

// The devices panel: the user's devices ordered box, other storage, desktop, mobile. Until a box is
// paired a placeholder box entry stands first. Owns its devices.
class QTravexDevicesModel : public QAbstractListModel, public StateLogger
{
    Q_OBJECT
    Q_PROPERTY(int count READ itemsCount NOTIFY countChanged)

public:
    explicit QTravexDevicesModel(QObject* system = nullptr, QObject* parent = nullptr);
    ~QTravexDevicesModel() override;

    void appendDevice(QTravexDevice* device);
    void prependDevice(QTravexDevice* device);
    void removeDevice(QString deviceId);
    void removeAllDevices();
    bool setDeviceOnline(QString deviceId);
    bool setDeviceOffline(QString deviceId);
    void setCurrentDevice(QString deviceId);
    QString currentDeviceId() const { return m_currentDeviceId; }
    // A paired box or another storage device is listed.
    bool hasStorage() const;

    QString dumpState() const;
    std::string printState() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void sendNotification(int type, QString msg, QObject* obj);
    void sendNotification(int type, QString msg);
    void selectIndex(int index);
    void countChanged(int arg);
    void boxStateChanged(bool arg);

public slots:
    void parseDevices(QString json);
    void selectCurrentDevice();
    int itemsCount() const;
    // Null (with a Warn line) for a row outside the list.
    QTravexDevice* getAt(int row) const;
    QTravexDevice* getById(QString id) const;
    void onDazaviZavPairedSuccess(QString devid);

private:
    void insertDevice(int row, QTravexDevice* device);

    QString m_currentDeviceId;
    QList<QTravexDevice*> m_rows;
    QStringList m_ids;
    QObject* m_system;
};
