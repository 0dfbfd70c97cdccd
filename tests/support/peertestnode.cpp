/*
 * Test scaffolding for the peer layer. RecordingDataHandler appends each data-controller callback
 * as an Event under a mutex and wakes waiters through one condition variable. PeerTestNode
 * connects its PeerConnectionController's signals to its PeerDataController, and ExpectPeer and
 * LinkPeers feed the controllers the connection records that pair two of them over loopback.
 * RawPeer stands in for a node at packet level: once its connection is ready it records every
 * packet, passes it to an optional hook and re-arms the read. File helpers at the end read, write
 * and generate test content.
 */
#include "peertestnode.h"

#include "peer/connection.h"
#include "peer/connectiondata.h"
#include "peer/datatask.h"
#include "peer/peerpacket.h"

#include <fstream>
#include <iterator>
#include <sstream>

// ------------------------------------------------------------------------------------------ handler

void RecordingDataHandler::Add(Event event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    m_changed.notify_all();
}

void RecordingDataHandler::OnDataTaskProgress(const std::string& fullpath, const int64_t& filepos)
{
    Add({Event::Progress, fullpath, filepos, std::string(), false});
}

void RecordingDataHandler::OnDataTaskCompleted(const std::string& fullpath)
{
    Add({Event::Completed, fullpath, 0, std::string(), false});
}

void RecordingDataHandler::OnDataTaskError(const std::string& fullpath, const std::string& error)
{
    Add({Event::Error, fullpath, 0, error, false});
}

void RecordingDataHandler::OnPeerDisconnected(const std::string& peerName, const bool& relink)
{
    // For disconnects the peer name goes in the path field and relink is kept.
    Add({Event::Disconnected, peerName, 0, std::string(), relink});
}

std::vector<RecordingDataHandler::Event> RecordingDataHandler::Events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy is returned, so the caller reads it without holding the lock.
    return m_events;
}

int RecordingDataHandler::Count(Event::Type type, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const Event& event : m_events) {
        // An empty path matches events of the type for any path.
        if (event.type == type && (path.empty() || event.path == path))
            ++count;
    }
    return count;
}

bool RecordingDataHandler::WaitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                                   std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked under the lock before waiting and after each wake-up, so it returns
    // true at once if it already holds, and spurious wake-ups cannot end the wait early.
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_events); });
}

bool RecordingDataHandler::WaitCount(Event::Type type, int count, std::chrono::milliseconds timeout)
{
    return WaitFor(
        [&](const std::vector<Event>& events) {
            int n = 0;
            // Counts the type across all paths, unlike Count, which can filter by path.
            for (const Event& event : events)
                n += event.type == type ? 1 : 0;
            return n >= count;
        },
        timeout);
}

// ------------------------------------------------------------------------------------------ nodes

PeerConnectionSettings LoopbackPeerSettings()
{
    PeerConnectionSettings settings;
    settings.port = 0;
    settings.listenAddress = "127.0.0.1";
    return settings;
}

PeerTestNode::PeerTestNode(const std::string& nodeId, const PeerDataSettings& settings)
    : id(nodeId), pdc(&pcc, &handler, settings), pcc(LoopbackPeerSettings())
{
    pcc.SetIdentity(id);
    // The lambdas capture this, which is why the destructor disconnects them before shutdown.
    pcc.OnConnectionReady.connect([this](Connection* conn) { pdc.ActivateNode(conn); });
    auto lost = [this](const std::string& name) {
        // Only a PeerData the controller already returns for that name is disconnected; otherwise
        // nothing happens.
        if (std::shared_ptr<PeerData> peer = pdc.GetPeer(name, false))
            peer->Disconnect();
    };
    // The error signal's bool is ignored; errors and unreachability take the same path.
    pcc.OnConnectionError.connect([lost](std::string name, bool) { lost(name); });
    pcc.OnConnectionUnreachable.connect([lost](std::string name) { lost(name); });
}

PeerTestNode::~PeerTestNode()
{
    // Slots go first so no signal reaches pdc through these lambdas while or after it shuts down.
    pcc.OnConnectionReady.disconnect_all_slots();
    pcc.OnConnectionError.disconnect_all_slots();
    pcc.OnConnectionUnreachable.disconnect_all_slots();
    pdc.Shutdown();
}

DataTask* PeerTestNode::MakeTask(const std::string& taskId,
                                 const std::vector<std::pair<std::string, std::string>>& sources,
                                 const std::string& destination, const std::string& complete, uint64_t totalSize)
{
    // The caller receives the raw pointer; nothing here keeps or frees it.
    auto* task = new DataTask;
    task->id = taskId;
    task->sources = sources;
    task->destinationPath = destination;
    task->completePath = complete;
    task->totalSize = totalSize;
    return task;
}

void ExpectPeer(PeerConnectionController& acceptor, const std::string& dialerId, const std::string& key)
{
    auto passive = std::make_unique<ConnectionData>();
    passive->m_peerName = dialerId;
    passive->m_address = "127.0.0.1";
    // The passive side does not dial, so no real port is given.
    passive->m_port = "0";
    passive->m_connectionType = 0;
    passive->m_key = key;
    acceptor.InitializeConnection(std::move(passive));
}

