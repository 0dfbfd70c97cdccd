/*
 * Holds a local index in memory in a compact form, and moves it between that form, property trees
 * and JSON text. An IndexEntry keeps the six known fields in typed members, with a bit per field
 * in m_present, as long as they come in the designed order and pass their checks. Anything else
 * switches it to m_raw, a tree of its own fields, while its children stay in m_children in both
 * forms. IndexEntries owns entries in order and adds a name lookup once the list is long.
 * LocalIndex is the root with its Data entries: readDesigned reads designed JSON straight into it,
 * write() writes it back through IndexJsonWriter, and fromTree and toTree convert from and to
 * trees.
 */
#include "indexentry.h"

#include "indexjsontext.h"
#include "indexjsonwriter.h"
#include "indextimezone.h"
#include "jsonlimits.h"
#include "qtravexlocaldatahelper.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Below this many entries a search through the list is as quick as a lookup, and costs no memory.
constexpr size_t kLookupFrom = 16;

// fieldOf gives a key's index in this array, which is also its bit in m_present and its rank in
// the designed order.
const char* const kFieldKeys[] = {IndexKey::IsDir,  IndexKey::ModifiedTime, IndexKey::RemotePath,
                                  IndexKey::Size,   IndexKey::Checksum,     IndexKey::Childrens};

// Only lowercase hex digits count, so a checksum written in capitals fails setDesigned and keeps
// its entry in raw form.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The entries of a "childrens" (or "Data") slot whose own text is `text`, as IndexJsonWriter::tree
// writes such a node: false where it would refuse it.
bool writeEntries(IndexJsonWriter& writer, const char* key, const std::string& text, const IndexEntries& entries)
{
    // A slot with text of its own is written as that value and may have no entries, since a node
    // with both text and children cannot be written.
    if (!text.empty()) {
        if (!entries.empty())
            return false;
        writer.value(key, text);
        return true;
    }
    if (!entries.empty() &&
        std::all_of(entries.begin(), entries.end(), [](const auto& entry) { return entry->name().empty(); }))
        return false;  // an array
    writer.begin(key);
    for (const auto& entry : entries)
        if (!entry->write(writer))
            return false;
    writer.end();
    return true;
}

void appendTrees(IndexTree& slot, const IndexEntries& entries)
{
    for (const auto& entry : entries) {
        IndexTree tree = entry->toTree();
        // Pushes an empty child and swaps the built tree into it, so the subtree is not copied.
        slot.push_back({entry->name(), IndexTree()})->second.swap(tree);
    }
}

}  // namespace

// ---- IndexEntries

IndexEntries::IndexEntries() = default;
IndexEntries::~IndexEntries() = default;
IndexEntries::IndexEntries(IndexEntries&& other) noexcept = default;
IndexEntries& IndexEntries::operator=(IndexEntries&& other) noexcept = default;

// With the map built it answers from the map; with a short list it compares names in order. Either
// way the first of several entries with one name is the one found.
IndexEntry* IndexEntries::find(const std::string& name)
{
    if (m_byName) {
        const auto it = m_byName->find(std::string_view(name));
        return it == m_byName->end() ? nullptr : it->second;
    }
    for (const auto& item : m_items)
        if (item->name() == name)
            return item.get();
    return nullptr;
}

const IndexEntry* IndexEntries::find(const std::string& name) const
{
    return const_cast<IndexEntries*>(this)->find(name);
}

void IndexEntries::index(IndexEntry* entry)
{
    if (m_byName) {
        m_byName->emplace(std::string_view(entry->name()), entry);  // a name already there keeps its first
        return;
    }
    // The map is built only once the list reaches kLookupFrom entries, and from then on each
    // append adds its own name. Its keys are views of names inside heap-held entries, which stay
    // in place when m_items grows.
    if (m_items.size() < kLookupFrom)
        return;
    m_byName = std::make_unique<std::unordered_map<std::string_view, IndexEntry*>>();
    m_byName->reserve(m_items.size() * 2);
    for (const auto& item : m_items)
        m_byName->emplace(std::string_view(item->name()), item.get());
}

IndexEntry& IndexEntries::append(IndexEntry&& entry)
{
    // Set once any name repeats and cleared only by clear(); erase() relies on it.
    if (!m_duplicates && find(entry.name()))
        m_duplicates = true;
    m_items.push_back(std::make_unique<IndexEntry>(std::move(entry)));
    IndexEntry* added = m_items.back().get();
    index(added);
    return *added;
}

