/*
 * Keeps the peer links by node id: each entry pairs a link record with its TcpConnection, a
 * generation number and an identified flag, all under m_mutex. InitializeConnection dials the peer
 * with a one-shot connect time-out. Once the link is connected, type 0 links exchange node ids,
 * and a link is handed out only once identified. Error reports are posted to the controller's own
 * io thread, started in the constructor and joined in the destructor. Errors, time-outs and drops
 * take an entry out under the lock, tear it down outside the lock, and delete it on the async
 * worker.
 */
#include "peer/peerconnectioncontroller.h"
#include "iorunner.h"

#include "asyncworker.h"
#include "log/logger.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <cstdlib>
#include <future>

namespace {

ILog* NetLog()
{
    static ILog* const log = LogRegistry::GetLogger("netlayer");
    return log;
}

constexpr unsigned short kDefaultPeerPort = 4545;

}  // namespace

unsigned short PeerConnectionSettings::DefaultPort()
{
    // An unset or empty variable gives 4545. Parsing stops at the first non-digit or once the
    // value passes 65535, so "70000" and "45a" both fall back to the default, while "8080" gives
    // 8080.
    const char* text = std::getenv("TRAVEX_PEER_PORT");
    if (text == nullptr || *text == '\0')
        return kDefaultPeerPort;
    unsigned long value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9' && value <= 65535; ++p)
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    if (*p != '\0' || value > 65535)
    {
        NetLog()->Error(std::string("PCC: TRAVEX_PEER_PORT \"") + text + "\" is not a port - using " +
                        std::to_string(kDefaultPeerPort));
        return kDefaultPeerPort;
    }
    return static_cast<unsigned short>(value);
}

PeerConnectionController::PeerConnectionController(const PeerConnectionSettings& settings)
    : m_settings(settings),
      m_io(1),
      m_work(new boost::asio::executor_work_guard<boost::asio::io_service::executor_type>(m_io.get_executor())),
      m_graceTimer(m_io)
{
    m_server = std::make_shared<TcpServer>(&m_io, m_settings.server);
    m_server->OnNewSocket.connect([this](boost::asio::ip::tcp::socket& socket) { SocketAcceptedHandler(socket); });
    m_thread = std::thread([this] { RunIoService(m_io, NetLog(), "PCC: handler failed: "); });
    // A listening failure is only logged, and outgoing links still work without a listener.
    try
    {
        m_server->Start(m_settings.port, m_settings.listenAddress);
        NetLog()->Info("PCC: listening on " + m_settings.listenAddress + ":" + std::to_string(m_server->Port()));
    }
    catch (const std::exception& e)
    {
        NetLog()->Error("PCC: can not listen on " + m_settings.listenAddress + ":" + std::to_string(m_settings.port) +
                        " - " + e.what() + " - running without incoming peer links");
    }
}

PeerConnectionController::~PeerConnectionController()
{
    try
    {
        // The listener is stopped first, so no new sockets arrive during teardown.
        m_server->Stop();
    }
    catch (const std::exception& e)
    {
        NetLog()->Error(std::string("PCC: listener stop failed: ") + e.what());
    }
    m_server->OnNewSocket.disconnect_all_slots();
    // The io thread is stopped and joined before the maps are taken, so none of its handlers runs
    // against them afterwards.
    m_work.reset();
    m_io.stop();
    if (m_thread.joinable())
        m_thread.join();

    std::map<std::string, Entry> peers;
    std::map<uint64_t, std::shared_ptr<Unnamed>> unnamed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        peers.swap(m_peers);
        unnamed.swap(m_unnamed);
    }
    for (auto& item : unnamed)
    {
        boost::system::error_code ignored;
        item.second->socket.close(ignored);
    }
    unnamed.clear();
    for (auto& item : peers)
    {
        // The handshake handler captures this controller, so it is cleared before the entry is
        // disposed.
        if (item.second.connection)
            item.second.connection->SetDataCallback(nullptr);  // it may still hold the handshake handler
        DisposeEntry(item.first, std::move(item.second));
    }

    // Everything above is deleted on the worker; once it has, no handler of theirs can reach this object.
    AsyncWorker* worker = AsyncWorker::Instance();
    // This is skipped when already on the worker: a job posted to the same thread could not run
    // while this waits, so the wait would only run out.
    if (!worker->RunningInThisThread())
    {
        // The promise is set by a job posted after every DisposeEntry job above, and the wait is
        // bounded at 30 seconds.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        worker->Post([done] { done->set_value(); });
        if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            NetLog()->Error("PCC: connections still being closed at destruction");
    }
}

