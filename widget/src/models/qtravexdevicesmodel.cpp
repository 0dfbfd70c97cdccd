/*
 * Builds and maintains the devices list shown in the panel. parseDevices reads the server's JSON,
 * files each device under box, storage, desktop or mobile, and appends the groups in that order,
 * adding a placeholder box when none was found. Every row insert or removal goes through
 * insertDevice or removeDevice, which keep the device list and the parallel id list aligned index
 * for index. The online and current flags are changed on the device objects themselves, and the
 * pairing slot swaps the placeholder for the real box at the top.
 */
#include "qtravexdevicesmodel.h"

#include "qtravexdevice.h"
#include "travexsettings.h"
#include "travexutils.h"

#include <QQmlEngine>
#include <QSettings>

#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <stdexcept>

namespace {

// These are used together: class 2 with type 200 or 201 marks a box, 201 being the placeholder's
// type, and any other type in class 2 is plain storage.
constexpr int kStorageClass = 2;
constexpr int kMobileClass = 3;
constexpr int kBoxType = 200;
constexpr int kBoxNotPairedType = 201;
const QString kBoxName = QStringLiteral("Dazavizav");

ILog* log()
{
    return LogRegistry::GetLogger("travex");
}

// Base-10 parse of a JSON string field. Text QString::toInt rejects, such as "12a" or "2.5",
// throws, which ends parseDevices' loop.
int toNumber(const std::string& text)
{
    bool ok = false;
    const int value = QString::fromStdString(text).toInt(&ok, 10);
    if (!ok)
        throw std::invalid_argument("not a number: \"" + text + "\"");
    return value;
}

}  // namespace

QTravexDevicesModel::QTravexDevicesModel(QObject* system, QObject* parent)
    : QAbstractListModel(parent), StateLogger("Devices"), m_system(system)
{
}

QTravexDevicesModel::~QTravexDevicesModel()
{
    qDeleteAll(m_rows);
}

void QTravexDevicesModel::parseDevices(QString json)
{
    // The hash of the box saved in the settings; an empty value makes the hash test below match
    // nothing.
    const QString boxHash = QSettings().value(kSettingsDazavizavHash).toString();
    boost::property_tree::ptree tree;
    // JSON that does not parse adds no rows, not even the placeholder.
    if (!jsonToTree(json.toStdString(), tree))
        return;

    QList<QTravexDevice*> boxes, storage, desktops, mobiles;
    try {
        // A missing Devices node, deviceHash or deviceName throws out of this loop; devices filed
        // before the failure are still appended below.
        for (const auto& element : tree.get_child("Devices")) {
            const boost::property_tree::ptree& item = element.second;
            const QString hash = QString::fromStdString(item.get<std::string>("deviceHash"));
            const QString name = QString::fromStdString(item.get<std::string>("deviceName"));
            int deviceClass = 0;
            int deviceType = 0;
            const auto classText = item.get_optional<std::string>("deviceClass");
            const auto typeText = item.get_optional<std::string>("deviceType");
            // Class and type are read only as a pair. With either one absent both stay 0, which
            // files the device under desktops.
            if (classText && typeText) {
                deviceClass = toNumber(*classText);
                deviceType = toNumber(*typeText);
            }
            // A device with the box's name is treated as a paired box, whatever class and type it
            // reported.
            if (name == kBoxName) {
                deviceClass = kStorageClass;
                deviceType = kBoxType;
            }
            auto* device = new QTravexDevice(hash, name, deviceClass, deviceType);
            // Checked in order: class 2 with type 200 or 201, or a non-storage, non-mobile device
            // whose hash equals the saved box hash, is a box. For example, class 0 type 0 with
            // that hash is a box, class 2 type 5 is storage, and class 3 is mobile.
            if (deviceClass == kStorageClass && (deviceType == kBoxType || deviceType == kBoxNotPairedType))
                boxes.append(device);
            else if (deviceClass != kStorageClass && deviceClass != kMobileClass && !boxHash.isEmpty() &&
                     hash == boxHash)
                boxes.append(device);
            else if (deviceClass == kStorageClass)
                storage.append(device);
            else if (deviceClass == kMobileClass)
                mobiles.append(device);
            else
                desktops.append(device);
        }
    } catch (const std::exception& e) {
        log()->Error(std::string("Device Parse exception ") + e.what());
    } catch (...) {
        log()->Error("Device Parse exception");
    }

    // With no box found, an unpaired placeholder stands first; hasStorage ignores it and
    // onDazaviZavPairedSuccess replaces it.
    if (boxes.isEmpty())
        boxes.append(new QTravexDevice(kFakeDazavizavDeviceId, kBoxName, kStorageClass, kBoxNotPairedType));
    // Rows are appended after any rows already present; the list is not cleared first.
    for (const QList<QTravexDevice*>* list : {&boxes, &storage, &desktops, &mobiles}) {
        for (QTravexDevice* device : *list)
            appendDevice(device);
    }
}

