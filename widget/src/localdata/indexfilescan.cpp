#include "indexfilescan.h"

#include "indexjsontext.h"
#include "indextimezone.h"
#include "jsonlimits.h"  // kMaxJsonNesting
#include "qtravexlocaldatahelper.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

class Reader : public IndexTextCursor
{
public:
    using IndexTextCursor::IndexTextCursor;

    // A JSON string, as a view of the text when it holds no escape, else of `scratch`. Only the escapes
    // this program writes are needed; \u escapes of anything beyond a control character make the text
    // one for the full reader.
    bool string(std::string_view& out, std::string& scratch)
    {
        if (!take('"'))
            return false;
        const auto* quote = static_cast<const char*>(std::memchr(m_p, '"', size_t(m_end - m_p)));
        if (!quote)
            return false;
        if (!std::memchr(m_p, '\\', size_t(quote - m_p))) {
            out = std::string_view(m_p, size_t(quote - m_p));
            m_p = quote + 1;
            return true;
        }
        scratch.clear();
        while (m_p < m_end) {
            const char* stop = m_p;
            while (stop < m_end && *stop != '"' && *stop != '\\')
                ++stop;
            scratch.append(m_p, size_t(stop - m_p));
            m_p = stop;
            if (m_p == m_end)
                return false;
            if (*m_p == '"') {
                ++m_p;
                out = scratch;
                return true;
            }
            ++m_p;
            if (!takeIndexJsonEscape(m_p, m_end, scratch))
                return false;
        }
        return false;
    }
    bool string(std::string& out)
    {
        std::string_view view;
        if (!string(view, out))
            return false;
        if (view.data() != out.data())
            out.assign(view.data(), view.size());
        return true;
    }
};

class Scanner
{
public:
    Scanner(const char* text, size_t size)
        : m_in(text, size)
    {
    }

    bool run(std::map<QString, IndexFileScan::Group>& groups)
    {
        if (!m_in.take('{'))
            return false;
        std::string key;
        if (!m_in.string(key) || key != "Data" || !m_in.take(':'))
            return false;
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
    enum class Kind { Unknown, Folder, File };
    struct Fields
    {
        Kind kind = Kind::Unknown;  // "isDir": "true" or "false"; anything else is not an entry
        qint64 time = IndexTimeZone::kInvalid;
        qint64 size = -1;
        std::string timeText, sizeText;  // the workgroup's own node only
        bool hasChildren = false;
    };

    // A size as the index writes it: digits alone are read here, anything else as QByteArray reads it.
    static qint64 sizeOf(std::string_view text)
    {
        if (!text.empty() && text.size() <= 18) {
            qint64 value = 0;
            bool digitsOnly = true;
            for (const char c : text) {
                if (c < '0' || c > '9') {
                    digitsOnly = false;
                    break;
                }
                value = value * 10 + (c - '0');
            }
            if (digitsOnly)
                return value;
        }
        bool ok = false;
        const qint64 value = QByteArray(text.data(), int(text.size())).toLongLong(&ok);
        return ok ? value : -1;
    }

    // The fields of the node at m_path; its "childrens" are read by entries().
    bool node(Fields& fields, IndexFileScan::Group& group, int depth)
    {
        if (!fieldsOf(fields, group, depth))
            return false;
        // A folder is marked as one; only a workgroup whose folder was missing is a "file" with entries.
        return !fields.hasChildren || fields.kind == Kind::Folder || depth == 0;
    }

    bool fieldsOf(Fields& fields, IndexFileScan::Group& group, int depth)
    {
        if (depth > kMaxJsonNesting / 2 || !m_in.take('{'))
            return false;
        if (m_in.take('}'))
            return false;  // not an entry
        // Each key and value is used up before the next level is entered, so the scratch texts are shared.
        std::string_view key;
        std::string_view text;
        do {
            if (!m_in.string(key, m_key) || !m_in.take(':'))
                return false;
            if (key == "childrens") {
                if (fields.hasChildren)
                    return false;
                fields.hasChildren = true;
                if (m_in.peek('"')) {
                    if (!m_in.string(text, m_text) || !text.empty())
                        return false;
                } else if (!entries(group, depth)) {
                    return false;
                }
                continue;
            }
            if (!m_in.string(text, m_text))
                return false;
            if (key == "isDir") {
                fields.kind = text == "true" ? Kind::Folder : text == "false" ? Kind::File : Kind::Unknown;
            } else if (key == "modifiedTime") {
                fields.time = IndexTimeZone::wallSeconds(text);
                if (depth == 0)
                    fields.timeText = text;
            } else if (key == "size") {
                fields.size = sizeOf(text);
                if (depth == 0)
                    fields.sizeText = text;
            }
        } while (m_in.take(','));
        if (!m_in.take('}'))
            return false;
        return fields.kind != Kind::Unknown;
    }

    bool groupNode(IndexFileScan::Group& group)
    {
        Fields fields;
        m_path.clear();
        if (!node(fields, group, 0))
            return false;
        group.isDir = fields.kind == Kind::Folder ? "true" : "false";
        group.modifiedTime = fields.timeText;
        group.size = fields.sizeText;
        return true;
    }

    // The entries below m_path, each by its path; m_path is as it was when this returns true.
    bool entries(IndexFileScan::Group& group, int depth)
    {
        if (!m_in.take('{'))
            return false;
        if (m_in.take('}'))
            return false;  // written as "" by this program
        const size_t prefix = m_path.size();
        std::string_view key;
        do {
            if (!m_in.string(key, m_key) || !m_in.take(':'))
                return false;
            // A name the walk could give (not empty, "." or "..", no "/" or NUL); checked on the bytes.
            if (key.empty() || key == "." || key == ".." || key.find('/') != std::string_view::npos ||
                key.find('\0') != std::string_view::npos)
                return false;
            m_path.resize(prefix);
            if (prefix > 0)
                m_path += '/';
            m_path.append(key.data(), key.size());
            Fields fields;
            if (!node(fields, group, depth + 1))
                return false;
            if (fields.size < 0 || fields.time == IndexTimeZone::kInvalid ||
                !group.entries.insert(m_path, {fields.time, fields.size, FileStamp()}))
                return false;
        } while (m_in.take(','));
        m_path.resize(prefix);
        return m_in.take('}');
    }

    Reader m_in;
    std::string m_key;
    std::string m_text;
    std::string m_path;  // of the node being read, below the workgroup folder
};

}  // namespace

