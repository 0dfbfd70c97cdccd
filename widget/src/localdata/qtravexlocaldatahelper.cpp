/*
 * Builds and refreshes the in-memory index of workgroup folders from the disk. walk and walkLevel
 * read each folder with readdir and one fstatat per item, sort the items by name, and pass
 * DiskEntry records to a visitor callback, which receives each folder before its contents. nodeOf
 * and entryOf turn those records into index nodes. buildTree and buildPublicData make a fresh
 * index, handing files to an IndexHasher that runs once the walk is over; updatePublicData and
 * updateGroup compare a loaded index with a walk and change nothing until it ends. Every folder
 * met goes to the watcher, m_stop ends walks early, and m_hashed counts hashed files.
 */
#include "qtravexlocaldatahelper.h"

#include "indexhasher.h"
#include "indexjsonwriter.h"
#include "indexrepair.h"
#include "jsonlimits.h"
#include "log/logger.h"
#include "qtravexfolderwatcher.h"
#include "travexutils.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

ILog* travexLog()
{
    // The single logger that every error line of this helper goes to.
    return LogRegistry::GetLogger("travex");
}

}  // namespace

bool DiskEntry::fromStat(const struct stat& st)
{
    // A link seen through lstat, a FIFO, a socket or a device is refused before any field is
    // written, so the entry keeps what it held.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return false;
    isDir = S_ISDIR(st.st_mode);
    size = qint64(st.st_size);
    modifiedSecs = qint64(st.st_mtim.tv_sec);
    // Folders get a default stamp, because only a file has a checksum for a stamp to vouch for.
    stamp = isDir ? FileStamp() : FileStamp::of(st);
    return true;
}

