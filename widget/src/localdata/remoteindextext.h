#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The part of a received index text that its file maps are made from, read in one pass without a
// property tree: the root's first "Data" and "Update", the listed workgroups under "Data" and, below
// them, what a full index or a change message reads (the first of each field of an entry, a folder's
// "childrens", changed folders and their entries). Everything else is checked and passed over.
//
// It reads JSON the way the property-tree JSON reader does, and refuses what that reader refuses:
// every value is kept as its text (numbers, true, false and null as written; an object or array has
// the empty text), an array's items are children without a key, and of two children with one key the
// first is the one found. Only UTF-8 is taken (lead and trailing bytes checked as that reader checks
// them), and the text is refused when it nests deeper than a limit.
class RemoteIndexText
{
public:
    static constexpr std::uint32_t kNone = 0xffffffffu;

    enum class Kind : std::uint8_t { Value, Object, Array };

    struct Node
    {
        std::uint32_t key = 0;  // string handles (see text())
        std::uint32_t keyLength = 0;
        std::uint32_t value = 0;
        std::uint32_t valueLength = 0;
        std::uint32_t firstChild = kNone;
        std::uint32_t nextSibling = kNone;
        std::uint32_t arrayItems = 0;  // an array's items, which are counted, not kept
        Kind kind = Kind::Value;
    };

    // Whether a key under "Data" names a workgroup whose entries are wanted.
    using GroupFilter = std::function<bool(std::string_view key)>;

    // False with the reason, naming the line, for a text that is not JSON (or not UTF-8), or that nests
    // deeper than maxNesting.
    bool read(const char* text, std::size_t size, const GroupFilter& isListed, int maxNesting, std::string& error);

    const Node& root() const { return m_nodes.front(); }
    const Node& node(std::uint32_t index) const { return m_nodes[index]; }
    std::string_view key(const Node& node) const { return text(node.key, node.keyLength); }
    std::string_view value(const Node& node) const { return text(node.value, node.valueLength); }
    // The kept child with that key (the first of that key in the text), or nullptr.
    const Node* child(const Node& parent, std::string_view key) const;
    std::size_t nodeCount() const { return m_nodes.size(); }

private:
    class Reader;
    friend class Reader;

    // A handle with the top bit set points into m_decoded (a string that held escapes), else into the text.
    static constexpr std::uint32_t kDecoded = 0x80000000u;
    std::string_view text(std::uint32_t handle, std::uint32_t length) const
    {
        if (handle & kDecoded)
            return std::string_view(m_decoded.data() + (handle & ~kDecoded), length);
        return std::string_view(m_text + handle, length);
    }

    const char* m_text = nullptr;
    std::string m_decoded;
    std::vector<Node> m_nodes;
};
