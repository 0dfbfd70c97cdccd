/*
 * Encodes and decodes control-channel command payloads built from fields, each a two-byte
 * little-endian length followed by that many bytes. CommandPayloadWriter appends fields and
 * records an oversized one in Failed instead of writing it. CommandPayloadReader walks a byte
 * range with a cursor and returns false, without moving the cursor, when a field would run past
 * the end. The builder functions check sizes themselves and return an error text. The Parse
 * functions read fields in a fixed order and fill out only when every field was read.
 */
#include "control/servercommandpayload.h"

#include "control/controlframe.h"

#include <algorithm>

namespace {

// Writes width bytes, lowest first: 0x1234 with width 2 gives 34 12, and bits above width are
// dropped.
void putLittleEndian(std::vector<unsigned char>& out, uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::string fieldError(int field, const char* what)
{
    return "field " + std::to_string(field) + " (" + what + ") runs past the payload";
}

std::string tooLong(const char* what, std::size_t size)
{
    return std::string(what) + " of " + std::to_string(size) + " bytes does not fit a field of at most " +
           std::to_string(kMaxCommandField) + " bytes";
}

}  // namespace

CommandPayloadWriter::CommandPayloadWriter(std::size_t reserve)
{
    bytes_.reserve(reserve);
}

void CommandPayloadWriter::Field(const void* data, std::size_t size)
{
    // An oversized field is left out entirely, not truncated, and only Failed reveals it.
    if (size > kMaxCommandField) {
        failed_ = true;
        return;
    }
    putLittleEndian(bytes_, size, 2);
    Raw(data, size);
}

void CommandPayloadWriter::Text(const std::string& text)
{
    Field(text.data(), text.size());
}

void CommandPayloadWriter::U8Field(uint8_t value)
{
    Field(&value, 1);
}

void CommandPayloadWriter::U16Field(uint16_t value)
{
    // Length 2 plus two value bytes, 4 in all; U64Field below writes length 8 plus eight bytes, 10
    // in all.
    putLittleEndian(bytes_, 2, 2);
    putLittleEndian(bytes_, value, 2);
}

void CommandPayloadWriter::U64Field(uint64_t value)
{
    putLittleEndian(bytes_, 8, 2);
    putLittleEndian(bytes_, value, 8);
}

void CommandPayloadWriter::Raw(const void* data, std::size_t size)
{
    // Raw adds no length prefix. A zero size returns before data is touched, so a null pointer is
    // accepted then.
    if (size == 0)
        return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

bool CommandPayloadWriter::Failed() const
{
    return failed_;
}

const std::vector<unsigned char>& CommandPayloadWriter::Bytes() const
{
    return bytes_;
}

CommandPayloadReader::CommandPayloadReader(const unsigned char* data, std::size_t size) : data_(data), size_(size)
{
    // A null buffer is treated as empty, so every read fails instead of dereferencing it.
    if (!data_)
        size_ = 0;
}

CommandPayloadReader::CommandPayloadReader(const std::vector<unsigned char>& payload)
    : CommandPayloadReader(payload.data(), payload.size())
{
}

bool CommandPayloadReader::Field(const unsigned char*& data, std::size_t& length)
{
    if (Remaining() < 2)
        return false;
    const std::size_t stated = data_[at_] | (data_[at_ + 1] << 8);
    // Remaining() is at least 2 here, so the subtraction cannot wrap; stated is compared with the
    // bytes after the prefix.
    if (Remaining() - 2 < stated)
        return false;
    data = data_ + at_ + 2;
    length = stated;
    at_ += 2 + stated;
    return true;
}

bool CommandPayloadReader::Text(std::string& out)
{
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    if (!Field(bytes, length))
        return false;
    out.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

bool CommandPayloadReader::Number(uint64_t& out, std::size_t width)
{
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    if (!Field(bytes, length))
        return false;
    uint64_t value = 0;
    // Reads up to width bytes, never more than 8, little-endian from the front of the field. Bytes
    // 34 12 give 0x1234, a one-byte field 07 gives 7, and a field longer than width keeps only its
    // first width bytes.
    const std::size_t used = std::min({length, width, std::size_t(8)});
    for (std::size_t i = used; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    out = value;
    return true;
}

bool CommandPayloadReader::FirstByte(unsigned char& out)
{
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    if (!Field(bytes, length))
        return false;
    // An empty field yields 0 rather than failing.
    out = length > 0 ? bytes[0] : 0;
    return true;
}

bool CommandPayloadReader::U16AtField(uint16_t& out)
{
    // The value is read from the two bytes after the length, which must lie inside the payload even when
    // the stated length is shorter.
    if (Remaining() < 4)
        return false;
    const std::size_t start = at_;
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    if (!Field(bytes, length))
        return false;
    // start+2 and start+3 lie inside the payload by the check above, whatever length the field
    // stated; any bytes after them in the field are passed over by Field.
    out = static_cast<uint16_t>(data_[start + 2] | (data_[start + 3] << 8));
    return true;
}

bool CommandPayloadReader::Skip()
{
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    return Field(bytes, length);
}

bool CommandPayloadReader::Raw(const unsigned char*& data, std::size_t count)
{
    if (Remaining() < count)
        return false;
    data = data_ + at_;
    at_ += count;
    return true;
}

std::size_t CommandPayloadReader::Position() const
{
    return at_;
}

std::size_t CommandPayloadReader::Remaining() const
{
    // at_ never exceeds size_, since every advance is checked against Remaining first.
    return size_ - at_;
}

std::vector<unsigned char> GetIndexPayload(uint8_t kind, uint64_t groupId)
{
    // 13 is the U8 field (2+1) plus the U64 field (2+8).
    CommandPayloadWriter writer(13);
    writer.U8Field(kind);
    writer.U64Field(groupId);
    return writer.Bytes();
}

std::vector<unsigned char> GetTimeLinePayload(uint64_t groupId, uint16_t offset, uint16_t count)
{
    // 18 is the group id field (10) plus two U16 fields (4 each).
    CommandPayloadWriter writer(18);
    writer.U64Field(groupId);
    writer.U16Field(offset);
    writer.U16Field(count);
    return writer.Bytes();
}

bool LinkPayload(const std::string& peerNodeId, const std::string& localIp, uint16_t peerPort, uint16_t linkType,
                 std::vector<unsigned char>& out, std::string& error)
{
    // Checked here because the writer would otherwise drop an oversized text silently, leaving the
    // payload without that field.
    if (peerNodeId.size() > kMaxCommandField) {
        error = tooLong("peer node id", peerNodeId.size());
        return false;
    }
    if (localIp.size() > kMaxCommandField) {
        error = tooLong("local address", localIp.size());
        return false;
    }
    // 12 covers the two text length prefixes (2 each) and the two U16 fields (4 each).
    CommandPayloadWriter writer(12 + peerNodeId.size() + localIp.size());
    writer.Text(peerNodeId);
    writer.Text(localIp);
    writer.U16Field(peerPort);
    writer.U16Field(linkType);
    out = writer.Bytes();
    return true;
}

bool SetIndexPayload(bool isUpdate, char type, char broadcast, const char* data, uint64_t size, bool getIndex,
                     std::vector<unsigned char>& out, std::string& error)
{
    // 26 is the fixed part: two U16 fields (4 each), two U8 fields (3 each), the U64 size field
    // (10) and two closing zero bytes. Checking size against the frame limit minus 26 keeps the
    // whole payload within one frame.
    constexpr uint64_t kOverhead = 26;
    if (size > kMaxFramePayload - kOverhead) {
        error = "index of " + std::to_string(size) + " bytes does not fit one frame (at most " +
                std::to_string(kMaxFramePayload - kOverhead) + " bytes)";
        return false;
    }
    if (size > 0 && !data) {
        error = "index of " + std::to_string(size) + " bytes without data";
        return false;
    }
    CommandPayloadWriter writer(static_cast<std::size_t>(size + kOverhead));
    writer.U16Field(isUpdate ? 1 : 0);
    writer.U8Field(static_cast<uint8_t>(type));
    writer.U8Field(static_cast<uint8_t>(broadcast));
    writer.U16Field(getIndex ? 1 : 0);
    writer.U64Field(size);
    // The index follows as raw bytes, not a length-prefixed field, so kMaxCommandField does not
    // bound it; its length is the preceding U64 field.
    writer.Raw(data, static_cast<std::size_t>(size));
    const unsigned char ending[2] = {0, 0};
    writer.Raw(ending, 2);
    out = writer.Bytes();
    return true;
}

bool SetTimeLinePayload(uint64_t groupId, const std::string& message, std::vector<unsigned char>& out,
                        std::string& error)
{
    if (message.size() > kMaxCommandField) {
        error = tooLong("timeline message", message.size());
        return false;
    }
    // 12 is the group id field (10) plus the message's length prefix (2).
    CommandPayloadWriter writer(12 + message.size());
    writer.U64Field(groupId);
    writer.Text(message);
    out = writer.Bytes();
    return true;
}

bool ParseGetIndex(const std::vector<unsigned char>& payload, GetIndexCommand& out, std::string& error)
{
    CommandPayloadReader reader(payload);
    // Reading into a local command leaves out unchanged on any failure.
    GetIndexCommand command;
    if (!reader.Number(command.nodeId, 8)) {
        error = fieldError(1, "node id");
        return false;
    }
    if (!reader.Text(command.nodeName)) {
        error = fieldError(2, "node name");
        return false;
    }
    if (!reader.Number(command.size, 8)) {
        error = fieldError(3, "size");
        return false;
    }
    // Checked against the bytes present before anyone allocates for them.
    if (command.size > reader.Remaining()) {
        error = "index size " + std::to_string(command.size) + " runs past the payload (" +
                std::to_string(reader.Remaining()) + " bytes left)";
        return false;
    }
    // Raw makes no copy, so command.data points into payload and is valid only while that vector
    // lives. Bytes after the index are ignored.
    if (command.size > 0)
        reader.Raw(command.data, static_cast<std::size_t>(command.size));
    out = std::move(command);
    return true;
}

bool ParseGetTimeLine(const std::vector<unsigned char>& payload, GetTimeLineCommand& out, std::string& error)
{
    CommandPayloadReader reader(payload);
    GetTimeLineCommand command;
    if (!reader.Number(command.groupId, 8)) {
        error = fieldError(1, "group id");
        return false;
    }
    if (!reader.FirstByte(command.type)) {
        error = fieldError(2, "message type");
        return false;
    }
    const unsigned char* messages = nullptr;
    std::size_t length = 0;
    if (!reader.Field(messages, length)) {
        error = fieldError(3, "messages");
        return false;
    }
    // The messages are copied out, so the result does not depend on payload.
    command.messages.assign(messages, messages + length);
    out = std::move(command);
    return true;
}

bool ParseLink(const std::vector<unsigned char>& payload, LinkCommand& out, std::string& error)
{
    CommandPayloadReader reader(payload);
    LinkCommand command;
    // The eight fields are read in wire order, and the fourth is only skipped.
    std::string textA;
    unsigned char flag = 0;
    if (!reader.Text(textA)) {
        error = fieldError(1, "text A");
        return false;
    }
    if (!reader.U16AtField(command.portA)) {
        error = fieldError(2, "port A");
        return false;
    }
    if (!reader.Text(command.peerName)) {
        error = fieldError(3, "peer node id");
        return false;
    }
    if (!reader.Skip()) {
        error = fieldError(4, "unused");
        return false;
    }
    if (!reader.FirstByte(flag)) {
        error = fieldError(5, "link flag");
        return false;
    }
    if (!reader.Text(command.address)) {
        error = fieldError(6, "peer address");
        return false;
    }
    if (!reader.U16AtField(command.port)) {
        error = fieldError(7, "peer port");
        return false;
    }
    if (!reader.U16AtField(command.connectionType)) {
        error = fieldError(8, "connection type");
        return false;
    }
    if (textA.size() > 5)
        command.textA = std::move(textA);
    // Any nonzero flag byte counts as set.
    command.linkFlag = flag != 0;
    out = std::move(command);
    return true;
}
