#pragma once

#include <QString>

#include <map>
#include <string>
#include <unordered_map>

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
        struct Stamp
        {
            qint64 time;  // wall-clock seconds, as QTravexLocalDataHelper::TimeMap
            qint64 size;
        };
        // By path below the workgroup folder ("docs/a.txt"), in UTF-8: the bytes of the names on disk.
        std::unordered_map<std::string, Stamp> entries;
    };

    // false when the text is not such an index; `groups` is then incomplete.
    static bool scan(const char* text, size_t size, std::map<QString, Group>& groups);
    static bool scan(const std::string& text, std::map<QString, Group>& groups)
    {
        return scan(text.data(), text.size(), groups);
    }
};
