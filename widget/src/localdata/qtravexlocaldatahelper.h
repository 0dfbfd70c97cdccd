#pragma once

#include "indexentry.h"
#include "indexfilescan.h"
#include "indexnode.h"
#include "indextimezone.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <utility>
#include <vector>
#include <string>

class IndexHasher;
class QIODevice;
class QTravexFolderWatcher;
struct dirent;
struct stat;

// One entry met by a walk, from a single lstat: a folder or a regular file, never a link.
struct DiskEntry
{
    QString name;
    QString path;  // absolute, cleaned
    bool isDir = false;
    qint64 size = 0;
    qint64 modifiedSecs = 0;  // since the epoch
    FileStamp stamp;  // regular files only

    // Size, time and kind from a stat; false for anything but a folder or a regular file.
    bool fromStat(const struct stat& st);
    // An item of the folder open as dirFd, as every walk takes it: false for hidden names and links (one
    // lstat-like fstatat, never followed) and whatever fromStat refuses. The name is left to the caller.
    bool readAt(int dirFd, const struct dirent& item);
};

// Tree operations on the local index: index nodes from the disk, folder walks, the modified-time
// comparison that finds added, removed and changed entries, and reading and writing index files.
// Every walk is sorted by name (each folder before its contents), skips hidden and system entries
// and symbolic links, and adds each folder it meets to the watcher.
class QTravexLocalDataHelper : public QObject
{
    Q_OBJECT
public:
    // Modified times as wall-clock seconds (IndexTimeZone): equal values mean equal index texts.
    using TimeMap = QMap<QString, qint64>;
    using SizeMap = QMap<QString, qint64>;
    // Files only: a folder has no checksum to vouch for.
    using StampMap = QMap<QString, FileStamp>;
    // Workgroup name -> the stamps of its files, by path below its folder.
    using StampGroups = std::map<QString, IndexStamps>;
    // Workgroup name -> parent folder (the workgroup's folder is parent + name + "/").
    using GroupMap = QMap<QString, QString>;

    explicit QTravexLocalDataHelper(QObject* parent = nullptr);