void PeerConnectionController::SetIdentity(const std::string& nodeId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_identity = nodeId;
}

std::string PeerConnectionController::Identity() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_identity;
}

unsigned short PeerConnectionController::ListeningPort() const
{
    return m_server->Port();
}

bool PeerConnectionController::EntryLive(const Entry& entry)
{
    if (!entry.connection)
        return false;
    const int state = entry.connection->State();
    // Live means dialling, or connected with an open socket. A null connection or any other state
    // is not live.
    return state == TcpConnection::kConnecting || (state == TcpConnection::kConnected && entry.connection->IsOpen());
}

bool PeerConnectionController::LinkUpOrComing(const std::string& peerName) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_peers.find(peerName);
    return it != m_peers.end() && EntryLive(it->second);
}

bool PeerConnectionController::InitializeConnection(std::unique_ptr<ConnectionData> record)
{
    if (!record)
    {
        NetLog()->Error("PCC::InitializeConnection: link record is NULL");
        return false;
    }
    const std::string name = record->m_peerName;
    Entry old;
    bool hadOld = false;
    bool live = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_peers.find(name);
        live = it != m_peers.end() && EntryLive(it->second);
        if (!live)
            hadOld = TakeEntry(name, 0, old);
    }
    if (live)
    {
        // A second record for a link that works (or is being made) would only tear it down.
        NetLog()->Info("PCC::InitializeConnection: connection of peer " + name +
                       " is up or coming up - link record not used");
        return false;
    }
    if (hadOld)
    {
        NetLog()->Error("PCC::InitializeConnection: same connection found! DROP the old one! peer: " + name);
        DisposeEntry(name, std::move(old));
    }

    // "-1" marks an unreachable peer. No entry is made, and the record is destroyed when this
    // function returns.
    if (record->m_address == "-1")
    {
        NetLog()->Info(" -    4: InitializeConnection:  connection unreachable!");
        OnConnectionUnreachable(name);
        return true;
    }

    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each record gets a fresh number, so a late timer of a replaced record can tell that the
        // entry is no longer its own.
        generation = ++m_nextGeneration;
    }
    record->m_connectTimer.SetOneShot(true);
    // The slot captures the name and generation, not the record, so it looks the entry up again
    // when it fires.
    record->m_connectTimer.expired.connect([this, name, generation] { ConnectionTimeoutHandler(name, generation); });

    std::shared_ptr<TcpConnection> conn;
    int timeoutMs = 0;
    // Type 1 dials with kind 0, which gives connection type 0 and the exchange of ids. Type 2
    // dials with kind 2, which gives connection type 1. Any other type creates no connection.
    if (record->m_connectionType == 1)
    {
        NetLog()->Info(" -    4: InitializeConnection:  type:TCP");
        conn = CreateConnection(record.get(), 0);
        timeoutMs = m_settings.tcpConnectTimeoutMs;
    }
    else if (record->m_connectionType == 2)
    {
        NetLog()->Info(" -    4: InitializeConnection:  type:SSL");
        conn = CreateConnection(record.get(), 2);
        timeoutMs = m_settings.secondKindConnectTimeoutMs;
    }
    if (!conn)
        NetLog()->Error(" -    4: InitializeConnection:  Connection is NULL after creation!");

    const std::string address = record->m_address;
    const std::string port = record->m_port;
    hadOld = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hadOld = TakeEntry(name, 0, old);  // a record for the same peer that came in meanwhile
        // operator[] makes a fresh entry, since any earlier one was just taken out.
        Entry& entry = m_peers[name];
        entry.record = std::move(record);
        entry.connection = conn;
        entry.generation = generation;
        // Armed while the entry is surely there: the record may be dropped by another thread right after.
        if (conn)
            entry.record->m_connectTimer.Start(timeoutMs);
    }
    if (hadOld)
    {
        NetLog()->Error("PCC::InitializeConnection: same connection found! DROP the old one! peer: " + name);
        DisposeEntry(name, std::move(old));
    }
    if (conn)
        conn->ConnectAsync(address, port, TcpConnection::kHeaderBytes, false);
    else
        // Only a record that dials nobody: taking the peer's connection while dialling it would cross the two.
        boost::asio::post(m_io, [this, name] { RecordArrived(name); });
    return true;
}

