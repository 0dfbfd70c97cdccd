// The accepting side of the peer links: sockets that have not named their peer yet, their grace period,
// and the hand-over of a named one to its peer's entry. All of it runs on the controller's own thread.

#include "peer/peerconnectioncontroller.h"

#include "log/logger.h"

#include <boost/asio/read.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

ILog* NetLog()
{
    static ILog* const log = LogRegistry::GetLogger("netlayer");
    return log;
}

}  // namespace

void PeerConnectionController::SocketAcceptedHandler(boost::asio::ip::tcp::socket& socket)
{
    NetLog()->Info(" -    8: PCC::ConnectionAcceptedHandler()");
    // A negative setting counts as 0, and 0 refuses every accepted socket.
    const std::size_t cap = static_cast<std::size_t>(std::max(m_settings.maxUnnamedConnections, 0));
    if (cap == 0)
    {
        NetLog()->Error("PCC::ConnectionAcceptedHandler(): no accepted connection may wait for its name - closing it");
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    std::shared_ptr<Unnamed> unnamed;
    std::shared_ptr<Unnamed> evicted;
    std::size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        waiting = m_unnamed.size();
        // m_unnamed is keyed by serial, and serials only grow, so begin() is the socket that has
        // waited longest.
        if (waiting >= cap)
        {
            // The oldest makes way: connections that sit silent must not keep real peers out.
            evicted = std::move(m_unnamed.begin()->second);
            m_unnamed.erase(m_unnamed.begin());
        }
        // The socket is moved into the record, and from here the record's shared_ptr keeps it
        // alive through its pending reads.
        unnamed = std::make_shared<Unnamed>(std::move(socket));
        unnamed->serial = ++m_nextSerial;
        // For example, with acceptGraceMs 5000 the socket has five seconds. If it is still in
        // m_unnamed then, OnGraceTimer closes it.
        unnamed->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.acceptGraceMs);
        m_unnamed.emplace(unnamed->serial, unnamed);
    }
    if (evicted)
    {
        NetLog()->Error("PCC::ConnectionAcceptedHandler(): " + std::to_string(waiting) +
                        " accepted connections still name no peer - the oldest is closed");
        boost::system::error_code ignored;
        evicted->socket.close(ignored);  // its pending read ends as aborted
    }
    // Each new deadline is now plus the same grace, so it is never earlier than a wait already
    // armed. OnGraceTimer re-arms for the deadlines that remain.
    ArmGraceTimer();
    ReadNamePrefix(unnamed);
}

void PeerConnectionController::ReadNamePrefix(const std::shared_ptr<Unnamed>& unnamed)
{
    // The name message is a 4-byte little-endian length followed by that many bytes of node id.
    // Each handler captures the shared_ptr, so the record outlives its removal from m_unnamed
    // until the read completes.
    boost::asio::async_read(
        unnamed->socket, boost::asio::buffer(unnamed->prefix),
        [this, unnamed](const boost::system::error_code& error, std::size_t) {
            if (error)
            {
                // operation_aborted means this side closed the socket (eviction, grace expiry or
                // shutdown), so it is not logged. CloseUnnamed does nothing when the serial is
                // already gone.
                if (error != boost::asio::error::operation_aborted)
                    NetLog()->Info("PCC: accepted connection closed before naming its peer: " + error.message());
                CloseUnnamed(unnamed->serial);
                return;
            }
            // Example: prefix bytes 05 00 00 00 give a length of 5.
            const uint32_t length = static_cast<uint32_t>(unnamed->prefix[0]) |
                                    (static_cast<uint32_t>(unnamed->prefix[1]) << 8) |
                                    (static_cast<uint32_t>(unnamed->prefix[2]) << 16) |
                                    (static_cast<uint32_t>(unnamed->prefix[3]) << 24);
            if (length == 0)
            {
                // A zero length is skipped by reading the next prefix. The grace deadline still
                // bounds how long a socket can keep doing this.
                ReadNamePrefix(unnamed);  // an empty message carries nothing
                return;
            }
            // max(..., 1) keeps a zero or negative setting from refusing every name, so lengths of
            // 1 byte are always allowed.
            if (length > static_cast<uint32_t>(std::max(m_settings.maxNodeIdBytes, 1)))
            {
                NetLog()->Error("PCC: accepted connection announced a node id of " + std::to_string(length) +
                                " bytes (at most " + std::to_string(m_settings.maxNodeIdBytes) + ") - closing it");
                CloseUnnamed(unnamed->serial);
                return;
            }
            // length is at least 1 here, so &name[0] addresses a real byte.
            unnamed->name.resize(length);
            boost::asio::async_read(unnamed->socket, boost::asio::buffer(&unnamed->name[0], length),
                                    [this, unnamed](const boost::system::error_code& e, std::size_t) {
                                        if (e)
                                        {
                                            if (e != boost::asio::error::operation_aborted)
                                                NetLog()->Info("PCC: accepted connection closed while naming its peer: " +
                                                               e.message());
                                            CloseUnnamed(unnamed->serial);
                                            return;
                                        }
                                        NameReceived(unnamed);
                                    });
        });
}

