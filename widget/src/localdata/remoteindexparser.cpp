/*
 * Turns one index text into file maps. The text is read into a node tree, and the cost of all its
 * maps is estimated with RemoteIndexCost; the text is refused when that cost exceeds what its size
 * allows. Otherwise each listed workgroup under "Data" is walked, and every entry that passes the
 * name and path-length checks becomes a map handed to the caller's map sink. A full index walks
 * each workgroup's folder tree between groupBegin and groupEnd. A change message walks changed
 * folders and may file a change under another listed workgroup. Unsafe entries are dropped and
 * logged up to a line limit.
 */
#include "remoteindexparser.h"

#include "log/logger.h"
#include "remoteindexcost.h"

#include <algorithm>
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
    // The two exact words skip the stream. Otherwise " 1 " reads true and "false " reads false,
    // while "2" fails both attempts, is refused and leaves out untouched.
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
    // Up to nine digits always fit an int (999999999 is below 2147483647), so from_chars cannot
    // fail here. Anything else, such as "-3" or " 42 ", goes through the stream, and "42x" or an
    // out-of-range value is refused.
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
    // The header goes first, and the error text follows only when there is one.
    LogRegistry::WriteDump(name, header, static_cast<unsigned int>(headerSize), true);
    if (!what.empty())
        LogRegistry::WriteDump(name, what.data(), static_cast<unsigned int>(what.size()), true);
}

}  // namespace

// Every dropped entry is counted, but only the first m_maxDropLines calls write a line, and
// describe runs only then, so an unlogged drop builds no string. For example, with a limit of two
// lines and drops of 1, 5 and 3 entries, the two lines cover 6 and the closing summary reports 3
// more.
template <typename Describe>
void RemoteIndexParser::drop(const Describe& describe, int count)
{
    m_dropped += count;
    if (m_dropLines >= m_maxDropLines)
        return;
    ++m_dropLines;
    m_droppedInLines += count;
    LogRegistry::GetLogger(kErrorChannel)
        ->Error(printable(QStringLiteral("Remote index %1: dropped %2").arg(source(), describe())));
}

RemoteIndexParser::RemoteIndexParser(QMap<QString, QString> groups, QString owner, QString ownerName, bool isLocal)
    : m_groups(std::move(groups))
    , m_owner(std::move(owner))
    , m_ownerName(std::move(ownerName))
    , m_isLocal(isLocal)
{
    // The UTF-8 length of each parent folder is computed once, since the path limits and the cost
    // estimate count bytes.
    for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it)
        m_parentBytes.insert(it.key(), it.value().toUtf8().size());
}

