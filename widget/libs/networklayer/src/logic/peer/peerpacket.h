#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The packets two PeerData objects exchange, one per framed message:
// [kind: 1 byte][channel: 4 characters written with "%4d"][payload].
namespace peerpacket {

enum Kind : signed char
{
    kData = 1,
    kConnected = 2,
    kRequest = 3,
    kComplete = 4,
    kCancel = 6,
    kError = 8,
    kDisconnected = 9,
};

constexpr int kHeaderSize = 5;
constexpr int kMaxPayload = 16334;
constexpr int kMaxPacket = kHeaderSize + kMaxPayload;  // 16,339
// Channels must fit the four-character field.
constexpr int kMinChannel = -999;
constexpr int kMaxChannel = 9999;

// Writes kind and channel into out[0..4]; false (nothing written) when the channel does not fit four characters.
bool WriteHeader(unsigned char* out, int kind, int channel);
// The four channel characters as a number: leading blanks skipped, an optional sign, then digits up to the
// first other character; 0 when there are none (as the C library reads "%4d" text back).
int ReadChannel(const unsigned char* header);

// [3][channel][u16 L][path][u16 8][u64 position]; empty when the path does not fit one packet or the
// channel does not fit its field.
std::vector<unsigned char> BuildRequest(int channel, const std::string& path, uint64_t position);

// A request payload (after the 5-byte header). False, with why set, when it is malformed: a field running
// past the payload, a position field that is not 8 bytes, or a NUL inside the path.
bool ParseRequest(const unsigned char* payload, int size, std::string& path, uint64_t& position, std::string& why);

// The name the send log uses for a kind ("" for data and unknown kinds).
const char* KindName(int kind);

}  // namespace peerpacket
