#include "remoteindexparser.h"

#include "log/logger.h"

#include <charconv>
#include <ios>
#include <istream>
#include <new>
#include <sstream>
#include <utility>

namespace {

const char* const kErrorChannel = "errors";
const char* const kChildren = "childrens";
const char* const kNoData = "No such node (Data)";

// A value read as a bool the way the index has always read it (the standard stream: 0 or 1, else true
// or false, blanks around it allowed, nothing else after it).
bool readBool(std::string_view text, bool& out)
{
    if (text == "true" || text == "false") {
        out = text == "true";
        return true;
    }
    std::istringstream in{std::string(text)};
    bool value = false;
    in >> value;
    if (in.fail()) {
        in.clear();
        in.setf(std::ios_base::boolalpha);
        in >> value;
    }
    if (!in.eof())
        in >> std::ws;
    if (in.fail() || in.bad() || in.get() != std::char_traits<char>::eof())
        return false;
    out = value;
    return true;
}

// A value read as an int the same way.
bool readInt(std::string_view text, int& out)
{
    if (!text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string_view::npos) {
        std::from_chars(text.data(), text.data() + text.size(), out);
        return true;
    }
    std::istringstream in{std::string(text)};
    int value = 0;
    in >> value;
    if (!in.eof())
        in >> std::ws;
    if (in.fail() || in.bad() || in.get() != std::char_traits<char>::eof())
        return false;
    out = value;
    return true;
}

QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// Peer-written text going into a log line: no line breaks or other control characters, bounded length.
std::string printable(const QString& text)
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

void writeDump(const std::string& name, const char* header, std::size_t headerSize, const std::string& what)
{
    LogRegistry::WriteDump(name, header, static_cast<unsigned int>(headerSize), true);
    if (!what.empty())
        LogRegistry::WriteDump(name, what.data(), static_cast<unsigned int>(what.size()), true);
}

}  // namespace

RemoteIndexParser::RemoteIndexParser(QMap<QString, QString> groups, QString owner, QString ownerName, bool isLocal)
    : m_groups(std::move(groups))
    , m_owner(std::move(owner))
    , m_ownerName(std::move(ownerName))
    , m_isLocal(isLocal)
{
}

bool RemoteIndexParser::isSafeName(const QString& name)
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

bool RemoteIndexParser::isSafeRelativeFolder(const QString& folder, bool allowEmpty)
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

RemoteIndexParser::Result RemoteIndexParser::parse(const char* text, std::size_t size, const std::string& dumpName,
                                                   const Sinks& sinks)
{
    Result result;
    m_dropped = 0;
    m_sinks = &sinks;
    ILog* log = LogRegistry::GetLogger(kErrorChannel);
    const auto isListed = [this](std::string_view key) { return m_groups.contains(qtext(key)); };
    std::string error;
    bool read = false;
    try {
        read = m_text.read(text, size, isListed, m_maxNesting, error);
    } catch (const std::bad_alloc&) {
        static const char header[] = "\ncatch(...)\n\n";
        writeDump(dumpName, header, sizeof(header) - 1, std::string());
        log->ErrorAt(__FILE__, __LINE__, "Remote index text not read");
        m_text = RemoteIndexText();
        return result;
    }
    if (!read) {
        static const char header[] = "\nboost::property_tree::ptree_error &e:\n";
        writeDump(dumpName, header, sizeof(header) - 1, error);
        log->ErrorAt(__FILE__, __LINE__, "Remote index text not read: " + error);
        return result;
    }
    result.read = true;

    const Node& root = m_text.root();
    if (const Node* update = m_text.child(root, "Update"))
        readBool(m_text.value(*update), result.isUpdate);
    const Node* data = m_text.child(root, "Data");
    if (!data)
        log->ErrorAt(__FILE__, __LINE__, printable(QStringLiteral("Remote index %1 ended: ").arg(source())) + kNoData);
    for (std::uint32_t i = data ? data->firstChild : RemoteIndexText::kNone; i != RemoteIndexText::kNone;
         i = m_text.node(i).nextSibling) {
        const Node& group = m_text.node(i);
        const QString name = qtext(m_text.key(group));
        const auto parent = m_groups.constFind(name);
        if (parent == m_groups.constEnd())
            continue;
        if (!isSafeName(name)) {
            drop(QStringLiteral("workgroup \"%1\": not a folder name").arg(name));
            continue;
        }
        if (result.isUpdate) {
            // A malformed change message ends the whole text.
            if (!parseUpdateGroup(name, group, result.emitted)) {
                log->ErrorAt(__FILE__, __LINE__,
                             printable(QStringLiteral("Remote index %1 ended: ").arg(source())) + m_error);
                break;
            }
            continue;
        }
        if (sinks.groupBegin)
            sinks.groupBegin(name);
        const bool complete = parseFullGroup(name, parent.value(), group, result.emitted);
        if (!complete) {
            log->ErrorAt(__FILE__, __LINE__,
                         printable(QStringLiteral("Remote index %1, workgroup %2 ended: ").arg(source(), name)) +
                             m_error);
        }
        if (sinks.groupEnd)
            sinks.groupEnd(name, complete);
    }
    if (m_dropped > m_maxDropLines) {
        log->ErrorAt(__FILE__, __LINE__,
                     printable(QStringLiteral("Remote index %1: %2 more unsafe entries dropped")
                                   .arg(source(), QString::number(m_dropped - m_maxDropLines))));
    }
    m_text = RemoteIndexText();
    m_sinks = nullptr;
    return result;
}

