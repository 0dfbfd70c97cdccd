/*
 * Keeps a JSON index of workgroup folders as a Boost property tree, with one node per group under
 * Data and a childrens node under each folder. buildPublicData rebuilds every group from a disk
 * walk. updatePublicData pairs times and sizes from disk and from the tree by relative path, then
 * erases, patches and adds only the entries that differ. Disk walks hand each folder they reach to
 * the watcher when one is set, and they stop once stopRequested turns true. load and save move the
 * tree to and from a file, and load refuses input nested too deeply.
 */
#include "qtravexlocaldatahelper.h"

#include "jsonlimits.h"
#include "logger.h"
#include "qtravexfolderwatcher.h"
#include "travexutils.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// Folders and files, no "." and ".."; hidden and system entries are left out by not asking for
// them, and links are never followed into.
constexpr QDir::Filters kIndexFilter = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks;

// An invalid time becomes an empty string, so the index stores "" rather than a formatted invalid
// date.
QString isoTime(const QDateTime& time)
{
    return time.isValid() ? time.toString(Qt::ISODate) : QString();
}

// The index keeps whole seconds.
QDateTime toStoredPrecision(const QDateTime& time)
{
    // Drops the milliseconds: 10:00:05.730 becomes 10:00:05. That matches the ISO text the index
    // holds, so disk times are not all flagged as changed.
    return time.isValid() ? time.addMSecs(-time.time().msec()) : time;
}

QStringList steps(const QString& relative)
{
    // Empty parts are skipped: "a//b/" gives ["a", "b"], and an empty string gives an empty list.
    return relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

void dumpException(const std::string& name, const char* header, const std::string& text)
{
    LogRegistry::WriteDump(name, header, static_cast<unsigned int>(std::strlen(header)), true);
    if (!text.empty())
        LogRegistry::WriteDump(name, text.data(), static_cast<unsigned int>(text.size()), true);
}

}  // namespace

QTravexLocalDataHelper::QTravexLocalDataHelper(QObject* parent)
    : QObject(parent)
{
}

// Only files get an MD5 checksum. A file that no longer exists gets an empty checksum instead of
// an attempt to hash a missing path.
IndexTree QTravexLocalDataHelper::makeNode(const QFileInfo& info, int action) const
{
    IndexNode node;
    node.isDir = info.isDir();
    node.modifiedTime = isoTime(info.lastModified());
    node.remotePath = QDir::cleanPath(info.absoluteFilePath());
    node.size = info.size();
    node.action = action;
    if (!node.isDir)
        node.checksum = info.exists() ? fileMd5Hex(info.absoluteFilePath()) : QString();
    return node.toTree();
}

void QTravexLocalDataHelper::watch(const QString& folder) const
{
    // With no watcher set, walks still run but register nothing.
    if (m_watcher)
        m_watcher->addPath(folder);
}

void QTravexLocalDataHelper::walk(const QString& folder, bool recursive, const Visitor& visit)
{
    QString base = folder;
    // The trailing slash lets walkLevel build paths by plain concatenation of folder and relative
    // path.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    walkLevel(base, QString(), recursive, visit);
}

void QTravexLocalDataHelper::walkLevel(const QString& folder, const QString& relPrefix, bool recursive,
                                       const Visitor& visit)
{
    // QDir is asked for no sort and the names are sorted here, so each level is visited in the
    // same code-unit order on every run.
    QFileInfoList entries = QDir(folder + relPrefix).entryInfoList(kIndexFilter, QDir::NoSort);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    for (const QFileInfo& info : entries) {
        // Checked before each entry, so a stop leaves the walk partway, and callers must treat
        // what they gathered as incomplete.
        if (stopRequested())
            return;
        const QString relative = relPrefix + info.fileName();
        // The visitor's return value decides descent; the visitor sees a folder before the folder
        // is watched or entered.
        const bool descend = visit(info, relative);
        if (info.isDir()) {
            watch(folder + relative);
            if (recursive && descend)
                walkLevel(folder, relative + QLatin1Char('/'), recursive, visit);
        }
    }
}

void QTravexLocalDataHelper::fillChildren(IndexTree& children, const QString& folder, const QString& relPrefix)
{
    // Nodes are filled in place: copying finished subtrees into their parents would copy a large
    // workgroup once per folder level.
    walk(folder + relPrefix, false, [&](const QFileInfo& info, const QString& name) {
        // Each entry is placed under its name first, and recursion then fills the children node of
        // the placed node in place. The walk itself is flat, and the visitor returns false, so
        // descent happens only here.
        IndexTree& node = IndexChild::put(children, name.toStdString(), makeNode(info));
        if (info.isDir()) {
            IndexTree* inner = IndexChild::find(node, IndexKey::Childrens);
            if (inner)
                fillChildren(*inner, folder, relPrefix + name + QLatin1Char('/'));
        }
        return false;
    });
}