void IndexStamps::add(std::string_view path, Stamp stamp)
{
    m_items.push_back({m_paths.size(), path.size(), 0, stamp});
    m_paths.append(path.data(), path.size());
}

void IndexStamps::append(const IndexStamps& other)
{
    const size_t base = m_paths.size();
    m_paths += other.m_paths;
    m_items.reserve(m_items.size() + other.m_items.size());
    for (const Item& item : other.m_items)
        m_items.push_back({base + item.offset, item.length, item.hash, item.stamp});
}

void IndexStamps::grow()
{
    m_slots.assign(std::max<size_t>(1024, m_slots.size() * 2), 0);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = 0; i < m_items.size(); ++i) {
        size_t at = m_items[i].hash & mask;
        while (m_slots[at] != 0)
            at = (at + 1) & mask;
        m_slots[at] = i + 1;
    }
}

bool IndexStamps::insert(std::string_view path, Stamp stamp)
{
    if ((m_items.size() + 1) * 2 > m_slots.size())
        grow();
    const size_t hash = std::hash<std::string_view>()(path);
    const size_t mask = m_slots.size() - 1;
    size_t at = hash & mask;
    for (; m_slots[at] != 0; at = (at + 1) & mask) {
        const Item& item = m_items[m_slots[at] - 1];
        if (item.hash == hash && this->path(m_slots[at] - 1) == path)
            return false;
    }
    m_items.push_back({m_paths.size(), path.size(), hash, stamp});
    m_paths.append(path.data(), path.size());
    m_slots[at] = m_items.size();
    return true;
}

const IndexStamps::Stamp* IndexStamps::find(std::string_view path) const
{
    if (m_slots.empty())
        return nullptr;
    const size_t hash = std::hash<std::string_view>()(path);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask; m_slots[at] != 0; at = (at + 1) & mask) {
        const Item& item = m_items[m_slots[at] - 1];
        if (item.hash == hash && this->path(m_slots[at] - 1) == path)
            return &item.stamp;
    }
    return nullptr;
}

bool IndexFileScan::scan(const char* text, size_t size, std::map<QString, Group>& groups)
{
    groups.clear();
    // The scanner's own depth limit keeps its recursion bounded.
    return Scanner(text, size).run(groups);
}