IndexEntry& IndexEntries::put(IndexEntry&& entry)
{
    if (IndexEntry* existing = find(entry.name())) {
        existing->assign(std::move(entry));
        return *existing;
    }
    return append(std::move(entry));
}

bool IndexEntries::erase(const std::string& name)
{
    IndexEntry* entry = find(name);
    if (!entry)
        return false;
    // The entry removed is the one find gave, the first with this name.
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const auto& item) { return item.get() == entry; });
    if (m_byName)
        m_byName->erase(std::string_view(name));
    m_items.erase(it);
    // The map's key for the name is now gone, so the next entry with the same name, if there is
    // one, takes it over.
    if (m_byName && m_duplicates) {
        for (const auto& item : m_items) {
            if (item->name() == name) {
                m_byName->emplace(std::string_view(item->name()), item.get());
                break;
            }
        }
    }
    return true;
}

void IndexEntries::clear()
{
    m_items.clear();
    m_byName.reset();
    m_duplicates = false;
}

// ---- IndexEntry

IndexEntry::IndexEntry(std::string name)
    : m_name(std::move(name))
{
}

IndexEntry::~IndexEntry() = default;
IndexEntry::IndexEntry(IndexEntry&& other) noexcept = default;

// Gives -1 for any key outside the six.
int IndexEntry::fieldOf(const char* key)
{
    for (int field = 0; field < FieldCount; ++field)
        if (std::strcmp(key, kFieldKeys[field]) == 0)
            return field;
    return -1;
}

// With IsDir and Size present (bits 0 and 3), setting ModifiedTime (bit 1) leaves m_present >> 1
// nonzero and is refused, while Checksum (bit 4) is taken. A field already present may be set
// again.
bool IndexEntry::setDesigned(int field, const std::string& text)
{
    // A field is appended after those there: that keeps the designed order only after the last of them.
    if (!present(field) && (m_present >> field) != 0)
        return false;
    switch (field) {
    case IsDir:
        if (text != "true" && text != "false")
            return false;
        m_isDir = text == "true";
        break;
    case ModifiedTime:
        // An empty time is kept as kInvalid, and field() gives it back as empty text.
        if (text.empty()) {
            m_time = IndexTimeZone::kInvalid;
        } else {
            const qint64 wall = IndexTimeZone::wallSeconds(text);
            // The text must come back byte for byte from wallText, so writing the entry out gives
            // the same text.
            if (wall == IndexTimeZone::kInvalid || IndexTimeZone::wallText(wall) != text)
                return false;
            m_time = wall;
        }
        break;
    case RemotePath:
        m_remotePath = text;
        break;
    case Size: {
        qint64 value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // Only the canonical decimal form is kept: "007" parses as 7, whose text "7" differs, so
        // the entry turns raw.
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || std::to_string(value) != text)
            return false;
        m_size = value;
        break;
    }
    case Checksum:
        if (text.empty()) {
            m_checksumEmpty = true;
            break;
        }
        // Exactly 32 lowercase hex digits are kept, packed two per byte into m_md5; an empty
        // checksum is held by its flag alone.
        if (text.size() != 32 || !std::all_of(text.begin(), text.end(), [](char c) { return hexDigit(c) >= 0; }))
            return false;
        for (size_t i = 0; i < 16; ++i)
            m_md5[i] = std::uint8_t(hexDigit(text[2 * i]) << 4 | hexDigit(text[2 * i + 1]));
        m_checksumEmpty = false;
        break;
    default:
        return false;  // "childrens" holds entries, not text
    }
    m_present = std::uint8_t(m_present | 1u << field);
    return true;
}

bool IndexEntry::has(const char* key) const
{
    // In raw form the tree answers, with its texts as they were read.
    if (m_raw)
        return IndexChild::find(*m_raw, key) != nullptr;
    const int field = fieldOf(key);
    return field >= 0 && present(field);
}

