/*
 * Shows one folder of a tree of QTravexFile items (m_current) to views as a flat list, and builds
 * that tree from the file maps peers' indexes send. onSendFile hands each map to addFile,
 * updateFile or removeFile; each first passes checkMap, then finds its folder by full path in
 * m_folders. Items enter m_files or m_folders under m_mutex, so other threads can look them up,
 * and report their own destruction to itemDestroyed, which drops the entries, fills the stop lists
 * and forgets the item in merge and sweep sets. Row insert, remove and change signals go out only
 * when the folder changed is the current one. A single-shot timer runs the download check,
 * restarted whenever a file enters or leaves the hash.
 */
#include "qtravexfilemodel.h"

#include "filemapkeys.h"
#include "partfilename.h"
#include "remoteindexparser.h"
#include "travexsettings.h"
#include "travexutils.h"

#include <QAbstractProxyModel>
#include <QDateTime>
#include <QFileInfo>
#include <QMetaType>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QThread>

#include <memory>
#include <mutex>

using namespace FileMapKey;

namespace {

// Every message of this file goes to the "travex" logger.
ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// Views check that the "what's this" role (the object role here) converts to text.
void registerFileConverter()
{
    // Each model construction calls this, but the converter is registered only once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        QMetaType::registerConverter<QTravexFile*, QString>(
            [](QTravexFile* file) { return file ? file->name() : QString(); });
    });
}

}  // namespace

QTravexFileModel::QTravexFileModel(QTravexSystem* system, IDownloadQueue* downloads, QObject* parent,
                                   DownloadCheckIntervals intervals)
    : QAbstractListModel(parent),
      StateLogger("Files"),
      m_system(system),
      m_downloads(downloads),
      m_intervals(intervals),
      m_openInShell(openFolderInShell)
{
    // The download check first runs startMs after construction; each new file moves it to
    // newFileMs later.
    registerFileConverter();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QTravexFileModel::OnCheckFilesToDownload);
    m_timer.start(m_intervals.startMs);
    m_sweepTimer.setSingleShot(true);
    m_sweepTimer.setInterval(0);
    // A zero-interval single-shot timer runs one sweepSlice per event-loop turn, restarting while
    // the slice reports more to do, so a large sweep never blocks the GUI thread in one go.
    connect(&m_sweepTimer, &QTimer::timeout, this, [this] {
        if (sweepSlice())
            m_sweepTimer.start();
    });
}

QTravexFileModel::~QTravexFileModel()
{
    // Set first so that itemDestroyed returns at once for every item deleted below: no hash, view
    // or history updates happen during teardown.
    m_destroying = true;
    m_timer.stop();
    m_sweepTimer.stop();
    m_sweeps.clear();
    m_retired.clear();
    m_current = nullptr;
    // The roots are deleted from a copy after the member list is cleared.
    const QList<QTravexFile*> roots = m_roots;
    m_roots.clear();
    qDeleteAll(roots);
}

int QTravexFileModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the current folder's children are rows, and no row has children of its
    // own.
    if (parent.isValid() || !m_current)
        return 0;
    return m_current->childCount();
}

