#pragma once

// The reader members' indexes were read with before the program had its own: Boost.PropertyTree's JSON
// reader and a walk over the tree. Kept here as the reference the program's reader must agree with.
#include "jsonlimits.h"
#include "log/logger.h"
#include "remotefilemap.h"

#include <QMap>
#include <QString>
#include <QVector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <sstream>
#include <string>
#include <utility>

namespace pt = boost::property_tree;

// Turns an index text (full index or change message) into one RemoteFileMap per entry. Everything in the
// text is untrusted: names that are not single path components and folder paths that would leave their
// workgroup folder are dropped with an Error line, so every map names a place inside its workgroup.
class PtreeIndexReference
{
public:
    using Sink = std::function<void(const RemoteFileMap&)>;

    // Deeper texts are refused before reading: the JSON reader and the tree recurse per level.
    static constexpr int kDefaultMaxNesting = 1000;
    // Error lines per text before the rest of the drops are only counted.
    static constexpr int kDefaultMaxDropLines = 20;

    // groups: workgroup name -> its parent folder on this device (the "PublicGroup" settings group).
    PtreeIndexReference(QMap<QString, QString> groups, QString owner, QString ownerName, bool isLocal);

    // Reads text into tree. On failure writes the reader's error as dump entries under dumpName (the way
    // jsonToTree does) and an Error line, and returns false.
    static bool readTree(const std::string& text, boost::property_tree::ptree& tree, const std::string& dumpName,
                         int maxNesting = kDefaultMaxNesting);
    // The root's "Update"; missing or unreadable counts as false.
    static bool isUpdate(const boost::property_tree::ptree& root);

    // Emits the maps of root in text order. Errors end the workgroup (full index) or the text (change
    // message) with an Error line; maps already emitted stay emitted. Returns the number of maps emitted.
    int parse(const boost::property_tree::ptree& root, bool isUpdate, const Sink& sink);

    // Not empty, not "." or "..", no "/", "\", NUL or other control character.
    static bool isSafeName(const QString& name);
    // Empty (when allowEmpty) or safe names each followed by "/", e.g. "Team/docs/".
    static bool isSafeRelativeFolder(const QString& folder, bool allowEmpty);

    int droppedCount() const { return m_dropped; }
    void setMaxDropLines(int lines) { m_maxDropLines = lines; }

private:
    void parseFullGroup(const QString& group, const QString& parent, const boost::property_tree::ptree& node,
                        const Sink& sink, int& emitted);
    void walkChildren(const boost::property_tree::ptree& folderNode, const QString& group, const QString& folder,
                      const Sink& sink, int& emitted);
    void parseUpdateGroup(const QString& group, const boost::property_tree::ptree& node, const Sink& sink,
                          int& emitted);
    RemoteFileMap makeMap(const boost::property_tree::ptree& node, const QString& group, const QString& name,
                          const QString& path, bool withAction) const;
    void drop(const QString& what);
    QString source() const;

    QMap<QString, QString> m_groups;
    QString m_owner;
    QString m_ownerName;
    bool m_isLocal;
    int m_dropped = 0;
    int m_maxDropLines = kDefaultMaxDropLines;
};

namespace ptreeindexreference {

const char* const kErrorChannel = "errors";
const char* const kChildren = "childrens";

// Values in the text that fail to convert throw ptree_bad_data; missing ones give the fallback.
template <typename T>
T readField(const pt::ptree& node, const char* key, T fallback)
{
    const auto it = node.find(key);
    if (it == node.not_found())
        return fallback;
    return it->second.get_value<T>();
}

inline QString readText(const pt::ptree& node, const char* key)
{
    const auto it = node.find(key);
    if (it == node.not_found())
        return QString();
    return QString::fromStdString(it->second.data());
}

// Peer-written text going into a log line: no line breaks or other control characters, bounded length.
inline std::string printable(const QString& text)
{
    const int limit = 400;
    QString out = text.left(limit);
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    if (text.size() > limit)
        out += QStringLiteral("...");
    return out.toStdString();
}

}  // namespace ptreeindexreference
using namespace ptreeindexreference;

