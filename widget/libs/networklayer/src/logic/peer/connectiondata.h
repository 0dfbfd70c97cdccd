#pragma once

#include "periodictimer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The link record: how the control-channel server says one peer device can be reached. Built from the
// payload of a "link" command; owned by the peer connection controller from then on.
class ConnectionData
{
public:
    // Every text empty, link flag false, connection type 0, connect timer stopped.
    ConnectionData();
    // Stops and destroys the connect timer (waiting for its slot when that runs on another thread).
    ~ConnectionData();
    ConnectionData(const ConnectionData&) = delete;
    ConnectionData& operator=(const ConnectionData&) = delete;

    // Reads a "link" payload: eight fields, each a u16 little-endian length and that many bytes; a u16 field
    // is read right after its length whatever that length says. Null, with an Error line on "netlayer",
    // when a field runs past the payload. The key is left for the caller to set.
    static std::unique_ptr<ConnectionData> FromLinkPayload(const unsigned char* data, std::size_t size);
    static std::unique_ptr<ConnectionData> FromLinkPayload(const std::vector<unsigned char>& payload);

    std::string m_textA;    // field 1, kept only when longer than 5 bytes; nothing reads it
    std::string m_portA;    // field 2 as decimal text; nothing reads it
    std::string m_address;  // field 6; "-1" when the peer cannot be reached
    std::string m_port;     // field 7 as decimal text
    std::string m_peerName; // field 3: the peer's node id
    std::string m_unused;   // always empty
    bool m_linkFlag = false;          // field 5, first byte; only logged
    uint16_t m_connectionType = 0;    // field 8: 1 direct TCP, 2 the second kind of link
    std::string m_key;                // this device's node id followed by m_peerName

    // One-shot connect time-out, armed by the peer connection controller; on the process-wide timer service.
    PeriodicTimer m_connectTimer;
};