void PeerConnectionController::CloseUnnamed(uint64_t serial)
{
    std::shared_ptr<Unnamed> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_unnamed.find(serial);
        if (it == m_unnamed.end())
            return;
        taken = std::move(it->second);
        m_unnamed.erase(it);
    }
    boost::system::error_code ignored;
    taken->socket.close(ignored);
}

void PeerConnectionController::NameReceived(const std::shared_ptr<Unnamed>& unnamed)
{
    const std::string& name = unnamed->name;
    NetLog()->Info(" -    11: PCC::ConnectionAuthenticateHandler()  datasize: " + std::to_string(name.size()) +
                   "peername: " + name);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This is checked under the lock, so a socket that was evicted or expired is neither
        // marked nor taken over.
        if (m_unnamed.count(unnamed->serial) == 0)
            return;  // made way for a newer one meanwhile
        const auto it = m_peers.find(name);
        if (it == m_peers.end() || !it->second.record)
        {
            // The server sends each side its record on its own channel, so the dialler can be here before
            // ours. No answer, and nothing more is read: it waits out its grace period like a silent one,
            // unless the record comes meanwhile. Marked under the lock the record is stored under: a record
            // stored after this check posts RecordArrived, which then finds the mark.
            unnamed->named = true;
            // namedOrder ranks the named but unmatched sockets, so RecordArrived can pick the one
            // that named the peer first.
            unnamed->namedOrder = ++m_nextNamedOrder;
        }
    }
    if (unnamed->named)
    {
        NetLog()->Error("PCC::ConnectionAuthenticateHandler(): no link record for peer \"" + name +
                        "\" - no answer unless one comes within " + std::to_string(m_settings.acceptGraceMs) +
                        " ms");
        return;
    }
    // The record exists, so the hand-over runs now, outside the lock, because it creates a
    // connection.
    TakeOverNamed(unnamed);
}

void PeerConnectionController::RecordArrived(const std::string& peerName)
{
    std::shared_ptr<Unnamed> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first to name the peer: node ids travel in clear, so anyone may name it after the real
        // dialler did; those that came later wait out their grace period as before.
        for (const auto& item : m_unnamed)
        {
            const Unnamed& candidate = *item.second;
            // Only one socket is taken over per call. Any others that named the same peer stay
            // until their deadline.
            if (candidate.named && candidate.name == peerName &&
                (!waiting || candidate.namedOrder < waiting->namedOrder))
                waiting = item.second;
        }
    }
    if (!waiting)
        return;
    NetLog()->Info("PCC: the link record of " + peerName + " came after its connection - answering it");
    TakeOverNamed(waiting);
}

