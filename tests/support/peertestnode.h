#pragma once

#include "peer/ipeerdataeventhandler.h"
#include "peer/peerconnectioncontroller.h"
#include "peer/peerdatacontroller.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Records every transfer event; waits for them with a deadline.
class RecordingDataHandler : public IPeerDataEventHandler
{
public:
    struct Event
    {
        enum Type
        {
            Progress,
            Completed,
            Error,
            Disconnected
        } type;
        std::string path;  // the node id for Disconnected
        int64_t position = 0;
        std::string error;
        bool relink = false;
    };

    void OnDataTaskProgress(const std::string& fullpath, const int64_t& filepos) override;
    void OnDataTaskCompleted(const std::string& fullpath) override;
    void OnDataTaskError(const std::string& fullpath, const std::string& error) override;
    void OnPeerDisconnected(const std::string& peerName, const bool& relink) override;

    std::vector<Event> Events();
    int Count(Event::Type type, const std::string& path = std::string());
    // True once pred holds on the events; false after the timeout.
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitCount(Event::Type type, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void Add(Event event);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// The peer connection settings of a test: listener on 127.0.0.1, ephemeral port.
PeerConnectionSettings LoopbackPeerSettings();

// One device's peer layer wired as the peer server controller wires it: ready connections go to
// ActivateNode, failed and unreachable ones disconnect the node's PeerData.
class PeerTestNode
{
public:
    explicit PeerTestNode(const std::string& id, const PeerDataSettings& settings = PeerDataSettings());
    ~PeerTestNode();

    const std::string id;
    RecordingDataHandler handler;
    // Declared before the connection controller so it is destroyed after it: a connection signal still
    // running while the node goes away finds the peers quiet but present.
    PeerDataController pdc;
    PeerConnectionController pcc;

    unsigned short Port() const { return pcc.ListeningPort(); }
    // A download task from the given sources into destination, reported as complete.
    static DataTask* MakeTask(const std::string& taskId, const std::vector<std::pair<std::string, std::string>>& sources,
                              const std::string& destination, const std::string& complete, uint64_t totalSize);
};

// The passive record (type 0) the control-channel server gives the accepting side: it expects dialerId.
void ExpectPeer(PeerConnectionController& acceptor, const std::string& dialerId, const std::string& key = std::string());

// Links two connection controllers as the control-channel server does: the passive record (type 0) to the
// accepting side first, then the direct TCP record (type 1) to the dialling side.
void LinkPeers(PeerConnectionController& dialer, const std::string& dialerId, PeerConnectionController& acceptor,
               const std::string& acceptorId);

// A peer that speaks the packet protocol by hand: sends packet_connected when its connection is ready,
// then records every packet it receives and sends what a test tells it to. Its own connection controller
// links with real nodes by LinkPeers.
class RawPeer
{
public:
    struct Packet
    {
        int kind = 0;
        int channel = 0;
        std::vector<unsigned char> payload;
    };

    explicit RawPeer(const std::string& id);
    ~RawPeer();

    const std::string id;
    PeerConnectionController pcc;

    unsigned short Port() const { return pcc.ListeningPort(); }
    bool WaitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends [kind][channel "%4d"][payload] on the connection.
    bool Send(int kind, int channel, const std::vector<unsigned char>& payload = {});
    bool SendRequest(int channel, const std::string& path, uint64_t position);
    // Runs for every received packet, on the connection's thread, after it is recorded.
    void OnPacket(std::function<void(const Packet&)> hook);
    std::vector<Packet> Packets();
    bool WaitFor(const std::function<bool(const std::vector<Packet>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Closes the connection at once.
    void Drop();

private:
    void Received(unsigned char* data, int size, Connection* conn);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Packet> m_packets;
    std::shared_ptr<Connection> m_conn;
    std::function<void(const Packet&)> m_hook;
};

// Content of a file ("" when missing) and a file written with the given bytes.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
// size bytes of a fixed pseudo-random pattern (seeded), so truncation or reordering shows.
std::string PatternBytes(std::size_t size, uint32_t seed);
