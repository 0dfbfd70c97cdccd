/*
 * Holds the helpers that reach a property-tree child by one whole key. IndexNode turns a file or
 * folder entry into an ordered list of key/value texts, and toTree() builds on that list.
 * IndexUpdate collects such lists for one changed folder and gives each entry a key no other entry
 * has. It can emit the message either as a property tree or directly as text through
 * IndexJsonWriter, with the same keys in the same order.
 */
#include "indexnode.h"

#include "indexjsonwriter.h"

#include <algorithm>

namespace IndexChild {

IndexTree* find(IndexTree& tree, const std::string& key)
{
    // The ptree's find() takes one key, not a dotted path, so a name such as "a.b" stays a single
    // child; not_found() marks a miss.
    auto it = tree.find(key);
    return it == tree.not_found() ? nullptr : &it->second;
}

const IndexTree* find(const IndexTree& tree, const std::string& key)
{
    auto it = tree.find(key);
    return it == tree.not_found() ? nullptr : &it->second;
}

IndexTree& put(IndexTree& tree, const std::string& key, const IndexTree& child)
{
    auto it = tree.find(key);
    if (it != tree.not_found()) {
        it->second = child;
        return it->second;
    }
    // push_back appends at the end, so a new child follows the existing ones.
    return tree.push_back(IndexTree::value_type(key, child))->second;
}

IndexTree& putValue(IndexTree& tree, const std::string& key, const std::string& value)
{
    auto it = tree.find(key);
    if (it != tree.not_found()) {
        it->second = IndexTree(value);
        return it->second;
    }
    return tree.push_back(IndexTree::value_type(key, IndexTree(value)))->second;
}

std::string value(const IndexTree& tree, const std::string& key, const std::string& fallback)
{
    const IndexTree* child = find(tree, key);
    return child ? child->data() : fallback;
}

bool erase(IndexTree& tree, const std::string& key)
{
    auto it = tree.find(key);
    if (it == tree.not_found())
        return false;
    // find() gives an ordered-index iterator; to_iterator() turns it into the sequence iterator
    // that erase() takes. Only the first child with that key is removed.
    tree.erase(tree.to_iterator(it));
    return true;
}

}  // namespace IndexChild

std::vector<std::pair<const char*, std::string>> IndexNode::fields(bool withAction) const
{
    std::vector<std::pair<const char*, std::string>> out;
    // Six is the most this builds: four fixed fields, "action", then "childrens" or "checksum".
    out.reserve(6);
    out.emplace_back(IndexKey::IsDir, isDir ? "true" : "false");
    out.emplace_back(IndexKey::ModifiedTime, modifiedTime.toStdString());
    out.emplace_back(IndexKey::RemotePath, remotePath.toStdString());
    out.emplace_back(IndexKey::Size, std::to_string(size));
    if (withAction && action != static_cast<int>(IndexAction::None))
        out.emplace_back(IndexKey::Action, std::to_string(action));
    if (isDir)
        out.emplace_back(IndexKey::Childrens, std::string());
    else
        out.emplace_back(IndexKey::Checksum, checksum.toStdString());
    return out;
}

IndexTree IndexNode::toTree() const
{
    IndexTree tree;
    for (auto& field : fields())
        tree.push_back({field.first, IndexTree(std::move(field.second))});
    return tree;
}

IndexUpdate::IndexUpdate(const QString& groupName, const QString& relativeFolder)
    : m_group(groupName)
    , m_relFolder(relativeFolder)
{
}

void IndexUpdate::addAdded(const IndexNode& node, const QString& name, const QString& innerPath)
{
    Entry entry;
    entry.fields = node.fields(false);
    // "action" is appended after the node's own fields, because fields(false) left it out; "name"
    // and "path" follow.
    entry.fields.emplace_back(IndexKey::Action, std::to_string(static_cast<int>(IndexAction::Added)));
    const std::string entryName = name.toStdString();
    entry.fields.emplace_back(IndexKey::Name, entryName);
    if (!innerPath.isEmpty())
        entry.fields.emplace_back(IndexKey::Path, innerPath.toStdString());
    add(entryName, std::move(entry));
}