inline PtreeIndexReference::PtreeIndexReference(QMap<QString, QString> groups, QString owner, QString ownerName, bool isLocal)
    : m_groups(std::move(groups))
    , m_owner(std::move(owner))
    , m_ownerName(std::move(ownerName))
    , m_isLocal(isLocal)
{
}

inline bool PtreeIndexReference::readTree(const std::string& text, pt::ptree& tree, const std::string& dumpName,
                                 int maxNesting)
{
    try {
        if (!JsonNestingWithin(text, maxNesting))
            throw pt::json_parser::json_parser_error(
                "nesting deeper than " + std::to_string(maxNesting) + " levels", std::string(), 0);
        std::istringstream stream(text);
        pt::read_json(stream, tree);
        return true;
    } catch (const pt::ptree_error& e) {
        static const char header[] = "\nboost::property_tree::ptree_error &e:\n";
        LogRegistry::WriteDump(dumpName, header, sizeof(header) - 1, true);
        const std::string what = e.what();
        LogRegistry::WriteDump(dumpName, what.data(), static_cast<unsigned int>(what.size()), true);
        LogRegistry::GetLogger(kErrorChannel)->ErrorAt(__FILE__, __LINE__, "Remote index text not read: " + what);
    } catch (...) {
        static const char header[] = "\ncatch(...)\n\n";
        LogRegistry::WriteDump(dumpName, header, sizeof(header) - 1, true);
        LogRegistry::GetLogger(kErrorChannel)->ErrorAt(__FILE__, __LINE__, "Remote index text not read");
    }
    return false;
}

inline bool PtreeIndexReference::isUpdate(const pt::ptree& root)
{
    return root.get_optional<bool>("Update").value_or(false);
}

inline bool PtreeIndexReference::isSafeName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == '/' || u == '\\')
            return false;
    }
    return true;
}

inline bool PtreeIndexReference::isSafeRelativeFolder(const QString& folder, bool allowEmpty)
{
    if (folder.isEmpty())
        return allowEmpty;
    if (!folder.endsWith(QLatin1Char('/')))
        return false;
    const QVector<QStringRef> parts = folder.splitRef(QLatin1Char('/'));
    // The trailing "/" leaves one empty part at the end; every other part must be a plain name.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (!isSafeName(parts.at(i).toString()))
            return false;
    }
    return true;
}

inline int PtreeIndexReference::parse(const pt::ptree& root, bool isUpdate, const Sink& sink)
{
    int emitted = 0;
    m_dropped = 0;
    ILog* log = LogRegistry::GetLogger(kErrorChannel);
    try {
        const pt::ptree& data = root.get_child("Data");
        for (const auto& group : data) {
            const QString name = QString::fromStdString(group.first);
            const auto parent = m_groups.constFind(name);
            if (parent == m_groups.constEnd())
                continue;
            if (!isSafeName(name)) {
                drop(QStringLiteral("workgroup \"%1\": not a folder name").arg(name));
                continue;
            }
            if (isUpdate) {
                // A malformed change message ends the whole text.
                parseUpdateGroup(name, group.second, sink, emitted);
                continue;
            }
            try {
                parseFullGroup(name, parent.value(), group.second, sink, emitted);
            } catch (const pt::ptree_error& e) {
                log->ErrorAt(__FILE__, __LINE__,
                             printable(QStringLiteral("Remote index %1, workgroup %2 ended: ").arg(source(), name)) +
                                 e.what());
            }
        }
    } catch (const pt::ptree_error& e) {
        log->ErrorAt(__FILE__, __LINE__, printable(QStringLiteral("Remote index %1 ended: ").arg(source())) + e.what());
    }
    if (m_dropped > m_maxDropLines) {
        log->ErrorAt(__FILE__, __LINE__,
                     printable(QStringLiteral("Remote index %1: %2 more unsafe entries dropped")
                                   .arg(source(), QString::number(m_dropped - m_maxDropLines))));
    }
    return emitted;
}

inline void PtreeIndexReference::parseFullGroup(const QString& group, const QString& parent, const pt::ptree& node,
                                       const Sink& sink, int& emitted)
{
    sink(makeMap(node, group, group, parent, false));
    ++emitted;

    walkChildren(node, group, parent + group + QLatin1Char('/'), sink, emitted);
}