std::shared_ptr<TcpConnection> PeerConnectionController::CreateConnection(ConnectionData* record, int kind)
{
    if (record == nullptr)
    {
        NetLog()->Error(" -    4.1: CreateConnection: CONNECTIONDATA IS NULL");
        return nullptr;
    }
    NetLog()->Info(" -    4.1: CreateConnection:  IP TO CONNECT: " + record->m_address);
    // Only kinds 0 and 2 make a connection, and every other kind gets null.
    if (kind != 0 && kind != 2)
        return nullptr;
    std::shared_ptr<TcpConnection> conn;
    try
    {
        conn = TcpConnection::Create(nullptr, true, TcpConnection::kDisconnected, m_settings.server.connection);
    }
    catch (const std::exception& e)
    {
        NetLog()->Error(std::string(" -    4.1: CreateConnection: connection not created: ") + e.what());
        return nullptr;
    }
    // Kind 0 gives type 0 ([LOCAL] handshake), and kind 2 gives type 1 ([SERVER]).
    conn->m_connectionType = kind == 0 ? 0 : 1;
    conn->m_pConnectionData = record;
    conn->SetPeerName(record->m_peerName);
    WatchConnection(conn);
    return conn;
}

void PeerConnectionController::WatchConnection(const std::shared_ptr<TcpConnection>& conn)
{
    conn->OnReady.connect([this](Connection* c) { ConnectionEstablishedHandler(c); });
    std::weak_ptr<TcpConnection> weak = conn;
    conn->OnError.connect([this, weak](Connection*, const boost::system::error_code& error, bool established) {
        // The error is posted to the controller's thread with a weak pointer, so the queued
        // handler does not keep a released connection alive.
        boost::asio::post(m_io, [this, weak, error, established] { ConnectionErrorHandler(weak, error, established); });
    });
}

void PeerConnectionController::ConnectionEstablishedHandler(Connection* conn)
{
    NetLog()->Info(" -    8: PCC::ConnectionEstablishedHandler():  -> AuthenticateConnection");
    AuthenticateConnection(conn);
}

void PeerConnectionController::AuthenticateConnection(Connection* conn)
{
    // Type 0 links exchange node ids over the connection. Type 1 is marked identified and reported
    // ready at once.
    if (conn->m_connectionType.load() == 0)
    {
        // Decided before the read starts: once it runs, the peer's answer may give an accepted connection
        // its record at any moment, and that side answers from the handshake handler instead.
        const bool dialled = conn->m_pConnectionData.load() != nullptr;
        // The raw conn is captured. CloseAndRelease and the destructor clear this callback before
        // the connection is let go.
        conn->SetDataCallback([this, conn](unsigned char* data, int size, int reserved, Connection*) {
            ConnectionAuthenticateHandler(data, size, reserved, conn);
        });
        conn->StartRead(0, 0, TcpConnection::kHeaderBytes, nullptr, 0);
        if (dialled)
        {
            NetLog()->Info(" -    9: PCC::AuthenticateConnection(): [LOCAL]  -> SendAuthData");
            SendAuthData(conn);
        }
        else
        {
            NetLog()->Error(" -    9: PCC::AuthenticateConnection(): [LOCAL]:  m_pConnectionData is NULL");
        }
        return;
    }

    NetLog()->Info(" -    9: PCC::AuthenticateConnection(): [SERVER]  -> OnConnectionReady");
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& item : m_peers)
        {
            Entry& entry = item.second;
            if (entry.connection.get() == conn)
            {
                entry.record->m_connectTimer.Stop();
                entry.identified = true;
                known = true;
                break;
            }
        }
    }
    // An entry dropped or replaced meanwhile means the ready signal is not passed on.
    if (!known)
    {
        NetLog()->Error(" -    9: PCC::AuthenticateConnection(): [SERVER] connection no longer on the list - not reported");
        return;
    }
    OnConnectionReady(conn);
}

