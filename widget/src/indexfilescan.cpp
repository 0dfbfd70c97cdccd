/*
 * Checks that a text is an index in the form this program writes and, while reading it, collects
 * for each workgroup the wall-clock time and size of each entry by its path. Scanner drives a
 * Reader, a forward-only cursor over the bytes that skips whitespace before each token. run()
 * reads the root and its "Data" object, groupNode() reads a workgroup's own node, and node(),
 * fieldsOf() and entries() recurse through the "childrens" objects, building each path from its
 * parent's. Any shape it does not expect ends the scan with false at once; nothing is skipped or
 * repaired.
 */
#include "indexfilescan.h"

#include "indextimezone.h"
#include "jsonlimits.h"  // kMaxJsonNesting
#include "qtravexlocaldatahelper.h"

#include <cstring>

namespace {

class Reader
{
public:
    Reader(const char* text, size_t size)
        : m_p(text)
        , m_end(text + size)
    {
    }

    void skipSpace()
    {
        // Only the four JSON whitespace bytes are skipped; anything else stops the cursor.
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    // Consumes `c` only when it is the next token; otherwise the cursor stays just past the
    // whitespace, so a failed take can be followed by another test.
    bool take(char c)
    {
        skipSpace();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        skipSpace();
        return m_p < m_end && *m_p == c;
    }
    bool atEnd()
    {
        skipSpace();
        return m_p == m_end;
    }

    // A JSON string. Only the escapes this program writes are needed; \u escapes of anything beyond
    // a control character make the text one for the full reader.
    bool string(std::string& out)
    {
        out.clear();
        if (!take('"'))
            return false;
        while (m_p < m_end) {
            const char* stop = m_p;
            // Copies the run of plain bytes up to a quote or backslash in one append; bytes above
            // 0x7F pass as they are.
            while (stop < m_end && *stop != '"' && *stop != '\\')
                ++stop;
            out.append(m_p, size_t(stop - m_p));
            m_p = stop;
            if (m_p == m_end)
                return false;
            if (*m_p == '"') {
                ++m_p;
                return true;
            }
            // Steps past the backslash; a text that ends right after it is not a string.
            if (++m_p == m_end)
                return false;
            switch (*m_p++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (m_end - m_p < 4)
                    return false;
                unsigned value = 0;
                for (int i = 0; i < 4; ++i) {
                    const char c = *m_p++;
                    value <<= 4;
                    if (c >= '0' && c <= '9')
                        value |= unsigned(c - '0');
                    else if (c >= 'a' && c <= 'f')
                        value |= unsigned(c - 'a' + 10);
                    else if (c >= 'A' && c <= 'F')
                        value |= unsigned(c - 'A' + 10);
                    else
                        return false;
                }
                // A value of 0x80 or more would need UTF-8 encoding, which this reader does not
                // do, so it refuses the text instead.
                if (value >= 0x80)
                    return false;
                out += char(value);
                break;
            }
            default:
                return false;
            }
        }
        // Reached when the text ends after an escape, before any closing quote.
        return false;
    }

private:
    const char* m_p;
    const char* m_end;
};

// Holds one Reader and two scratch strings that the recursive calls share; one Scanner reads one
// text, through run().
class Scanner
{
public:
    Scanner(const char* text, size_t size)
        : m_in(text, size)
    {
    }

    // Accepts only {"Data": ...} with nothing after it. "Data" may be "" for no workgroups, {} or
    // an object of workgroups, and it must be the root's only member.
    bool run(std::map<QString, IndexFileScan::Group>& groups)
    {
        if (!m_in.take('{'))
            return false;
        std::string key;
        if (!m_in.string(key) || key != "Data" || !m_in.take(':'))
            return false;
        // An empty "Data" is written as "", so any other text there is refused.
        if (m_in.peek('"')) {
            std::string empty;
            if (!m_in.string(empty) || !empty.empty())
                return false;
        } else {
            if (!m_in.take('{'))
                return false;
            if (!m_in.take('}')) {
                do {
                    if (!m_in.string(key) || !m_in.take(':'))
                        return false;
                    const QString name = QString::fromStdString(key);
                    // The name must pass the workgroup-name rule, and a repeated one is refused,
                    // so each entry in `groups` is filled from exactly one node.
                    if (!QTravexLocalDataHelper::isWorkgroupName(name) || groups.count(name))
                        return false;
                    if (!groupNode(groups[name]))
                        return false;
                } while (m_in.take(','));
                if (!m_in.take('}'))
                    return false;
            }
        }
        return m_in.take('}') && m_in.atEnd();
    }

private:
    // What one node says of itself. time stays kInvalid and size -1 until they are read, and
    // entries() refuses an entry that still has either.
    struct Fields
    {
        std::string isDir;
        qint64 time = IndexTimeZone::kInvalid;
        qint64 size = -1;
        std::string timeText, sizeText;  // the workgroup's own node only
        bool hasChildren = false;
    };

