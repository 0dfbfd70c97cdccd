/*
 * Walks a loaded property tree from the top down, dropping each workgroup under "Data" and each
 * entry under a "childrens" level whose name is not allowed, whose node is not shaped like an
 * entry, or whose name already appeared at that level, and clearing text found where objects
 * belong. Entries that hold children are forced to read as folders, and their children are mended
 * in turn, so every depth is visited once. Each change logs one Error line with the entry's
 * slash-joined path, and repair() reports whether anything changed.
 */
#include "indexrepair.h"

#include "log/logger.h"
#include "qtravexlocaldatahelper.h"

#include <set>
#include <string>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// An entry must be an object: it has children, no text of its own, and an IsDir key among those
// children; a leaf with text, or an object without IsDir, fails.
bool isEntryNode(const IndexTree& node)
{
    return !node.empty() && node.data().empty() && IndexChild::find(node, IndexKey::IsDir);
}

void repairError(const std::string& where, const std::string& what)
{
    travexLog()->Error("load: index entry " + where + " " + what);
}

// The entries of one "childrens" level and everything below them.
bool repairChildren(IndexTree& children, const std::string& where)
{
    bool repaired = false;
    if (!children.data().empty()) {
        repairError(where, "holds text where its entries belong; read as no entries");
        children.data().clear();
        repaired = true;
    }
    // A name is recorded only after the name and shape checks pass, so an invalid first copy is
    // dropped without hiding a valid later one of the same name.
    std::set<std::string> seen;
    for (auto it = children.begin(); it != children.end();) {
        const std::string& name = it->first;
        const std::string path = where + "/" + name;
        const char* fault = nullptr;
        if (!QTravexLocalDataHelper::isEntryName(QString::fromStdString(name)))
            fault = "has a name that is not a file or folder name; dropped";
        else if (!isEntryNode(it->second))
            fault = "is not an entry; dropped";
        else if (!seen.insert(name).second)
            fault = "is there twice; the second dropped";
        if (fault) {
            repairError("\"" + path + "\"", fault);
            // erase() returns the following element, which is why the loop advances itself only on
            // the path that keeps the entry.
            it = children.erase(it);
            repaired = true;
            continue;
        }
        IndexTree& node = it->second;
        if (IndexTree* inner = IndexChild::find(node, IndexKey::Childrens)) {
            if (IndexChild::value(node, IndexKey::IsDir) != "true") {
                repairError("\"" + path + "\"", "has entries but is not marked a folder; read as a folder");
                IndexChild::putValue(node, IndexKey::IsDir, "true");
                repaired = true;
            }
            // The recursive call comes first so that it runs even when something was already
            // repaired; the other order would short-circuit it.
            repaired = repairChildren(*inner, path) || repaired;
        }
        ++it;
    }
    return repaired;
}

}  // namespace

bool IndexRepair::repair(IndexTree& index)
{
    bool repaired = false;
    if (!index.data().empty()) {
        travexLog()->Error("load: the index is text, not an object; read as empty");
        index.data().clear();
        repaired = true;
    }
    IndexTree* data = IndexChild::find(index, IndexKey::Data);
    if (!data)
        return repaired;
    if (!data->data().empty()) {
        travexLog()->Error("load: \"Data\" holds text where the workgroups belong; read as no workgroups");
        data->data().clear();
        repaired = true;
    }
    std::set<std::string> seen;
    for (auto it = data->begin(); it != data->end();) {
        const std::string& name = it->first;
        const char* fault = nullptr;
        if (!QTravexLocalDataHelper::isWorkgroupName(QString::fromStdString(name)))
            fault = "has a name that is not a workgroup folder name; dropped";
        else if (!isEntryNode(it->second))
            fault = "is not an entry; dropped";
        else if (!seen.insert(name).second)
            fault = "is there twice; the second dropped";
        if (fault) {
            repairError("\"Data/" + name + "\"", fault);
            it = data->erase(it);
            repaired = true;
            continue;
        }
        IndexTree& node = it->second;
        IndexTree* children = IndexChild::find(node, IndexKey::Childrens);
        if (children)
            repaired = repairChildren(*children, "Data/" + name) || repaired;
        ++it;
    }
    return repaired;
}

