/*
 * Writes and reads Qt's qCompress layout with zlib: a 4-byte big-endian length prefix followed by
 * a compress2 stream. Decompression allocates the stated length, after bounding it, and accepts
 * only a stream that zlib decodes completely into that space.
 */
#include "qcompresslayout.h"

#include <zlib.h>

std::vector<unsigned char> QCompressLayout(const std::string& text, int level)
{
    // A length above 32 bits cannot be stated in the prefix.
    if (text.empty() || text.size() > 0xFFFFFFFFu)
        return {};
    uLongf bound = compressBound(static_cast<uLong>(text.size()));
    std::vector<unsigned char> out(4 + bound);
    const uint32_t length = static_cast<uint32_t>(text.size());
    // Big-endian: a 300-byte text gives 00 00 01 2C.
    out[0] = static_cast<unsigned char>(length >> 24);
    out[1] = static_cast<unsigned char>(length >> 16);
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
    // bound goes in as the space available and comes back as the compressed size, which the resize
    // keeps.
    if (compress2(out.data() + 4, &bound, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  level) != Z_OK)
        return {};
    out.resize(4 + bound);
    return out;
}

bool QUncompressLayout(const unsigned char* data, std::size_t size, std::string& out, std::size_t maxLength)
{
    if (!data || size < 4)
        return false;
    const std::size_t expected = (std::size_t(data[0]) << 24) | (std::size_t(data[1]) << 16) |
                                 (std::size_t(data[2]) << 8) | std::size_t(data[3]);
    // maxLength caps the allocation before any decoding; a stated zero is rejected.
    if (expected == 0 || expected > maxLength)
        return false;
    std::string text(expected, '\0');
    uLongf length = static_cast<uLongf>(expected);
    // A stream longer than the stated length fails here; a shorter one shrinks the text. out is
    // replaced only on success.
    if (uncompress(reinterpret_cast<Bytef*>(&text[0]), &length, data + 4, static_cast<uLong>(size - 4)) != Z_OK)
        return false;
    text.resize(length);
    out.swap(text);
    return true;
}
