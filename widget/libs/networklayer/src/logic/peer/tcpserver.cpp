/*
 * Listens on one TCP port and turns each accepted socket into either an OnNewSocket call or a
 * TcpConnection running on its own thread, reported through OnNewConnection. Start sets up the
 * acceptor and posts the first accept, and each accept completion starts the next one. Stop closes
 * the acceptor, so the pending accept ends with operation_aborted and the chain stops. Every
 * completion runs inside an Entry on the shared Lifetime; the destructor closes that and waits
 * until no completion is inside. m_mutex keeps the acceptor and back-off timer steady between
 * Start, Stop and async_accept.
 */
#include "peer/tcpserver.h"

#include "log/logger.h"

#include <boost/system/system_error.hpp>


namespace {

ILog* NetLog()
{
    static ILog* const log = LogRegistry::GetLogger("netlayer");
    return log;
}

// The server whose completion this thread is running, so a destructor called from inside one does not wait
// for itself.
thread_local const void* t_serverInside = nullptr;

}  // namespace

// Counts a completion as running inside the server, but only while the Lifetime is still alive. A
// completion that fails to enter must not touch the server. Nested entries restore the previous
// thread-local value.
class TcpServer::Entry
{
public:
    explicit Entry(const std::shared_ptr<Lifetime>& lifetime, const TcpServer* server)
        : m_lifetime(lifetime), m_server(server)
    {
        std::lock_guard<std::mutex> lock(m_lifetime->mutex);
        // Read under the same mutex the destructor uses to clear alive, so any completion that
        // entered is counted before the destructor starts waiting.
        m_entered = m_lifetime->alive;
        if (m_entered)
        {
            ++m_lifetime->inside;
            m_previous = t_serverInside;
            t_serverInside = m_server;
        }
    }
    ~Entry()
    {
        if (!m_entered)
            return;
        t_serverInside = m_previous;
        std::lock_guard<std::mutex> lock(m_lifetime->mutex);
        // The last completion to leave wakes the destructor waiting for inside to reach 0.
        if (--m_lifetime->inside == 0)
            m_lifetime->idle.notify_all();
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    bool entered() const { return m_entered; }

private:
    std::shared_ptr<Lifetime> m_lifetime;
    const TcpServer* m_server;
    const void* m_previous = nullptr;
    bool m_entered = false;
};

TcpServer::TcpServer(boost::asio::io_service* ios, const TcpServerOptions& options)
    : m_io(ios), m_options(options), m_backoff(*ios)
{
}

// Stop runs first so no new accept starts; its exceptions are logged, not thrown out of the
// destructor.
TcpServer::~TcpServer()
{
    try
    {
        Stop();
    }
    catch (const std::exception& e)
    {
        NetLog()->Error(std::string("TcpServer: stop failed: ") + e.what());
    }
    std::unique_lock<std::mutex> lock(m_lifetime->mutex);
    m_lifetime->alive = false;
    // Inside its own completion, that completion's Entry keeps inside above 0, so waiting here
    // would never end.
    if (t_serverInside != this)
        m_lifetime->idle.wait(lock, [this] { return m_lifetime->inside == 0; });
    // Cancel the back-off wait here, while this object exists; its completion finds the guard closed.
    boost::system::error_code ignored;
    m_backoff.cancel(ignored);
}

// Returns false if already running. It throws system_error when the address is not IPv4 or any
// acceptor step fails. In that case the half-built acceptor is dropped and the state does not
// change.
bool TcpServer::Start(unsigned short port, const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running.load())
        return false;
    NetLog()->Info("TcpServer::Start()");
    boost::system::error_code error;
    const boost::asio::ip::address bindAddress = boost::asio::ip::make_address_v4(address, error);
    if (error)
        throw boost::system::system_error(error, "bind");
    const boost::asio::ip::tcp::endpoint endpoint(bindAddress, port);
    auto acceptor = std::make_shared<boost::asio::ip::tcp::acceptor>(*m_io);
    acceptor->open(endpoint.protocol(), error);
    if (error)
        throw boost::system::system_error(error, "open");
    acceptor->set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), error);
    if (error)
        throw boost::system::system_error(error, "set_option");
    acceptor->bind(endpoint, error);
    if (error)
        throw boost::system::system_error(error, "bind");
    acceptor->listen(boost::asio::socket_base::max_listen_connections, error);
    if (error)
        throw boost::system::system_error(error, "listen");
    // With port 0 this picks up the port the system chose.
    m_port = acceptor->local_endpoint(error).port();
    m_acceptor = acceptor;
    m_running = true;
    // The first accept runs on the io_service, not on the caller's thread. The Lifetime is
    // captured by value so the Entry still works after the server is gone.
    boost::asio::post(*m_io, [this, lifetime = m_lifetime] {
        Entry entry(lifetime, this);
        if (entry.entered())
            async_accept();
    });
    return true;
}

