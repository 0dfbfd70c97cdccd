#pragma once

#include "filestamp.h"
#include "indexnode.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IndexEntry;
class IndexJsonWriter;

// The entries of one folder (or the workgroups of "Data") in their order in the index text, found by
// name. An entry keeps its name and its place in memory while it is in the list.
class IndexEntries
{
public:
    using List = std::vector<std::unique_ptr<IndexEntry>>;

    IndexEntries();
    ~IndexEntries();
    IndexEntries(IndexEntries&& other) noexcept;
    IndexEntries& operator=(IndexEntries&& other) noexcept;

    bool empty() const { return m_items.empty(); }
    size_t size() const { return m_items.size(); }
    List::const_iterator begin() const { return m_items.begin(); }
    List::const_iterator end() const { return m_items.end(); }

    // The first entry of that name.
    IndexEntry* find(const std::string& name);
    const IndexEntry* find(const std::string& name) const;
    // Replaces the first entry of that name in place (keeping its position), or appends it.
    IndexEntry& put(IndexEntry&& entry);
    // Appends, even beside an entry of the same name (a tree read from elsewhere may hold two).
    IndexEntry& append(IndexEntry&& entry);
    // Removes the first entry of that name.
    bool erase(const std::string& name);
    void clear();

private:
    void index(IndexEntry* entry);

    List m_items;
    // Made once the list is long enough for a search through it to cost more than a lookup.
    std::unique_ptr<std::unordered_map<std::string_view, IndexEntry*>> m_byName;
    bool m_duplicates = false;
};

// One node of the index while it is changed: a folder or file entry, a workgroup, or (read from a file
// not written in the designed form) anything that text held there. A node in the designed form keeps
// its fields as values ("size" a number, "modifiedTime" wall-clock seconds, "checksum" 16 bytes);
// any other node keeps its own fields as a tree (its "childrens" entries still as entries), so that
// it is written back exactly as it was read.
class IndexEntry
{
public:
    explicit IndexEntry(std::string name = std::string());
    ~IndexEntry();
    IndexEntry(IndexEntry&& other) noexcept;
    IndexEntry& operator=(IndexEntry&&) = delete;  // a listed entry's name never changes

    const std::string& name() const { return m_name; }

    bool has(const char* key) const;
    // A field's text as the index writes it; `fallback` when there is no such field.
    std::string field(const char* key, const std::string& fallback = std::string()) const;
    // Replaces a text field in place, or appends it.
    void setField(const char* key, const std::string& text);
    bool isDir() const { return field(IndexKey::IsDir) == "true"; }
    // Wall-clock seconds of "modifiedTime"; IndexTimeZone::kInvalid when there is none.
    qint64 wallTime() const;
    // "size" as a number; false when there is none or it is not one.
    bool sizeValue(qint64& out) const;

    // What vouches for a file's checksum (never written into a text); a stamp of nothing when unknown.
    const FileStamp& stamp() const { return m_stamp; }
    void setStamp(const FileStamp& stamp) { m_stamp = stamp; }

    // The entries of "childrens"; nullptr when there is no "childrens".
    IndexEntries* children();
    const IndexEntries* children() const;
    // Appends an empty "childrens" when there is none.
    IndexEntries& makeChildren();
    // Takes the fields, stamp and entries of `other`; the name stays.
    void assign(IndexEntry&& other);

    IndexTree toTree() const;
    // A node of a tree; its "childrens" entries are taken out of `node`, the rest copied.
    static IndexEntry fromTree(const std::string& name, IndexTree& node);
    // false for what IndexJsonWriter cannot write (arrays, text beside children): only a node kept
    // as a tree can hold that.
    bool write(IndexJsonWriter& writer) const;

private:
    friend class DesignedIndexReader;
    enum Field : std::uint8_t { IsDir, ModifiedTime, RemotePath, Size, Checksum, Childrens, FieldCount };
    static int fieldOf(const char* key);
    bool present(int field) const { return (m_present >> field) & 1; }
    // Whether a field may be set (or appended) with this text without leaving the designed form.
    bool setDesigned(int field, const std::string& text);
    void toRaw();
    IndexTree rawFields() const;

    std::string m_name;
    std::string m_remotePath;
    qint64 m_size = 0;
    qint64 m_time = 0;  // wall-clock seconds; kInvalid: ""
    std::uint8_t m_md5[16] = {};
    std::uint8_t m_present = 0;  // bit per Field
    bool m_isDir = false;
    bool m_checksumEmpty = false;
    FileStamp m_stamp;
    IndexEntries m_children;
    std::unique_ptr<IndexTree> m_raw;  // not in the designed form: its fields, "childrens" empty
};

// The whole index: root { "Data": { workgroup: entry, ... } }.
class LocalIndex
{
public:
    LocalIndex();
    ~LocalIndex();
    LocalIndex(LocalIndex&& other) noexcept;
    LocalIndex& operator=(LocalIndex&& other) noexcept;

    // The workgroups; nullptr when there is no "Data".
    IndexEntries* data();
    const IndexEntries* data() const;
    // Appends an empty "Data" when there is none.
    IndexEntries& makeData();
    // Nothing at all: not even "Data".
    bool empty() const;
    void clear();

    IndexTree toTree() const;
    static LocalIndex fromTree(IndexTree&& tree);
    // The index text, byte for byte as the property-tree writer writes toTree(); false (and `out`
    // unusable) when only that writer can write it.
    bool write(std::string& out) const;
    // Reads an index text in the designed form (as this program writes it) that the loader's repairs
    // would leave as it is; false for anything else, which is left to the property-tree reader.
    static bool readDesigned(const char* text, size_t size, LocalIndex& out);

private:
    bool m_hasData = false;
    IndexEntries m_data;
    std::unique_ptr<IndexTree> m_raw;  // a root with more than "Data": its fields, "Data" empty
};
