#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Largest payload a frame may carry; encode refuses anything bigger rather than cutting it.
constexpr unsigned int kMaxFramePayload = 0x200000;
// Mode byte plus the 60-byte header.
constexpr unsigned int kFrameHeaderSize = 61;

// One control-channel / user-data frame: [mode u8][type u16][id 10][command 16][session 32][payload].
class ControlFrame
{
public:
    ControlFrame();

    // Fills `wire` and returns its length (payload + 61); 0 and an empty wire when the payload is too large.
    unsigned int encode(const std::string& id, const std::string& command, std::string session,
                        std::vector<unsigned char> payload, std::vector<unsigned char> key);
    // Fills the fields from a received frame; short, undecryptable, oversized or unknown-mode frames leave
    // them as they were. `key` is the control channel's 12-byte connection key (mode 2).
    void decode(const unsigned char* data, unsigned int size, std::vector<unsigned char> key);

    uint16_t type = 2;
    uint8_t mode = 0;
    char id[11] = {};
    char command[17] = {};
    char session[33] = {};
    std::vector<unsigned char> payload;
    std::vector<unsigned char> wire;
};

// Writes a u16 little-endian length and the bytes at out; returns length + 2.
unsigned int WriteField(unsigned char* out, const void* bytes, uint16_t length);

// Reply envelope of the user-data service.
struct ClientJResponse
{
    uint16_t errorCode = 0;
    std::string message;
    std::string data;
};

std::map<std::string, std::string> GetParamListFromJson(std::string json);
// Never throws; errorCode is read as a signed 16-bit value (pinned to its range) stored in 16 bits.
ClientJResponse ParseClientJResponse(const std::vector<unsigned char>& reply);

// count characters drawn uniformly from the 95-character alphabet with a cryptographic random source (plus a
// NUL when terminate); std::runtime_error when no random bytes can be had.
void RandomChars(char* out, int count, bool terminate);
std::string RandomString(int length);
// "SP" followed by length - 2 random characters; std::out_of_range below 3.
std::string RandomId(int length);

// The text after the count-th '/' from the end (a trailing character is never counted), or after the first
// '/' when there are fewer; the whole path when there is none (or count is below 1).
std::string PathTail(const std::string& path, const int& count);
