#pragma once

#include <QString>

#include <boost/property_tree/ptree.hpp>

#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class IndexJsonWriter;

// The index texts exchanged with peers and stored in ".data/public.json" are property trees: ordered,
// string-keyed children and a string value per node. Every value is text ("true"/"false", decimal
// numbers), and an object without children is written as "".
using IndexTree = boost::property_tree::ptree;

namespace IndexKey {
constexpr const char* Data = "Data";
constexpr const char* Update = "Update";
constexpr const char* IsDir = "isDir";
constexpr const char* ModifiedTime = "modifiedTime";
constexpr const char* RemotePath = "remotePath";
constexpr const char* Size = "size";
constexpr const char* Action = "action";
constexpr const char* Childrens = "childrens";
constexpr const char* Checksum = "checksum";
constexpr const char* Name = "name";
constexpr const char* Path = "path";
}  // namespace IndexKey

// Value of "action" in a change message.
enum class IndexAction : int { None = -1, Added = 0, Changed = 1, Removed = 2 };

// Children are always addressed by one whole key: file and workgroup names may hold ".", "/" or "|",
// which the property tree's own path syntax would split into nested nodes.
namespace IndexChild {
IndexTree* find(IndexTree& tree, const std::string& key);
const IndexTree* find(const IndexTree& tree, const std::string& key);
// Replaces the first child of that key in place (keeping its position) or appends one.
IndexTree& put(IndexTree& tree, const std::string& key, const IndexTree& child);
IndexTree& putValue(IndexTree& tree, const std::string& key, const std::string& value);
// Text of a child's value; `fallback` when there is no such child.
std::string value(const IndexTree& tree, const std::string& key, const std::string& fallback = {});
bool erase(IndexTree& tree, const std::string& key);
}  // namespace IndexChild

// One entry of the index: a file or a folder. Keys are written in this order: "isDir",
// "modifiedTime", "remotePath", "size", "action" (only when set), then "childrens" for a folder
// (empty: "") or "checksum" for a file.
struct IndexNode
{
    bool isDir = false;
    QString modifiedTime;  // local time, ISO text with whole seconds and no zone
    QString remotePath;    // full path on the publishing device
    qint64 size = 0;
    int action = static_cast<int>(IndexAction::None);
    QString checksum;  // files only: 32 lower-case hex digits, "" when unreadable

    // Its keys and values in the order above; withAction false leaves "action" out.
    std::vector<std::pair<const char*, std::string>> fields(bool withAction = true) const;
    IndexTree toTree() const;
};

// A change message for one changed folder of one workgroup:
//   { "Data": { group: { "Group/rel/folder/": { key: entry, ... } } }, "Update": "true" }
// Entries keep the order they were added in. An entry is keyed by its name; when that key is taken (files
// of the same name in two subfolders of an added folder) it gets " (2)", " (3)"... so no entry replaces
// another. Keys stay single names; receivers read the "name" and "path" fields.
// The entries are kept as their texts and the message is written straight from them: a folder of twenty
// thousand new files made a tree of a million nodes, copied several times over, for one text.
class IndexUpdate
{
public:
    IndexUpdate(const QString& groupName, const QString& relativeFolder);

    // The new entry's node keys (its "action" is not taken), then "action", "name" and, for entries inside a
    // newly added folder, "path": their parent folder relative to the changed folder, ending in "/"
    // (`innerPath`; empty for the changed folder's own entries).
    void addAdded(const IndexNode& node, const QString& name, const QString& innerPath = QString());
    // `checksum` is written for files only.
    void addChanged(const QString& name, bool isDir, qint64 size, const QString& modifiedTime,
                    const QString& checksum);
    void addRemoved(const QString& name);

    bool isEmpty() const { return m_entries.empty(); }
    const QString& groupName() const { return m_group; }
    const QString& relativeFolder() const { return m_relFolder; }
    // { relativeFolder: entries }
    IndexTree groupLevel() const;
    IndexTree toTree() const;
    // The texts of toTree() and groupLevel(), byte for byte as the property-tree writer writes them.
    std::string text() const;
    std::string groupLevelText() const;

private:
    struct Entry
    {
        std::string key;
        std::vector<std::pair<const char*, std::string>> fields;  // in their order
    };
    void add(const std::string& name, Entry entry);
    IndexTree entriesTree() const;
    void writeEntries(IndexJsonWriter& writer) const;

    QString m_group;
    QString m_relFolder;
    std::vector<Entry> m_entries;
    std::unordered_set<std::string> m_keys;
    std::map<std::string, int> m_lastSuffix;
};