std::string IndexEntry::field(const char* key, const std::string& fallback) const
{
    if (m_raw)
        return IndexChild::value(*m_raw, key, fallback);
    const int field = fieldOf(key);
    if (field < 0 || !present(field))
        return fallback;
    switch (field) {
    case IsDir:
        return m_isDir ? "true" : "false";
    case ModifiedTime:
        return m_time == IndexTimeZone::kInvalid ? std::string() : IndexTimeZone::wallText(m_time);
    case RemotePath:
        return m_remotePath;
    case Size:
        return std::to_string(m_size);
    case Checksum: {
        if (m_checksumEmpty)
            return std::string();
        static const char* const kHex = "0123456789abcdef";
        std::string text(32, '0');
        for (size_t i = 0; i < 16; ++i) {
            text[2 * i] = kHex[m_md5[i] >> 4];
            text[2 * i + 1] = kHex[m_md5[i] & 15];
        }
        return text;
    }
    default:
        return std::string();  // "childrens": its text is empty
    }
}

void IndexEntry::setField(const char* key, const std::string& text)
{
    const int field = fieldOf(key);
    // A known key whose text passes its check stays in the typed form; otherwise the whole entry
    // turns raw and the text goes into its tree. While m_raw is set, every later field goes
    // through the tree.
    if (!m_raw && field >= 0 && setDesigned(field, text))
        return;
    if (!m_raw)
        toRaw();
    IndexChild::putValue(*m_raw, key, text);
    if (field == Childrens)
        m_children.clear();  // "childrens" is text now
}

qint64 IndexEntry::wallTime() const
{
    if (m_raw) {
        const IndexTree* time = IndexChild::find(*m_raw, IndexKey::ModifiedTime);
        // In raw form the time is parsed again on each call, and an unreadable one gives kInvalid.
        return time ? IndexTimeZone::wallSeconds(time->data()) : IndexTimeZone::kInvalid;
    }
    return present(ModifiedTime) ? m_time : IndexTimeZone::kInvalid;
}

bool IndexEntry::sizeValue(qint64& out) const
{
    if (!m_raw) {
        if (!present(Size))
            return false;
        out = m_size;
        return true;
    }
    bool ok = false;
    const qint64 size = QString::fromStdString(IndexChild::value(*m_raw, IndexKey::Size)).toLongLong(&ok);
    if (ok)
        out = size;
    return ok;
}

// A raw entry has children only when its tree has a childrens key; the entries themselves live in
// m_children in both forms.
IndexEntries* IndexEntry::children()
{
    if (m_raw)
        return IndexChild::find(*m_raw, IndexKey::Childrens) ? &m_children : nullptr;
    return present(Childrens) ? &m_children : nullptr;
}

const IndexEntries* IndexEntry::children() const
{
    return const_cast<IndexEntry*>(this)->children();
}

IndexEntries& IndexEntry::makeChildren()
{
    if (!children()) {
        if (m_raw)
            m_raw->push_back({IndexKey::Childrens, IndexTree()});
        else
            m_present = std::uint8_t(m_present | 1u << Childrens);  // the last field: always in order
    }
    return m_children;
}

// The name is left as it is: put() calls this only for an entry it found by the same name.
void IndexEntry::assign(IndexEntry&& other)
{
    m_remotePath = std::move(other.m_remotePath);
    m_size = other.m_size;
    m_time = other.m_time;
    std::memcpy(m_md5, other.m_md5, sizeof m_md5);
    m_present = other.m_present;
    m_isDir = other.m_isDir;
    m_checksumEmpty = other.m_checksumEmpty;
    m_stamp = other.m_stamp;
    m_children = std::move(other.m_children);
    m_raw = std::move(other.m_raw);
}

// The entry's own fields as a tree of texts, in the designed order when typed, with childrens as
// an empty text; its entries are not included.
IndexTree IndexEntry::rawFields() const
{
    if (m_raw)
        return *m_raw;
    IndexTree fields;
    for (int field = 0; field < FieldCount; ++field)
        if (present(field))
            fields.push_back({kFieldKeys[field], IndexTree(field == Childrens ? std::string() : this->field(kFieldKeys[field]))});
    return fields;
}

void IndexEntry::toRaw()
{
    m_raw = std::make_unique<IndexTree>(rawFields());
    // Clearing the bits sends every later read through the tree.
    m_present = 0;
}

// The children go back into the childrens slot as subtrees; in raw form that slot held only its
// own text until now.
IndexTree IndexEntry::toTree() const
{
    IndexTree tree = rawFields();
    if (IndexTree* slot = IndexChild::find(tree, IndexKey::Childrens))
        appendTrees(*slot, m_children);
    return tree;
}

