/*
 * Helpers shared by the peer transfer tests: per-test folders, conversions between text and byte
 * vectors, filters over the packets a RawPeer recorded, and decoding of the request packets a raw
 * uploader receives. Packet and Event alias the RawPeer and RecordingDataHandler types so test
 * bodies can name them briefly.
 */
#pragma once
// What the peer transfer tests share: their folders, packet texts and the requests a raw uploader reads.
#include "peer/peerpacket.h"
#include "peertestnode.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace peertransfertest {

namespace fs = std::filesystem;
using Event = RecordingDataHandler::Event;
using Packet = RawPeer::Packet;

// One chunk is the largest payload a single peer packet carries, so tests can send data in whole
// or half packets.
constexpr int kChunk = peerpacket::kMaxPayload;

inline std::string TestDir(const std::string& sub)
{
    const std::string dir = testenv::testDir() + "/" + sub;
    fs::create_directories(dir);
    return dir;
}

inline std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

inline std::string Text(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<Packet> OnChannel(const std::vector<Packet>& packets, int channel)
{
    std::vector<Packet> out;
    for (const Packet& packet : packets) {
        if (packet.channel == channel)
            out.push_back(packet);
    }
    return out;
}

// True once the channel has ended by either kComplete or kError; tests wait on this before reading
// the results.
inline bool Ends(const std::vector<Packet>& packets, int channel)
{
    for (const Packet& packet : packets) {
        if (packet.channel == channel && (packet.kind == peerpacket::kComplete || packet.kind == peerpacket::kError))
            return true;
    }
    return false;
}

// The request a raw uploader received: channel, path and position.
struct Request
{
    int channel = 0;
    std::string path;
    uint64_t position = 0;
};

inline Request ParsedRequest(const Packet& packet)
{
    Request request;
    request.channel = packet.channel;
    std::string why;
    // A parse failure becomes a non-fatal test failure with its reason attached, and the request
    // is still returned with its channel set.
    EXPECT_TRUE(peerpacket::ParseRequest(packet.payload.data(), static_cast<int>(packet.payload.size()),
                                         request.path, request.position, why))
        << why;
    return request;
}

}  // namespace peertransfertest