void QTravexDevicesModel::insertDevice(int row, QTravexDevice* device)
{
    if (!device)
        return;
    // Keeps QML's garbage collector from deleting a device it received through data or getAt; the
    // model deletes it in removeDevice or its destructor.
    QQmlEngine::setObjectOwnership(device, QQmlEngine::CppOwnership);
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(row, device);
    // m_ids mirrors m_rows index for index, so an id's position in it is the device's row.
    m_ids.insert(row, device->id());
    endInsertRows();
    emit countChanged(m_rows.size());
}

void QTravexDevicesModel::appendDevice(QTravexDevice* device)
{
    insertDevice(m_rows.size(), device);
}

void QTravexDevicesModel::prependDevice(QTravexDevice* device)
{
    insertDevice(0, device);
}

void QTravexDevicesModel::removeDevice(QString deviceId)
{
    const int row = m_ids.indexOf(deviceId);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    QTravexDevice* device = m_rows.takeAt(row);
    m_ids.removeAt(row);
    endRemoveRows();
    // Deleted only after endRemoveRows, so views have let go of the row before the object
    // disappears.
    delete device;
    emit countChanged(m_rows.size());
}

void QTravexDevicesModel::removeAllDevices()
{
    // Each removal emits its own row signals and countChanged.
    while (!m_ids.isEmpty())
        removeDevice(m_ids.first());
}

QTravexDevice* QTravexDevicesModel::getById(QString id) const
{
    const int row = m_ids.indexOf(id);
    return row < 0 ? nullptr : m_rows.at(row);
}

QTravexDevice* QTravexDevicesModel::getAt(int row) const
{
    if (row < 0 || row >= m_rows.size()) {
        log()->Warn("QTravexDevicesModel::getAt: no row " + std::to_string(row));
        return nullptr;
    }
    return m_rows.at(row);
}

int QTravexDevicesModel::itemsCount() const
{
    return m_rows.size();
}

int QTravexDevicesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant QTravexDevicesModel::data(const QModelIndex& index, int role) const
{
    // Only DisplayRole is served, and it yields the device object itself for QML to read its
    // properties.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    return QVariant::fromValue<QObject*>(m_rows.at(index.row()));
}

// False when the id is not listed. The device emits isOnlineChanged only on an actual change.
bool QTravexDevicesModel::setDeviceOnline(QString deviceId)
{
    QTravexDevice* device = getById(deviceId);
    if (!device)
        return false;
    device->setIsOnline(true);
    return true;
}

bool QTravexDevicesModel::setDeviceOffline(QString deviceId)
{
    QTravexDevice* device = getById(deviceId);
    if (!device)
        return false;
    device->setIsOnline(false);
    return true;
}

void QTravexDevicesModel::setCurrentDevice(QString deviceId)
{
    QTravexDevice* device = getById(deviceId);
    if (!device)
        return;
    // Only the named device gets the flag; a device marked current earlier keeps its own.
    device->setIsCurrentDevice(true);
    m_currentDeviceId = deviceId;
}

void QTravexDevicesModel::selectCurrentDevice()
{
    // Nothing is emitted before setCurrentDevice has run, or once that device has left the list.
    const int row = m_currentDeviceId.isEmpty() ? -1 : m_ids.indexOf(m_currentDeviceId);
    if (row >= 0)
        emit selectIndex(row);
}

bool QTravexDevicesModel::hasStorage() const
{
    for (const QTravexDevice* device : m_rows) {
        // The unpaired placeholder has the storage class but does not count.
        if (device->deviceClass() == kStorageClass && device->deviceType() != kBoxNotPairedType)
            return true;
    }
    return false;
}

void QTravexDevicesModel::onDazaviZavPairedSuccess(QString devid)
{
    // Removing the placeholder is a no-op when it is already gone. The paired box then goes to row
    // 0, online from the start.
    removeDevice(kFakeDazavizavDeviceId);
    auto* box = new QTravexDevice(devid, kBoxName, kStorageClass, kBoxType);
    box->setIsOnline(true);
    prependDevice(box);
}

QString QTravexDevicesModel::dumpState() const
{
    QString text = QStringLiteral(" DEVICES \n");
    text += QStringLiteral("   Current Device: ") + m_currentDeviceId + QStringLiteral("\n");
    for (const QTravexDevice* device : m_rows) {
        // One block per device in row order, with flags as 1 or 0; for example, "Online/Current:
        // 1/0" is an online device that is not the current one.
        text += QStringLiteral(" Device ID: %1\n    - name: %2\n    - Online/Current: %3/%4\n")
                    .arg(device->id(), device->displayName(), device->isOnline() ? QStringLiteral("1") : QStringLiteral("0"),
                         device->isCurrentDevice() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return text;
}

std::string QTravexDevicesModel::printState()
{
    // The StateLogger hook returns the same text as dumpState, as a std::string.
    return dumpState().toStdString();
}