void PeerConnectionController::ConnectionAuthenticateHandler(unsigned char* data, int size, int /*reserved*/,
                                                            Connection* conn)
{
    // The whole message is taken as the node id, with no terminator expected.
    const std::string name(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    NetLog()->Info(" -    11: PCC::ConnectionAuthenticateHandler()  datasize: " + std::to_string(size) +
                   "peername: " + name);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_peers.find(name);
        if (it == m_peers.end() || !it->second.record)
        {
            NetLog()->Error("PCC::ConnectionAuthenticateHandler(): no link record for peer \"" + name + "\" - ignored");
            return;
        }
        Entry& entry = it->second;
        if (entry.connection.get() != conn)
        {
            // Our own connection answered with another node's id: it is not the peer we dialled.
            NetLog()->Error("PCC::ConnectionAuthenticateHandler(): connection answered as \"" + name +
                            "\", which is not the peer it was made for - ignored");
            return;
        }
        entry.record->m_connectTimer.Stop();
        entry.identified = true;
    }
    OnConnectionReady(conn);
}

void PeerConnectionController::SendAuthData(Connection* conn)
{
    NetLog()->Info(" -    10: PCC::SendAuthData()");
    // The identity is copied under the lock. Passing copy as true lets the queued message outlive
    // this local string.
    const std::string identity = Identity();
    if (identity.empty())
    {
        NetLog()->Error("PCC::SendAuthData(): no identity set - nothing sent");
        return;
    }
    conn->SendAsync(reinterpret_cast<const unsigned char*>(identity.data()), static_cast<int>(identity.size()),
                    nullptr, 0, true, false);
}

void PeerConnectionController::ConnectionErrorHandler(const std::weak_ptr<TcpConnection>& weak,
                                                      const boost::system::error_code& error, bool /*established*/)
{
    std::shared_ptr<TcpConnection> conn = weak.lock();
    if (!conn)
    {
        NetLog()->Error(" -    x: PCC::ConnectionErrorHandler(): connection object is empty!");
        return;
    }
    // Only whether an error code is set is logged, not the code itself.
    NetLog()->Error(std::string(" -    x: PCC::ConnectionErrorHandler() code: ") + (error ? "true" : "false"));
    std::string name;
    bool notify = false;
    std::shared_ptr<TcpConnection> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& item : m_peers)
        {
            if (item.second.connection == conn)
            {
                held = std::move(item.second.connection);  // the entry keeps its record
                name = item.first;
                notify = true;
                break;
            }
        }
    }
    // When the connection was not on the list, held is null, and only the Disconnect and Dispose
    // below act on it.
    CloseAndRelease(std::move(held));
    conn->Disconnect();
    conn->Dispose();
    conn.reset();
    // OnConnectionError is reported only for a connection that belonged to an entry.
    if (notify)
        OnConnectionError(name, false);
}