// Stays typed only when the node has no text of its own and only known keys, each once and in the
// designed order, each a leaf whose text passes its check, with childrens holding no text.
// Otherwise a copy of the node's fields becomes m_raw. In both forms the children are converted
// and then erased from the node, so the source tree shrinks as the walk goes on.
IndexEntry IndexEntry::fromTree(const std::string& name, IndexTree& node)
{
    IndexEntry entry(name);
    IndexTree* inner = IndexChild::find(node, IndexKey::Childrens);
    bool designed = node.data().empty();
    for (auto it = node.begin(); designed && it != node.end(); ++it) {
        const int field = fieldOf(it->first.c_str());
        // An unknown key or a repeated one ends the typed form.
        if (field < 0 || entry.present(field)) {
            designed = false;
        } else if (field == Childrens) {
            designed = it->second.data().empty();
            entry.makeChildren();
        } else {
            // A field with children of its own is not a leaf, and setDesigned also refuses a field
            // out of order.
            designed = it->second.empty() && entry.setDesigned(field, it->second.data());
        }
    }
    if (!designed) {
        // Fields set before the failure are dropped along with their bits; the raw tree below
        // holds them all again.
        entry.m_present = 0;
        entry.m_raw = std::make_unique<IndexTree>(node.data());
        for (const auto& field : node) {
            // The childrens slot is copied without its subtree, which is held only once, in
            // m_children.
            if (&field.second == inner)
                entry.m_raw->push_back({field.first, IndexTree(field.second.data())});
            else
                entry.m_raw->push_back(field);
        }
    }
    if (inner) {
        for (auto& child : *inner)
            entry.m_children.append(fromTree(child.first, child.second));
        inner->erase(inner->begin(), inner->end());  // converted: its memory goes back as the walk goes on
    }
    return entry;
}

// Returns false where the writer would refuse the entry, and the text written so far is then
// incomplete.
bool IndexEntry::write(IndexJsonWriter& writer) const
{
    if (m_raw) {
        // A raw entry without fields is a leaf, and its text is written as a string value.
        if (m_raw->empty()) {
            writer.value(m_name, m_raw->data());
            return true;
        }
        // A node with both text and children, or whose children all have empty names (an array),
        // cannot be written as an object.
        if (!m_raw->data().empty() || m_raw->count(std::string()) == m_raw->size())
            return false;
        writer.begin(m_name);
        bool slotSeen = false;
        for (const auto& field : *m_raw) {
            // Only the first childrens key stands for m_children; a later one with the same key is
            // written from the tree as it is.
            if (!slotSeen && field.first == IndexKey::Childrens) {
                slotSeen = true;
                if (!writeEntries(writer, IndexKey::Childrens, field.second.data(), m_children))
                    return false;
            } else if (!writer.tree(field.first, field.second)) {
                return false;
            }
        }
        writer.end();
        return true;
    }
    // A typed entry with no fields is written as an empty string, the way an object without
    // children is written.
    if (m_present == 0) {
        writer.value(m_name, std::string());
        return true;
    }
    writer.begin(m_name);
    // Childrens is the last field, so the entries follow the other fields and the text keeps the
    // designed order.
    for (int field = 0; field < Childrens; ++field)
        if (present(field))
            writer.value(kFieldKeys[field], this->field(kFieldKeys[field]));
    if (present(Childrens) && !writeEntries(writer, IndexKey::Childrens, std::string(), m_children))
        return false;
    writer.end();
    return true;
}

// ---- LocalIndex

LocalIndex::LocalIndex() = default;
LocalIndex::~LocalIndex() = default;
LocalIndex::LocalIndex(LocalIndex&& other) noexcept = default;
LocalIndex& LocalIndex::operator=(LocalIndex&& other) noexcept = default;

IndexEntries* LocalIndex::data()
{
    // A raw root has Data entries only when its tree has a Data key; the entries themselves live
    // in m_data in both forms.
    if (m_raw)
        return IndexChild::find(*m_raw, IndexKey::Data) ? &m_data : nullptr;
    return m_hasData ? &m_data : nullptr;
}

const IndexEntries* LocalIndex::data() const
{
    return const_cast<LocalIndex*>(this)->data();
}

IndexEntries& LocalIndex::makeData()
{
    if (!data()) {
        if (m_raw)
            m_raw->push_back({IndexKey::Data, IndexTree()});
        else
            m_hasData = true;
    }
    return m_data;
}