QVariant QTravexFileModel::data(const QModelIndex& index, int role) const
{
    // Only column 0 holds data; a row past the end of the children gives an empty variant through
    // childAt.
    if (!m_current || !index.isValid() || index.column() != 0)
        return QVariant();
    QTravexFile* item = m_current->childAt(index.row());
    if (!item)
        return QVariant();
    switch (role) {
    case NameRole:
        return item->name();
    case SizeRole:
        return QVariant::fromValue<quint64>(item->fileSize());
    case ModifiedRole:
        return item->modifiedTime();
    case OwnerRole:
        // Owners are not shown through this role; it is always an empty string.
        return QString(QLatin1String(""));
    case ObjectRole:
        // The item itself, for QML; createItem gave it C++ ownership so the engine never deletes
        // it.
        return QVariant::fromValue(item);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> QTravexFileModel::roleNames() const
{
    return {{NameRole, "name"}, {SizeRole, "size"}, {ModifiedRole, "modified"}, {OwnerRole, "owner"},
            {ObjectRole, "object"}};
}

QString QTravexFileModel::currentPath() const
{
    return m_current ? m_current->fullPath() : QString();
}

// ---------------------------------------------------------------------------------------------- intake

void QTravexFileModel::onSendFile(QVariantMap map)
{
    // Action 0 adds, 1 updates, 2 removes; any other value is only logged.
    const int action = map.value(kAction).toInt();
    switch (action) {
    case 0:
        addFile(map);
        break;
    case 1:
        updateFile(map);
        break;
    case 2:
        removeFile(map);
        break;
    default:
        travexLog()->Debug(" Invalid Action ");
        break;
    }
}

// The checks run in order and only the first that fails is logged with the map's folder and name;
// the size must parse on every action but removal, and only an added workgroup node at the data
// root must be a folder.
bool QTravexFileModel::checkMap(const RemoteFileMap& map, int action)
{
    const QString name = map.value(kName).toString();
    const QString group = map.value(kGroupName).toString();
    const QString folder = map.value(kPath).toString();
    // A peer may name any workgroup there; only this model's own have a place.
    const bool atRoot = folder == dataRootPath();
    std::string why;
    quint64 size = 0;
    if (!RemoteIndexParser::isSafeName(name))
        why = "name is not a single path component";
    else if (!group.isEmpty() && !RemoteIndexParser::isSafeName(group))
        why = "group name is not a single path component";
    else if (!folder.endsWith(QLatin1Char('/')))
        why = "folder path does not end with \"/\"";
    else if (action != 2 && !readSize(map.value(kSize), size))
        why = "size is not a number";
    else if (atRoot && !isOwnWorkgroup(name))
        why = "the data root holds only this device's workgroups";
    else if (!insideItsWorkgroup(folder, name, group))
        why = "folder path lies outside workgroup \"" + group.toStdString() + "\"";
    else if (atRoot && action == 0 && !map.value(kIsDir).toBool())
        why = "a workgroup is a folder";
    if (why.empty())
        return true;
    travexLog()->Error("QTravexFileModel: file map dropped (" + why + "): path=\"" +
                       folder.toStdString() + "\" name=\"" + name.toStdString() + "\"");
    return false;
}

// Every folder the model knows takes maps, the locations' too: only the workgroup's own folder (and its
// node in the data root) may be named by a map of that workgroup.
bool QTravexFileModel::insideItsWorkgroup(const QString& folder, const QString& name, const QString& group) const
{
    // A map that names no workgroup is rejected, whatever its folder.
    if (group.isEmpty())
        return false;
    const QString root = dataRootPath();
    // At the data root a map may name only the workgroup's own node.
    if (folder == root)
        return name == group;
    // With root "R/" and group "g": "R/g/x/" is longer than 3, starts with "R/", has "g" at 2 and
    // "/" at 3, so it passes; "R/gx/" fails on the "x" at 3. The length test keeps at() inside the
    // string.
    return folder.size() > root.size() + group.size() && folder.startsWith(root) &&
           folder.midRef(root.size(), group.size()) == group && folder.at(root.size() + group.size()) == QLatin1Char('/');
}

bool QTravexFileModel::isOwnWorkgroup(const QString& name) const
{
    // Own workgroups are those added through addGroupFolder or named as keys of the public-group
    // settings.
    return m_groupNames.contains(name) || settingsGroupHasKey(kSettingsGroupPublicGroup, name);
}

QString QTravexFileModel::dataRootPath() const
{
    // Until a data root item exists, the configured folder path stands in as the root.
    return m_dataRootItem ? m_dataRootItem->fullPath() : travexFolderPath();
}

void QTravexFileModel::addFile(const RemoteFileMap& map)
{
    if (!checkMap(map, 0))
        return;
    QTravexFile* folder = folderAt(map.value(kPath).toString());
    if (!folder) {
        travexLog()->Debug("QTravexFileModel::addFile: no folder " + map.value(kPath).toString().toStdString());
        return;
    }
    const QString name = map.value(kName).toString();
    MergePass* pass = mergePassFor(map);
    QTravexFile* existing = folder->childByName(name);
    // During a merge pass an item whose kind kindChanged reports as changed is deleted and made
    // anew from the map below.
    if (existing && pass && kindChanged(existing, map)) {
        removeItem(folder, existing);
        existing = nullptr;
    }
    // Three cases for a known name: a merge pass merges the map and marks the item seen; a peer's
    // map adds that owner (and keeps the peer's version aside if the file is here); this device's
    // map makes the item local with its own version.
    if (existing) {
        const bool local = map.value(kIsLocal).toBool();
        if (pass) {
            mergeInto(folder, existing, map);
            pass->seen.insert(existing);
        } else if (!local) {
            existing->addOwner(map.value(kOwner).toString(),
                               qMakePair(map.value(kOwnerName).toString(), map.value(kRemotePath).toString()));
            if (existing->storedIsLocal())
                keepOffered(existing, map);
        } else {
            // This device's own file shows its own size and time, whichever index named it first; what the
            // peers offer is kept for when it is no longer here.
            if (!existing->storedIsLocal() && existing->hasOwners())
                existing->setOfferedVersion(existing->version());
            existing->setIsLocal(true);
            setFileFields(folder, existing, map, true);
        }
        keepFromSweeps(map, existing);
        return;
    }
    QTravexFile* item = nullptr;
    // A new item is appended at the end of its folder, so its row is the old child count; rows are
    // signalled only when that folder is shown.
    if (folder == m_current) {
        const int row = folder->childCount();
        beginInsertRows(QModelIndex(), row, row);
        item = createItem(folder, map);
        endInsertRows();
    } else {
        item = createItem(folder, map);
    }
    if (pass)
        pass->seen.insert(item);
    keepFromSweeps(map, item);
}

QTravexFile* QTravexFileModel::createItem(QTravexFile* folder, const RemoteFileMap& map)
{
    auto* item = new QTravexFile(this);
    // Parent and name are set before the hash entries are made, so fullPath and depth, which
    // enterFile uses for the designed part-file name, are already right.
    item->setParentFile(folder);
    item->setName(map.value(kName).toString());
    item->setGroupName(map.value(kGroupName).toString());
    // The folder's own key: every child shares one copy of the text.
    item->setPath(folder->fullPath());
    item->setModifiedTime(QDateTime::fromString(map.value(kModifiedTime).toString(), Qt::ISODate));
    quint64 size = 0;
    // A size that does not parse leaves 0.
    readSize(map.value(kSize), size);
    item->setFileSize(size);
    item->setIsDir(map.value(kIsDir).toBool());
    item->setIsLocal(map.value(kIsLocal).toBool());
    item->setChecksum(map.value(kChecksum).toString());
    // Only a peer's item gets a remote path and an owner; a local item has neither.
    if (!item->isLocal()) {
        const QString remotePath = map.value(kRemotePath).toString();
        item->setRemotePath(remotePath);
        item->addOwner(map.value(kOwner).toString(), qMakePair(map.value(kOwnerName).toString(), remotePath));
    }
    if (item->isDir())
        enterFolder(item->fullPath(), item);
    else
        enterFile(item->fullPath(), item);
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    folder->addChild(item);
    return item;
}

void QTravexFileModel::updateFile(const RemoteFileMap& map)
{
    if (!checkMap(map, 1))
        return;
    QTravexFile* folder = folderAt(map.value(kPath).toString());
    // A map for a folder or name the model does not know is ignored.
    QTravexFile* child = folder ? folder->childByName(map.value(kName).toString()) : nullptr;
    if (!child)
        return;
    keepFromSweeps(map, child);
    // A peer's new version of a file that is here does not change what this device's file shows.
    if (child->storedIsLocal() && !map.value(kIsLocal).toBool())
        keepOffered(child, map);
    else
        setFileFields(folder, child, map, false);
}

QTravexFile::Version QTravexFileModel::versionOf(const RemoteFileMap& map)
{
    QTravexFile::Version version;
    // An unreadable size stays 0, and a time that is not ISO text gives an invalid QDateTime.
    readSize(map.value(kSize), version.size);
    version.checksum = map.value(kChecksum).toString();
    version.modifiedTime = QDateTime::fromString(map.value(kModifiedTime).toString(), Qt::ISODate);
    return version;
}

void QTravexFileModel::rowChanged(QTravexFile* folder, QTravexFile* item)
{
    // Rows of folders not shown have no index in the view, so nothing is signalled for them.
    if (folder == m_current) {
        const QModelIndex changed = index(item->row());
        emit dataChanged(changed, changed);
    }
}

void QTravexFileModel::setFileFields(QTravexFile* folder, QTravexFile* item, const RemoteFileMap& map,
                                     bool onlyIfChanged)
{
    const QTravexFile::Version version = versionOf(map);
    // With onlyIfChanged, a map whose size, checksum and time all match what is shown changes
    // nothing.
    if (onlyIfChanged && item->fileSize() == version.size && item->checksum() == version.checksum &&
        item->modifiedTime() == version.modifiedTime)
        return;
    item->setVersion(version);
    rowChanged(folder, item);
}

void QTravexFileModel::removeFile(const RemoteFileMap& map)
{
    if (!checkMap(map, 2))
        return;
    QTravexFile* folder = folderAt(map.value(kPath).toString());
    if (!folder)
        return;
    const QString name = map.value(kName).toString();
    // This device dropped its file: if peers still offer it, the item becomes theirs and shows
    // their version, and so does its subtree; otherwise it goes.
    if (map.value(kIsLocal).toBool()) {
        QTravexFile* child = folder->childByName(name);
        if (!child)
            return;
        if (child->hasOwners()) {
            child->setIsLocal(false);
            child->setIsNewFile(false);
            showOffered(folder, child);
            unlocalBelow(child);
        } else {
            removeItem(folder, child);
        }
        return;
    }
    // A peer's copy may stand under a renamed name first: "report.tar.gz" offered by "peer1" is
    // looked for as "report - peer1.tar.gz", then under its own name.
    const QFileInfo info(name);
    const QString renamed =
        info.baseName() + QStringLiteral(" - ") + map.value(kOwnerName).toString() + QLatin1Char('.') + info.completeSuffix();
    QTravexFile* child = folder->childByName(renamed);
    if (!child)
        child = folder->childByName(name);
    if (!child)
        return;
    const QString owner = map.value(kOwner).toString();
    child->removeOwner(owner);
    // The item goes only when no one has it any more; otherwise the owner is taken off its
    // descendants too.
    if (!child->isLocal() && !child->hasOwners())
        removeItem(folder, child);
    else
        dropOwnerBelow(child, owner);
}

void QTravexFileModel::showOffered(QTravexFile* folder, QTravexFile* item)
{
    if (!item->hasOfferedVersion())
        return;
    item->showOfferedVersion();
    rowChanged(folder, item);
}

void QTravexFileModel::unlocalBelow(QTravexFile* folder)
{
    // Walks from the last row back, so deleting a child never shifts a row still to be visited.
    for (int i = folder->childCount() - 1; i >= 0; --i) {
        QTravexFile* child = folder->childAt(i);
        if (!child)
            continue;
        if (child->hasOwners()) {
            child->setIsLocal(false);
            showOffered(folder, child);
            unlocalBelow(child);
        } else {
            removeItem(folder, child);
        }
    }
}

void QTravexFileModel::dropOwnerBelow(QTravexFile* folder, const QString& ownerId)
{
    // Same backward walk; only folders are descended into, and deleting a folder takes its subtree
    // with it.
    for (int i = folder->childCount() - 1; i >= 0; --i) {
        QTravexFile* child = folder->childAt(i);
        if (!child)
            continue;
        child->removeOwner(ownerId);
        if (!child->isLocal() && !child->hasOwners())
            removeItem(folder, child);
        else if (child->isDir())
            dropOwnerBelow(child, ownerId);
    }
}

void QTravexFileModel::removeItem(QTravexFile* folder, QTravexFile* child)
{
    if (!folder || !child)
        return;
    // A child not in the folder's list changes nothing.
    const int row = folder->children().indexOf(child);
    if (row < 0)
        return;
    if (folder == m_current) {
        beginRemoveRows(QModelIndex(), row, row);
        folder->takeChildren(row, 1);
        endRemoveRows();
    } else {
        folder->takeChildren(row, 1);
    }
    // Running sweeps learn which row left so their positions stay in step with the list.
    if (!m_sweeps.empty())
        rowsLeft(folder, {row});
    // Destroyed with no lock held and after the rows are gone: the item tells this model on its way out.
    delete child;
}

void QTravexFileModel::removeOwner(const QString& ownerId, bool offline)
{
    if (ownerId.isEmpty())
        return;
    // Held for the whole walk so itemDestroyed records the part-file names of files that leave
    // because their owner went offline.
    m_ownerOffline = offline;
    // A copy, as itemDestroyed edits m_roots while items are deleted.
    const QList<QTravexFile*> roots = m_roots;
    for (QTravexFile* root : roots)
        dropOwnerBelow(root, ownerId);
    m_ownerOffline = false;
}

// --------------------------------------------------------------------------------------- hash entries

void QTravexFileModel::enterFolder(const QString& path, QTravexFile* item)
{
    QMutexLocker lock(&m_mutex);
    // The first item entered under a path keeps it; a later one with the same path is not entered.
    if (!m_folders.contains(path))
        m_folders.insert(path, item);
}

void QTravexFileModel::enterFile(const QString& path, QTravexFile* item)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_files.contains(path))
            return;
        m_files.insert(path, item);
        // The revision lets readers of fileItems tell that the set of files changed.
        ++m_fileRevision;
        m_newFiles.insert(item);
        const QString designed = designedPartFileName(item->groupName(), item->depth(), item->name());
        if (!designed.isEmpty()) {
            ++m_designedNames[designed];
            // Offered again: from now on it leaves by the roads any other file does.
            if (!m_offlinePartNames.isEmpty()) {
                // Both the designed name and its unique form are dropped, but only when they were
                // recorded for this same path.
                for (const QString& name : {designed, uniquePartFileName(designed, path)}) {
                    const auto kept = m_offlinePartNames.find(name);
                    if (kept != m_offlinePartNames.end() && kept.value() == path)
                        m_offlinePartNames.erase(kept);
                }
            }
        }
    }
    // Restarted after the lock is released, so a burst of new files moves the download check to
    // newFileMs after the last of them.
    if (!m_checkStopped)
        m_timer.start(m_intervals.newFileMs);
}