// Depth is bounded by the nesting limit of readTree, so plain recursion is safe here.
inline void PtreeIndexReference::walkChildren(const pt::ptree& folderNode, const QString& group, const QString& folder,
                                     const Sink& sink, int& emitted)
{
    const auto children = folderNode.find(kChildren);
    if (children == folderNode.not_found())
        return;
    for (const auto& child : children->second) {
        const QString key = QString::fromStdString(child.first);
        if (!isSafeName(key)) {
            drop(QStringLiteral("entry \"%1\" in %2: not a file name").arg(key, folder));
            continue;
        }
        sink(makeMap(child.second, group, key, folder, false));
        ++emitted;
        if (child.second.find(kChildren) != child.second.not_found())
            walkChildren(child.second, group, folder + key + QLatin1Char('/'), sink, emitted);
    }
}

inline void PtreeIndexReference::parseUpdateGroup(const QString& group, const pt::ptree& node, const Sink& sink,
                                         int& emitted)
{
    for (const auto& changed : node) {
        const QString relFolder = QString::fromStdString(changed.first);
        // The changed folder is named from the workgroups' parent folder, so it starts with a workgroup's
        // name. A sender picks the workgroup by name prefix, so a change in Team2 may come under Team:
        // such a change belongs to the workgroup its folder names, when that one is listed here too.
        const QString folderGroup = relFolder.section(QLatin1Char('/'), 0, 0);
        const auto owning = m_groups.constFind(folderGroup);
        if (!isSafeRelativeFolder(relFolder, false) || owning == m_groups.constEnd()) {
            drop(QStringLiteral("changed folder \"%1\" of workgroup %2: not in a listed workgroup")
                     .arg(relFolder, group));
            continue;
        }
        const QString& changedGroup = owning.key();
        const QString& parent = owning.value();
        for (const auto& entry : changed.second) {
            const QString key = QString::fromStdString(entry.first);
            const QString name = readText(entry.second, "name");
            if (!isSafeName(key) || !isSafeName(name)) {
                drop(QStringLiteral("change \"%1\" (name \"%2\") in %3: not a file name").arg(key, name, relFolder));
                continue;
            }
            const QString innerFolder = readText(entry.second, "path");
            if (!isSafeRelativeFolder(innerFolder, true)) {
                drop(QStringLiteral("change \"%1\" in %2: path \"%3\" leaves the folder")
                         .arg(name, relFolder, innerFolder));
                continue;
            }
            sink(makeMap(entry.second, changedGroup, name, parent + relFolder + innerFolder, true));
            ++emitted;
        }
    }
}

inline RemoteFileMap PtreeIndexReference::makeMap(const pt::ptree& node, const QString& group, const QString& name,
                                         const QString& path, bool withAction) const
{
    RemoteFileMap map;
    map.insert(QStringLiteral("name"), name);
    map.insert(QStringLiteral("isDir"), readField<bool>(node, "isDir", false));
    map.insert(QStringLiteral("modifiedTime"), readText(node, "modifiedTime"));
    map.insert(QStringLiteral("remotePath"), readText(node, "remotePath"));
    map.insert(QStringLiteral("size"), readText(node, "size"));
    map.insert(QStringLiteral("checksum"), readText(node, "checksum"));
    if (withAction)
        map.insert(QStringLiteral("action"), readField<int>(node, "action", -1));
    map.insert(QStringLiteral("groupName"), group);
    map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("isLocal"), m_isLocal);
    map.insert(QStringLiteral("owner"), m_owner);
    map.insert(QStringLiteral("ownerName"), m_ownerName);
    return map;
}

inline void PtreeIndexReference::drop(const QString& what)
{
    ++m_dropped;
    if (m_dropped > m_maxDropLines)
        return;
    LogRegistry::GetLogger(kErrorChannel)
        ->Error(printable(QStringLiteral("Remote index %1: dropped %2").arg(source(), what)));
}

inline QString PtreeIndexReference::source() const
{
    return m_owner.isEmpty() ? QStringLiteral("of this device") : QStringLiteral("from ") + m_owner;
}