IndexTree& QTravexLocalDataHelper::buildTree(const QString& folder, IndexTree& groups)
{
    watch(folder);
    // The group node is keyed by the folder's own name; a children node is put on it and filled,
    // and the group node is returned.
    IndexTree& out = IndexChild::put(groups, QDir(folder).dirName().toStdString(), makeNode(QFileInfo(folder)));
    IndexTree& children = IndexChild::put(out, IndexKey::Childrens, IndexTree());
    fillChildren(children, folder, QString());
    return out;
}

void QTravexLocalDataHelper::collectModifiedTimes(const QString& folder, const QString& base, TimeMap& out,
                                                  QDirIterator::IteratorFlags flags, SizeMap* sizes)
{
    QString root = folder;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    watch(root);
    // The Subdirectories flag picks a recursive walk; the visitor returns true, so every folder is
    // entered when recursion is on.
    walk(root, flags.testFlag(QDirIterator::Subdirectories), [&](const QFileInfo& info, const QString& relative) {
        QString key = root + relative;
        // Keys lose the base prefix: with base "/w/G/", the file "/w/G/a/x" is stored as "a/x".
        if (!base.isEmpty() && key.startsWith(base))
            key.remove(0, base.size());
        out.insert(key, info.lastModified());
        if (sizes)
            sizes->insert(key, info.size());
        return true;
    });
}

void QTravexLocalDataHelper::modifiedTimes(const QString& prefix, const IndexTree& children, TimeMap& out,
                                           bool recursive, SizeMap* sizes) const
{
    for (const auto& child : children) {
        // Keys join the parent key and the child name with one slash, giving "a" and then "a/x",
        // the same form collectModifiedTimes builds from disk.
        QString key = prefix;
        if (!key.isEmpty() && !key.endsWith(QLatin1Char('/')))
            key += QLatin1Char('/');
        key += QString::fromStdString(child.first);
        const IndexTree* time = IndexChild::find(child.second, IndexKey::ModifiedTime);
        // A child without a modified time is skipped along with its whole subtree.
        if (!time)
            continue;
        out.insert(key, QDateTime::fromString(QString::fromStdString(time->data()), Qt::ISODate));
        if (sizes) {
            bool ok = false;
            const qint64 size = QString::fromStdString(IndexChild::value(child.second, IndexKey::Size)).toLongLong(&ok);
            // A size that fails to parse is left out rather than stored as zero.
            if (ok)
                sizes->insert(key, size);
        }
        if (recursive) {
            if (const IndexTree* inner = IndexChild::find(child.second, IndexKey::Childrens))
                modifiedTimes(key, *inner, out, recursive, sizes);
        }
    }
}