void TcpServer::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The exchange makes a second Stop do nothing.
    if (!m_running.exchange(false))
        return;
    m_port = 0;
    boost::system::error_code ignored;
    m_backoff.cancel(ignored);
    // Moved out so async_accept finds no acceptor. The cancel makes the pending accept finish with
    // operation_aborted.
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor = std::move(m_acceptor);
    if (!acceptor)
        return;
    boost::system::error_code error;
    acceptor->cancel(error);
    if (error)
        throw boost::system::system_error(error, "cancel");
    acceptor->close(error);
    if (error)
        throw boost::system::system_error(error, "close");
}

void TcpServer::async_accept()
{
    // Held so Stop cannot close the acceptor between this check and the start of the accept.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running.load() || !m_acceptor)
        return;
    NetLog()->Info("TcpServer::async_accept()");
    // The connection (and its thread) is made only once a peer is there; the socket is accepted here first.
    m_acceptor->async_accept([this, lifetime = m_lifetime](const boost::system::error_code& error,
                                                           boost::asio::ip::tcp::socket socket) {
        Entry entry(lifetime, this);
        if (entry.entered())
            handle_accept(error, std::move(socket));
    });
}

void TcpServer::handle_accept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket)
{
    if (!error)
    {
        NetLog()->Info("TcpServer::handle_accept() - NEW CONNECTION!");
        // When OnNewSocket has handlers, they receive the socket and no connection is made.
        if (!OnNewSocket.empty())
        {
            OnNewSocket(socket);
            async_accept();
            return;
        }
        std::shared_ptr<TcpConnection> connection;
        try
        {
            // A null io_service gives the connection its own thread. AdoptSocket then takes the
            // raw handle, so the local socket no longer owns it.
            connection = TcpConnection::Create(nullptr, true, TcpConnection::kConnected, m_options.connection);
            connection->m_connectionType = 0;
            connection->AdoptSocket(socket.release());
        }
        catch (const std::exception& e)
        {
            // No thread for the connection: the socket closes with its object, the listener goes on.
            NetLog()->Error(std::string("TcpServer::handle_accept() - connection not created: ") + e.what());
            connection.reset();
        }
        if (connection && connection->State() == TcpConnection::kConnected)
            OnNewConnection(connection);
        // The next accept starts whatever became of this socket.
        async_accept();
        return;
    }
    if (error == boost::asio::error::operation_aborted || !m_running.load())
    {
        NetLog()->Info("TcpServer::handle_accept() error");
        return;  // stopped
    }
    // A peer that gave up, or a shortage of descriptors: the listener itself is fine, so it goes on. Anything
    // but a vanished peer waits a little first, so a failure that persists cannot spin this thread.
    if (error == boost::asio::error::connection_aborted || error == boost::asio::error::connection_reset)
    {
        NetLog()->Error("TcpServer::handle_accept() error: " + error.message() + " - accepting again");
        async_accept();
        return;
    }
    const int backoffMs = m_options.resourceBackoffMs;
    NetLog()->Error("TcpServer::handle_accept() error: " + error.message() + " - accepting again in " +
                    std::to_string(backoffMs) + " ms");
    // Locked only here, after logging. The timer's completion calls async_accept later, once this
    // lock is released, because async_accept takes the same mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stop may have run since the accept failed. Arming the timer then would restart accepting.
    if (!m_running.load())
        return;
    m_backoff.expires_after(std::chrono::milliseconds(backoffMs));
    m_backoff.async_wait([this, lifetime = m_lifetime](const boost::system::error_code& e) {
        Entry entry(lifetime, this);
        // A cancel from Stop or the destructor sets e, so a cancelled wait never starts accepting
        // again.
        if (!e && entry.entered())
            async_accept();
    });
}
