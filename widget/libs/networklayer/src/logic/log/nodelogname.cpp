/*
 * Maps a peer node id to a log channel name: a plain id is returned unchanged, any other becomes
 * "node_", its first 32 characters with unsafe ones turned into '_', then "_" and 16 hex digits of
 * a hash of the whole id.
 */
#include "log/nodelogname.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t kMaxPlainLength = 64;

bool IsSafe(unsigned char c)
{
    // Bytes 0x80 and above pass, so UTF-8 ids stay plain.
    return c >= 0x20 && c != 0x7f && c != '/' && c != '\\';
}

bool IsPlain(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxPlainLength)
        return false;
    for (const char c : name) {
        if (!IsSafe(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

}  // namespace

std::string NodeLogChannel(const std::string& nodeId)
{
    if (IsPlain(nodeId))
        return nodeId;
    std::string name = "node_";
    // kMaxPlainLength / 2 is 32, so a result is at most 5 + 32 + 17 = 54 characters.
    for (const char c : nodeId.substr(0, kMaxPlainLength / 2))
        name += IsSafe(static_cast<unsigned char>(c)) ? c : '_';
    // FNV-1a over the whole id.
    uint64_t hash = 1469598103934665603ull;
    for (const char c : nodeId) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), "_%016llx", static_cast<unsigned long long>(hash));
    return name + suffix;
}