void QTravexFileModel::itemDestroyed(QTravexFile* item, const QString& fullPath, bool isDir)
{
    if (m_destroying)
        return;
    // A later item may take the freed address: it must not count as named by a merge under way. Taken out
    // by erase, which never shrinks the set: a shrink lays the whole set out again inside one removal.
    const auto forget = [item](QSet<QTravexFile*>& set) {
        const auto it = set.find(item);
        if (it != set.end())
            set.erase(it);
    };
    for (MergePass& pass : m_mergePasses)
        forget(pass.seen);
    for (Sweep& sweep : m_sweeps)
        forget(sweep.seen);
    if (!isDir) {
        bool entered = false;
        {
            QMutexLocker lock(&m_mutex);
            auto it = m_files.find(fullPath);
            // Only an entry that still points at this item is removed; another item may hold the
            // same path.
            if (it != m_files.end() && it.value() == item) {
                entered = true;
                m_files.erase(it);
                ++m_fileRevision;
                const auto fresh = m_newFiles.find(item);
                if (fresh != m_newFiles.end())
                    m_newFiles.erase(fresh);
                // The path, and the task id when there is one, are queued for the download check
                // to stop.
                m_stopList.push_back(fullPath);
                if (!item->taskId().isEmpty())
                    m_stopTaskIds.push_back(item->taskId());
                const QString designed = designedPartFileName(item->groupName(), item->depth(), item->name());
                if (m_ownerOffline) {
                    if (!designed.isEmpty()) {
                        m_offlinePartNames.insert(designed, fullPath);
                        m_offlinePartNames.insert(uniquePartFileName(designed, fullPath), fullPath);
                    }
                }
                // The count of items sharing a designed name drops by one and its entry goes at
                // zero.
                auto count = m_designedNames.find(designed);
                if (count != m_designedNames.end() && --count.value() <= 0)
                    m_designedNames.erase(count);
            }
        }
        if (entered && !m_checkStopped)
            m_timer.start(m_intervals.newFileMs);
        // QML may have made a file current; it must not outlive it either.
        if (m_current == item)
            clearCurrent();
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_folders.find(fullPath);
        if (it != m_folders.end() && it.value() == item)
            m_folders.erase(it);
    }
    // A folder may be a root, the home item, the data root, in the history or current; each
    // reference is dropped so none outlives the item.
    m_roots.removeAll(item);
    if (m_homeItem == item)
        m_homeItem = nullptr;
    if (m_dataRootItem == item)
        m_dataRootItem = nullptr;
    m_history.removeFolder(item, fullPath);
    if (m_current == item)
        clearCurrent();
}

