// QTravexFileModel: locations, navigation, local folders and the slots the file table calls.
#include "qtravexfilemodel.h"

#include "desktoptrash.h"
#include "markupescape.h"
#include "remoteindexparser.h"
#include "travexsettings.h"
#include "travexutils.h"

#include <QAbstractProxyModel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>

namespace {

ILog* travexLog()
{
    // Every message of this file goes to the logger registered as "travex".
    return LogRegistry::GetLogger("travex");
}

// Folder keys end with "/".
QString folderKey(const QString& path)
{
    // "/home/a" and "/home/a/" give the same key, so folderAt finds one folder whichever form a
    // caller uses.
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The canonical form of a folder; a folder that is not on this disk (a peer's) keeps its clean path, so
// two such folders never compare equal only because neither exists.
QString canonicalOrClean(const QString& path)
{
    // canonicalPath is empty for a path that does not exist.
    const QString canonical = QDir(path).canonicalPath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

QString parentOf(const QString& path)
{
    // "/a/b/" plus "/.." cleans to "/a", which is then resolved like any other folder.
    return canonicalOrClean(QDir::cleanPath(path + QStringLiteral("/..")));
}

// The data root and the workgroup folders belong to the workgroups: they go through the workgroup's own menu,
// never from a row of the table, and neither does a folder that holds them.
bool holdsWorkgroups(const QString& path)
{
    const QString root = canonicalOrClean(travexFolderPath());
    const QString target = canonicalOrClean(path);
    // True for the data root itself, for any folder above it, and for a folder directly inside it.
    // With the root at "/home/u/Trav.ex", both "/home/u" and "/home/u/Trav.ex/G" hold workgroups.
    return root == target || root.startsWith(target + QLatin1Char('/')) ||
           (QFileInfo(path).isDir() && parentOf(path) == root);
}

}  // namespace

// ----------------------------------------------------------------------------------------- locations

QTravexFile* QTravexFileModel::makeRoot(const QString& name, const QString& path)
{
    const QString key = folderKey(path);
    // A known folder is returned as it is, so a stored location that equals home, or one stored
    // twice, gives one item.
    if (QTravexFile* known = folderAt(key))
        return known;
    auto* root = new QTravexFile(this);
    root->setName(name);
    root->setPath(key);
    root->setModifiedTime(QFileInfo(key).lastModified());
    root->setIsDir(true);
    root->setIsLocal(true);
    root->setOpenLocal(true);
    root->setFileSize(0);
    // The model is the parent and owner of the item, so QML's garbage collector must not delete
    // it.
    QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
    m_roots.append(root);
    enterFolder(key, root);
    return root;
}

void QTravexFileModel::initLocations()
{
    // Locations are built only once; a second call logs a warning and changes nothing.
    if (!m_roots.isEmpty()) {
        travexLog()->Warn("QTravexFileModel::initLocations: locations are built already");
        return;
    }
    const QString home = QDir::homePath();
    // Home comes first, then the stored locations, and the data root last, so any stored entry for
    // home or for the data root returns the item made earlier.
    m_homeItem = makeRoot(QFileInfo(home).fileName(), homePathWithSeparator());
    const QMap<QString, QString> stored = readSettingsGroup(kSettingsGroupLocations);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // A stored location with an empty path is skipped.
        if (!it.value().isEmpty())
            makeRoot(it.key(), it.value());
    }
    m_dataRootItem = makeRoot(QStringLiteral("Trav.ex"), travexFolderPath());
}

void QTravexFileModel::onLocationChange(QString path, bool action)
{
    const QString key = folderKey(path);
    // true opens the folder and makes a root for an unknown path, named after its last part
    // ("/mnt/data/" becomes "data"). false only acts when that folder is the one shown, and sends
    // the view back to the group location.
    if (action) {
        QTravexFile* folder = folderAt(key);
        if (!folder)
            folder = makeRoot(QFileInfo(stripTrailingChar(key, QLatin1Char('/'))).fileName(), key);
        openLocalFolder(folder);
        return;
    }
    QTravexFile* folder = folderAt(key);
    if (folder && folder == m_current)
        emit selectGroupLocation();
}

void QTravexFileModel::onSelectCloud(QString path)
{
    QTravexFile* folder = folderAt(folderKey(path));
    if (!folder) {
        travexLog()->Warn("QTravexFileModel::onSelectCloud: unknown folder " + path.toStdString());
        return;
    }
    openLocalFolder(folder);
}

// ---------------------------------------------------------------------------------------- navigation

void QTravexFileModel::setCurrentItem(QTravexFile* arg)
{
    travexLog()->Info("QTravexFileModel::setCurrentItem: file=" + (arg ? arg->fullPath() : QString()).toStdString());
    // Choosing the shown folder again resets nothing and emits nothing.
    if (m_current == arg)
        return;
    // Every row changes with the folder, so the whole model is reset.
    beginResetModel();
    m_current = arg;
    endResetModel();
    emit currentItemChanged(arg);
}

void QTravexFileModel::addToHistory(QTravexFile* folder)
{
    // The log line is written only when the history takes the folder.
    if (folder && m_history.add(folder, folder->fullPath()))
        travexLog()->Info("QTravexFileModel::addToHistory: " + folder->name().toStdString());
}

void QTravexFileModel::openFolder(QTravexFile* folder, bool withHistory)
{
    setCurrentItem(folder);
    if (withHistory)
        addToHistory(folder);
    emit disableView(false);
}

void QTravexFileModel::openLocalFolder(QTravexFile* folder)
{
    if (!folder)
        return;
    travexLog()->Info(" OPENED AS LOCAL");
    emit openedLocal(true);
    const QString path = folder->fullPath();
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    // Rows change only if this folder is the one shown; otherwise openFolder resets the model when
    // it shows the folder.
    const bool listed = folder == m_current;
    if (listed)
        beginResetModel();
    for (const QFileInfo& entry : entries) {
        // Entries that already have a child of that name are kept as they are, so opening again
        // only adds what is new on disk; entries gone from the disk are not removed here.
        if (folder->childByName(entry.fileName()))
            continue;
        auto* child = new QTravexFile(this);
        child->setParentFile(folder);
        child->setName(entry.fileName());
        // A child's path is its folder's path, and its full path adds its name.
        child->setPath(path);
        child->setModifiedTime(entry.lastModified());
        // Folders count as size 0.
        child->setFileSize(entry.isDir() ? 0 : static_cast<quint64>(entry.size()));
        child->setIsDir(entry.isDir());
        child->setIsLocal(true);
        child->setOpenLocal(true);
        QQmlEngine::setObjectOwnership(child, QQmlEngine::CppOwnership);
        folder->addChild(child);
    }
    if (listed)
        endResetModel();
    openFolder(folder, true);
    // The screens name the folder they show (and open it in the file manager) by this path.
    emit pathChanged(path);
}

void QTravexFileModel::showHistoryEntry(int index)
{
    // setIndex refuses an index outside the history, so going back from the first entry or forward
    // from the last does nothing.
    if (!m_history.setIndex(index))
        return;
    QTravexFile* folder = m_history.folderAt(index);
    // false: stepping through the history must not add to it.
    openFolder(folder, false);
    const QString path = m_history.pathAt(index);
    emit pathChanged(path);
    emit searchGroup(path);
}

void QTravexFileModel::qmlPrevItem()
{
    showHistoryEntry(m_history.index() - 1);
}

void QTravexFileModel::qmlNextItem()
{
    showHistoryEntry(m_history.index() + 1);
}

int QTravexFileModel::qmlGoUp()
{
    if (!m_current) {
        emit selectGroupLocation();
        return -1;
    }
    const int index = m_history.index();
    // Going up is just going back, and only when the previous entry is the current folder's
    // parent. History [/a, /a/b] at index 1 goes back to /a and returns 1; anything else returns
    // -1.
    if (index <= 0 || !m_history.contains(index))
        return -1;
    if (canonicalOrClean(m_history.pathAt(index - 1)) != parentOf(m_current->fullPath()))
        return -1;
    qmlPrevItem();
    return 1;
}

int QTravexFileModel::qmlGoDown()
{
    const int index = m_history.index();
    // 0 means there is no next entry; -1 means the next entry is not a child of the current
    // folder.
    if (!m_history.contains(index + 1))
        return 0;
    if (!m_current || parentOf(m_history.pathAt(index + 1)) != canonicalOrClean(m_current->fullPath()))
        return -1;
    qmlNextItem();
    return 1;
}

void QTravexFileModel::onOpenGroupLocation(QString path)
{
    QTravexFile* folder = folderAt(folderKey(path));
    if (!folder) {
        travexLog()->Warn("QTravexFileModel::onOpenGroupLocation: unknown folder " + path.toStdString());
        return;
    }
    openFolder(folder, true);
    emit disableView(false);
    emit openedLocal(false);
    emit pathChanged(folder->fullPath());
}

void QTravexFileModel::qmlStartUpLocation()
{
    emit selectGroupLocation();
}

void QTravexFileModel::qmlSelectUserHome()
{
    if (m_homeItem)
        openFolder(m_homeItem, true);
}

void QTravexFileModel::qmlSelectTravexHome()
{
    if (m_dataRootItem)
        openFolder(m_dataRootItem, true);
}

int QTravexFileModel::qmlSelectFile(QTravexFile* file)
{
    if (!file)
        return -1;
    // A file is shown by opening its folder, since only a folder's children are rows.
    QTravexFile* parent = file->parentFile();
    if (!parent) {
        travexLog()->Warn("QTravexFileModel::qmlSelectFile: " + file->name().toStdString() + " has no folder");
        return -1;
    }
    openFolder(parent, true);
    emit disableView(false);
    emit pathChanged(file->path());
    emit searchGroup(file->path());
    // The file's row is mapped through the sorting proxy, so QML gets the row it shows.
    return viewRowOf(file->row());
}

int QTravexFileModel::qmlCount()
{
    return m_current ? m_current->childCount() : 0;
}

// -------------------------------------------------------------------------------------- view rows

void QTravexFileModel::setViewModel(QAbstractProxyModel* view)
{
    m_view = view;
}

int QTravexFileModel::sourceRowOf(int viewRow) const
{
    // With no proxy on this model, view rows are source rows.
    if (!m_view || m_view->sourceModel() != this)
        return viewRow;
    // A view row outside the proxy gives -1.
    if (viewRow < 0 || viewRow >= m_view->rowCount())
        return -1;
    return m_view->mapToSource(m_view->index(viewRow, 0)).row();
}

int QTravexFileModel::viewRowOf(int sourceRow) const
{
    if (sourceRow < 0 || !m_view || m_view->sourceModel() != this)
        return sourceRow;
    return m_view->mapFromSource(index(sourceRow, 0)).row();
}

QTravexFile* QTravexFileModel::childAtViewRow(int viewRow, const char* slot) const
{
    // Null when no folder is shown or when the row does not map to a child.
    QTravexFile* item = m_current ? m_current->childAt(sourceRowOf(viewRow)) : nullptr;
    if (!item)
        travexLog()->Warn(std::string("QTravexFileModel::") + slot + ": no row " + std::to_string(viewRow) +
                          " in the current folder");
    return item;
}

// --------------------------------------------------------------------------------------- row slots

QTravexFile* QTravexFileModel::getAt(int index)
{
    return childAtViewRow(index, "getAt");
}

QString QTravexFileModel::getFileName(int row)
{
    QTravexFile* item = childAtViewRow(row, "getFileName");
    return item ? item->name() : QString();
}

void QTravexFileModel::qmlOpenDirectory(int row)
{
    QTravexFile* item = childAtViewRow(row, "qmlOpenDirectory");
    if (!item)
        return;
    if (item->isDir()) {
        // Folders opened from the disk are listed again. Other folders are only shown, with their
        // path sent to the group search.
        if (item->openLocal()) {
            openLocalFolder(item);
            return;
        }
        openFolder(item, true);
        emit disableView(false);
        emit pathChanged(item->fullPath());
        emit searchGroup(item->fullPath());
        return;
    }
    // Only a local file opens in the shell, and opening it clears its new mark; a remote file does
    // nothing here.
    if (item->isLocal()) {
        item->setIsNewFile(false);
        if (m_openInShell)
            m_openInShell(item->fullPath());
    }
}

void QTravexFileModel::qmlDownloadFile(int row)
{
    travexLog()->Info("QTravexFileModel::qmlDownloadFile Called download()");
    requestDownload(childAtViewRow(row, "qmlDownloadFile"));
}

void QTravexFileModel::qmlDownloadGroup()
{
    requestDownload(m_current);
}

void QTravexFileModel::requestDownload(QTravexFile* item)
{
    if (!item)
        return;
    QList<QTravexFile*> files;
    collectDownloads(item, files);
    if (!files.isEmpty())
        emit sendDownloadFiles(files);
}

void QTravexFileModel::collectDownloads(QTravexFile* item, QList<QTravexFile*>& files) const
{
    // Only a remote file that is not downloading yet is collected. A folder, or a local item, is
    // walked instead: its children from last to first, so files come out in reverse row order.
    if (!item->isDir() && !item->isLocal() && !item->isDownloading()) {
        files.append(item);
        return;
    }
    for (int i = item->childCount() - 1; i >= 0; --i)
        collectDownloads(item->childAt(i), files);
}

void QTravexFileModel::qmlRenameFile(int row, QString name)
{
    QTravexFile* item = childAtViewRow(row, "qmlRenameFile");
    if (!item)
        return;
    // A name that fails the check is refused and logged as an error.
    if (!RemoteIndexParser::isSafeName(name)) {
        travexLog()->Error("QTravexFileModel::qmlRenameFile: refused name \"" + name.toStdString() + "\"");
        return;
    }
    const QString folder = m_current->fullPath();
    const QString from = folder + item->name();
    const QString to = folder + name;
    // Also refused: a name already in the folder, a path that exists, or a broken symbolic link
    // there (exists() follows links and reports false for it).
    if (m_current->childByName(name) || QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
        travexLog()->Warn("QTravexFileModel::qmlRenameFile: " + to.toStdString() + " exists already");
        return;
    }
    // QFile::rename would copy and remove when a plain rename fails; a folder needs QDir.
    if (!QDir().rename(from, to)) {
        travexLog()->Error("QTravexFileModel::qmlRenameFile: cannot rename " + from.toStdString() + " to " +
                           to.toStdString());
        return;
    }
    // Items listed from the disk follow at once; workgroup items follow the local index.
    if (item->openLocal()) {
        // The item is dropped and the folder listed again from the disk, so it comes back under
        // its new name.
        removeItem(m_current, item);
        openLocalFolder(m_current);
    }
}

void QTravexFileModel::qmlRemoveFile(int row)
{
    QTravexFile* item = childAtViewRow(row, "qmlRemoveFile");
    if (!item)
        return;
    // Without the trailing slash, a folder's path names the folder itself.
    const QString path = stripTrailingChar(item->fullPath(), QLatin1Char('/'));
    // Into the trash, never erased: the user can take it back from there, a whole folder too.
    DesktopTrash::Result trashed;
    // Paths that hold workgroups never go to the trash; the error is set so the failure branch
    // below reports it.
    if (holdsWorkgroups(path))
        trashed.error = QStringLiteral("workgroup folders are removed with their workgroup");
    else
        trashed = DesktopTrash::moveToTrash(path);
    if (!trashed.moved) {
        travexLog()->Error("Remove file exception: " + path.toStdString() + ": " + trashed.error.toStdString());
        // The item's name and the error are escaped before they go into the notification markup.
        emit sendNotification(0,
                              QLatin1Char('"') + escapeMarkup(item->name()) + QStringLiteral("\" was not deleted: ") +
                                  escapeMarkup(trashed.error) + QLatin1Char('.'),
                              nullptr);
        return;
    }
    travexLog()->Info("qmlRemoveFile: " + path.toStdString() + " moved to the trash as " + trashed.where.toStdString());
    // Workgroup items follow the local index; items listed from the disk follow at once.
    if (item->openLocal())
        removeItem(m_current, item);
}
