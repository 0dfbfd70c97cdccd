/*
 * Helpers on IndexTree that treat a key as naming a single child, and two ways of building trees
 * from index data: IndexNode::toTree for one entry's fields, and IndexUpdate for an update.
 * IndexUpdate gathers added, changed and removed entries under keys made unique within it. Its
 * toTree then nests them as Data, then the group, then the relative folder, then the entries,
 * beside an Update member of "true".
 */
#include "indexnode.h"

#include <algorithm>

namespace IndexChild {

IndexTree* find(IndexTree& tree, const std::string& key)
{
    auto it = tree.find(key);
    // The search is by key and gives the first child with that key; no path splitting takes place.
    return it == tree.not_found() ? nullptr : &it->second;
}

const IndexTree* find(const IndexTree& tree, const std::string& key)
{
    auto it = tree.find(key);
    return it == tree.not_found() ? nullptr : &it->second;
}

// Replaces the first child with this key in place, keeping its position among its siblings;
// appends one when there is none.
IndexTree& put(IndexTree& tree, const std::string& key, const IndexTree& child)
{
    auto it = tree.find(key);
    if (it != tree.not_found()) {
        it->second = child;
        return it->second;
    }
    return tree.push_back(IndexTree::value_type(key, child))->second;
}

IndexTree& putValue(IndexTree& tree, const std::string& key, const std::string& value)
{
    auto it = tree.find(key);
    if (it != tree.not_found()) {
        // The old child's own children go too: the value replaces the whole subtree.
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
    // find gives an associative iterator, and to_iterator turns it into one that erase takes. Only
    // the first child with the key is removed.
    tree.erase(tree.to_iterator(it));
    return true;
}

}  // namespace IndexChild

IndexTree IndexNode::toTree() const
{
    IndexTree tree;
    tree.push_back({IndexKey::IsDir, IndexTree(isDir ? "true" : "false")});
    tree.push_back({IndexKey::ModifiedTime, IndexTree(modifiedTime.toStdString())});
    tree.push_back({IndexKey::RemotePath, IndexTree(remotePath.toStdString())});
    tree.push_back({IndexKey::Size, IndexTree(std::to_string(size))});
    // Action is left out when it is None. A folder gets an empty Childrens child, where a file
    // gets its checksum instead.
    if (action != static_cast<int>(IndexAction::None))
        tree.push_back({IndexKey::Action, IndexTree(std::to_string(action))});
    if (isDir)
        tree.push_back({IndexKey::Childrens, IndexTree()});
    else
        tree.push_back({IndexKey::Checksum, IndexTree(checksum.toStdString())});
    return tree;
}

IndexUpdate::IndexUpdate(const QString& groupName, const QString& relativeFolder)
    : m_group(groupName)
    , m_relFolder(relativeFolder)
{
}

// putValue replaces Action, Name and Path in place when the node already has them; the node is
// then filed under a key unique in m_entries.
void IndexUpdate::addAdded(IndexTree node, const QString& name, const QString& innerPath)
{
    IndexChild::putValue(node, IndexKey::Action, std::to_string(static_cast<int>(IndexAction::Added)));
    IndexChild::putValue(node, IndexKey::Name, name.toStdString());
    if (!innerPath.isEmpty())
        IndexChild::putValue(node, IndexKey::Path, innerPath.toStdString());
    m_entries.push_back({uniqueKey(name.toStdString()), node});
}

void IndexUpdate::addChanged(const QString& name, bool isDir, qint64 size, const QString& modifiedTime,
                             const QString& checksum)
{
    IndexTree entry;
    entry.push_back({IndexKey::Size, IndexTree(std::to_string(size))});
    entry.push_back({IndexKey::ModifiedTime, IndexTree(modifiedTime.toStdString())});
    if (!isDir)
        entry.push_back({IndexKey::Checksum, IndexTree(checksum.toStdString())});
    entry.push_back({IndexKey::Action, IndexTree(std::to_string(static_cast<int>(IndexAction::Changed)))});
    entry.push_back({IndexKey::Name, IndexTree(name.toStdString())});
    m_entries.push_back({uniqueKey(name.toStdString()), entry});
}

void IndexUpdate::addRemoved(const QString& name)
{
    IndexTree entry;
    entry.push_back({IndexKey::Name, IndexTree(name.toStdString())});
    entry.push_back({IndexKey::Action, IndexTree(std::to_string(static_cast<int>(IndexAction::Removed)))});
    m_entries.push_back({uniqueKey(name.toStdString()), entry});
}

// The first "a.txt" keeps its name, the second becomes "a.txt (2)" and the third "a.txt (3)".
// m_lastSuffix remembers the last number per name, so the search starts after it, and the loop
// skips any key already taken.
std::string IndexUpdate::uniqueKey(const std::string& name)
{
    if (m_entries.find(name) == m_entries.not_found())
        return name;
    int& last = m_lastSuffix[name];  // 0 until the first clash
    std::string key;
    do {
        // max() makes the first suffix 2 while `last` is still 0.
        last = std::max(last + 1, 2);
        key = name + " (" + std::to_string(last) + ")";
    } while (m_entries.find(key) != m_entries.not_found());
    return key;
}

IndexTree IndexUpdate::groupLevel() const
{
    IndexTree level;
    level.push_back({m_relFolder.toStdString(), m_entries});
    return level;
}

IndexTree IndexUpdate::toTree() const
{
    IndexTree data;
    data.push_back({m_group.toStdString(), groupLevel()});
    IndexTree root;
    root.push_back({IndexKey::Data, data});
    root.push_back({IndexKey::Update, IndexTree("true")});
    return root;
}