void QTravexFileModel::clearCurrent()
{
    // The shown list loses its source as a whole, so views are reset rather than told of rows.
    beginResetModel();
    m_current = nullptr;
    endResetModel();
    emit currentItemChanged(nullptr);
}

QTravexFile* QTravexFileModel::findFile(const QString& completePath) const
{
    // Locked, so threads other than the GUI thread may look files up.
    QMutexLocker lock(&m_mutex);
    return m_files.value(completePath, nullptr);
}

QTravexFile* QTravexFileModel::folderAt(const QString& completePath) const
{
    QMutexLocker lock(&m_mutex);
    return m_folders.value(completePath, nullptr);
}

QList<QPointer<QTravexFile>> QTravexFileModel::fileItems() const
{
    QMutexLocker lock(&m_mutex);
    // Copied under the lock as guarded pointers, so a caller on another thread can tell when an
    // item has since been deleted.
    QList<QPointer<QTravexFile>> items;
    items.reserve(m_files.size());
    for (QTravexFile* file : m_files)
        items.append(QPointer<QTravexFile>(file));
    return items;
}

quint64 QTravexFileModel::fileRevision() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileRevision;
}

int QTravexFileModel::fileCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_files.size();
}

int QTravexFileModel::folderCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_folders.size();
}

void QTravexFileModel::pauseOneSecond()
{
    // Blocks the calling thread for one second.
    QThread::msleep(1000);
}

