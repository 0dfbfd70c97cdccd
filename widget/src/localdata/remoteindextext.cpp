/*
 * Reads an index text in one pass into a flat vector of nodes linked by first-child and
 * next-sibling indexes, keeping only what the parser reads: the root's "Data" and "Update", listed
 * workgroups, entry fields and "childrens". Every other value is still checked as JSON but makes
 * no node. Keys and field texts are held as handles: an offset into the text when they held no
 * escape, or, with the kDecoded bit set, an offset into m_decoded, where unescaped text is copied.
 * read() starts over each time; on failure only an empty root node is left.
 */
#include "remoteindextext.h"

#include "jsonlimits.h"

#include <algorithm>
#include <cstring>

namespace {

// What a value is to the reader, from where it stands: only kept roles make nodes.
enum class Role : std::uint8_t {
    Skip,         // checked, not kept
    KeyOnly,      // kept as a key; what it holds is not
    Root,         // the root object: its first "Data" and "Update"
    Data,         // the listed workgroups
    Group,        // a workgroup: an entry (full index) or its changed folders (change message)
    Field,        // an entry's field: its text
    Childrens,    // a folder's entries
    Entry,        // a full index's entry
    Changed,      // a change message's changed folder: its entries
    UpdateEntry,  // a change message's entry
};

// A field's index in these lists is its bit in memberRole's `seen` mask; the first five names sit
// at the same index in both lists, and bit 8 is kept for "childrens".
const char* const kEntryFields[] = {"isDir", "modifiedTime", "remotePath", "size", "checksum"};
const char* const kUpdateFields[] = {"isDir", "modifiedTime", "remotePath", "size", "checksum",
                                     "action", "name", "path"};

// A linear search; count must match the length of the list passed.
int fieldIndex(std::string_view key, const char* const* fields, int count)
{
    for (int i = 0; i < count; ++i) {
        if (key == fields[i])
            return i;
    }
    return -1;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encodes a code point as one to four UTF-8 bytes; U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6) then 0xA9
// (0x80 | 0x29). Surrogates never reach here: escape() refuses unpaired ones and combines pairs
// first.
void appendUtf8(std::string& out, unsigned codepoint)
{
    if (codepoint <= 0x7f) {
        out += char(codepoint);
    } else if (codepoint <= 0x7ff) {
        out += char(0xc0 | (codepoint >> 6));
        out += char(0x80 | (codepoint & 0x3f));
    } else if (codepoint <= 0xffff) {
        out += char(0xe0 | (codepoint >> 12));
        out += char(0x80 | ((codepoint >> 6) & 0x3f));
        out += char(0x80 | (codepoint & 0x3f));
    } else {
        out += char(0xf0 | (codepoint >> 18));
        out += char(0x80 | ((codepoint >> 12) & 0x3f));
        out += char(0x80 | ((codepoint >> 6) & 0x3f));
        out += char(0x80 | (codepoint & 0x3f));
    }
}

}  // namespace

// A recursive-descent reader with m_p as its cursor, one call level per nesting level; the depth
// is checked each time an object or array is entered.
class RemoteIndexText::Reader
{
public:
    Reader(RemoteIndexText& out, const char* text, std::size_t size, const GroupFilter& isListed, int maxNesting)
        : m_out(out)
        , m_start(text)
        , m_p(text)
        , m_end(text + size)
        , m_isListed(isListed)
        , m_maxNesting(maxNesting)
    {
    }

    bool run(std::string& error)
    {
        // A leading 0xEF is taken for a byte-order mark and passed over with the two bytes after it.
        if (m_p < m_end && static_cast<unsigned char>(*m_p) == 0xef)
            m_p += std::min<std::ptrdiff_t>(3, m_end - m_p);
        // Line numbers in errors are counted from here, after the mark; handles stay offsets from
        // m_out.m_text, the text's real start.
        m_start = m_p;
        // Node 0 is the root, filled by value(Role::Root, 0, 0), so addNode always has an existing
        // parent to link to.
        m_out.m_nodes.emplace_back();
        // The comma operator skips trailing whitespace before checking that nothing follows the
        // root value.
        const bool read = value(Role::Root, 0, 0) && (skipSpace(), m_p == m_end || fail("text after the data"));
        if (!read) {
            const char* at = m_failedAt ? m_failedAt : std::min(m_p, m_end);
            error = "line " + std::to_string(std::count(m_start, at, '\n') + 1) + ": " + m_error;
        }
        return read;
    }

private:
    // Only the first message and position are kept, which name the innermost cause, since
    // enclosing calls just return false on the way out.
    bool fail(const char* what)
    {
        if (m_error.empty()) {
            m_error = what;
            m_failedAt = std::min(m_p, m_end);
        }
        return false;
    }

