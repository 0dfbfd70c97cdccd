/*
 * Parses a link command's payload into a ConnectionData record. FieldReader keeps a cursor over
 * the bytes and checks every read against what is left. FromLinkPayload chains eight such reads
 * and turns the first failure into a logged null result. The destructor stops the record's connect
 * timer before the record goes.
 */
#include "peer/connectiondata.h"

#include "log/logger.h"

namespace {

// Walks the u16-length fields of a payload without ever reading past its end.
class FieldReader
{
public:
    FieldReader(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Text(std::string& out)
    {
        uint16_t length = 0;
        // m_pos never passes m_size, because every advance is checked first, so the unsigned
        // difference cannot wrap. Example: with 10 bytes, the cursor is at 2 after the length; a
        // length of 9 fails because only 8 bytes remain.
        if (!Length(length) || m_size - m_pos < length)
            return false;
        out.assign(reinterpret_cast<const char*>(m_data + m_pos), length);
        m_pos += length;
        return true;
    }

    // The two bytes after the length, whatever the length says; the next field starts after the length.
    bool U16(uint16_t& out)
    {
        uint16_t length = 0;
        if (!Length(length) || m_size - m_pos < 2u || m_size - m_pos < length)
            return false;
        // Low byte first: value bytes 34 12 give 0x1234, which is 4660, and the cursor then moves
        // by the field's length.
        out = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += length;
        return true;
    }

private:
    bool Length(uint16_t& length)
    {
        if (m_size - m_pos < 2u)
            return false;
        length = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }

    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

}  // namespace

ConnectionData::ConnectionData() = default;

ConnectionData::~ConnectionData()
{
    m_connectTimer.Stop();
}

std::unique_ptr<ConnectionData> ConnectionData::FromLinkPayload(const std::vector<unsigned char>& payload)
{
    return FromLinkPayload(payload.data(), payload.size());
}

std::unique_ptr<ConnectionData> ConnectionData::FromLinkPayload(const unsigned char* data, std::size_t size)
{
    // A null pointer is read as zero bytes, so the first length read fails and the call returns
    // null with the log line.
    if (data == nullptr)
        size = 0;
    FieldReader reader(data, size);
    std::string textA, peerName, unused, flag, address;
    uint16_t portA = 0, port = 0, type = 0;
    // Short-circuit order stops at the first field that does not fit. The fields are read in wire
    // order, and the fourth field is read but not stored.
    const bool ok = reader.Text(textA) && reader.U16(portA) && reader.Text(peerName) && reader.Text(unused) &&
                    reader.Text(flag) && reader.Text(address) && reader.U16(port) && reader.U16(type);
    if (!ok)
    {
        LogRegistry::GetLogger("netlayer")->Error("ConnectionData: link payload of " + std::to_string(size) +
                                                  " bytes has a field running past its end - dropped");
        return nullptr;
    }
    std::unique_ptr<ConnectionData> record(new ConnectionData);
    if (textA.size() > 5)
        record->m_textA = textA;
    // The u16 port becomes decimal text, so 4545 becomes "4545" and 0 becomes "0".
    record->m_portA = std::to_string(portA);
    record->m_peerName = peerName;
    record->m_linkFlag = !flag.empty() && flag[0] != 0;
    record->m_address = address;
    record->m_port = std::to_string(port);
    record->m_connectionType = type;
    return record;
}