    void setWatcher(QTravexFolderWatcher* watcher) { m_watcher = watcher; }
    QTravexFolderWatcher* watcher() const { return m_watcher; }
    // Long walks end early once this returns true (the owning thread is shutting down).
    void setStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }
    bool stopRequested() const { return m_stop && m_stop(); }
    // The MD5 of a file's content, as every index this helper makes takes it; counted.
    QString hashFile(const QString& path) const;
    // Files hashed so far by this helper (and the hashers it ran).
    quint64 filesHashed() const { return m_hashed.load(); }
    // A file's stamp vouches for its checksum only when its times were at least this old when it was
    // taken (FileStamp::settled); tests that count the files read make it 0.
    void setStampSettleMs(qint64 ms) { m_settleNs = ms * 1000000; }
    // `raw` as the index keeps it, for a stat made after `takenNs`.
    FileStamp settled(const FileStamp& raw, qint64 takenNs) const { return raw.settled(takenNs, m_settleNs); }

    IndexTree makeNode(const QFileInfo& info, int action = -1) const;
    // With `hash` false a file's checksum is left empty, for an IndexHasher to fill in.
    IndexTree makeNode(const DiskEntry& entry, const IndexTimeZone& zone, int action = -1, bool hash = true) const;
    // The same nodes as records, and as entries of the index held in memory.
    IndexNode nodeOf(const QFileInfo& info, int action = -1) const;
    IndexNode nodeOf(const DiskEntry& entry, const IndexTimeZone& zone, int action = -1, bool hash = true) const;
    static IndexEntry entryOf(const std::string& name, const IndexNode& node);
    // One stat of `path` (following a link when `follow`); false when it is missing or neither a
    // folder nor a regular file.
    static bool statEntry(const QString& path, DiskEntry& entry, bool follow);
    // Builds the node of `folder` (ending in "/") with every entry below it, puts it into `groups`
    // under the folder's own name and returns that stored node.
    IndexTree& buildTree(const QString& folder, IndexTree& groups);
    IndexEntry& buildTree(const QString& folder, IndexEntries& groups);
    // key = entry path with the leading `base` removed. `sizes`, when given, gets each entry's size,
    // `stamps` each file's stamp.
    void collectModifiedTimes(const QString& folder, const QString& base, TimeMap& out,
                              QDirIterator::IteratorFlags flags, SizeMap* sizes = nullptr,
                              StampMap* stamps = nullptr);
    void modifiedTimes(const QString& prefix, const IndexTree& children, TimeMap& out, bool recursive,
                       SizeMap* sizes = nullptr) const;
    void modifiedTimes(const QString& prefix, const IndexEntries& children, TimeMap& out, bool recursive,
                       SizeMap* sizes = nullptr, StampMap* stamps = nullptr) const;
    // Keys in both maps whose times differ at the index's precision (whole seconds) or, when sizes
    // are given, whose sizes differ, or, when stamps are given, files on disk whose stamp the index's
    // does not vouch for; they leave both maps, so disk keeps the added paths and index the removed ones.
    QStringList compareModifiedTimes(TimeMap& disk, TimeMap& index, const SizeMap* diskSizes = nullptr,
                                     const SizeMap* indexSizes = nullptr, const StampMap* diskStamps = nullptr,
                                     const StampMap* indexStamps = nullptr) const;
    static QString childrenPath(const QString& relative);

    bool load(const QString& path, IndexTree& out) const;
    // Reads the file and then repairs what a tree of entries cannot hold: an entry that is not an object,
    // a name that is not one folder or file name, text where an object belongs, a node with children
    // that says it is a file. Each repair is an Error line; `repaired` says whether any was made.
    bool load(const QString& path, IndexTree& out, bool* repaired, std::string* text = nullptr) const;
    // The same, into the index as it is held while it changes: a text in the form this program writes
    // is read straight into it; any other goes through the tree reader and its repairs.
    bool load(const QString& path, LocalIndex& out, bool* repaired, std::string* text = nullptr) const;
    static bool repair(IndexTree& index);
    // Writes a new file and then replaces the old one, so a crash never leaves half an index.
    // `text`, when given, receives the JSON text written (the same as treeToJson's).
    bool save(const QString& path, const IndexTree& tree, std::string* text = nullptr) const;
    bool save(const QString& path, const LocalIndex& index, std::string* text = nullptr) const;
    QString treeToJson(const IndexTree& tree) const;
    QString treeToJson(const LocalIndex& index) const;
    // Writes an index text made elsewhere, the same way as save().
    bool saveText(const QString& path, const std::string& text) const;

    // Steps are folder names ("docs/sub/" -> docs, sub), each one key. `create` makes missing levels;
    // otherwise nullptr when a level is missing.
    // The "childrens" entries of the folder reached from a "childrens" level.
    static IndexEntries* childrenAt(IndexEntries& children, const QStringList& steps, bool create);
    // The "childrens" entries of the folder reached from a workgroup node.
    static IndexEntries* childrenNode(IndexEntry& groupNode, const QStringList& steps, bool create);
    // The entry reached from a workgroup node (the workgroup node for no steps).
    static IndexEntry* entryNode(IndexEntry& groupNode, const QStringList& steps);

    // Names that become paths: one component, not "." or "..", no separators or control characters.
    static bool isSinglePathComponent(const QString& name);
    // Whether root + name is a real folder of the root: not a link, nor anything whose real place lies
    // elsewhere. What such a folder holds is the workgroup's to remove; a link's target never is.
    static bool isRealFolderOfRoot(const QString& root, const QString& name);
    // A name the walk can give an entry: not empty, "." or "..", no "/" or NUL (control characters
    // and "\" are legal in Linux file names).
    static bool isEntryName(const QString& name);
    // A single path component that is not one of the data root's own folders (".data", ".download",
    // ".Trash"): such a "workgroup" would publish the index and logs, or be deleted with them.
    static bool isWorkgroupName(const QString& name);

    // The index file from scratch: "Data" holds one node per workgroup, in ascending name order.
    void buildPublicData(IndexTree& index, const GroupMap& groups);
    void buildPublicData(LocalIndex& index, const GroupMap& groups);
    // The same index written straight as text (byte for byte what saving buildPublicData's tree
    // writes), without a tree: the first build of a large index stays small. Empty when stopped.
    // `stamps`, when given, receives the stamps of its files.
    std::string buildPublicText(const GroupMap& groups, StampGroups* stamps = nullptr);
    // The same, written to `device` in pieces as it is made. With `known`, a file whose size and stamp
    // are those `known` holds for it keeps the checksum it has there; only the others are hashed, and
    // where one of them turns out as `known` has it, its stamp there is renewed (`restamped` says
    // whether any was). `stamps`, when given, receives the stamp of every file written.
    bool writePublicText(const GroupMap& groups, QIODevice& device, LocalIndex* known = nullptr,
                         bool* restamped = nullptr, StampGroups* stamps = nullptr);
    // A UTF-8 text file as text; false when it cannot be read.
    static bool readText(const QString& path, QString& out);
    // True when the scanned index file lists exactly these workgroups and the disk holds what it
    // says, every file with a stamp in `saved` that vouches for it (the start-up update would change
    // nothing). Walks, and so watches, every workgroup.
    bool matchesDisk(const std::map<QString, IndexFileScan::Group>& scanned, const GroupMap& groups,
                     const StampGroups& saved);
    // The same in two steps, so the walk can run while the index file is scanned elsewhere.
    struct DiskStamps
    {
        std::string isDir, modifiedTime, size;  // the workgroup folder's own node
        IndexStamps entries;  // UTF-8 paths, any order
        bool complete = true;
    };
    using DiskStampMap = std::map<QString, DiskStamps>;
    DiskStampMap readDisk(const GroupMap& groups);
    static bool sameAs(const std::map<QString, IndexFileScan::Group>& scanned, const DiskStampMap& disk,
                       const StampGroups& saved);
    // Brings a loaded index up to date with the disk at the cost of a walk: only added and changed
    // files, and files whose stamps do not vouch for them, are hashed. Returns whether the index
    // changed (a file hashed again to the same checksum changes only its stamp).
    bool updatePublicData(LocalIndex& index, const GroupMap& groups);
    // The same on a tree (converted, updated and converted back).
    bool updatePublicData(IndexTree& index, const GroupMap& groups);
    bool dropUnlistedGroups(LocalIndex& index, const GroupMap& groups) const;

    // The sorted walk. `visit` gets each entry and its path relative to `folder`; returning false
    // from it skips that folder's contents.
    using Visitor = std::function<bool(const DiskEntry& entry, const QString& relative)>;
    void walk(const QString& folder, bool recursive, const Visitor& visit);
    void watch(const QString& folder) const;

private:
    void fillChildren(IndexEntries& children, const QString& folder, const IndexTimeZone& zone, IndexHasher& hasher);
    bool updateGroup(IndexEntry& groupNode, const QString& folder);
    bool refreshGroupNode(IndexEntry& groupNode, const QString& folder) const;
    // The file read into a tree and repaired; false (with a dump entry) when it cannot be read.
    bool parseTree(const QString& path, const std::string& text, IndexTree& out, bool* repaired) const;
    // The entries below one workgroup folder (`base`, ending in "/") for readDisk, each folder watched;
    // false when a folder could not be read (or a stop was asked).
    bool stampGroup(const std::string& base, IndexStamps& out);
    void walkLevel(const QString& folder, const QString& relPrefix, bool recursive, const Visitor& visit);
    static QString absoluteFolder(const QString& folder);

    QTravexFolderWatcher* m_watcher = nullptr;
    std::function<bool()> m_stop;
    mutable std::atomic<quint64> m_hashed{0};
    qint64 m_settleNs = 2000000000;
};