    void skipSpace()
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
    }

    // A view lying inside the text becomes its byte offset; any other view, text assembled in
    // m_scratch, is copied to m_decoded and flagged. read() refuses texts of kDecoded bytes or
    // more, so a text offset never carries the flag.
    std::uint32_t handleOf(std::string_view text)
    {
        if (text.data() >= m_out.m_text && text.data() + text.size() <= m_end)
            return std::uint32_t(text.data() - m_out.m_text);
        const std::uint32_t at = std::uint32_t(m_out.m_decoded.size());
        m_out.m_decoded.append(text.data(), text.size());
        return at | kDecoded;
    }

    // The caller's lastChild tracks the parent's latest child, so each member is linked at
    // constant cost and children keep text order.
    std::uint32_t addNode(std::uint32_t parent, std::uint32_t& lastChild, std::string_view key)
    {
        const std::uint32_t index = std::uint32_t(m_out.m_nodes.size());
        Node node;
        node.key = handleOf(key);
        node.keyLength = std::uint32_t(key.size());
        m_out.m_nodes.push_back(node);
        if (lastChild == kNone)
            m_out.m_nodes[parent].firstChild = index;
        else
            m_out.m_nodes[lastChild].nextSibling = index;
        lastChild = index;
        return index;
    }

    // Gives a member its role from its parent's role and its key. `seen` belongs to one object:
    // only the first "Data", "Update", field or "childrens" is kept, so a repeated key cannot
    // override one already read. In {"size":1,"size":2} inside an entry the second is Skip and
    // size reads 1.
    static Role memberRole(Role parent, std::string_view key, std::uint32_t& seen, const GroupFilter& isListed)
    {
        const auto first = [&seen](int bit) {
            const std::uint32_t mask = 1u << bit;
            const bool isFirst = !(seen & mask);
            seen |= mask;
            return isFirst;
        };
        switch (parent) {
        case Role::Root:
            if (key == "Data")
                return first(0) ? Role::Data : Role::Skip;
            if (key == "Update")
                return first(1) ? Role::Field : Role::Skip;
            return Role::Skip;
        case Role::Data:
            return isListed(key) ? Role::Group : Role::Skip;
        case Role::Group: {
            // Both readings of a workgroup are kept: the text's end says which one counts.
            const int field = fieldIndex(key, kEntryFields, 5);
            if (field >= 0 && first(field))
                return Role::Field;
            if (key == "childrens" && first(8))
                return Role::Childrens;
            // Any other key, a repeated field among them, is kept as a key only; a key ending in
            // '/' is read as a changed folder.
            return !key.empty() && key.back() == '/' ? Role::Changed : Role::KeyOnly;
        }
        case Role::Childrens:
            return Role::Entry;
        case Role::Entry: {
            const int field = fieldIndex(key, kEntryFields, 5);
            if (field >= 0)
                return first(field) ? Role::Field : Role::Skip;
            return key == "childrens" && first(8) ? Role::Childrens : Role::Skip;
        }
        case Role::Changed:
            return Role::UpdateEntry;
        case Role::UpdateEntry: {
            const int field = fieldIndex(key, kUpdateFields, 8);
            return field >= 0 && first(field) ? Role::Field : Role::Skip;
        }
        default:
            return Role::Skip;
        }
    }

    // One value; `node` is kNone when it is not kept.
    bool value(Role role, std::uint32_t node, int depth)
    {
        // Only a kept Field keeps its scalar text; other scalars are just checked. A Field that
        // holds an object or array records only its kind, and for an array its item count.
        skipSpace();
        if (m_p == m_end)
            return fail("a value is missing");
        const bool keepText = node != kNone && role == Role::Field;
        std::string_view text;
        switch (*m_p) {
        case '{':
            if (node != kNone)
                m_out.m_nodes[node].kind = Kind::Object;
            return object(role, node, depth);
        case '[':
            if (node != kNone)
                m_out.m_nodes[node].kind = Kind::Array;
            return array(node, depth);
        case '"':
            if (!string(text, keepText))
                return false;
            break;
        case 't':
            if (!literal("true", text))
                return false;
            break;
        case 'f':
            if (!literal("false", text))
                return false;
            break;
        case 'n':
            if (!literal("null", text))
                return false;
            break;
        default:
            if (!number(text))
                return false;
            break;
        }
        if (keepText) {
            m_out.m_nodes[node].value = handleOf(text);
            m_out.m_nodes[node].valueLength = std::uint32_t(text.size());
        }
        return true;
    }

    bool enter(int depth)
    {
        // Consumes the opening bracket. The root object enters level 1, so maxNesting 1 accepts
        // {"a":1} but refuses {"a":{}}.
        ++m_p;
        return depth + 1 <= m_maxNesting || fail("nested deeper than the limit");
    }

    bool object(Role role, std::uint32_t node, int depth)
    {
        if (!enter(depth))
            return false;
        // What an object of this role holds is looked at only when the object is kept.
        const Role inner = node == kNone || role == Role::Field || role == Role::KeyOnly ? Role::Skip : role;
        std::uint32_t lastChild = kNone;
        std::uint32_t seen = 0;
        skipSpace();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        std::string_view key;
        for (;;) {
            skipSpace();
            if (m_p == m_end || *m_p != '"')
                return fail("a key must be a string");
            // Keys of objects whose members are not looked at are only checked, never copied.
            if (!string(key, inner != Role::Skip))
                return false;
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                return fail("':' must follow a key");
            ++m_p;
            const Role childRole = inner == Role::Skip ? Role::Skip : memberRole(inner, key, seen, m_isListed);
            // addNode takes the key's handle before value() runs, which matters when the key lives
            // in m_scratch: the next escaped string would overwrite it.
            const std::uint32_t child = childRole == Role::Skip ? kNone : addNode(node, lastChild, key);
            if (!value(childRole, child, depth + 1))
                return false;
            skipSpace();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == '}') {
                ++m_p;
                return true;
            }
            return fail("'}' or ',' must follow a member");
        }
    }

    // An array's items are only counted: as children without a key, no reading looks into them.
    bool array(std::uint32_t node, int depth)
    {
        if (!enter(depth))
            return false;
        skipSpace();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        for (;;) {
            if (!value(Role::Skip, kNone, depth + 1))
                return false;
            // Items are read as Skip, so the count is all an array node holds.
            if (node != kNone)
                ++m_out.m_nodes[node].arrayItems;
            skipSpace();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                return true;
            }
            return fail("']' or ',' must follow an item");
        }
    }

    // Matches the word byte by byte: "tru" at the end of the text or "trux" fails with "not a
    // value". The view points into the text.
    bool literal(const char* word, std::string_view& out)
    {
        const std::size_t length = std::strlen(word);
        const char* start = m_p;
        for (std::size_t i = 0; i < length; ++i, ++m_p) {
            if (m_p == m_end || *m_p != word[i])
                return fail("not a value");
        }
        out = std::string_view(start, length);
        return true;
    }

    bool digits()
    {
        const char* start = m_p;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p > start;
    }

    // Follows the JSON number grammar: optional minus, a lone 0 or a nonzero digit and more
    // digits, optional fraction and exponent. The text is kept as written, not converted; in "01"
    // this reads 0, and the caller then fails on the '1'.
    bool number(std::string_view& out)
    {
        const char* start = m_p;
        const bool minus = *m_p == '-';
        if (minus)
            ++m_p;
        if (m_p < m_end && *m_p == '0')
            ++m_p;
        else if (m_p == m_end || *m_p < '1' || *m_p > '9' || !digits())
            return fail(minus ? "digits must follow '-'" : "not a value");
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                return fail("digits must follow '.'");
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return fail("an exponent needs digits");
        }
        out = std::string_view(start, std::size_t(m_p - start));
        return true;
    }

    // A string; `out` is its text, into the index text when it held no escape. With keep false an escaped
    // string is only checked.
    bool string(std::string_view& out, bool keep)
    {
        ++m_p;
        const char* run = m_p;
        bool escaped = false;
        for (;;) {
            while (m_p < m_end) {
                const unsigned char c = static_cast<unsigned char>(*m_p);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                    break;
                ++m_p;
            }
            if (m_p == m_end)
                return fail("a string is not closed");
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                if (!escaped) {
                    out = std::string_view(run, std::size_t(m_p - run));
                } else {
                    if (keep)
                        m_scratch.append(run, std::size_t(m_p - run));
                    out = m_scratch;
                }
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return fail("a control character in a string");
            // A non-ASCII sequence is checked and then stays in the current run, so its bytes are
            // copied as they are.
            if (c >= 0x80) {
                if (!multiByte())
                    return false;
                continue;
            }
            // An escape: from here the text is put together in the scratch string.
            if (!escaped) {
                m_scratch.clear();
                escaped = true;
            }
            if (keep)
                m_scratch.append(run, std::size_t(m_p - run));
            ++m_p;
            if (!escape(keep))
                return false;
            run = m_p;
        }
    }

    // Checks the lead byte's range and that the matching number of continuation bytes (10xxxxxx)
    // follow: 0xC3 0xA9 passes, 0xC3 followed by 'a' fails, and a lead byte from 0x80 to 0xBF or
    // from 0xF8 up fails at once.
    bool multiByte()
    {
        const unsigned char lead = static_cast<unsigned char>(*m_p);
        const int trailing = lead >= 0xc0 && lead <= 0xdf ? 1 : lead >= 0xe0 && lead <= 0xef ? 2
                                                            : lead >= 0xf0 && lead <= 0xf7 ? 3
                                                                                            : -1;
        if (trailing < 0)
            return fail("not UTF-8");
        ++m_p;
        for (int i = 0; i < trailing; ++i, ++m_p) {
            if (m_p == m_end || (static_cast<unsigned char>(*m_p) & 0xc0) != 0x80)
                return fail("not UTF-8");
        }
        return true;
    }

    // Four hexadecimal digits of either case, most significant first: "00e9" gives 0xE9.
    bool hexQuad(unsigned& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i, ++m_p) {
            const int digit = m_p < m_end ? hexValue(*m_p) : -1;
            if (digit < 0)
                return fail("a \\u escape needs four hexadecimal digits");
            value = value * 16 + unsigned(digit);
        }
        return true;
    }

    bool escape(bool keep)
    {
        if (m_p == m_end)
            return fail("an escape is cut short");
        char plain = 0;
        switch (*m_p++) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            unsigned codepoint = 0;
            if (!hexQuad(codepoint))
                return false;
            if ((codepoint & 0xfc00) == 0xdc00)
                return fail("a low surrogate without a high one");
            if ((codepoint & 0xfc00) == 0xd800) {
                if (m_p == m_end || *m_p != '\\' || ++m_p == m_end || *m_p != 'u')
                    return fail("a high surrogate without a low one");
                ++m_p;
                unsigned low = 0;
                if (!hexQuad(low))
                    return false;
                if ((low & 0xfc00) != 0xdc00)
                    return fail("a high surrogate without a low one");
                codepoint = 0x10000 + (((codepoint & 0x3ff) << 10) | (low & 0x3ff));
            }
            if (keep)
                appendUtf8(m_scratch, codepoint);
            return true;
        }
        default:
            return fail("an unknown escape");
        }
        if (keep)
            m_scratch += plain;
        return true;
    }

    RemoteIndexText& m_out;
    const char* m_start;
    const char* m_p;
    const char* m_end;
    const GroupFilter& m_isListed;
    const int m_maxNesting;
    std::string m_scratch;
    std::string m_error;
    const char* m_failedAt = nullptr;
};