bool LocalIndex::empty() const
{
    return m_raw ? m_raw->empty() : !m_hasData;
}

void LocalIndex::clear()
{
    m_hasData = false;
    m_data.clear();
    m_raw.reset();
}

IndexTree LocalIndex::toTree() const
{
    IndexTree tree;
    if (m_raw)
        tree = *m_raw;
    else if (m_hasData)
        tree.push_back({IndexKey::Data, IndexTree()});
    if (IndexTree* slot = IndexChild::find(tree, IndexKey::Data))
        appendTrees(*slot, m_data);
    return tree;
}

LocalIndex LocalIndex::fromTree(IndexTree&& tree)
{
    LocalIndex index;
    IndexTree* data = IndexChild::find(tree, IndexKey::Data);
    // The root stays typed only when the tree is exactly one Data member with no text. Anything
    // else is kept in m_raw, with the Data subtree cut down to its text.
    if (tree.data().empty() && tree.size() == 1 && data && data->data().empty()) {
        index.m_hasData = true;
    } else {
        index.m_raw = std::make_unique<IndexTree>(tree.data());
        for (const auto& field : tree) {
            if (&field.second == data)
                index.m_raw->push_back({field.first, IndexTree(field.second.data())});
            else
                index.m_raw->push_back(field);
        }
    }
    if (data) {
        for (auto& child : *data)
            index.m_data.append(IndexEntry::fromTree(child.first, child.second));
        // Converted workgroups are erased from the source tree, as IndexEntry::fromTree does for
        // children.
        data->erase(data->begin(), data->end());
    }
    return index;
}

bool LocalIndex::write(std::string& out) const
{
    // Cleared first, so on false `out` holds a partial text. A raw root with text of its own
    // cannot be written as an object and is refused.
    out.clear();
    if (m_raw && !m_raw->data().empty())
        return false;
    IndexJsonWriter writer(out);
    if (m_raw) {
        bool slotSeen = false;
        for (const auto& field : *m_raw) {
            // Only the first Data key stands for m_data; later ones are written from the tree as
            // they are.
            if (!slotSeen && field.first == IndexKey::Data) {
                slotSeen = true;
                if (!writeEntries(writer, IndexKey::Data, field.second.data(), m_data))
                    return false;
            } else if (!writer.tree(field.first, field.second)) {
                return false;
            }
        }
    } else if (m_hasData && !writeEntries(writer, IndexKey::Data, std::string(), m_data)) {
        return false;
    }
    writer.finish();
    return true;
}

// ---- reading the designed form

namespace {

// A JSON text read the way the property-tree reader reads it, for the part of JSON the index uses.
// Whatever that reader would read otherwise (or refuse) makes the text one for that reader.
class DesignedReader : public IndexTextCursor
{
public:
    using IndexTextCursor::IndexTextCursor;

    // Keeps UTF-8 bytes as they are and hands each escape after its backslash to
    // takeIndexJsonEscape. A raw control byte or a broken multi-byte sequence fails the read.
    bool string(std::string& out)
    {
        out.clear();
        if (!take('"'))
            return false;
        for (;;) {
            const char* run = m_p;
            // ASCII bytes other than control bytes, quote and backslash are copied in one run.
            while (m_p < m_end && static_cast<unsigned char>(*m_p) >= 0x20 && *m_p != '"' && *m_p != '\\' &&
                   static_cast<unsigned char>(*m_p) < 0x80)
                ++m_p;
            out.append(run, size_t(m_p - run));
            if (m_p == m_end)
                return false;
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return false;  // refused by the reader
            if (c >= 0x80) {
                if (!multiByte(out))
                    return false;
                continue;
            }
            ++m_p;
            if (!takeIndexJsonEscape(m_p, m_end, out))
                return false;
        }
    }

private:
    // A lead byte and its trailing bytes, checked as the reader checks them; kept as they are.
    bool multiByte(std::string& out)
    {
        const unsigned char lead = static_cast<unsigned char>(*m_p);
        int trailing = -1;
        if ((lead & 0xE0) == 0xC0)
            trailing = 1;
        else if ((lead & 0xF0) == 0xE0)
            trailing = 2;
        else if ((lead & 0xF8) == 0xF0)
            trailing = 3;
        // Lead bytes 0x80 to 0xBF and 0xF8 and above fit none of the forms and are refused, as is
        // a sequence with fewer bytes left than the lead and its trailing bytes. For example, lead
        // 0xE2 needs two more bytes of the form 10xxxxxx.
        if (trailing < 0 || m_end - m_p <= trailing)
            return false;
        for (int i = 1; i <= trailing; ++i)
            if ((static_cast<unsigned char>(m_p[i]) & 0xC0) != 0x80)
                return false;
        out.append(m_p, size_t(trailing) + 1);
        m_p += trailing + 1;
        return true;
    }
};

}  // namespace

