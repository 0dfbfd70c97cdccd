#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Payloads of the control-channel commands other than "connect" and "ping": a sequence of fields, each a
// u16 little-endian length and that many bytes; every number little-endian.

// Largest field a u16 length can describe. Longer texts are refused, never cut.
constexpr std::size_t kMaxCommandField = 0xFFFF;

// Appends fields to a payload. A field that does not fit a u16 length sets the failed flag and is not
// written, so a refused payload is never sent half-built.
class CommandPayloadWriter
{
public:
    explicit CommandPayloadWriter(std::size_t reserve = 0);

    void Field(const void* data, std::size_t size);
    void Text(const std::string& text);
    void U8Field(uint8_t value);
    void U16Field(uint16_t value);
    void U64Field(uint64_t value);
    // Bytes without a length in front.
    void Raw(const void* data, std::size_t size);

    bool Failed() const;
    const std::vector<unsigned char>& Bytes() const;

private:
    std::vector<unsigned char> bytes_;
    bool failed_ = false;
};

// Reads fields of a received payload. Every read is checked against the payload's end: a read that would
// run past it returns false and leaves the position where it was.
class CommandPayloadReader
{
public:
    CommandPayloadReader(const unsigned char* data, std::size_t size);
    explicit CommandPayloadReader(const std::vector<unsigned char>& payload);

    // One field: its bytes (pointing into the payload) and length.
    bool Field(const unsigned char*& data, std::size_t& length);
    bool Text(std::string& out);
    // A number field: the little-endian value of its first bytes (at most width of them); 0 when empty.
    bool Number(uint64_t& out, std::size_t width);
    // A field of which only the first byte counts; 0 when empty.
    bool FirstByte(unsigned char& out);
    // A u16 read right after the field's length whatever that length says; the next field starts after the
    // stated length (the layout of "link" as servers send it).
    bool U16AtField(uint16_t& out);
    // A field that is not read.
    bool Skip();
    // count bytes with no length in front.
    bool Raw(const unsigned char*& data, std::size_t count);

    std::size_t Position() const;
    std::size_t Remaining() const;

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// --- requests sent by this device. Each returns false (out untouched) when a field cannot be written
// whole; `error` then says why. ---

// "getindex": kind, group id. 13 bytes.
std::vector<unsigned char> GetIndexPayload(uint8_t kind, uint64_t groupId);
// "gettimeline": group id, offset, count. 18 bytes.
std::vector<unsigned char> GetTimeLinePayload(uint64_t groupId, uint16_t offset, uint16_t count);
// "link": peer node id, local IP text, peer listening port, link type. 12 + both text lengths.
bool LinkPayload(const std::string& peerNodeId, const std::string& localIp, uint16_t peerPort, uint16_t linkType,
                 std::vector<unsigned char>& out, std::string& error);
// "setindex": isUpdate, type, broadcast, getIndex, size, the index bytes unprefixed, two zero bytes.
// size + 26 bytes; refused when the result would not fit one control-channel frame.
bool SetIndexPayload(bool isUpdate, char type, char broadcast, const char* data, uint64_t size, bool getIndex,
                     std::vector<unsigned char>& out, std::string& error);
// "settimeline": group id, message text. 12 + text length.
bool SetTimeLinePayload(uint64_t groupId, const std::string& message, std::vector<unsigned char>& out,
                        std::string& error);

// --- commands received from the server. Each returns false, with `error` naming the field, when a field
// runs past the payload. ---

struct GetIndexCommand
{
    uint64_t nodeId = 0;
    std::string nodeName;
    uint64_t size = 0;
    const unsigned char* data = nullptr;  // into the payload; null when size is 0
};
bool ParseGetIndex(const std::vector<unsigned char>& payload, GetIndexCommand& out, std::string& error);

struct GetTimeLineCommand
{
    uint64_t groupId = 0;
    unsigned char type = 0;
    std::vector<unsigned char> messages;
};
bool ParseGetTimeLine(const std::vector<unsigned char>& payload, GetTimeLineCommand& out, std::string& error);

struct LinkCommand
{
    std::string textA;  // kept only when longer than 5 bytes
    uint16_t portA = 0;
    std::string peerName;
    bool linkFlag = false;
    std::string address;
    uint16_t port = 0;
    uint16_t connectionType = 0;
};
bool ParseLink(const std::vector<unsigned char>& payload, LinkCommand& out, std::string& error);
