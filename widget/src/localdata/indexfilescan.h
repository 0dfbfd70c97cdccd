#pragma once

#include "filestamp.h"

#include <QString>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Paths below a workgroup folder ("docs/a.txt", the bytes of the names on disk) with the modified
// time and size of each. The paths sit back to back in one text: a workgroup may hold a hundred
// thousand entries, and an allocation for each would cost more than reading them.
class IndexStamps
{
public:
    struct Stamp
    {
        qint64 time;  // wall-clock seconds, as QTravexLocalDataHelper::TimeMap
        qint64 size;
        FileStamp file;  // files met on disk, and files of the stamp file; nothing for folders
    };

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    std::string_view path(size_t i) const { return {m_paths.data() + m_items[i].offset, m_items[i].length}; }
    const Stamp& stamp(size_t i) const { return m_items[i].stamp; }

    // Any path, any number of times; no lookup is kept up to date.
    void add(std::string_view path, Stamp stamp);
    void append(const IndexStamps& other);

    // With a lookup: false (nothing added) when the path is already there.
    bool insert(std::string_view path, Stamp stamp);
    // nullptr when the path is not there (or only add() was used).
    const Stamp* find(std::string_view path) const;
    size_t count(std::string_view path) const { return find(path) ? 1 : 0; }

private:
    struct Item
    {
        size_t offset;
        size_t length;
        size_t hash;
        Stamp stamp;
    };
    void grow();

    std::string m_paths;
    std::vector<Item> m_items;
    std::vector<size_t> m_slots;  // open addressing: an index into m_items plus one, 0 for a free slot
};

// A quick read of ".data/public.json" for the start-up check: for each workgroup, the modified time
// and size of every entry by its path, without building a tree. It accepts only an index in the form
// this program writes (objects of text values, entry names that are single names, each once, every
// entry with its time and size, folders marked as folders); anything else is left to the full reader
// and its repairs.
class IndexFileScan
{
public:
    struct Group
    {
        std::string isDir;
        std::string modifiedTime;
        std::string size;
        using Stamp = IndexStamps::Stamp;
        IndexStamps entries;
    };

    // false when the text is not such an index; `groups` is then incomplete.
    static bool scan(const char* text, size_t size, std::map<QString, Group>& groups);
    static bool scan(const std::string& text, std::map<QString, Group>& groups)
    {
        return scan(text.data(), text.size(), groups);
    }
};