bool RemoteIndexParser::isSafeName(const QString& name)
{
    // A name passing these tests is a single path component other than "." or "..".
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
    // For example, "Team/docs/" passes, while "Team/docs" (no trailing "/"), "Team//" (an empty
    // part) and "Team/../" are refused.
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
    // The counters and the cost start at zero for each text. m_sinks points at the caller's sinks,
    // which the walking functions call.
    m_dropped = 0;
    m_droppedInLines = 0;
    m_dropLines = 0;
    m_cost = 0;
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
    // A missing or unreadable "Update" value leaves isUpdate false, so the text is taken as a full
    // index.
    if (const Node* update = m_text.child(root, "Update"))
        readBool(m_text.value(*update), result.isUpdate);
    const Node* data = m_text.child(root, "Data");
    // Without "Data" the text still counts as read but yields no maps.
    if (!data)
        log->ErrorAt(__FILE__, __LINE__, printable(QStringLiteral("Remote index %1 ended: ").arg(source())) + kNoData);
    if (data) {
        // The whole text is priced before its first map is made, so a refused text sends nothing.
        // A text may cost kMaxCostPerTextByte times its size in bytes, and never less than
        // kCostAllowance is allowed.
        const qint64 cost = RemoteIndexCost(m_text, m_parentBytes, kMaxLocalPathBytes).ofText(*data, result.isUpdate);
        const qint64 allowed = std::max<qint64>(kCostAllowance, kMaxCostPerTextByte * qint64(size));
        if (cost > allowed) {
            log->ErrorAt(__FILE__, __LINE__,
                         printable(QStringLiteral("Remote index %1 refused: its file maps would take about %2 bytes, "
                                                  "more than %3 times its %4 bytes")
                                       .arg(source())
                                       .arg(cost)
                                       .arg(kMaxCostPerTextByte)
                                       .arg(qint64(size))));
            result.refused = true;
            // Clearing data skips the loop below, so a refused text emits no map and no begin or
            // end.
            data = nullptr;
        }
    }
    for (std::uint32_t i = data ? data->firstChild : RemoteIndexText::kNone; i != RemoteIndexText::kNone;
         i = m_text.node(i).nextSibling) {
        const Node& group = m_text.node(i);
        const QString name = qtext(m_text.key(group));
        const auto parent = m_groups.constFind(name);
        // Workgroups not listed on this device are skipped without a log line.
        if (parent == m_groups.constEnd())
            continue;
        if (!isSafeName(name)) {
            drop([&] { return QStringLiteral("workgroup \"%1\": not a folder name").arg(name); });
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
        // Begin and end are sent for every listed workgroup with a safe name, even when its walk
        // stops early; complete is then false.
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
    if (m_dropped > m_droppedInLines) {
        log->ErrorAt(__FILE__, __LINE__,
                     printable(QStringLiteral("Remote index %1: %2 more unsafe entries dropped")
                                   .arg(source(), QString::number(m_dropped - m_droppedInLines))));
    }
    // Replacing the tree releases its storage once the text is done.
    m_text = RemoteIndexText();
    m_sinks = nullptr;
    return result;
}

bool RemoteIndexParser::parseFullGroup(const QString& group, const QString& parent, const Node& node, int& emitted)
{
    RemoteFileMap map;
    // The workgroup itself is the first map, named after the workgroup, with the parent folder as
    // its path. If that map cannot be made, the workgroup ends without any map.
    if (!makeMap(node, group, group, parent, false, map))
        return false;
    m_sinks->map(map);
    ++emitted;
    // The entries' folder is parent + name + "/". In bytes that is the parent's bytes, plus the
    // name's bytes, plus one: a 10-byte parent and "Team" give 15.
    return walkChildren(node, group, parent + group + QLatin1Char('/'),
                        m_parentBytes.value(group) + qint64(m_text.key(node).size()) + 1, emitted);
}

// Depth is bounded by the reader's nesting limit, so plain recursion is safe here.
bool RemoteIndexParser::walkChildren(const Node& folderNode, const QString& group, const QString& folder,
                                     qint64 folderBytes, int& emitted)
{
    const Node* children = m_text.child(folderNode, kChildren);
    // A folder with no children node, or an empty one, adds no path string; RemoteIndexCost makes
    // the same test.
    if (!children || (children->firstChild == RemoteIndexText::kNone && children->arrayItems == 0))
        return true;
    // The folder's path is one string that its entries' maps share.
    m_cost += RemoteIndexCost::ofString(folder.size());
    // The items of an array stand as entries without a name.
    for (std::uint32_t item = 0; item < children->arrayItems; ++item)
        drop([&] { return QStringLiteral("entry \"\" in %1: not a file name").arg(folder); });
    for (std::uint32_t i = children->firstChild; i != RemoteIndexText::kNone; i = m_text.node(i).nextSibling) {
        const Node& child = m_text.node(i);
        const std::string_view rawKey = m_text.key(child);
        const QString key = qtext(rawKey);
        if (!isSafeName(key)) {
            drop([&] { return QStringLiteral("entry \"%1\" in %2: not a file name").arg(key, folder); });
            continue;
        }
        // For example, in a 15-byte folder "a.txt" gives 20, and its own children measure from 21,
        // counting the "/".
        const qint64 pathBytes = folderBytes + qint64(rawKey.size());
        if (pathBytes > kMaxLocalPathBytes) {
            // Whatever lies below it would be longer still.
            const int count = entriesIn(child);
            // The reason first: the names and the folder are long, and the line is cut.
            drop(
                [&] {
                    if (count == 1) {
                        return QStringLiteral("entry with a path here longer than %1 bytes: \"%2\" in %3")
                            .arg(kMaxLocalPathBytes)
                            .arg(key, folder);
                    }
                    return QStringLiteral(
                               "%1 entries with a path here longer than %2 bytes: \"%3\", what it holds, in %4")
                        .arg(count)
                        .arg(kMaxLocalPathBytes)
                        .arg(key, folder);
                },
                count);
            continue;
        }
        RemoteFileMap map;
        // A malformed field stops the whole workgroup: false passes up through every level, and
        // maps already handed to the sink stay handed over.
        if (!makeMap(child, group, key, folder, false, map))
            return false;
        m_sinks->map(map);
        ++emitted;
        // Only an entry with a children node is walked; its folder string is built once, sized in
        // advance.
        if (m_text.child(child, kChildren)) {
            QString inner;
            inner.reserve(folder.size() + key.size() + 1);
            inner += folder;
            inner += key;
            inner += QLatin1Char('/');
            if (!walkChildren(child, group, inner, pathBytes + 1, emitted))
                return false;
        }
    }
    return true;
}

int RemoteIndexParser::entriesIn(const Node& folderNode) const
{
    // This counts the entry itself, its array items and, recursively, every keyed child whatever
    // its name. A folder holding two files and one array item counts 4.
    int count = 1;
    if (const Node* children = m_text.child(folderNode, kChildren)) {
        count += int(children->arrayItems);
        for (std::uint32_t i = children->firstChild; i != RemoteIndexText::kNone; i = m_text.node(i).nextSibling)
            count += entriesIn(m_text.node(i));
    }
    return count;
}

bool RemoteIndexParser::parseUpdateGroup(const QString& group, const Node& node, int& emitted)
{
    // Array items of a workgroup carry no folder name and are dropped one by one.
    for (std::uint32_t item = 0; item < node.arrayItems; ++item)
        drop([&] {
            return QStringLiteral("changed folder \"\" of workgroup %1: not in a listed workgroup").arg(group);
        });
    for (std::uint32_t i = node.firstChild; i != RemoteIndexText::kNone; i = m_text.node(i).nextSibling) {
        const Node& changed = m_text.node(i);
        const QString relFolder = qtext(m_text.key(changed));
        // The changed folder is named from the workgroups' parent folder, so it starts with a workgroup's
        // name. A sender picks the workgroup by name prefix, so a change in Team2 may come under Team:
        // such a change belongs to the workgroup its folder names, when that one is listed here too.
        const QString folderGroup = relFolder.section(QLatin1Char('/'), 0, 0);
        const auto owning = m_groups.constFind(folderGroup);
        // A changed folder is kept only when it is a safe relative folder ending in "/" whose
        // first part names a listed workgroup. For example, under Team, "Team2/docs/" with Team2
        // listed yields maps of Team2 in Team2's parent + "Team2/docs/". With Team2 unlisted, it
        // is dropped.
        if (!isSafeRelativeFolder(relFolder, false) || owning == m_groups.constEnd()) {
            drop([&] {
                return QStringLiteral("changed folder \"%1\" of workgroup %2: not in a listed workgroup")
                    .arg(relFolder, group);
            });
            continue;
        }
        const QString& changedGroup = owning.key();
        const QString folder = owning.value() + relFolder;
        // This is measured in UTF-8 bytes, as RemoteIndexCost measures it, while the path string's
        // cost is counted in UTF-16 units, once per changed folder.
        const qint64 folderBytes = m_parentBytes.value(changedGroup) + qint64(m_text.key(changed).size());
        m_cost += RemoteIndexCost::ofString(folder.size());
        for (std::uint32_t item = 0; item < changed.arrayItems; ++item)
            drop([&] { return QStringLiteral("change \"\" in %1: not a file name").arg(relFolder); });
        // Entries of one inner folder, one after the other, share its path.
        QString lastInner;
        QString innerPath = folder;
        for (std::uint32_t e = changed.firstChild; e != RemoteIndexText::kNone; e = m_text.node(e).nextSibling) {
            const Node& entry = m_text.node(e);
            const QString key = qtext(m_text.key(entry));
            const QString name = text(entry, "name");
            if (!isSafeName(key) || !isSafeName(name)) {
                drop([&] {
                    return QStringLiteral("change \"%1\" (name \"%2\") in %3: not a file name")
                        .arg(key, name, relFolder);
                });
                continue;
            }
            const QString innerFolder = text(entry, "path");
            // An entry's "path" may be empty, meaning the entry lies directly in the changed
            // folder, or a safe relative folder below it.
            if (!isSafeRelativeFolder(innerFolder, true)) {
                drop([&] {
                    return QStringLiteral("change \"%1\" in %2: path \"%3\" leaves the folder")
                        .arg(name, relFolder, innerFolder);
                });
                continue;
            }
            // This is the same limit as in full indexes: parent, changed folder, inner folder and
            // name together, in UTF-8 bytes.
            if (folderBytes + textBytes(entry, "path") + textBytes(entry, "name") > kMaxLocalPathBytes) {
                drop([&] {
                    return QStringLiteral("change with a path here longer than %1 bytes: \"%2\" in %3%4")
                        .arg(kMaxLocalPathBytes)
                        .arg(name, relFolder, innerFolder);
                });
                continue;
            }
            // A new inner folder builds and counts a new path string; an entry in the same inner
            // folder as the one before reuses it.
            if (innerFolder != lastInner) {
                lastInner = innerFolder;
                innerPath = folder + innerFolder;
                m_cost += RemoteIndexCost::ofString(innerPath.size());
            }
            RemoteFileMap map;
            // A malformed "isDir" or "action" makes this return false, and parse then ends the
            // whole text.
            if (!makeMap(entry, changedGroup, name, innerPath, true, map))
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
    // A missing "isDir" means false. One that is present but cannot be read as a bool is an error
    // that stops the caller's walk.
    if (const Node* field = m_text.child(node, "isDir"); field && !readBool(m_text.value(*field), isDir)) {
        m_error = printable(QStringLiteral("\"isDir\" of \"%1\" is not true or false: %2")
                                .arg(name, qtext(m_text.value(*field))));
        return false;
    }
    // A change map without an "action" field carries -1.
    int action = -1;
    if (const Node* field = withAction ? m_text.child(node, "action") : nullptr;
        field && !readInt(m_text.value(*field), action)) {
        m_error = printable(QStringLiteral("\"action\" of \"%1\" is not a number: %2")
                                .arg(name, qtext(m_text.value(*field))));
        return false;
    }
    const QString modifiedTime = text(node, "modifiedTime");
    const QString remotePath = text(node, "remotePath");
    const QString size = text(node, "size");
    const QString checksum = text(node, "checksum");
    // This counts the UTF-16 units of the strings actually built, which are no more than the UTF-8
    // bytes RemoteIndexCost counted; empty fields cost nothing.
    m_cost += RemoteIndexCost::kMapBytes + RemoteIndexCost::ofString(name.size()) +
              RemoteIndexCost::ofString(modifiedTime.size()) + RemoteIndexCost::ofString(remotePath.size()) +
              RemoteIndexCost::ofString(size.size()) + RemoteIndexCost::ofString(checksum.size());
    map.insert(QStringLiteral("name"), name);
    map.insert(QStringLiteral("isDir"), isDir);
    map.insert(QStringLiteral("modifiedTime"), modifiedTime);
    map.insert(QStringLiteral("remotePath"), remotePath);
    map.insert(QStringLiteral("size"), size);
    map.insert(QStringLiteral("checksum"), checksum);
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
    // A missing field reads as an empty string, which costs nothing in the map.
    return field ? qtext(m_text.value(*field)) : QString();
}

qint64 RemoteIndexParser::textBytes(const Node& node, const char* key) const
{
    // This gives the raw value's bytes, 0 when missing, so path limits are checked in the same
    // units as RemoteIndexCost.
    const Node* field = m_text.child(node, key);
    return field ? qint64(m_text.value(*field).size()) : 0;
}

QString RemoteIndexParser::source() const
{
    // An empty owner marks this device's own index in log lines.
    return m_owner.isEmpty() ? QStringLiteral("of this device") : QStringLiteral("from ") + m_owner;
}
