/*
 * Encodes and decodes the five-byte packet header and the payload of a file request. The channel
 * travels as four right-aligned decimal characters, so WriteHeader refuses channels that do not
 * fit and ReadChannel parses them back as the C library reads "%4d" text; the numbers inside a
 * request are little-endian.
 */
#include "peer/peerpacket.h"

#include "control/controlframe.h"

#include <cstdio>
#include <cstring>

namespace peerpacket {

bool WriteHeader(unsigned char* out, int kind, int channel)
{
    if (channel < kMinChannel || channel > kMaxChannel)
        return false;
    // Four digits plus the terminator fit easily, and only the four characters are copied, so the
    // header carries no NUL. Channel 101 becomes " 101" and channel -5 becomes "  -5".
    char text[16];
    std::snprintf(text, sizeof(text), "%4d", channel);
    out[0] = static_cast<unsigned char>(static_cast<signed char>(kind));
    std::memcpy(out + 1, text, 4);
    return true;
}

int ReadChannel(const unsigned char* header)
{
    const unsigned char* p = header + 1;
    const unsigned char* end = header + kHeaderSize;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    int value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        ++p;
    }
    return negative ? -value : value;
}

std::vector<unsigned char> BuildRequest(int channel, const std::string& path, uint64_t position)
{
    // The path and the position field must fit one packet as they are; a cut path would name another file.
    if (path.size() + 12 > static_cast<size_t>(kMaxPayload))
        return {};
    std::vector<unsigned char> packet(kHeaderSize + path.size() + 12);
    if (!WriteHeader(packet.data(), kRequest, channel))
        return {};
    unsigned char* p = packet.data() + kHeaderSize;
    p += WriteField(p, path.data(), static_cast<uint16_t>(path.size()));
    unsigned char le[8];
    // The position goes out least significant byte first: 0x0102 is written as 02 01 and then six
    // zero bytes.
    for (int i = 0; i < 8; ++i)
        le[i] = static_cast<unsigned char>(position >> (8 * i));
    WriteField(p, le, 8);
    return packet;
}

bool ParseRequest(const unsigned char* payload, int size, std::string& path, uint64_t& position, std::string& why)
{
    if (size < 2) {
        why = "no path length";
        return false;
    }
    const int pathLength = payload[0] | (payload[1] << 8);
    if (2 + pathLength > size) {
        why = "path runs past the packet";
        return false;
    }
    const unsigned char* p = payload + 2 + pathLength;
    const int rest = size - 2 - pathLength;
    // Ten bytes are the position field's own two-byte length and the eight position bytes;
    // anything after them is not read.
    if (rest < 10) {
        why = "no file position";
        return false;
    }
    const int positionLength = p[0] | (p[1] << 8);
    if (positionLength != 8) {
        why = "file position field is not 8 bytes";
        return false;
    }
    std::string text(reinterpret_cast<const char*>(payload + 2), static_cast<size_t>(pathLength));
    if (text.find('\0') != std::string::npos) {
        why = "NUL inside the path";
        return false;
    }
    uint64_t value = 0;
    // The position is rebuilt from its last byte down, which undoes the order BuildRequest writes
    // it in.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[2 + i];
    // The outputs are assigned only here, so a refused request leaves the caller's variables as
    // they were.
    path = std::move(text);
    position = value;
    return true;
}

const char* KindName(int kind)
{
    switch (kind) {
    case kConnected:
        return "packet_connected";
    case kRequest:
        return "packet_request";
    case kComplete:
        return "packet_complete";
    case kCancel:
        return "packet_cancel";
    case kError:
        return "packet_error";
    case kDisconnected:
        return "packet_disconnected";
    default:
        return "";
    }
}

}  // namespace peerpacket