void PeerConnectionController::ConnectionTimeoutHandler(const std::string& peerName, uint64_t generation)
{
    bool found = false;
    bool identified = false;
    int type = 0;
    std::shared_ptr<TcpConnection> conn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_peers.find(peerName);
        // The generation must match: a timer of a replaced record finds a different number and
        // does nothing.
        if (it != m_peers.end() && it->second.generation == generation)
        {
            found = true;
            identified = it->second.identified;
            conn = it->second.connection;
            type = it->second.record->m_connectionType;
        }
    }
    if (!found)
    {
        NetLog()->Error(" -    8: PCC::ConnectionTimeoutHandler(): peer \"" + peerName +
                        "\" not found on connection data list!");
        NetLog()->Flush();
        return;
    }
    if (identified)
    {
        // The identity exchange finished while the timer was going off.
        NetLog()->Info(" -    8: PCC::ConnectionTimeoutHandler(): [" + peerName + "] identified meanwhile");
        NetLog()->Flush();
        return;
    }
    NetLog()->Error(" -    8: PCC::ConnectionTimeoutHandler(): [" + peerName + "] - disconnecting old connection...");
    if (conn)
    {
        conn->Disconnect();
        conn->Dispose();
        conn.reset();
    }
    // Record types 0 and 1 report a time-out. Type 2 (the second kind of link) and above report
    // the peer as unreachable.
    if (type < 2)
    {
        NetLog()->Error(" -    8: PCC::ConnectionTimeoutHandler(): OnConnectionTimeout: " + peerName +
                        "m_connectionType: " + std::to_string(type));
        OnConnectionTimeout(peerName);
    }
    else
    {
        NetLog()->Error(" -    8: PCC::ConnectionTimeoutHandler(): OnConnectionUnreachable: " + peerName +
                        "m_connectionType: " + std::to_string(type));
        OnConnectionUnreachable(peerName);
    }
    // Only this record's entry: a new link for the peer may have replaced it from inside the signal.
    Entry taken;
    bool take = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Passing the generation leaves in place any entry made meanwhile for the same peer.
        take = TakeEntry(peerName, generation, taken);
    }
    if (take)
        DisposeEntry(peerName, std::move(taken));
    NetLog()->Flush();
}

void PeerConnectionController::DropConnection(const std::string& peerName)
{
    Entry taken;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        found = TakeEntry(peerName, 0, taken);
    }
    if (!found)
    {
        NetLog()->Info("PCC::DropConnection()  - but connecteion data not exist on datalist!  peerName: " + peerName);
        return;
    }
    DisposeEntry(peerName, std::move(taken));
}

std::shared_ptr<Connection> PeerConnectionController::GetConnection(const std::string& peerName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_peers.find(peerName);
    if (it == m_peers.end() || !it->second.identified)
        return nullptr;  // a packet queued now would reach the peer ahead of our node id and spoil the handshake
    return it->second.connection;
}

bool PeerConnectionController::TakeEntry(const std::string& peerName, uint64_t generation, Entry& out)
{
    auto it = m_peers.find(peerName);
    // Generation 0 matches any entry. Any other value must equal the entry's own.
    if (it == m_peers.end() || (generation != 0 && it->second.generation != generation))
        return false;
    out = std::move(it->second);
    m_peers.erase(it);
    if (out.connection)
        out.connection->m_pConnectionData = nullptr;  // the record goes with the entry
    return true;
}

void PeerConnectionController::DisposeEntry(const std::string& peerName, Entry entry)
{
    if (entry.record)
        entry.record->m_connectTimer.Stop();
    if (entry.connection)
    {
        NetLog()->Info("PCC::DropConnection()  peerName: " + peerName);
        // The slots are dropped first, so later signals from the connection reach no handler of
        // this controller.
        entry.connection->OnReady.disconnect_all_slots();
        entry.connection->OnError.disconnect_all_slots();
        entry.connection->Disconnect();
        entry.connection->Dispose();
    }
    // Deleted on the worker, after the connection's thread has been stopped there; never on the thread of
    // the connection or of the record's timer. Deleted right here if the worker is already gone.
    auto job = std::make_shared<Entry>(std::move(entry));
    AsyncWorker::Instance()->Post([job]() mutable {
        // The connection is released before the record it pointed at.
        job->connection.reset();
        job->record.reset();
        job.reset();
    });
}

void PeerConnectionController::CloseAndRelease(std::shared_ptr<TcpConnection> conn)
{
    if (!conn)
        return;
    conn->OnReady.disconnect_all_slots();
    conn->OnError.disconnect_all_slots();
    conn->Disconnect();
    conn->Dispose();
    // The callback may capture this controller, so it is dropped and the connection no longer
    // calls into the controller.
    conn->SetDataCallback(nullptr);
}