void IndexUpdate::addChanged(const QString& name, bool isDir, qint64 size, const QString& modifiedTime,
                             const QString& checksum)
{
    Entry entry;
    entry.fields.emplace_back(IndexKey::Size, std::to_string(size));
    entry.fields.emplace_back(IndexKey::ModifiedTime, modifiedTime.toStdString());
    if (!isDir)
        entry.fields.emplace_back(IndexKey::Checksum, checksum.toStdString());
    entry.fields.emplace_back(IndexKey::Action, std::to_string(static_cast<int>(IndexAction::Changed)));
    const std::string entryName = name.toStdString();
    entry.fields.emplace_back(IndexKey::Name, entryName);
    add(entryName, std::move(entry));
}

void IndexUpdate::addRemoved(const QString& name)
{
    Entry entry;
    const std::string entryName = name.toStdString();
    entry.fields.emplace_back(IndexKey::Name, entryName);
    entry.fields.emplace_back(IndexKey::Action, std::to_string(static_cast<int>(IndexAction::Removed)));
    add(entryName, std::move(entry));
}

void IndexUpdate::add(const std::string& name, Entry entry)
{
    entry.key = name;
    // A clash starts at " (2)" and goes on from the last suffix used for that name. Three "a.txt"
    // entries become "a.txt", "a.txt (2)" and "a.txt (3)". The loop also skips a suffixed key that
    // is already taken, such as an entry named "a.txt (2)" added earlier.
    if (m_keys.count(name)) {
        int& last = m_lastSuffix[name];  // 0 until the first clash
        do {
            last = std::max(last + 1, 2);
            entry.key = name + " (" + std::to_string(last) + ")";
        } while (m_keys.count(entry.key));
    }
    m_keys.insert(entry.key);
    m_entries.push_back(std::move(entry));
}

IndexTree IndexUpdate::entriesTree() const
{
    IndexTree entries;
    for (const Entry& entry : m_entries) {
        // Each entry becomes an object whose children are its field values, in the order they were
        // added.
        IndexTree node;
        for (const auto& field : entry.fields)
            node.push_back({field.first, IndexTree(field.second)});
        entries.push_back({entry.key, std::move(node)});
    }
    return entries;
}

IndexTree IndexUpdate::groupLevel() const
{
    IndexTree level;
    level.push_back({m_relFolder.toStdString(), entriesTree()});
    return level;
}

IndexTree IndexUpdate::toTree() const
{
    IndexTree root;
    // push_back returns an iterator to the new child, so `data` refers to the node inside `root`.
    IndexTree& data = root.push_back({IndexKey::Data, IndexTree()})->second;
    data.push_back({m_group.toStdString(), groupLevel()});
    root.push_back({IndexKey::Update, IndexTree("true")});
    return root;
}

void IndexUpdate::writeEntries(IndexJsonWriter& writer) const
{
    // Opens the folder level at whatever level the writer is at. text() puts it under "Data" and
    // the group, while groupLevelText() puts it at the root.
    writer.begin(m_relFolder.toStdString());
    for (const Entry& entry : m_entries) {
        writer.begin(entry.key);
        for (const auto& field : entry.fields)
            writer.value(field.first, field.second);
        writer.end();
    }
    writer.end();
}

std::string IndexUpdate::text() const
{
    std::string out;
    IndexJsonWriter writer(out);
    writer.begin(IndexKey::Data);
    writer.begin(m_group.toStdString());
    writeEntries(writer);
    // Closes the group and then "Data" before "Update" is written, so "Update" sits beside "Data"
    // at the root.
    writer.end();
    writer.end();
    writer.value(IndexKey::Update, "true");
    writer.finish();
    return out;
}

std::string IndexUpdate::groupLevelText() const
{
    std::string out;
    IndexJsonWriter writer(out);
    writeEntries(writer);
    writer.finish();
    return out;
}