bool RemoteIndexParser::parseFullGroup(const QString& group, const QString& parent, const Node& node, int& emitted)
{
    RemoteFileMap map;
    if (!makeMap(node, group, group, parent, false, map))
        return false;
    m_sinks->map(map);
    ++emitted;
    return walkChildren(node, group, parent + group + QLatin1Char('/'), emitted);
}

// Depth is bounded by the reader's nesting limit, so plain recursion is safe here.
bool RemoteIndexParser::walkChildren(const Node& folderNode, const QString& group, const QString& folder,
                                     int& emitted)
{
    const Node* children = m_text.child(folderNode, kChildren);
    if (!children)
        return true;
    // The items of an array stand as entries without a name.
    for (std::uint32_t item = 0; item < children->arrayItems; ++item)
        drop(QStringLiteral("entry \"\" in %1: not a file name").arg(folder));
    for (std::uint32_t i = children->firstChild; i != RemoteIndexText::kNone; i = m_text.node(i).nextSibling) {
        const Node& child = m_text.node(i);
        const QString key = qtext(m_text.key(child));
        if (!isSafeName(key)) {
            drop(QStringLiteral("entry \"%1\" in %2: not a file name").arg(key, folder));
            continue;
        }
        RemoteFileMap map;
        if (!makeMap(child, group, key, folder, false, map))
            return false;
        m_sinks->map(map);
        ++emitted;
        if (m_text.child(child, kChildren) && !walkChildren(child, group, folder + key + QLatin1Char('/'), emitted))
            return false;
    }
    return true;
}

bool RemoteIndexParser::parseUpdateGroup(const QString& group, const Node& node, int& emitted)
{
    for (std::uint32_t item = 0; item < node.arrayItems; ++item)
        drop(QStringLiteral("changed folder \"\" of workgroup %1: not in a listed workgroup").arg(group));
    for (std::uint32_t i = node.firstChild; i != RemoteIndexText::kNone; i = m_text.node(i).nextSibling) {
        const Node& changed = m_text.node(i);
        const QString relFolder = qtext(m_text.key(changed));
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
        for (std::uint32_t item = 0; item < changed.arrayItems; ++item)
            drop(QStringLiteral("change \"\" in %1: not a file name").arg(relFolder));
        for (std::uint32_t e = changed.firstChild; e != RemoteIndexText::kNone; e = m_text.node(e).nextSibling) {
            const Node& entry = m_text.node(e);
            const QString key = qtext(m_text.key(entry));
            const QString name = text(entry, "name");
            if (!isSafeName(key) || !isSafeName(name)) {
                drop(QStringLiteral("change \"%1\" (name \"%2\") in %3: not a file name").arg(key, name, relFolder));
                continue;
            }
            const QString innerFolder = text(entry, "path");
            if (!isSafeRelativeFolder(innerFolder, true)) {
                drop(QStringLiteral("change \"%1\" in %2: path \"%3\" leaves the folder")
                         .arg(name, relFolder, innerFolder));
                continue;
            }
            RemoteFileMap map;
            if (!makeMap(entry, changedGroup, name, parent + relFolder + innerFolder, true, map))
                return false;
            m_sinks->map(map);
            ++emitted;
        }
    }
    return true;
}

bool RemoteIndexParser::makeMap(const Node& node, const QString& group, const QString& name, const QString& path,
                                bool withAction, RemoteFileMap& map)
{
    bool isDir = false;
    if (const Node* field = m_text.child(node, "isDir"); field && !readBool(m_text.value(*field), isDir)) {
        m_error = printable(QStringLiteral("\"isDir\" of \"%1\" is not true or false: %2")
                                .arg(name, qtext(m_text.value(*field))));
        return false;
    }
    int action = -1;
    if (const Node* field = withAction ? m_text.child(node, "action") : nullptr;
        field && !readInt(m_text.value(*field), action)) {
        m_error = printable(QStringLiteral("\"action\" of \"%1\" is not a number: %2")
                                .arg(name, qtext(m_text.value(*field))));
        return false;
    }
    map.insert(QStringLiteral("name"), name);
    map.insert(QStringLiteral("isDir"), isDir);
    map.insert(QStringLiteral("modifiedTime"), text(node, "modifiedTime"));
    map.insert(QStringLiteral("remotePath"), text(node, "remotePath"));
    map.insert(QStringLiteral("size"), text(node, "size"));
    map.insert(QStringLiteral("checksum"), text(node, "checksum"));
    if (withAction)
        map.insert(QStringLiteral("action"), action);
    map.insert(QStringLiteral("groupName"), group);
    map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("isLocal"), m_isLocal);
    map.insert(QStringLiteral("owner"), m_owner);
    map.insert(QStringLiteral("ownerName"), m_ownerName);
    return true;
}

QString RemoteIndexParser::text(const Node& node, const char* key) const
{
    const Node* field = m_text.child(node, key);
    return field ? qtext(m_text.value(*field)) : QString();
}

void RemoteIndexParser::drop(const QString& what)
{
    ++m_dropped;
    if (m_dropped > m_maxDropLines)
        return;
    LogRegistry::GetLogger(kErrorChannel)
        ->Error(printable(QStringLiteral("Remote index %1: dropped %2").arg(source(), what)));
}

QString RemoteIndexParser::source() const
{
    return m_owner.isEmpty() ? QStringLiteral("of this device") : QStringLiteral("from ") + m_owner;
}