bool DiskEntry::readAt(int dirFd, const struct dirent& item)
{
    // The hidden-name test also drops "." and "..". d_type catches links without a stat; when the
    // filesystem reports DT_UNKNOWN, AT_SYMLINK_NOFOLLOW plus fromStat still refuse the link.
    if (item.d_name[0] == '.' || item.d_type == DT_LNK)
        return false;
    struct stat st;
    return ::fstatat(dirFd, item.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && fromStat(st);
}

QTravexLocalDataHelper::QTravexLocalDataHelper(QObject* parent)
    : QObject(parent)
{
}

QString QTravexLocalDataHelper::hashFile(const QString& path) const
{
    // Counting inside a const method is why m_hashed is a mutable atomic. The hashers get a
    // pointer to the same counter, so one total covers both paths.
    ++m_hashed;
    return fileMd5Hex(path);
}

bool QTravexLocalDataHelper::statEntry(const QString& path, DiskEntry& entry, bool follow)
{
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    // With follow false a link fails in fromStat. With follow true its target is described, but
    // path below remains the link's own path.
    if ((follow ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) != 0)
        return false;
    entry.path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    entry.name = QFileInfo(entry.path).fileName();
    return entry.fromStat(st);
}

IndexTree QTravexLocalDataHelper::makeNode(const QFileInfo& info, int action) const
{
    return nodeOf(info, action).toTree();
}

IndexTree QTravexLocalDataHelper::makeNode(const DiskEntry& entry, const IndexTimeZone& zone, int action,
                                           bool hash) const
{
    return nodeOf(entry, zone, action, hash).toTree();
}

IndexNode QTravexLocalDataHelper::nodeOf(const QFileInfo& info, int action) const
{
    DiskEntry entry;
    // Follows a link, hashes a file at once and uses a default zone, unlike the walk paths, which
    // pass hash false.
    if (statEntry(info.filePath(), entry, true))
        return nodeOf(entry, IndexTimeZone(), action, true);
    // Missing (or not a folder or file): a file node with nothing known.
    IndexNode node;
    node.remotePath = QDir::cleanPath(info.absoluteFilePath());
    node.action = action;
    return node;
}

IndexNode QTravexLocalDataHelper::nodeOf(const DiskEntry& entry, const IndexTimeZone& zone, int action,
                                         bool hash) const
{
    IndexNode node;
    node.isDir = entry.isDir;
    // The time is kept as the zone's text; every later comparison turns it back into wall seconds.
    node.modifiedTime = zone.text(entry.modifiedSecs);
    node.remotePath = entry.path;
    node.size = entry.size;
    node.action = action;
    // Folders never get a checksum. With hash false the field keeps IndexNode's default until an
    // IndexHasher fills it.
    if (!node.isDir && hash)
        node.checksum = hashFile(entry.path);
    return node;
}

IndexEntry QTravexLocalDataHelper::entryOf(const std::string& name, const IndexNode& node)
{
    // The fields of IndexNode::toTree, in its order.
    IndexEntry entry(name);
    entry.setField(IndexKey::IsDir, node.isDir ? "true" : "false");
    entry.setField(IndexKey::ModifiedTime, node.modifiedTime.toStdString());
    entry.setField(IndexKey::RemotePath, node.remotePath.toStdString());
    entry.setField(IndexKey::Size, std::to_string(node.size));
    // The action key is written only for an action other than IndexAction::None.
    if (node.action != static_cast<int>(IndexAction::None))
        entry.setField(IndexKey::Action, std::to_string(node.action));
    // A folder gets an empty child list and no checksum key. A file always gets the checksum key,
    // even when it is still empty.
    if (node.isDir)
        entry.makeChildren();
    else
        entry.setField(IndexKey::Checksum, node.checksum.toStdString());
    return entry;
}

QString QTravexLocalDataHelper::absoluteFolder(const QString& folder)
{
    // The trailing "/" lets walkLevel build paths by plain concatenation: "data/grp" becomes
    // "/abs/data/grp/", and "a/b.txt" is appended to that.
    QString base = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

void QTravexLocalDataHelper::watch(const QString& folder) const
{
    // Without a watcher, walks simply register nothing.
    if (m_watcher)
        m_watcher->addPath(folder);
}

void QTravexLocalDataHelper::walk(const QString& folder, bool recursive, const Visitor& visit)
{
    walkLevel(absoluteFolder(folder), QString(), recursive, visit);
}

void QTravexLocalDataHelper::walkLevel(const QString& folder, const QString& relPrefix, bool recursive,
                                       const Visitor& visit)
{
    // One lstat per entry. Folders and regular files only: names starting with "." are hidden,
    // links are never followed, FIFOs, sockets and devices are left out.
    const QString here = folder + relPrefix;
    // For folder "/d/g/" and prefix "a/b/" this opens "/d/g/a/b/". A folder that cannot be opened
    // is skipped silently, so to the visitor its contents look absent.
    DIR* dir = ::opendir(QFile::encodeName(here).constData());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    std::vector<DiskEntry> entries;
    // Every item is read and the handle is closed before any visit, so the recursion below keeps
    // at most one directory handle open at a time.
    while (const struct dirent* item = ::readdir(dir)) {
        DiskEntry entry;
        if (!entry.readAt(fd, *item))
            continue;
        entry.name = QFile::decodeName(item->d_name);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // QString's operator< compares UTF-16 code units and is case-sensitive, so "B.txt" sorts
    // before "a.txt".
    std::sort(entries.begin(), entries.end(), [](const DiskEntry& a, const DiskEntry& b) { return a.name < b.name; });
    for (DiskEntry& entry : entries) {
        // A stop leaves the rest of this level, and every level above it, unvisited; callers check
        // stopRequested again afterwards.
        if (stopRequested())
            return;
        const QString relative = relPrefix + entry.name;
        entry.path = folder + relative;
        // The visitor sees the full path and the folder itself before its contents. Its answer
        // only decides whether to descend.
        const bool descend = visit(entry, relative);
        if (entry.isDir) {
            // A folder is watched even when the walk is not recursive or the visitor declines to
            // descend.
            watch(folder + relative);
            if (recursive && descend)
                walkLevel(folder, relative + QLatin1Char('/'), recursive, visit);
        }
    }
}

void QTravexLocalDataHelper::fillChildren(IndexEntries& children, const QString& folder, const IndexTimeZone& zone,
                                          IndexHasher& hasher)
{
    // levels[d] is the list that takes entries at depth d, the number of "/" in relative.
    // "a/b/c.txt" has depth 2 and lands in the children of "a/b".
    std::vector<IndexEntries*> levels{&children};
    const qint64 since = FileStamp::nowNs();
    walk(folder, true, [&](const DiskEntry& entry, const QString& relative) {
        // The walk gives each folder before its contents, so the parent level is the last one
        // opened at this depth.
        const int depth = int(relative.count(QLatin1Char('/')));
        // Shrinking drops the lists of a sibling subtree that has already been walked; growing
        // never happens past a list pushed for the parent folder.
        levels.resize(size_t(depth) + 1);
        const std::string name = entry.name.toStdString();
        // Action -1 and hash false: the checksum is left empty, to be computed by the hasher after
        // the walk.
        IndexEntry& node = levels.back()->append(entryOf(name, nodeOf(entry, zone, -1, false)));
        if (entry.isDir) {
            levels.push_back(node.children());
        } else {
            // since is taken before the walk starts, so settling judges a file's times against a
            // moment no later than its stat.
            node.setStamp(settled(entry.stamp, since));
            hasher.add(&node, entry.path);
        }
        return true;
    });
}

IndexEntry& QTravexLocalDataHelper::buildTree(const QString& folder, IndexEntries& groups)
{
    // The walk watches only the folders below; the group folder itself is added here.
    watch(folder);
    const IndexTimeZone zone;
    // QDir::dirName ignores the trailing "/", so "/d/grp/" gives the key "grp". The group's own
    // node comes from a followed stat and is hashed if it is a file.
    IndexEntry& out = groups.put(entryOf(QDir(folder).dirName().toStdString(), nodeOf(QFileInfo(folder))));
    IndexEntries& children = out.makeChildren();
    // Cleared in case the list returned already holds entries.
    children.clear();
    IndexHasher hasher(m_stop, &m_hashed);
    fillChildren(children, folder, zone, hasher);
    // Fills in every checksum left empty by fillChildren.
    hasher.run();
    return out;
}

IndexTree& QTravexLocalDataHelper::buildTree(const QString& folder, IndexTree& groups)
{
    IndexEntries built;
    // Built as entries first, then converted; swap moves the converted tree into groups without a
    // second copy.
    const IndexEntry& entry = buildTree(folder, built);
    IndexTree tree = entry.toTree();
    IndexTree& out = IndexChild::put(groups, entry.name(), IndexTree());
    out.swap(tree);
    return out;
}

void QTravexLocalDataHelper::collectModifiedTimes(const QString& folder, const QString& base, TimeMap& out,
                                                  QDirIterator::IteratorFlags flags, SizeMap* sizes,
                                                  StampMap* stamps)
{
    QString root = folder;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    watch(root);
    const IndexTimeZone zone;
    walk(root, flags.testFlag(QDirIterator::Subdirectories), [&](const DiskEntry& entry, const QString& relative) {
        // With root "/d/g/", relative "a/x.txt" and base "/d/", the key is "g/a/x.txt". A base
        // that is not a prefix leaves the full path.
        QString key = root + relative;
        if (!base.isEmpty() && key.startsWith(base))
            key.remove(0, base.size());
        // wallSeconds may give kInvalid, which compareModifiedTimes always reports as changed.
        out.insert(key, zone.wallSeconds(entry.modifiedSecs));
        if (sizes)
            sizes->insert(key, entry.size);
        if (stamps && !entry.isDir)
            stamps->insert(key, entry.stamp);
        return true;
    });
}

void QTravexLocalDataHelper::modifiedTimes(const QString& prefix, const IndexTree& children, TimeMap& out,
                                           bool recursive, SizeMap* sizes) const
{
    for (const auto& child : children) {
        QString key = prefix;
        // Prefix "g" and child "a" give "g/a"; an empty prefix gives just "a".
        if (!key.isEmpty() && !key.endsWith(QLatin1Char('/')))
            key += QLatin1Char('/');
        key += QString::fromStdString(child.first);
        const IndexTree* time = IndexChild::find(child.second, IndexKey::ModifiedTime);
        if (!time)
            continue;
        out.insert(key, IndexTimeZone::wallSeconds(time->data()));
        if (sizes) {
            bool ok = false;
            // A size that does not parse as an integer is left out, and then the size comparison
            // sees no difference for that key.
            const qint64 size = QString::fromStdString(IndexChild::value(child.second, IndexKey::Size)).toLongLong(&ok);
            if (ok)
                sizes->insert(key, size);
        }
        if (recursive) {
            if (const IndexTree* inner = IndexChild::find(child.second, IndexKey::Childrens))
                modifiedTimes(key, *inner, out, recursive, sizes);
        }
    }
}

void QTravexLocalDataHelper::modifiedTimes(const QString& prefix, const IndexEntries& children, TimeMap& out,
                                           bool recursive, SizeMap* sizes, StampMap* stamps) const
{
    for (const auto& child : children) {
        QString key = prefix;
        if (!key.isEmpty() && !key.endsWith(QLatin1Char('/')))
            key += QLatin1Char('/');
        key += QString::fromStdString(child->name());
        if (!child->has(IndexKey::ModifiedTime))
            continue;
        // Mirrors the tree version above on in-memory entries, and adds file stamps.
        out.insert(key, child->wallTime());
        qint64 size = 0;
        if (sizes && child->sizeValue(size))
            sizes->insert(key, size);
        if (stamps && !child->isDir())
            stamps->insert(key, child->stamp());
        if (recursive) {
            if (const IndexEntries* inner = child->children())
                modifiedTimes(key, *inner, out, recursive, sizes, stamps);
        }
    }
}

QStringList QTravexLocalDataHelper::compareModifiedTimes(TimeMap& disk, TimeMap& index, const SizeMap* diskSizes,
                                                         const SizeMap* indexSizes, const StampMap* diskStamps,
                                                         const StampMap* indexStamps) const
{
    QStringList changed;
    // Only keys present in both maps are compared and removed, so afterwards disk holds the added
    // paths and index the removed ones.
    for (auto it = disk.begin(); it != disk.end();) {
        auto other = index.find(it.key());
        if (other == index.end()) {
            ++it;
            continue;
        }
        // A disk time of kInvalid counts as changed even when the index holds the same value.
        bool differs = it.value() == IndexTimeZone::kInvalid || it.value() != other.value();
        if (!differs && diskSizes && indexSizes) {
            // A rewrite within the same second shows only in the size.
            auto a = diskSizes->find(it.key());
            auto b = indexSizes->find(it.key());
            // A size missing from either map is no difference.
            differs = a != diskSizes->end() && b != indexSizes->end() && a.value() != b.value();
        }
        if (!differs && diskStamps && indexStamps) {
            // Another write of the same size within the same second (or the same local second an hour
            // later, when the clocks went back) shows only in the stamp.
            auto a = diskStamps->find(it.key());
            if (a != diskStamps->end()) {
                auto b = indexStamps->find(it.key());
                // A file on disk whose stamp the index lacks counts as changed. Folders have no
                // disk stamp and skip this step.
                differs = b == indexStamps->end() || !b.value().vouchesFor(a.value());
            }
        }
        if (differs)
            changed << it.key();
        index.erase(other);
        it = disk.erase(it);
    }
    return changed;
}

QString QTravexLocalDataHelper::childrenPath(const QString& relative)
{
    QString path = relative;
    // "a/b/c" becomes "a/childrens/b/childrens/c"; a trailing "a/" becomes "a/childrens/".
    return path.replace(QLatin1String("/"), QLatin1String("/childrens/"));
}

bool QTravexLocalDataHelper::isWorkgroupName(const QString& name)
{
    static const QStringList kOwnFolders{QStringLiteral(".data"), QStringLiteral(".download"),
                                         QStringLiteral(".Trash")};
    // The component check comes first, so "", "." and ".." are refused before the list. The list
    // match is case-sensitive, so ".trash" passes.
    return isSinglePathComponent(name) && !kOwnFolders.contains(name);
}

IndexEntries* QTravexLocalDataHelper::childrenAt(IndexEntries& children, const QStringList& folderSteps, bool create)
{
    IndexEntries* level = &children;
    for (const QString& step : folderSteps) {
        const std::string name = step.toStdString();
        // For steps {"docs", "sub"} this descends docs, then sub. A missing step fails at once
        // unless create is set.
        IndexEntry* folder = level->find(name);
        if (!folder) {
            if (!create)
                return nullptr;
            folder = &level->put(IndexEntry(name));  // a node with nothing but its entries
        }
        // When create is set, an entry found without a child list, a file node included, is given
        // one.
        level = folder->children();
        if (!level) {
            if (!create)
                return nullptr;
            level = &folder->makeChildren();
        }
    }
    return level;
}

IndexEntries* QTravexLocalDataHelper::childrenNode(IndexEntry& groupNode, const QStringList& folderSteps, bool create)
{
    IndexEntries* children = groupNode.children();
    if (!children) {
        if (!create)
            return nullptr;
        children = &groupNode.makeChildren();
    }
    return childrenAt(*children, folderSteps, create);
}

IndexEntry* QTravexLocalDataHelper::entryNode(IndexEntry& groupNode, const QStringList& entrySteps)
{
    if (entrySteps.isEmpty())
        return &groupNode;
    // Every step but the last is a folder, looked up without creating anything; for {"docs",
    // "a.txt"} the file is found in docs' entries.
    IndexEntries* parent = childrenNode(groupNode, entrySteps.mid(0, entrySteps.size() - 1), false);
    return parent ? parent->find(entrySteps.last().toStdString()) : nullptr;
}

bool QTravexLocalDataHelper::isRealFolderOfRoot(const QString& root, const QString& name)
{
    const QFileInfo info(root + name);
    const QString realRoot = QDir(root).canonicalPath();
    // Root "/d/" and name "x/y" give a canonical parent "/d/x", which differs from "/d", so the
    // result is false. A root that does not exist gives an empty realRoot, and so false.
    return !info.isSymLink() && info.isDir() && !realRoot.isEmpty() &&
           QFileInfo(info.canonicalFilePath()).absolutePath() == realRoot;
}

bool QTravexLocalDataHelper::isSinglePathComponent(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        // Refuses control characters below 0x20 and DEL, and both separators, so the name cannot
        // become a path of more than one step.
        if (u < 0x20 || u == 0x7f || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

bool QTravexLocalDataHelper::isEntryName(const QString& name)
{
    // A looser check than isSinglePathComponent: "\" and control characters are allowed.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void QTravexLocalDataHelper::buildPublicData(LocalIndex& index, const GroupMap& groups)
{
    IndexEntries built;
    // QMap iterates keys in ascending order, which sets the order of the groups. A stop between
    // groups still installs the groups built so far.
    for (auto it = groups.begin(); it != groups.end() && !stopRequested(); ++it)
        buildTree(it.value() + it.key() + QLatin1Char('/'), built);
    index.makeData() = std::move(built);
}

void QTravexLocalDataHelper::buildPublicData(IndexTree& index, const GroupMap& groups)
{
    LocalIndex built;
    buildPublicData(built, groups);
    IndexTree tree = built.toTree();
    // Only the Data node of the built tree is swapped in; the other keys of index are left as they
    // were.
    IndexChild::put(index, IndexKey::Data, IndexTree()).swap(*IndexChild::find(tree, IndexKey::Data));
}

bool QTravexLocalDataHelper::dropUnlistedGroups(LocalIndex& index, const GroupMap& groups) const
{
    IndexEntries* data = index.data();
    if (!data) {
        // Returns false without touching anything; updatePublicData then creates Data.
        travexLog()->Error("CLear data exception No such node (Data)");
        return false;
    }
    std::vector<std::string> unlisted;
    // Names are collected first, because erasing while iterating *data would break the loop.
    for (const auto& group : *data)
        if (!groups.contains(QString::fromStdString(group->name())))
            unlisted.push_back(group->name());
    for (const std::string& name : unlisted)
        data->erase(name);
    return !unlisted.empty();
}

bool QTravexLocalDataHelper::updatePublicData(IndexTree& index, const GroupMap& groups)
{
    // The tree is moved in and converted back, so it is rebuilt whole even when nothing changed.
    LocalIndex entries = LocalIndex::fromTree(std::move(index));
    const bool changed = updatePublicData(entries, groups);
    index = entries.toTree();
    return changed;
}

bool QTravexLocalDataHelper::updatePublicData(LocalIndex& index, const GroupMap& groups)
{
    // Unlisted groups are removed before the listed ones are brought up to date.
    bool changed = dropUnlistedGroups(index, groups);
    for (auto it = groups.begin(); it != groups.end() && !stopRequested(); ++it) {
        const QString& name = it.key();
        const QString folder = it.value() + name + QLatin1Char('/');
        try {
            IndexEntries* data = index.data();
            if (!data) {
                data = &index.makeData();
                changed = true;
            }
            IndexEntry* groupNode = data->find(name.toStdString());
            if (!groupNode) {
                travexLog()->Error("updatePublicData EXC: No such node (Data/" + name.toStdString() + ")");
                // A group missing from the index starts from its folder's own node; updateGroup
                // then finds every entry below it as added.
                groupNode = &data->put(entryOf(name.toStdString(), nodeOf(QFileInfo(folder))));
                changed = true;
            }
            // updateGroup comes first in the ||, so it runs even when changed is already true.
            changed = updateGroup(*groupNode, folder) || changed;
        } catch (const std::exception& e) {
            travexLog()->Error("Data upadate error " + name.toStdString() + " " + e.what());
            changed = true;  // it may have been left half done
        }
    }
    return changed;
}

bool QTravexLocalDataHelper::refreshGroupNode(IndexEntry& groupNode, const QString& folder) const
{
    // The workgroup folder's own time and size (and whether it exists), keeping its entries.
    IndexEntry fresh = entryOf(groupNode.name(), nodeOf(QFileInfo(folder)));
    // A field the index lacks reads as the "\n" default, and the fresh value is compared against
    // that.
    bool same = true;
    for (const char* key : {IndexKey::IsDir, IndexKey::ModifiedTime, IndexKey::Size})
        same = same && fresh.field(key) == groupNode.field(key, "\n");
    if (same)
        return false;
    // The entries move over, never copied: a workgroup may hold a hundred thousand.
    IndexEntries* children = groupNode.children();
    IndexEntries entries;
    if (children)
        entries = std::move(*children);
    const bool hadChildren = children != nullptr;
    // assign replaces every field; the child list is attached again afterwards, only when the node
    // had one.
    groupNode.assign(std::move(fresh));
    if (hadChildren)
        groupNode.makeChildren() = std::move(entries);
    return true;
}

bool QTravexLocalDataHelper::updateGroup(IndexEntry& groupNode, const QString& folder)
{
    // One walk of the disk beside the index: each entry met is looked up among the entries of its
    // folder in the index, at the index's precision (whole seconds, and the size for a rewrite within
    // the same second). Nothing is changed until the walk is over: a partial walk would look like
    // removed entries.
    struct Level
    {
        IndexEntry* owner;  // nullptr: the workgroup
        IndexEntries* index;  // the owner's entries in the index; nullptr when it has none (or is new)
        int added;  // the owner's place in `added` when it is new, else -1
    };
    struct Added
    {
        // The index in added of the new folder holding this entry, or -1 when that folder was
        // already in the index.
        int parentAdded;
        IndexEntry* parent;  // when parentAdded is -1; nullptr: the workgroup
        std::string name;
        QString relative;
    };
    // levels[d] describes the folder whose entries sit at depth d; levels[0] is the workgroup
    // itself.
    std::vector<Level> levels{{nullptr, groupNode.children(), -1}};
    std::vector<std::pair<IndexEntry*, QString>> changed;
    std::vector<Added> added;
    // The index entries the walk found on disk; sweep treats the rest as removed.
    std::unordered_set<const IndexEntry*> matched;
    const IndexTimeZone zone;
    const qint64 since = FileStamp::nowNs();
    QString root = folder;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    watch(root);
    walk(root, true, [&](const DiskEntry& entry, const QString& relative) {
        const size_t depth = size_t(relative.count(QLatin1Char('/')));
        levels.resize(depth + 1);
        // A copy, because push_back below may reallocate levels.
        const Level parent = levels[depth];
        const std::string name = entry.name.toStdString();
        IndexEntry* node = parent.index ? parent.index->find(name) : nullptr;
        Level next{nullptr, nullptr, -1};
        if (node && node->has(IndexKey::ModifiedTime)) {
            matched.insert(node);
            const qint64 wall = zone.wallSeconds(entry.modifiedSecs);
            qint64 size = 0;
            // A rewrite of the same size within the same second passes the time and size checks;
            // only the stamp check catches it. A size the index cannot parse is not compared.
            if (wall == IndexTimeZone::kInvalid || wall != node->wallTime() ||
                (node->sizeValue(size) && size != entry.size) ||
                (!entry.isDir && !node->stamp().vouchesFor(entry.stamp)))
                changed.push_back({node, relative});
            // Even a changed node is descended into. A file that became a folder has no child
            // list, so its contents are recorded as added under it, with parentAdded -1.
            next = {node, node->children(), -1};
        } else {
            // New, or a node without a time (never compared): replaced by the entry on disk.
            added.push_back({parent.added, parent.owner, name, relative});
            next = {nullptr, nullptr, int(added.size()) - 1};
        }
        if (entry.isDir)
            levels.push_back(next);
        return true;
    });
    // The walk only recorded what it found, so after a stop the index is left exactly as loaded.
    if (stopRequested())
        return false;

    // Entries of the index the walk did not meet; below one of them, nothing more is looked at.
    std::vector<std::pair<IndexEntry*, std::string>> removed;
    std::function<void(IndexEntry*, const IndexEntries&)> sweep = [&](IndexEntry* owner, const IndexEntries& entries) {
        for (const auto& child : entries) {
            if (!child->has(IndexKey::ModifiedTime))
                continue;
            // An unmet entry is erased whole, so its subtree needs no visit.
            if (!matched.count(child.get()))
                removed.push_back({owner, child->name()});
            else if (const IndexEntries* inner = child->children())
                sweep(child.get(), *inner);
        }
    };
    if (const IndexEntries* children = groupNode.children())
        sweep(nullptr, *children);
    // Emptied before the index changes, since removals below would leave its pointers dangling.
    matched = {};

    // The group's own node is compared even when no entry below it changed.
    const bool ownChanged = refreshGroupNode(groupNode, folder);
    if (changed.empty() && added.empty() && removed.empty())
        return ownChanged;

    for (const auto& gone : removed) {
        // A null owner means the workgroup's own list. A failed erase is only logged.
        IndexEntries* list = gone.first ? gone.first->children() : groupNode.children();
        if (!list || !list->erase(gone.second))
            travexLog()->Error("No such node (" + gone.second + ")");
    }

    // Checksums are computed once the tree has its final shape, on a few threads.
    IndexHasher hasher(m_stop, &m_hashed);

    // Changed before added: an entry that turned from a file into a folder gets its folder node
    // first, and its new contents then land inside it.
    // Files whose published fields were as on disk, only their stamps not: unless the hash finds other
    // content, the index itself is unchanged.
    std::vector<std::pair<IndexEntry*, std::string>> restamped;
    for (const auto& change : changed) {
        IndexEntry* node = change.first;
        DiskEntry entry;
        // A second lstat gives the current values, not the walk's, for the fields about to be
        // written.
        if (!statEntry(folder + change.second, entry, false))
            continue;  // gone since the walk: the next update removes it
        // A change of kind replaces the whole node: a file that became a folder gets an empty
        // child list, and a folder that became a file loses its children.
        if (node->isDir() != entry.isDir) {
            node->assign(entryOf(node->name(), nodeOf(entry, zone, -1, false)));
        } else {
            const std::string time = zone.text(entry.modifiedSecs).toStdString();
            const std::string size = std::to_string(entry.size);
            // Same time and size texts plus an old checksum mean only the stamp differed. The old
            // checksum is kept to compare after hashing.
            if (!entry.isDir && node->field(IndexKey::ModifiedTime) == time && node->field(IndexKey::Size) == size &&
                node->has(IndexKey::Checksum))
                restamped.push_back({node, node->field(IndexKey::Checksum)});
            node->setField(IndexKey::ModifiedTime, time);
            node->setField(IndexKey::Size, size);
            if (!entry.isDir)
                node->setField(IndexKey::Checksum, std::string());
        }
        if (!entry.isDir) {
            node->setStamp(settled(entry.stamp, since));
            hasher.add(node, entry.path);
        }
    }

    // In the walk's order, so each folder's new entries follow its old ones sorted by name. A new
    // folder gone before it was added still holds what was added below it, under its name.
    std::vector<IndexEntry*> made(added.size(), nullptr);
    // Resolves the list a new entry goes into. If its new parent folder was never placed because
    // its stat failed, a bare node with that name is found or put in its place. For example,
    // "n/f.txt" uses the placeholder "n".
    std::function<IndexEntries&(const Added&)> listFor = [&](const Added& item) -> IndexEntries& {
        IndexEntry* owner = item.parent;
        if (item.parentAdded >= 0) {
            IndexEntry*& folderNode = made[size_t(item.parentAdded)];
            if (!folderNode) {
                const Added& missing = added[size_t(item.parentAdded)];
                IndexEntries& list = listFor(missing);
                // find first, so a second child of the same missing folder reuses the placeholder
                // the first one made.
                folderNode = list.find(missing.name);
                if (!folderNode)
                    folderNode = &list.put(IndexEntry(missing.name));
            }
            owner = folderNode;
        }
        // For an owner turned from file to folder above, this list already exists; for a file
        // owner it is created here.
        return owner ? owner->makeChildren() : groupNode.makeChildren();
    };
    // added is in walk order, so a new folder's slot in made is set before its contents are
    // handled.
    for (size_t i = 0; i < added.size(); ++i) {
        IndexEntries& list = listFor(added[i]);
        DiskEntry entry;
        if (!statEntry(folder + added[i].relative, entry, false))
            continue;
        IndexEntry& node = list.put(entryOf(added[i].name, nodeOf(entry, zone, -1, false)));
        made[i] = &node;
        if (!entry.isDir) {
            node.setStamp(settled(entry.stamp, since));
            hasher.add(&node, entry.path);
        }
    }
    hasher.run();
    // Any removal, addition or change to the group node, or a changed entry that was not a mere
    // restamp (a folder, a kind change, a failed stat), means the index changed.
    if (ownChanged || !removed.empty() || !added.empty() || restamped.size() != changed.size())
        return true;
    // A restamped file whose new hash equals its old checksum changed only its stamp, which does
    // not count.
    for (const auto& file : restamped)
        if (file.first->field(IndexKey::Checksum) != file.second)
            return true;
    return false;
}