void PeerConnectionController::TakeOverNamed(const std::shared_ptr<Unnamed>& unnamed)
{
    const std::string& name = unnamed->name;
    bool refusedEarly = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_peers.find(name);
        if (m_unnamed.count(unnamed->serial) == 0 || it == m_peers.end() || !it->second.record)
            return;  // closed meanwhile, or the record went again: it stays as it was
        // An identified entry whose connection is dialling or open keeps that connection. A dead
        // or unidentified entry may be replaced.
        if (it->second.identified && EntryLive(it->second))
            refusedEarly = true;
    }
    if (refusedEarly)
    {
        NetLog()->Error("PCC::ConnectionAuthenticateHandler(): " + name +
                        " already has a working connection - the new one is refused");
        CloseUnnamed(unnamed->serial);
        return;
    }

    // Only now does the connection get its thread and buffers.
    std::shared_ptr<TcpConnection> conn;
    try
    {
        // Create may throw, so it runs outside the lock. Everything is checked again afterwards,
        // because the record or the socket may change meanwhile.
        conn = TcpConnection::Create(nullptr, true, TcpConnection::kConnected, m_settings.server.connection);
    }
    catch (const std::exception& e)
    {
        NetLog()->Error(std::string("PCC::ConnectionAuthenticateHandler(): connection of ") + name +
                        " not created: " + e.what() + " - closing it");
        CloseUnnamed(unnamed->serial);
        return;
    }
    conn->m_connectionType = 0;
    conn->SetHeaderSize(TcpConnection::kHeaderBytes);

    std::shared_ptr<TcpConnection> replaced;
    bool refused = false;
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto waiting = m_unnamed.find(unnamed->serial);
        const auto it = m_peers.find(name);
        // Rechecked: between the two locks, the record may have been dropped, or the socket closed
        // by eviction or by the grace timer.
        if (waiting == m_unnamed.end() || it == m_peers.end() || !it->second.record)
        {
            gone = true;
        }
        else
        {
            // Once it is erased from m_unnamed, neither the grace timer nor eviction touches this
            // socket any more.
            m_unnamed.erase(waiting);
            Entry& entry = it->second;
            if (entry.identified && EntryLive(entry))
            {
                // A node id travels in clear: naming a node is no reason to take over its working link.
                refused = true;
            }
            else
            {
                boost::system::error_code error;
                // release() hands over the native handle without closing it, and AdoptSocket makes
                // the new TcpConnection its owner.
                const auto handle = unnamed->socket.release(error);
                if (error)
                {
                    NetLog()->Error("PCC::ConnectionAuthenticateHandler(): socket of " + name +
                                    " not handed over: " + error.message());
                    gone = true;
                }
                else
                {
                    conn->AdoptSocket(handle);
                    // Any earlier connection is taken out under the lock and closed after the lock
                    // is released.
                    replaced = std::move(entry.connection);
                    entry.connection = conn;
                    // This points at the record the entry owns. TakeEntry clears the pointer when
                    // the entry goes.
                    conn->m_pConnectionData = entry.record.get();
                    conn->SetPeerName(name);
                    // The pending dial time-out is stopped, because this accepted link now
                    // identifies the peer.
                    entry.record->m_connectTimer.Stop();
                    entry.identified = true;
                }
            }
        }
    }
    if (gone || refused)
    {
        if (refused)
            NetLog()->Error("PCC::ConnectionAuthenticateHandler(): " + name +
                            " already has a working connection - the new one is refused");
        boost::system::error_code ignored;
        // The direct close acts on the paths where the record was already erased from m_unnamed.
        // CloseUnnamed acts where it is still listed. The new, unused connection is then stopped.
        unnamed->socket.close(ignored);
        CloseUnnamed(unnamed->serial);
        CloseAndRelease(conn);
        return;
    }
    if (replaced)
    {
        NetLog()->Info("PCC::ConnectionAuthenticateHandler(): the accepted connection replaces the earlier one of " +
                       name);
        CloseAndRelease(std::move(replaced));
    }
    // Handlers are connected first, so errors are seen. Our node id is queued next, then ready is
    // reported, so the peer gets our id before anything the ready handler sends.
    WatchConnection(conn);
    SendAuthData(conn.get());
    OnConnectionReady(conn.get());
}

void PeerConnectionController::ArmGraceTimer()
{
    // At most one wait is pending, and it is set to the earliest deadline among the waiting
    // sockets. This flag is used only by handlers on the controller's io thread.
    if (m_graceArmed)
        return;
    bool any = false;
    std::chrono::steady_clock::time_point earliest;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& item : m_unnamed)
        {
            if (!any || item.second->deadline < earliest)
                earliest = item.second->deadline;
            any = true;
        }
    }
    if (!any)
        return;
    m_graceArmed = true;
    m_graceTimer.expires_at(earliest);
    m_graceTimer.async_wait([this](const boost::system::error_code& error) { OnGraceTimer(error); });
}

void PeerConnectionController::OnGraceTimer(const boost::system::error_code& error)
{
    m_graceArmed = false;
    // operation_aborted means the wait was cancelled, and nothing is closed then.
    if (error == boost::asio::error::operation_aborted)
        return;
    std::vector<std::shared_ptr<Unnamed>> expired;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_unnamed.begin(); it != m_unnamed.end();)
        {
            // Example: with deadlines t+1 and t+3 and the current time t+2, only the first socket
            // is closed, and the re-arm then waits for t+3.
            if (it->second->deadline <= now)
            {
                expired.push_back(std::move(it->second));
                it = m_unnamed.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (auto& unnamed : expired)
    {
        NetLog()->Error("PCC: accepted connection named no known peer within " +
                        std::to_string(m_settings.acceptGraceMs) + " ms - closing it");
        boost::system::error_code ignored;
        // Closing ends the socket's pending read with operation_aborted, and its handler then
        // finds the serial gone.
        unnamed->socket.close(ignored);
    }
    ArmGraceTimer();
}