// ------------------------------------------------------------------------------------- group folders

void QTravexFileModel::addGroupFolder(const QString& groupName)
{
    // Entered before addFile so checkMap takes the group as this device's own at the data root.
    m_groupNames.insert(groupName);
    QVariantMap map;
    map.insert(kName, groupName);
    map.insert(kGroupName, groupName);
    map.insert(kPath, travexFolderPath());
    map.insert(kSize, 0);
    map.insert(kIsDir, true);
    map.insert(kIsLocal, true);
    map.insert(kModifiedTime, QDateTime::currentDateTime().toString(Qt::ISODate));
    map.insert(kChecksum, QString());
    addFile(map);
}

void QTravexFileModel::removeGroupFolder(const QString& groupName)
{
    // The name is joined into a path below, so it must be a single path component.
    if (!RemoteIndexParser::isSafeName(groupName)) {
        travexLog()->Error("QTravexFileModel::removeGroupFolder: not a folder name: \"" + groupName.toStdString() + "\"");
        return;
    }
    m_groupNames.remove(groupName);
    QTravexFile* folder = folderAt(travexFolderPath() + groupName + QLatin1Char('/'));
    if (!folder)
        return;
    // A folder with no parent is left in place.
    if (QTravexFile* parent = folder->parentFile())
        removeItem(parent, folder);
    emit pathChanged(QString());
}

