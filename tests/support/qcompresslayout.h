#pragma once

#include <string>
#include <vector>

// Compression in the layout of Qt's qCompress, which the peers' index texts travel in: the uncompressed
// length as 4 bytes big-endian, then a zlib stream. For tools and tests that cannot link Qt.

// Empty for an empty text (as qCompress gives) and when zlib fails.
std::vector<unsigned char> QCompressLayout(const std::string& text, int level = 9);
// False for a short or corrupt input, or a stated length above maxLength.
bool QUncompressLayout(const unsigned char* data, std::size_t size, std::string& out,
                       std::size_t maxLength = 64u * 1024u * 1024u);
