/*
 * Estimates what the parser's maps of a text will cost, working from the read text alone before
 * any map exists. For each listed workgroup it follows the parser's walk and skips unsafe names
 * and over-long paths by the same byte tests. For each kept entry it adds the map and string
 * costs, plus one string per shared folder path. Lengths are counted in UTF-8 bytes, and the
 * parser's UTF-16 counts of the same strings do not exceed them.
 */
#include "remoteindexcost.h"

#include <string_view>
#include <utility>

namespace {

const char* const kChildren = "childrens";

QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// RemoteIndexParser::isSafeName on the UTF-8 bytes: the characters it refuses are single bytes there, and
// no byte of a longer character is below 0x80.
bool isSafeName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || u == '/' || u == '\\')
            return false;
    }
    return true;
}

}  // namespace

RemoteIndexCost::RemoteIndexCost(const RemoteIndexText& text, QMap<QString, qint64> parentBytes, qint64 maxPathBytes)
    : m_text(text)
    , m_parentBytes(std::move(parentBytes))
    , m_maxPathBytes(maxPathBytes)
{
}

qint64 RemoteIndexCost::ofText(const Node& data, bool isUpdate) const
{
    qint64 cost = 0;
    for (std::uint32_t i = data.firstChild; i != RemoteIndexText::kNone; i = m_text.node(i).nextSibling) {
        const Node& group = m_text.node(i);
        const std::string_view name = m_text.key(group);
        const auto parent = m_parentBytes.constFind(qtext(name));
        // A workgroup not listed here costs nothing, because the parser makes no map of it.
        if (parent == m_parentBytes.constEnd())
            continue;
        if (isUpdate) {
            for (std::uint32_t c = group.firstChild; c != RemoteIndexText::kNone; c = m_text.node(c).nextSibling)
                cost += ofChangedFolder(m_text.node(c));
        } else {
            // This counts the workgroup's own map plus everything under it. Its folder is the
            // parent, the name and one "/": a 10-byte parent and "Team" give 15. A workgroup whose
            // name the parser refuses is still counted here, which only raises the estimate.
            cost += ofEntry(group, name.size()) + ofFolder(group, parent.value() + qint64(name.size()) + 1);
        }
    }
    return cost;
}

qint64 RemoteIndexCost::ofEntry(const Node& node, std::size_t nameBytes) const
{
    // For example, a name "a.txt" with a 10-byte "modifiedTime" and the other fields missing costs
    // 800 + (2·5+48) + (2·10+48) = 926.
    qint64 cost = kMapBytes + ofString(qint64(nameBytes));
    for (const char* field : {"modifiedTime", "remotePath", "size", "checksum"}) {
        if (const Node* value = m_text.child(node, field))
            cost += ofString(qint64(m_text.value(*value).size()));
    }
    return cost;
}

// Depth is bounded by the reader's nesting limit, so plain recursion is safe here.
qint64 RemoteIndexCost::ofFolder(const Node& folderNode, qint64 folderBytes) const
{
    const Node* children = m_text.child(folderNode, kChildren);
    // A folder with no children node, or an empty one, adds no path string. One holding only array
    // items still adds it, as the parser does.
    if (!children || (children->firstChild == RemoteIndexText::kNone && children->arrayItems == 0))
        return 0;
    qint64 cost = ofString(folderBytes);  // the folder's path, which its entries share
    for (std::uint32_t i = children->firstChild; i != RemoteIndexText::kNone; i = m_text.node(i).nextSibling) {
        const Node& child = m_text.node(i);
        const std::string_view key = m_text.key(child);
        const qint64 keyBytes = qint64(key.size());
        // These are the parser's tests in its order, so a skipped entry and everything below it
        // cost nothing.
        if (!isSafeName(key) || folderBytes + keyBytes > m_maxPathBytes)
            continue;
        cost += ofEntry(child, std::size_t(keyBytes)) + ofFolder(child, folderBytes + keyBytes + 1);
    }
    return cost;
}

qint64 RemoteIndexCost::ofChangedFolder(const Node& changed) const
{
    const std::string_view relFolder = m_text.key(changed);
    // The workgroup is the part of the changed folder before its first "/", or the whole key when
    // it has none. This matches the way the parser files a change under the workgroup its folder
    // names.
    const auto parent = m_parentBytes.constFind(qtext(relFolder.substr(0, relFolder.find('/'))));
    if (parent == m_parentBytes.constEnd())
        return 0;
    const qint64 folderBytes = parent.value() + qint64(relFolder.size());
    qint64 cost = ofString(folderBytes);
    // Entries in one inner folder, one after the other, share its path.
    std::string_view lastInner;
    for (std::uint32_t e = changed.firstChild; e != RemoteIndexText::kNone; e = m_text.node(e).nextSibling) {
        const Node& entry = m_text.node(e);
        const Node* nameNode = m_text.child(entry, "name");
        const Node* innerNode = m_text.child(entry, "path");
        const std::string_view name = nameNode ? m_text.value(*nameNode) : std::string_view();
        const std::string_view inner = innerNode ? m_text.value(*innerNode) : std::string_view();
        // Entries that the parser's name or length tests would drop are left out of the sum.
        if (!isSafeName(m_text.key(entry)) || !isSafeName(name) ||
            folderBytes + qint64(inner.size() + name.size()) > m_maxPathBytes)
            continue;
        cost += ofEntry(entry, name.size());
        if (!inner.empty() && inner != lastInner) {
            cost += ofString(folderBytes + qint64(inner.size()));
            lastInner = inner;
        }
    }
    return cost;
}