QStringList QTravexLocalDataHelper::compareModifiedTimes(TimeMap& disk, TimeMap& index, const SizeMap* diskSizes,
                                                         const SizeMap* indexSizes) const
{
    QStringList changed;
    // Consumes both maps: each key present in both is erased from both, and is reported when it
    // differs. Afterwards disk holds only added entries and index only removed ones.
    for (auto it = disk.begin(); it != disk.end();) {
        auto other = index.find(it.key());
        if (other == index.end()) {
            ++it;
            continue;
        }
        bool differs = toStoredPrecision(it.value()) != toStoredPrecision(other.value());
        if (!differs && diskSizes && indexSizes) {
            // A rewrite within the same second shows only in the size.
            auto a = diskSizes->find(it.key());
            auto b = indexSizes->find(it.key());
            // Sizes decide only when both maps hold the key; a size missing on either side counts
            // as unchanged.
            differs = a != diskSizes->end() && b != indexSizes->end() && a.value() != b.value();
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
    // Example: "a/b/c" becomes "a/childrens/b/childrens/c", a path through the nested children
    // nodes.
    return path.replace(QLatin1String("/"), QLatin1String("/childrens/"));
}

bool QTravexLocalDataHelper::isWorkgroupName(const QString& name)
{
    static const QStringList kOwnFolders{QStringLiteral(".data"), QStringLiteral(".download"),
                                         QStringLiteral(".Trash")};
    return isSinglePathComponent(name) && !kOwnFolders.contains(name);
}

// Follows each step through the named folder node and then its children node. With create set,
// missing nodes of either kind are added empty; otherwise the first missing node returns null. No
// steps returns the starting node.
IndexTree* QTravexLocalDataHelper::childrenAt(IndexTree& children, const QStringList& folderSteps, bool create)
{
    IndexTree* level = &children;
    for (const QString& step : folderSteps) {
        IndexTree* folder = IndexChild::find(*level, step.toStdString());
        if (!folder) {
            if (!create)
                return nullptr;
            folder = &IndexChild::put(*level, step.toStdString(), IndexTree());
        }
        level = IndexChild::find(*folder, IndexKey::Childrens);
        if (!level) {
            if (!create)
                return nullptr;
            level = &IndexChild::put(*folder, IndexKey::Childrens, IndexTree());
        }
    }
    return level;
}

IndexTree* QTravexLocalDataHelper::childrenNode(IndexTree& groupNode, const QStringList& folderSteps, bool create)
{
    IndexTree* children = IndexChild::find(groupNode, IndexKey::Childrens);
    if (!children) {
        if (!create)
            return nullptr;
        children = &IndexChild::put(groupNode, IndexKey::Childrens, IndexTree());
    }
    return childrenAt(*children, folderSteps, create);
}

IndexTree* QTravexLocalDataHelper::entryNode(IndexTree& groupNode, const QStringList& entrySteps)
{
    // No steps means the group itself; otherwise the parent's children node is found without
    // creating anything, and the last step is looked up in it.
    if (entrySteps.isEmpty())
        return &groupNode;
    IndexTree* parent = childrenNode(groupNode, entrySteps.mid(0, entrySteps.size() - 1), false);
    return parent ? IndexChild::find(*parent, entrySteps.last().toStdString()) : nullptr;
}

bool QTravexLocalDataHelper::isSinglePathComponent(const QString& name)
{
    // Rejects empty, "." and "..", and also any control character (below 0x20, or 0x7f) and both
    // slash kinds, so a name cannot reach another folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

bool QTravexLocalDataHelper::load(const QString& path, IndexTree& out) const
{
    static const std::string kDump = "QTravexLocalDataHelper::load-Exception";
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        travexLog()->Error("load: cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    try {
        const std::string text = bytes.toStdString();
        // Boost's reader recurses once per level: a file nested too deep is refused before it is read.
        if (!JsonNestingWithin(text))
            throw boost::property_tree::json_parser::json_parser_error(
                "nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels", path.toStdString(), 0);
        std::istringstream stream(text);
        IndexTree tree;
        boost::property_tree::read_json(stream, tree);
        // The parsed tree is swapped in only after a full parse, so a failed read leaves out
        // untouched.
        out.swap(tree);
        return true;
    } catch (const boost::property_tree::ptree_error& e) {
        // Parse errors, the nesting refusal included, go to a dump rather than the log, and load
        // returns false.
        dumpException(kDump, "\nboost::property_tree::ptree_error &e:\n", e.what());
    } catch (...) {
        dumpException(kDump, "\ncatch(...)\n\n", std::string());
    }
    return false;
}

bool QTravexLocalDataHelper::save(const QString& path, const IndexTree& tree, std::string* written) const
{
    std::ostringstream stream;
    try {
        boost::property_tree::write_json(stream, tree, true);
    } catch (const boost::property_tree::ptree_error& e) {
        travexLog()->Error(std::string("save: cannot save in json ") + e.what());
        return false;
    }
    const std::string text = stream.str();
    QSaveFile file(path);
    // QSaveFile replaces the file only on commit, so a failed open, a short write or a failed
    // commit leaves the old index in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit()) {
        travexLog()->Error("save: cannot save in json " + path.toStdString() + ": " + file.errorString().toStdString());
        file.cancelWriting();
        return false;
    }
    if (written)
        *written = text;
    return true;
}

QString QTravexLocalDataHelper::treeToJson(const IndexTree& tree) const
{
    std::ostringstream stream;
    try {
        boost::property_tree::write_json(stream, tree, true);
    } catch (const boost::property_tree::ptree_error& e) {
        travexLog()->Error(std::string("treeToString: cannot save in json ") + e.what());
        return QString();
    }
    return QString::fromStdString(stream.str());
}

void QTravexLocalDataHelper::buildPublicData(IndexTree& index, const GroupMap& groups)
{
    IndexTree built;
    // Each group's folder is its value plus its key plus a slash: value "/w/" and key "G" give
    // "/w/G/". A stop request leaves the remaining groups out.
    for (auto it = groups.begin(); it != groups.end() && !stopRequested(); ++it)
        buildTree(it.value() + it.key() + QLatin1Char('/'), built);
    // The built groups are swapped into the Data node put on the index, so they are moved rather
    // than copied.
    IndexChild::put(index, IndexKey::Data, IndexTree()).swap(built);
}

void QTravexLocalDataHelper::dropUnlistedGroups(IndexTree& index, const GroupMap& groups) const
{
    IndexTree* data = IndexChild::find(index, IndexKey::Data);
    if (!data) {
        travexLog()->Error("CLear data exception No such node (Data)");
        return;
    }
    // Groups missing from the map are erased; erase returns the next child, so the loop goes on
    // from there.
    for (auto it = data->begin(); it != data->end();) {
        if (groups.contains(QString::fromStdString(it->first)))
            ++it;
        else
            it = data->erase(it);
    }
}

void QTravexLocalDataHelper::updatePublicData(IndexTree& index, const GroupMap& groups)
{
    dropUnlistedGroups(index, groups);
    for (auto it = groups.begin(); it != groups.end() && !stopRequested(); ++it) {
        const QString& name = it.key();
        const QString folder = it.value() + name + QLatin1Char('/');
        try {
            IndexTree* data = IndexChild::find(index, IndexKey::Data);
            if (!data)
                data = &IndexChild::put(index, IndexKey::Data, IndexTree());
            IndexTree* groupNode = IndexChild::find(*data, name.toStdString());
            if (!groupNode) {
                travexLog()->Error("updatePublicData EXC: No such node (Data/" + name.toStdString() + ")");
                groupNode = &IndexChild::put(*data, name.toStdString(), makeNode(QFileInfo(folder)));
            }
            updateGroup(*groupNode, folder);
        } catch (const std::exception& e) {
            travexLog()->Error("Data upadate error " + name.toStdString() + " " + e.what());
        }
    }
}

void QTravexLocalDataHelper::updateGroup(IndexTree& groupNode, const QString& folder)
{
    TimeMap disk;
    SizeMap diskSizes;
    // The folder is both the walk root and the base, so disk keys are relative to the group and
    // match index keys built from an empty prefix.
    collectModifiedTimes(folder, folder, disk, QDirIterator::Subdirectories, &diskSizes);
    if (stopRequested())
        return;  // a partial walk would look like removed entries
    TimeMap index;
    SizeMap indexSizes;
    if (const IndexTree* children = IndexChild::find(groupNode, IndexKey::Childrens))
        modifiedTimes(QString(), *children, index, true, &indexSizes);
    // Now disk holds entries missing from the index, index holds entries gone from disk, and
    // changed holds entries present in both that differ.
    const QStringList changed = compareModifiedTimes(disk, index, &diskSizes, &indexSizes);

    // Removed entries deepest first, so a removed folder's contents go before the folder itself.
    for (auto it = index.keyValueEnd(); it != index.keyValueBegin();) {
        // A key sorts after its own prefix, so walking backwards reaches "a/x" before "a".
        --it;
        const QStringList path = steps((*it).first);
        IndexTree* parent = childrenNode(groupNode, path.mid(0, path.size() - 1), false);
        if (!parent || !IndexChild::erase(*parent, path.last().toStdString()))
            travexLog()->Error("No such node (" + (*it).first.toStdString() + ")");
    }

    // Changed before added: an entry that turned from a file into a folder gets its folder node
    // first, and its new contents then land inside it.
    for (const QString& relative : changed) {
        const QFileInfo info(folder + relative);
        IndexTree* node = entryNode(groupNode, steps(relative));
        if (!node) {
            travexLog()->Error("UPdate data exc: No such node (" + relative.toStdString() + ")");
            continue;
        }
        // A file that became a folder, or a folder that became a file, is rebuilt whole by
        // makeNode rather than patched.
        if ((IndexChild::value(*node, IndexKey::IsDir) == "true") != info.isDir()) {
            *node = makeNode(info);
            continue;
        }
        IndexChild::putValue(*node, IndexKey::ModifiedTime, isoTime(info.lastModified()).toStdString());
        IndexChild::putValue(*node, IndexKey::Size, std::to_string(info.size()));
        if (!info.isDir())
            IndexChild::putValue(*node, IndexKey::Checksum, fileMd5Hex(info.absoluteFilePath()).toStdString());
    }

    // Map order puts a folder before its contents, and childrenNode creates any missing parents,
    // so new contents land under their folder.
    for (auto it = disk.begin(); it != disk.end(); ++it) {
        const QStringList path = steps(it.key());
        IndexTree* parent = childrenNode(groupNode, path.mid(0, path.size() - 1), true);
        if (!parent) {
            travexLog()->Error("UPdate public exc:: No such node (" + it.key().toStdString() + ")");
            continue;
        }
        IndexChild::put(*parent, path.last().toStdString(), makeNode(QFileInfo(folder + it.key())));
    }
}