void LinkPeers(PeerConnectionController& dialer, const std::string& dialerId, PeerConnectionController& acceptor,
               const std::string& acceptorId)
{
    // The passive record is handed over first, so the acceptor already expects the dialer when its
    // connection arrives. Keys differ by side: dialer "a" and acceptor "b" give "ba" to the
    // acceptor and "ab" to the dialer.
    ExpectPeer(acceptor, dialerId, acceptorId + dialerId);

    auto active = std::make_unique<ConnectionData>();
    active->m_peerName = acceptorId;
    active->m_address = "127.0.0.1";
    // The dialer targets the acceptor's actual ephemeral listening port.
    active->m_port = std::to_string(acceptor.ListeningPort());
    active->m_connectionType = 1;
    active->m_key = dialerId + acceptorId;
    dialer.InitializeConnection(std::move(active));
}

// ------------------------------------------------------------------------------------------ raw peer

RawPeer::RawPeer(const std::string& peerId) : id(peerId), pcc(LoopbackPeerSettings())
{
    pcc.SetIdentity(id);
    pcc.OnConnectionReady.connect([this](Connection* conn) {
        ConnectionData* record = conn->m_pConnectionData.load();
        // The shared owner is looked up by the peer name in the connection's record; with no
        // record, m_conn becomes null and WaitConnected keeps waiting.
        std::shared_ptr<Connection> shared = record == nullptr ? nullptr : pcc.GetConnection(record->m_peerName);
        conn->SetDataCallback([this, conn](unsigned char* data, int size, int, Connection*) { Received(data, size, conn); });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_conn = shared;
        }
        m_changed.notify_all();
        // Starts the first read; Received re-arms each following one.
        conn->StartRead(0, 0, 4, nullptr, 0);
        // As a real peer does, so the other side counts the node as connected.
        Send(peerpacket::kConnected, peerpacket::kConnected);
    });
}

RawPeer::~RawPeer()
{
    pcc.OnConnectionReady.disconnect_all_slots();
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the connection and clearing the hook under the lock means a packet still arriving
        // no longer runs the test's hook; the callback itself is cleared outside the lock.
        conn.swap(m_conn);
        m_hook = nullptr;
    }
    if (conn)
        conn->SetDataCallback(nullptr);
}

bool RawPeer::WaitConnected(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_conn != nullptr; });
}

bool RawPeer::Send(int kind, int channel, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> packet(peerpacket::kHeaderSize);
    // When the header cannot be written, nothing is sent.
    if (!peerpacket::WriteHeader(packet.data(), kind, channel))
        return false;
    packet.insert(packet.end(), payload.begin(), payload.end());
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        conn = m_conn;
    }
    // False when no connection is held, whether before WaitConnected succeeds or after Drop.
    return conn && conn->SendAsync(packet.data(), static_cast<int>(packet.size()), {}, 0, true, false);
}

bool RawPeer::SendRequest(int channel, const std::string& path, uint64_t position)
{
    std::vector<unsigned char> packet = peerpacket::BuildRequest(channel, path, position);
    if (packet.empty())
        return false;
    // BuildRequest returns a whole packet, so its header is stripped and Send writes a fresh one.
    return Send(peerpacket::kRequest, channel,
                std::vector<unsigned char>(packet.begin() + peerpacket::kHeaderSize, packet.end()));
}

void RawPeer::OnPacket(std::function<void(const Packet&)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

void RawPeer::Received(unsigned char* data, int size, Connection* conn)
{
    std::function<void(const Packet&)> hook;
    Packet packet;
    if (size >= peerpacket::kHeaderSize) {
        // The first byte is the kind, read as signed.
        packet.kind = static_cast<signed char>(data[0]);
        packet.channel = peerpacket::ReadChannel(data);
        packet.payload.assign(data + peerpacket::kHeaderSize, data + size);
    } else {
        // A packet shorter than a header gets kind -1 and keeps all its bytes as payload.
        packet.kind = -1;
        packet.payload.assign(data, data + size);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back(packet);
        // The hook is copied under the lock and run after it is released, because a hook that
        // calls Send or Packets locks the same non-recursive mutex.
        hook = m_hook;
    }
    m_changed.notify_all();
    if (hook)
        hook(packet);
    // The next read is armed only after the hook returns, so a slow hook holds up later packets.
    conn->StartRead(0, 0, 4, nullptr, 0);
}

std::vector<RawPeer::Packet> RawPeer::Packets()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

bool RawPeer::WaitFor(const std::function<bool(const std::vector<Packet>&)>& pred, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_packets); });
}

void RawPeer::Drop()
{
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping the connection out first makes later Send calls fail rather than write to a
        // closing connection.
        conn.swap(m_conn);
    }
    if (conn)
        conn->Disconnect();
}

// ------------------------------------------------------------------------------------------ files

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    // A failed open or write is not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string PatternBytes(std::size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    // A given seed always yields the same bytes; seed 0 starts the state at 1.
    uint32_t x = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < size; ++i) {
        // Each xorshift step (13, 17, 5) advances the state, and its low byte becomes the next
        // output byte.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x & 0xff);
    }
    return bytes;
}
