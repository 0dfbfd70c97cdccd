#pragma once

#include "peer/tcpconnection.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

struct TcpServerOptions
{
    // After a failed accept (too many open files, no buffers, ...) the listener waits this long before it
    // accepts again; a peer that aborted its connection re-arms it at once.
    int resourceBackoffMs = 100;
    TcpConnectionOptions connection;
};

// The IPv4 listener of peer links: every accepted socket becomes a connected TcpConnection (connection type 0)
// with a thread of its own, or is handed over bare (OnNewSocket). Accept completions run on the io_service
// given at construction.
class TcpServer
{
public:
    explicit TcpServer(boost::asio::io_service* ios, const TcpServerOptions& options = TcpServerOptions());
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // false when already running. Opens, binds and listens; a failing step throws boost::system::system_error
    // naming it ("open", "set_option", "bind", "listen") and leaves the server stopped.
    bool Start(unsigned short port, const std::string& address = "0.0.0.0");
    // Idempotent. Throws boost::system::system_error ("cancel", "close") when the acceptor refuses.
    void Stop();

    bool Running() const { return m_running.load(); }
    // The port actually bound (0 when not running).
    unsigned short Port() const { return m_port.load(); }

    // Raised on the io_service's thread; the slot takes over the connection (it is deleted when let go).
    boost::signals2::signal<void(std::shared_ptr<TcpConnection>)> OnNewConnection;
    // When this has a slot, an accepted socket is handed over as it is (on the io_service given at
    // construction) and no TcpConnection is made: a listener whose callers must not pay a thread per
    // stranger reads the first bytes itself. The slot moves the socket out; one left behind is closed.
    boost::signals2::signal<void(boost::asio::ip::tcp::socket&)> OnNewSocket;

private:
    // Completions queued on the io_service may run after Stop, even after the server is gone: each one
    // enters through this guard, and the destructor closes it and waits for the ones already inside.
    struct Lifetime
    {
        std::mutex mutex;
        std::condition_variable idle;
        bool alive = true;
        int inside = 0;
    };
    class Entry;

    void async_accept();
    void handle_accept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);

    boost::asio::io_service* m_io;
    const TcpServerOptions m_options;
    std::atomic<bool> m_running{false};
    std::atomic<unsigned short> m_port{0};
    std::mutex m_mutex;  // guards the acceptor and the back-off timer against Stop on another thread
    std::shared_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    boost::asio::steady_timer m_backoff;
    std::shared_ptr<Lifetime> m_lifetime = std::make_shared<Lifetime>();
};