    // The fields of one node; `childrens` is read by entries(), with `prefix` the node's path.
    bool node(Fields& fields, IndexFileScan::Group& group, const std::string& prefix, int depth)
    {
        if (!fieldsOf(fields, group, prefix, depth))
            return false;
        // A folder is marked as one; only a workgroup whose folder was missing is a "file" with entries.
        return !fields.hasChildren || fields.isDir == "true" || depth == 0;
    }

    bool fieldsOf(Fields& fields, IndexFileScan::Group& group, const std::string& prefix, int depth)
    {
        // Each entry goes two JSON levels deeper (its own object and its "childrens" object), so
        // depth is held to half the nesting limit. An empty object is refused because it has no
        // isDir.
        if (depth > kMaxJsonNesting / 2 || !m_in.take('{'))
            return false;
        if (m_in.take('}'))
            return false;  // not an entry
        // Scratch texts shared by every level: each is used up before the next level is entered.
        std::string& key = m_key;
        std::string& text = m_text;
        do {
            if (!m_in.string(key) || !m_in.take(':'))
                return false;
            // A second "childrens" key is refused. "" stands for a folder with no entries; any
            // other text is refused.
            if (key == "childrens") {
                if (fields.hasChildren)
                    return false;
                fields.hasChildren = true;
                if (m_in.peek('"')) {
                    if (!m_in.string(text) || !text.empty())
                        return false;
                } else if (!entries(group, prefix, depth)) {
                    return false;
                }
                // Goes straight to the comma test, so after the entries' closing brace comes
                // either the next key or the node's own '}'.
                continue;
            }
            // Every value other than "childrens" must be a string. Keys other than the three below
            // are read and ignored.
            if (!m_in.string(text))
                return false;
            if (key == "isDir") {
                fields.isDir = text;
            } else if (key == "modifiedTime") {
                // An unreadable time leaves kInvalid, which entries() refuses; only a workgroup's
                // own node keeps the text, unchecked.
                fields.time = IndexTimeZone::wallSeconds(text);
                if (depth == 0)
                    fields.timeText = text;
            } else if (key == "size") {
                bool ok = false;
                // Parses the bytes in place without a copy; a text that is not a whole number
                // gives -1, which entries() refuses.
                fields.size = QByteArray::fromRawData(text.data(), int(text.size())).toLongLong(&ok);
                if (!ok)
                    fields.size = -1;
                if (depth == 0)
                    fields.sizeText = text;
            }
        } while (m_in.take(','));
        if (!m_in.take('}'))
            return false;
        // isDir is required and must be exactly "true" or "false".
        return fields.isDir == "true" || fields.isDir == "false";
    }

    // The workgroup's own fields are kept as their texts. Only its entries, added to group.entries
    // by the recursion, are parsed into numbers.
    bool groupNode(IndexFileScan::Group& group)
    {
        Fields fields;
        if (!node(fields, group, std::string(), 0))
            return false;
        group.isDir = fields.isDir;
        group.modifiedTime = fields.timeText;
        group.size = fields.sizeText;
        return true;
    }

    // An empty {} is refused, since this program writes an object without children as "".
    bool entries(IndexFileScan::Group& group, const std::string& prefix, int depth)
    {
        if (!m_in.take('{'))
            return false;
        if (m_in.take('}'))
            return false;  // written as "" by this program
        std::string key;
        do {
            if (!m_in.string(key) || !m_in.take(':'))
                return false;
            // A name the walk could give (not empty, "." or "..", no "/" or NUL); checked on the bytes.
            if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos ||
                key.find('\0') != std::string::npos)
                return false;
            // With prefix "docs" and key "a.txt" this gives "docs/a.txt"; at a workgroup's top
            // level the prefix is empty and the key stands alone.
            std::string path = prefix.empty() ? key : prefix + '/' + key;
            Fields fields;
            if (!node(fields, group, path, depth + 1))
                return false;
            // emplace's second is false for a path already present, so a repeated name is refused
            // together with a missing size or time.
            if (fields.size < 0 || fields.time == IndexTimeZone::kInvalid ||
                !group.entries.emplace(std::move(path), IndexFileScan::Group::Stamp{fields.time, fields.size}).second)
                return false;
        } while (m_in.take(','));
        return m_in.take('}');
    }

    Reader m_in;
    std::string m_key;
    std::string m_text;
};

}  // namespace

bool IndexFileScan::scan(const char* text, size_t size, std::map<QString, Group>& groups)
{
    // Cleared first, so `groups` holds only this text's workgroups; on false it keeps whatever was
    // read before the failure.
    groups.clear();
    // The scanner's own depth limit keeps its recursion bounded.
    return Scanner(text, size).run(groups);
}