void QTravexFileModel::clearWorkgroupFolders()
{
    m_groupNames.clear();
    {
        QMutexLocker lock(&m_mutex);
        m_offlinePartNames.clear();
    }
    // The sets of a large sweep are freed in slices, as when it ends.
    for (Sweep& sweep : m_sweeps)
        retire(sweep.seen);
    m_sweeps.clear();
    if (!m_dataRootItem)
        return;
    // A copy, walked from the end; each child is checked against the live list before removal.
    const QList<QTravexFile*> children = m_dataRootItem->children();
    for (int i = children.size() - 1; i >= 0; --i) {
        // An item may take others with it: only those still below the root are removed.
        if (m_dataRootItem && m_dataRootItem->children().contains(children.at(i)))
            removeItem(m_dataRootItem, children.at(i));
    }
    emit pathChanged(QString());
}

// ------------------------------------------------------------------------------------------- state dump

std::string QTravexFileModel::printState()
{
    // Builds the text at once on the calling thread.
    return stateText()();
}

std::function<std::string()> QTravexFileModel::stateText() const
{
    QString head = QStringLiteral("FILES     \n");
    // The counts and the item copies are taken now; only the text is made later.
    head += QStringLiteral("  - files count: %1\n  - dirs count: %2\n").arg(fileCount()).arg(folderCount());
    head += QStringLiteral("\n-\nFULL FILE INFO SAMPLE: ");
    head += QStringLiteral(
        "each item below reads: FILE name, the folder it stands in (path), its path on the peer that offers it "
        "(remote path), the local destination of a download (target path), its full local path (complete path), "
        "Files or Folders (type), folder/link/local flags as 1 or 0, download/upload/pause flags as 1 or 0, and "
        "one line per owner: owner id | owner name. Each level of the tree is indented by eight more blanks.\n\n");
    // Only copies here (the texts are shared, not duplicated); the text of tens of thousands of items is made
    // by the caller of the function, which the state dump runs away from the GUI thread.
    auto items = std::make_shared<std::vector<std::pair<int, QTravexFile::Dump>>>();
    items->reserve(size_t(fileCount() + folderCount()));
    for (const QTravexFile* root : m_roots)
        dumpTree(root, 0, *items);
    // The function holds shared copies only, so it stays valid after the model changes or goes.
    return [head, items] {
        QString text = head;
        // About 320 characters are reserved per item up front.
        text.reserve(head.size() + int(items->size()) * 320);
        for (const auto& item : *items)
            item.second.appendTo(text, item.first * 8);
        return text.toStdString();
    };
}

// Each item once, from the roots down: a folder's subtree is not repeated for every folder above it.
void QTravexFileModel::dumpTree(const QTravexFile* item, int level,
                                std::vector<std::pair<int, QTravexFile::Dump>>& out) const
{
    // Pre-order: a folder's line comes before its children's, one level deeper.
    out.emplace_back(level, item->dump());
    for (const QTravexFile* child : item->children())
        dumpTree(child, level + 1, out);
}