// Reads designed JSON straight into a LocalIndex, refusing whatever fromTree would not keep typed
// or the repairs would change; a false result leaves the text to the property-tree reader.
class DesignedIndexReader
{
public:
    DesignedIndexReader(const char* text, size_t size)
        : m_in(text, size)
    {
    }

    bool run(LocalIndex& out)
    {
        std::string key;
        if (!m_in.take('{') || !m_in.string(key) || key != IndexKey::Data || !m_in.take(':'))
            return false;
        // Built aside and moved into `out` only once the whole text has been read, so `out` is
        // untouched on false.
        LocalIndex index;
        IndexEntries& groups = index.makeData();
        if (m_in.peek('"')) {
            if (!m_in.string(key) || !key.empty())
                return false;
        } else {
            if (!m_in.take('{'))
                return false;
            if (!m_in.take('}')) {
                do {
                    if (!m_in.string(key) || !m_in.take(':'))
                        return false;
                    // A workgroup name must pass the workgroup rule and may appear only once.
                    if (!QTravexLocalDataHelper::isWorkgroupName(QString::fromStdString(key)) || groups.find(key) ||
                        !entry(key, groups, 0))
                        return false;
                } while (m_in.take(','));
                if (!m_in.take('}'))
                    return false;
            }
        }
        if (!m_in.take('}') || !m_in.atEnd())
            return false;
        out = std::move(index);
        return true;
    }

private:
    // One entry (a workgroup at depth 0), appended to `list`.
    bool entry(const std::string& name, IndexEntries& list, int depth)
    {
        // The root, "Data" and two levels per entry: well inside the reader's nesting limit.
        if (2 * depth + 8 > kMaxJsonNesting || !m_in.take('{') || m_in.take('}'))
            return false;  // an empty object is not an entry
        IndexEntry node(name);
        // A bit per field in kFieldKeys order: a repeated key is refused here, and setDesigned
        // refuses one out of order.
        unsigned seen = 0;
        std::string key;
        std::string text;
        do {
            if (!m_in.string(key) || !m_in.take(':'))
                return false;
            const int field = IndexEntry::fieldOf(key.c_str());
            if (field < 0 || (seen >> field & 1))
                return false;
            seen |= 1u << field;
            if (field == IndexEntry::Childrens) {
                IndexEntries& children = node.makeChildren();
                if (m_in.peek('"')) {
                    if (!m_in.string(text) || !text.empty())
                        return false;
                } else if (!entries(children, depth)) {
                    return false;
                }
            } else if (!m_in.string(text) || !node.setDesigned(field, text)) {
                return false;
            }
        } while (m_in.take(','));
        // isDir is required of every entry, a workgroup included.
        if (!m_in.take('}') || !(seen & 1u << IndexEntry::IsDir))
            return false;
        // An entry with entries that says it is a file would be repaired (a workgroup may be one).
        if (depth > 0 && (seen & 1u << IndexEntry::Childrens) && !node.m_isDir)
            return false;
        list.append(std::move(node));
        return true;
    }

    bool entries(IndexEntries& children, int depth)
    {
        if (!m_in.take('{'))
            return false;
        // An empty object is accepted as a folder with no entries, which makeChildren has already
        // marked.
        if (m_in.take('}'))
            return true;
        std::string name;
        do {
            // Each name is checked as below, and one already among its siblings (children.find) is
            // refused too.
            if (!m_in.string(name) || !m_in.take(':'))
                return false;
            // A name the repairs keep: not empty, "." or "..", no "/" or NUL; checked on the bytes.
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
                name.find('\0') != std::string::npos || children.find(name) || !entry(name, children, depth + 1))
                return false;
        } while (m_in.take(','));
        return m_in.take('}');
    }

    DesignedReader m_in;
};

bool LocalIndex::readDesigned(const char* text, size_t size, LocalIndex& out)
{
    return DesignedIndexReader(text, size).run(out);
}
