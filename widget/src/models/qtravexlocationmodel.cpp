/*
 * Serves the folder shortcuts as a list model whose single role, object, yields the
 * QTravexLocation itself. The constructor adds the home folder as the first row. init() then
 * tidies the stored locations, stores the cloud folders that exist under home and appends one row
 * per stored entry. Rows added from QML are also written to the settings and announced with
 * locationAction, and removing a row undoes both. The model owns every row object.
 */
#include "qtravexlocationmodel.h"

#include "travexsettings.h"
#include "travexutils.h"

#include "log/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaType>
#include <QSettings>

#include <mutex>

// Icon paths are relative and are stored as each location's avatar.
const QString QTravexLocationModel::kHomeIcon = QStringLiteral("../../images/icon_home.png");
const QString QTravexLocationModel::kFolderIcon = QStringLiteral("../../images/icon_folder.png");

namespace {

// Folder names that init() probes directly under the home folder.
const char* const kCloudNames[] = {"Dropbox", "OneDrive", "Google Drive", "Box Sync"};

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// Views check that the display role (the object here) converts to text.
void registerLocationConverter()
{
    // Registered once per process, however many models are built.
    static std::once_flag once;
    std::call_once(once, [] {
        QMetaType::registerConverter<QTravexLocation*, QString>(
            [](QTravexLocation* location) { return location ? location->name() : QString(); });
    });
}

void removeStoredLocation(const QString& name)
{
    QSettings settings;
    settings.beginGroup(kSettingsGroupLocations);
    settings.remove(name);
}

}  // namespace

QTravexLocationModel::QTravexLocationModel(QTravexSystem* system, QObject* parent)
    : QAbstractListModel(parent), m_system(system)
{
    registerLocationConverter();
    const QString home = homePathWithSeparator();
    // The trailing slash is stripped so fileName() yields the last component: /home/user/ gives
    // user.
    const QString name = QFileInfo(stripTrailingChar(home, QLatin1Char('/'))).fileName();
    // A stored entry with the home folder's name is dropped so init() does not add it as a second
    // row; for a root home the name is empty and nothing is removed.
    if (!name.isEmpty())
        removeStoredLocation(name);
    addLocationItem(name, home, kHomeIcon, true);
}

QTravexLocationModel::~QTravexLocationModel()
{
    // The model owns its rows; removeLocation deletes a removed row later.
    qDeleteAll(m_locations);
}

int QTravexLocationModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_locations.size();
}

QVariant QTravexLocationModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_locations.size() || role != ObjectRole)
        return QVariant();
    return QVariant::fromValue(m_locations.at(index.row()));
}

QHash<int, QByteArray> QTravexLocationModel::roleNames() const
{
    return {{ObjectRole, "object"}};
}

QString QTravexLocationModel::cloudIcon(const QString& cloudName)
{
    // Built from the lower-cased name: Google Drive gives ../../images/icon_google drive.png.
    return QStringLiteral("../../images/icon_") + cloudName.toLower() + QStringLiteral(".png");
}

void QTravexLocationModel::init()
{
    const QMap<QString, QString> stored = readSettingsGroup(kSettingsGroupLocations);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // Entries whose folder no longer exists are dropped from the settings first.
        if (!QFileInfo(it.value()).isDir())
            removeStoredLocation(it.key());
    }

    const QString home = homePathWithSeparator();
    for (const char* cloud : kCloudNames) {
        const QString name = QString::fromLatin1(cloud);
        m_cloudFolders.insert(name, home + name + QLatin1Char('/'));
    }
    for (auto it = m_cloudFolders.cbegin(); it != m_cloudFolders.cend(); ++it) {
        // Each cloud folder that exists is stored, replacing any path kept under the same name.
        if (QFileInfo(it.value()).isDir())
            setSettingValue(kSettingsGroupLocations, it.key(), it.value());
    }

    // QMap iterates by key, so cloud rows come first in name order with their own icons, then
    // every other stored entry in name order with the folder icon.
    QMap<QString, QString> remaining = readSettingsGroup(kSettingsGroupLocations);
    for (auto it = m_cloudFolders.cbegin(); it != m_cloudFolders.cend(); ++it) {
        if (!remaining.contains(it.key()))
            continue;
        addLocationItem(it.key(), remaining.value(it.key()), cloudIcon(it.key()), true);
        remaining.remove(it.key());
    }
    for (auto it = remaining.cbegin(); it != remaining.cend(); ++it)
        addLocationItem(it.key(), it.value(), kFolderIcon, true);
}

void QTravexLocationModel::addLocationItem(QString name, QString path, QString icon, bool isActive)
{
    const int row = m_locations.size();
    beginInsertRows(QModelIndex(), row, row);
    m_locations.append(new QTravexLocation(name, path, icon, isActive));
    endInsertRows();
    emit countChanged(m_locations.size());
}

void QTravexLocationModel::selectLocation(int row)
{
    travexLog()->Debug("Select location");
    // value() returns null for any row outside the list, negative ones included.
    QTravexLocation* location = m_locations.value(row, nullptr);
    if (!location) {
        travexLog()->Warn("QTravexLocationModel::selectLocation: no row " + std::to_string(row));
        return;
    }
    emit openLocation(location->path());
}

void QTravexLocationModel::qmlNewLocation(QUrl url)
{
    // A URL naming "localhost" is local; toLocalFile() alone would read it as "//localhost/...".
    const QString filePath = stripTrailingChar(localFilePath(url), QLatin1Char('/'));
    const QString name = QFileInfo(filePath).fileName();
    // A root folder strips to an empty name and is rejected like a non-local URL.
    if (filePath.isEmpty() || name.isEmpty()) {
        travexLog()->Error("QTravexLocationModel::qmlNewLocation: not a local folder: " +
                          url.toString().toStdString());
        return;
    }
    // Stored and shown with a trailing slash: /data/Music becomes the row Music with the path
    // /data/Music/.
    const QString folder = filePath + QLatin1Char('/');
    addLocationItem(name, folder, kFolderIcon, true);
    setSettingValue(kSettingsGroupLocations, name, folder);
    emit locationAction(folder, true);
    // The new folder is always the last row.
    emit selectIndex(m_locations.size() - 1);
}

void QTravexLocationModel::qmlRemoveLocation(QTravexLocation* location)
{
    removeLocation(location);
    // -1 clears the selection whether or not a row was removed.
    emit selectIndex(-1);
}

void QTravexLocationModel::removeLocation(QTravexLocation* location)
{
    const int row = m_locations.indexOf(location);
    // A null or unknown location leaves the rows, the settings and the signals untouched.
    if (!location || row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_locations.removeAt(row);
    endRemoveRows();
    // The settings entry is keyed by the location's name.
    removeStoredLocation(location->name());
    emit locationAction(location->path(), false);
    emit countChanged(m_locations.size());
    // QML may still hold the object until its bindings go.
    location->deleteLater();
}
