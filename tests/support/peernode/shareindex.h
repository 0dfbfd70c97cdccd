#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The full index text of one workgroup folder, as the application publishes it: root "Data" with one child
// named after the folder, each entry an index node (isDir, modifiedTime, remotePath, size, then childrens for
// folders or checksum for files), every value a string, written pretty. Hidden entries and symbolic links are
// left out; entries are sorted by name.
std::string BuildShareIndex(const std::string& folder);

// MD5 of a file's content as 32 lower-case hex digits; empty when it cannot be read.
std::string FileMd5(const std::string& path);

struct IndexFile
{
    std::string remotePath;
    uint64_t size = 0;
    std::string checksum;
};

// The files an index text lists (any depth); false when the text is not an index.
bool ListIndexFiles(const std::string& text, std::vector<IndexFile>& out);
