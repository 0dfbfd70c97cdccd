#pragma once

#include "peer/connectiondata.h"
#include "peer/tcpconnection.h"
#include "peer/tcpserver.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/signal.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct PeerConnectionSettings
{
    // The peer listening port: 4545, or TRAVEX_PEER_PORT when that names a port (0 binds an ephemeral one).
    static unsigned short DefaultPort();

    unsigned short port = DefaultPort();
    std::string listenAddress = "0.0.0.0";
    int tcpConnectTimeoutMs = 1500;         // links of type 1 (direct TCP)
    int secondKindConnectTimeoutMs = 5000;  // links of type 2
    // An accepted connection that has not named a peer with an entry by then is closed. An honest peer
    // names itself in its first message, right after connecting; sockets that stay silent longer only
    // hold places that real peers need.
    int acceptGraceMs = 2000;
    // Accepted connections waiting for a name at most (each is a bare socket read on the controller's
    // thread); a newcomer beyond this closes the oldest waiting one.
    int maxUnnamedConnections = 32;
    // A first message (the peer's node id) longer than this closes the accepted socket at once.
    int maxNodeIdBytes = 1024;
    TcpServerOptions server;
};

// Owns every TCP connection between this device and its peers ("PCC::" in the log). Listens from
// construction, connects when a link record arrives, identifies both ends by exchanging node ids, and
// reports ready, error, time-out and unreachable.
//
// Every public operation may be called from any thread. The peer map is guarded by one mutex, which is
// never held while a signal is raised or a connection is called.
class PeerConnectionController
{
public:
    explicit PeerConnectionController(const PeerConnectionSettings& settings = PeerConnectionSettings());
    // Stops the listener and the thread, closes every connection and deletes every record; returns once
    // they are gone.
    ~PeerConnectionController();
    PeerConnectionController(const PeerConnectionController&) = delete;
    PeerConnectionController& operator=(const PeerConnectionController&) = delete;

    // The connection finished its identity exchange (raised on the connection's thread).
    boost::signals2::signal<void(Connection* conn)> OnConnectionReady;
    boost::signals2::signal<void(std::string peerName)> OnConnectionUnreachable;
    // flag is always false.
    boost::signals2::signal<void(std::string peerName, bool flag)> OnConnectionError;
    boost::signals2::signal<void(std::string peerName)> OnConnectionTimeout;

    // This device's node id, sent to peers in the handshake.
    void SetIdentity(const std::string& nodeId);
    std::string Identity() const;

    // The port the listener is bound to; 0 when it is not listening (the bind failed).
    unsigned short ListeningPort() const;

    // Connects to the peer that the record names; takes the record over. A record for a peer whose
    // connection is up or still coming up is dropped instead (false): it must not cut a working link. A
    // record that dials nobody also takes a connection that the peer made before the record came, if that
    // is still within its grace period.
    bool InitializeConnection(std::unique_ptr<ConnectionData> record);
    // The peer has a connection that is open or still connecting.
    bool LinkUpOrComing(const std::string& peerName) const;
    void DropConnection(const std::string& peerName);
    // The peer's connection once its identity exchange is done, else null. Holding it keeps the object alive
    // (it is deleted on the AsyncWorker).
    std::shared_ptr<Connection> GetConnection(const std::string& peerName);

private:
    struct Entry
    {
        std::unique_ptr<ConnectionData> record;
        std::shared_ptr<TcpConnection> connection;
        uint64_t generation = 0;
        bool identified = false;
    };
    // An accepted socket whose peer has not named itself yet: nothing but the socket and its first
    // message. It becomes a TcpConnection (with its thread and buffers) once the name is known and accepted.
    struct Unnamed
    {
        explicit Unnamed(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        std::chrono::steady_clock::time_point deadline;
        uint64_t serial = 0;
        unsigned char prefix[4] = {0, 0, 0, 0};
        std::string name;
        bool named = false;  // the name is read but names no peer with an entry yet
        uint64_t namedOrder = 0;  // when it was found named so (the first such is answered)
    };

    std::shared_ptr<TcpConnection> CreateConnection(ConnectionData* record, int kind);
    void WatchConnection(const std::shared_ptr<TcpConnection>& conn);
    void ConnectionEstablishedHandler(Connection* conn);
    // Accepted sockets, on m_io's thread.
    void SocketAcceptedHandler(boost::asio::ip::tcp::socket& socket);
    void ReadNamePrefix(const std::shared_ptr<Unnamed>& unnamed);
    void NameReceived(const std::shared_ptr<Unnamed>& unnamed);
    // A record that dials nobody came for the peer: a connection that named it before may go on.
    void RecordArrived(const std::string& peerName);
    void TakeOverNamed(const std::shared_ptr<Unnamed>& unnamed);
    void CloseUnnamed(uint64_t serial);
    void AuthenticateConnection(Connection* conn);
    void ConnectionAuthenticateHandler(unsigned char* data, int size, int reserved, Connection* conn);
    void SendAuthData(Connection* conn);
    void ConnectionErrorHandler(const std::weak_ptr<TcpConnection>& weak, const boost::system::error_code& error,
                                bool established);
    void ConnectionTimeoutHandler(const std::string& peerName, uint64_t generation);
    void ArmGraceTimer();
    void OnGraceTimer(const boost::system::error_code& error);

    // The entry's connection is open or still connecting; the caller holds m_mutex.
    static bool EntryLive(const Entry& entry);
    // Takes the entry out of the map (caller holds m_mutex); false when there is none (or a newer one).
    bool TakeEntry(const std::string& peerName, uint64_t generation, Entry& out);
    // Closes an entry taken out of the map and deletes it on the AsyncWorker; no lock held.
    static void DisposeEntry(const std::string& peerName, Entry entry);
    static void CloseAndRelease(std::shared_ptr<TcpConnection> conn);

    const PeerConnectionSettings m_settings;
    mutable std::mutex m_mutex;
    std::string m_identity;
    std::map<std::string, Entry> m_peers;
    std::map<uint64_t, std::shared_ptr<Unnamed>> m_unnamed;  // accepted, peer not named yet; oldest first
    uint64_t m_nextSerial = 0;
    uint64_t m_nextNamedOrder = 0;
    uint64_t m_nextGeneration = 0;

    boost::asio::io_service m_io;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>> m_work;
    boost::asio::steady_timer m_graceTimer;  // on m_io's thread only
    bool m_graceArmed = false;               // on m_io's thread only
    std::shared_ptr<TcpServer> m_server;
    std::thread m_thread;
};
