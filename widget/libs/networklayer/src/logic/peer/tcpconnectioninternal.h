/*
 * Helpers shared by TcpConnection's link, reading and writing code: loggers looked up once on
 * first use, and the little-endian u32 read and write used for the 4-byte length prefix of each
 * framed chunk.
 */
#pragma once
// What the two files of TcpConnection (links and reading; writing) share.
#include "log/logger.h"

#include <cstdint>

namespace tcpconnection_detail {

inline ILog* NetLog()
{
    static ILog* const log = LogRegistry::GetLogger("netlayer");
    return log;
}

inline ILog* TravexLog()
{
    static ILog* const log = LogRegistry::GetLogger("travex");
    return log;
}

// Least significant byte first: the bytes D3 3F 00 00 give 0x3FD3 = 16,339.
inline uint32_t ReadU32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of ReadU32; the caller's buffer must hold at least four bytes.
inline void WriteU32(unsigned char* p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace tcpconnection_detail