bool RemoteIndexText::read(const char* text, std::size_t size, const GroupFilter& isListed, int maxNesting,
                           std::string& error)
{
    m_text = text;
    m_decoded.clear();
    m_nodes.clear();
    // Offsets and lengths are 32-bit, and kDecoded is their flag bit, so a text this large could
    // not be addressed.
    if (size >= kDecoded) {
        error = "larger than 2 GiB";
        return false;
    }
    // With a byte-order mark the nesting is counted over the whole text, as the check before the
    // property-tree reader counted it.
    if (size > 0 && static_cast<unsigned char>(text[0]) == 0xef) {
        // A position other than npos is where the limit is passed; it becomes a line number the
        // same way run() counts one.
        const std::size_t at = JsonNestingTooDeepAt(std::string_view(text, size), maxNesting);
        if (at != std::string_view::npos) {
            error = "line " + std::to_string(std::count(text, text + at, '\n') + 1) + ": nested deeper than the limit";
            return false;
        }
    }
    const bool read = Reader(*this, text, size, isListed, maxNesting).run(error);
    // The partial tree is discarded and a single empty root left, so the root is found with no
    // children rather than with some of them.
    if (!read) {
        m_nodes.clear();
        m_decoded.clear();
        m_nodes.emplace_back();
    }
    return read;
}

// Walks the sibling chain from firstChild and returns the first child whose key matches, in text
// order, or null when none does.
const RemoteIndexText::Node* RemoteIndexText::child(const Node& parent, std::string_view key) const
{
    for (std::uint32_t i = parent.firstChild; i != kNone; i = m_nodes[i].nextSibling) {
        if (this->key(m_nodes[i]) == key)
            return &m_nodes[i];
    }
    return nullptr;
}
