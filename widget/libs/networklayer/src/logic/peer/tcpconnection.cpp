/*
 * Runs one TCP connection whose completion handlers all go through a strand, either on a given
 * io_service or on a private one with its own thread. Connecting resolves the address and tries
 * the endpoints in turn, and generation and epoch counters make completions of replaced attempts
 * and earlier links do nothing. Reading keeps one pending request and serves it from a receive
 * buffer: length-prefixed messages for tag 0 with a header size, otherwise raw byte counts. Each
 * delivery goes to the data callback, and auto-read then queues the next framed read. Stopping the
 * private thread waits within a poll budget and then joins or detaches it, and Create's deleter
 * does the final delete on the AsyncWorker.
 */
#include "peer/tcpconnection.h"
#include "iorunner.h"

#include "asyncworker.h"
#include "log/logger.h"
#include "peer/tcpconnectioninternal.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

using namespace tcpconnection_detail;

// The own io_service and its thread. Kept apart from the connection so that stopping them on the AsyncWorker
// does not depend on the connection object still being there.
struct TcpConnection::Runtime
{
    std::shared_ptr<boost::asio::io_service> io;
    // Keeps run() from returning while no handler is queued; StopRuntime resets it so that the
    // thread can end.
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>> work;
    std::thread thread;
    // Shared with the thread's lambda, so the thread can set it without touching the connection;
    // StopRuntime polls it to choose between join and detach.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    // Guarded by mutex; it makes StopRuntime act once even though Dispose, Destroy and the
    // destructor may each call it.
    bool stopped = false;
};

TcpConnection::TcpConnection(boost::asio::io_service* ios, bool /*useStrand*/, int initialState,
                             const TcpConnectionOptions& options)
    : m_options(options), m_io(ios), m_state(initialState)
{
    // With no io_service given, the connection makes its own with concurrency hint 1. Its thread
    // captures only shared_ptr copies, never this.
    if (m_io == nullptr)
    {
        m_runtime = std::make_shared<Runtime>();
        m_runtime->io = std::make_shared<boost::asio::io_service>(1);
        m_runtime->work.reset(new boost::asio::executor_work_guard<boost::asio::io_service::executor_type>(
            m_runtime->io->get_executor()));
        m_io = m_runtime->io.get();
        std::shared_ptr<boost::asio::io_service> io = m_runtime->io;
        std::shared_ptr<std::atomic<bool>> finished = m_runtime->finished;
        m_runtime->thread = std::thread([io, finished] {
            RunIoService(*io, NetLog(), "TcpConnection: handler failed: ");
            finished->store(true);
        });
    }
    // Every connect and read completion is bound to this strand, so those handlers never run at
    // the same time as each other.
    m_strand.reset(new boost::asio::io_service::strand(*m_io));
    // The receive buffer is made by the first read: a connection that never reads costs no buffer.
}

TcpConnection::~TcpConnection()
{
    // The private io_service is stopped, and its thread waited for within the poll budget, before
    // the socket is closed and the records are freed.
    if (m_runtime)
        StopRuntime(m_runtime, m_options);
    try
    {
        CloseSocket();
    }
    catch (const std::exception&)
    {
        // Nothing is waiting for this socket any more.
    }
    // The connection owns the record being written and every queued or batched one.
    delete m_current;
    for (DataTransportObject* record : m_queue)
        delete record;
    for (DataTransportObject* record : m_batch)
        delete record;
    m_strand.reset();
}

std::shared_ptr<TcpConnection> TcpConnection::Create(boost::asio::io_service* ios, bool useStrand, int initialState,
                                                     const TcpConnectionOptions& options)
{
    // The deleter makes the last release delete the connection on the AsyncWorker thread: directly
    // when already there, otherwise through a posted job holding it.
    return std::shared_ptr<TcpConnection>(new TcpConnection(ios, useStrand, initialState, options), [](TcpConnection* conn) {
        AsyncWorker* worker = AsyncWorker::Instance();
        if (worker->RunningInThisThread())
        {
            delete conn;
            return;
        }
        // Deleted when the job is done with, on the worker; or right here when the worker is already gone.
        std::shared_ptr<TcpConnection> holder(conn, [](TcpConnection* p) { delete p; });
        worker->Post([holder]() mutable { holder.reset(); });
    });
}

// Static, so a posted job can still run it after the connection is gone. Example: destroyPollMs 50
// and destroyPolls 10 give a 500 ms budget checked every 2 ms; a negative destroyPolls gives no
// wait at all.
void TcpConnection::StopRuntime(const std::shared_ptr<Runtime>& runtime, const TcpConnectionOptions& options)
{
    std::lock_guard<std::mutex> lock(runtime->mutex);
    if (runtime->stopped)
        return;
    runtime->stopped = true;
    runtime->work.reset();
    runtime->io->stop();
    if (!runtime->thread.joinable())
        return;
    // Called on the io thread itself (Destroy from one of its handlers, say), joining would wait
    // on itself, so the thread is detached instead.
    if (runtime->thread.get_id() == std::this_thread::get_id())
    {
        runtime->thread.detach();  // the thread ends once the handler that stopped it returns
        return;
    }
    // Poll finer than the nominal step: the thread normally ends within microseconds of stop().
    const auto budget = std::chrono::milliseconds(static_cast<long long>(options.destroyPollMs) *
                                                  std::max(options.destroyPolls, 0));
    const auto step = std::chrono::milliseconds(std::max(1, std::min(options.destroyPollMs, 2)));
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!runtime->finished->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(step);
    if (runtime->finished->load())
    {
        runtime->thread.join();
        return;
    }
    NetLog()->Error("TcpConnetion::Destroy warning!! Can not stop connection thread!!");
    runtime->thread.detach();  // it keeps its io_service alive until it ends
}

bool TcpConnection::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_socket && m_socket->is_open();
}

bool TcpConnection::ConnectAsync(const std::string& address, const std::string& port, int headerSize, bool autoRead)
{
    // An empty address or port keeps the previous target, header size and autoRead, so a reconnect
    // can pass empty strings.
    if (!address.empty() && !port.empty())
    {
        m_srvAddress = address;
        m_srvPort = port;
        m_headerSize = headerSize;
        m_autoRead = autoRead;
    }
    int expected = kDisconnected;
    // Only a Disconnected connection may connect; the compare-and-swap also keeps two concurrent
    // calls from both starting.
    if (!m_state.compare_exchange_strong(expected, kConnecting))
    {
        NetLog()->Error(" -    5: TcpConnection::ConnectAsync: Wrong connection state - diferent from Disconnected!");
        return false;
    }
    {
        // A message cut off by the end of the last link starts over on the new one, or it would misframe it.
        std::lock_guard<std::mutex> lock(m_writeMutex);
        ++m_linkEpoch;  // completions of writes on the old socket are ignored from now on
        m_overrun = false;
        m_writing = false;
        RequeueBatchLocked();
        if (m_current != nullptr)
        {
            // The current record starts over from its first byte on the new link.
            m_current->offset = 0;
            m_current->written = 0;
            m_current->writeLength = 0;
        }
    }
    if (ConnectSocketAsync())
    {
        NetLog()->Info(" -    5: TcpConnection::ConnectAsync:  ConnectSocketAsync success -> connecting... ");
        return true;
    }
    NetLog()->Error(" -    5: TcpConnection::ConnectAsync: ConnectSocketAsync FAILED -> disconnected");
    // Resolving or starting the connect failed: the state goes back to Disconnected so
    // ConnectAsync can be tried again.
    m_state = kDisconnected;
    return false;
}

bool TcpConnection::ConnectSocketAsync()
{
    // Resolves synchronously on the caller's thread, then starts the first endpoint. Raising the
    // generation makes handlers of any earlier attempt return without acting.
    if (m_srvAddress.empty() || m_srvPort.empty())
    {
        NetLog()->Error(" -    5.1: TcpConnection::ConnectSocketAsync() - wrong/empty m_srvAddress or m_srvPort");
        return false;
    }
    try
    {
        boost::system::error_code error;
        boost::asio::ip::tcp::resolver resolver(*m_io);
        boost::asio::ip::tcp::resolver::results_type results = resolver.resolve(m_srvAddress, m_srvPort, error);
        if (error || results.empty())
        {
            NetLog()->Error(" -    5.1: TcpConnection::ConnectSocketAsync() - can`t resolve " + m_srvAddress + ":" +
                            m_srvPort + "error: " + error.message());
            return false;
        }
        m_endpoints = results;
        m_endpointIndex = 0;
        ++m_connectGeneration;
        ConnectEndpoint();
        return true;
    }
    catch (const std::exception& e)
    {
        // Out of descriptors or threads, for instance: the connect is refused, never thrown at the caller.
        NetLog()->Error(std::string(" -    5.1: TcpConnection::ConnectSocketAsync() - failed: ") + e.what());
        return false;
    }
}

void TcpConnection::ConnectEndpoint()
{
    auto it = m_endpoints.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(m_endpointIndex));
    const boost::asio::ip::tcp::endpoint endpoint = it->endpoint();
    const unsigned generation = m_connectGeneration.load();
    std::lock_guard<std::mutex> lock(m_socketMutex);
    // A fresh socket for each endpoint replaces the socket of the previous attempt under the lock.
    m_socket.reset(new boost::asio::ip::tcp::socket(*m_io));
    m_socket->async_connect(endpoint, boost::asio::bind_executor(*m_strand, [this, generation](
                                                                               const boost::system::error_code& e) {
                                handle_connect(e, generation);
                            }));
}

void TcpConnection::handle_connect(const boost::system::error_code& error, unsigned generation)
{
    // Disconnected while connecting, or an attempt that a later ConnectAsync has replaced.
    if (m_state.load() != kConnecting || generation != m_connectGeneration.load())
        return;
    if (!error)
    {
        NetLog()->Info("TcpConnection::handle_connect()  - connection established!");
        {
            std::lock_guard<std::mutex> lock(m_socketMutex);
            boost::system::error_code ignored;
            if (m_socket)
                m_socket->set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        }
        m_rxBegin = m_rxEnd = 0;  // whatever the last link left unread belongs to it
        int expected = kConnecting;
        // Disconnect may have run since the first check; then the link is not announced.
        if (!m_state.compare_exchange_strong(expected, kConnected))
            return;
        OnReady(this);
        if (m_autoRead && !m_request.active)
            StartRead(0, 1, m_headerSize, nullptr, 0);
        else if (m_request.active && !m_inDelivery)
            ProcessReads();  // a read requested while the connection was still being made
        KickQueue();
        return;
    }
    // Endpoints are tried in the resolver's order. Only when the last one fails does the state go
    // to Failed, and OnError is reported once, with false because no link was ever established.
    if (m_endpointIndex + 1 < m_endpoints.size())
    {
        NetLog()->Info("TcpConnection::handle_connect() error: \"" + error.message() + "\" - trying next endpoint!");
        ++m_endpointIndex;
        ConnectEndpoint();
        return;
    }
    NetLog()->Info("TcpConnection::handle_connect()  connection failed: error: \"" + error.message() + "\"");
    int expected = kConnecting;
    if (m_state.compare_exchange_strong(expected, kFailed))
        OnError(this, error, false);
}

void TcpConnection::Disconnect()
{
    NetLog()->Info("TcpConnection::Disconnect()");
    DisconnectHelper();
}

void TcpConnection::DisconnectHelper()
{
    NetLog()->Info("TcpConnection::DisconnectHelper() - begin");
    try
    {
        // Disconnecting and Disconnected are left alone, so a repeated Disconnect does nothing; a
        // close that throws leaves the state Failed.
        const int state = m_state.load();
        // A connection still connecting is closed too, so a time-out frees its socket at once.
        if (state == kConnected || state == kFailed || state == kConnecting)
        {
            m_state = kDisconnecting;
            CloseSocket();
            m_state = kDisconnected;
        }
    }
    catch (const std::exception& e)
    {
        TravexLog()->Error(std::string("TcpConnection::DisconnectHelper() - failed: ") +
                           "TcpClient::DisconnectHelper() - failed: " + e.what());
        m_state = kFailed;
    }
    NetLog()->Info("TcpConnection::DisconnectHelper() - finish");
}

// Throws when close fails; the destructor, DisconnectHelper and FailProtocol all catch it.
void TcpConnection::CloseSocket()
{
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
    {
        // Once the member is empty nobody starts another operation on this socket.
        std::lock_guard<std::mutex> lock(m_socketMutex);
        socket = std::move(m_socket);
    }
    if (!socket)
        return;
    if (socket->is_open())
    {
        boost::system::error_code error;
        socket->close(error);
        if (error)
            throw boost::system::system_error(error, "close");
    }
    NetLog()->Info("releasing tcp socket...");
}

void TcpConnection::AdoptSocket(boost::asio::ip::tcp::socket::native_handle_type handle)
{
    boost::system::error_code error;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_socket.reset(new boost::asio::ip::tcp::socket(*m_io));
        // Takes an already connected IPv4 descriptor. On failure the descriptor is closed here and
        // the state becomes Failed.
        m_socket->assign(boost::asio::ip::tcp::v4(), handle, error);
        if (!error)
        {
            boost::system::error_code ignored;
            m_socket->set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        }
    }
    if (error)
    {
        NetLog()->Error("TcpConnection::AdoptSocket() - failed: " + error.message());
        ::close(handle);
        m_state = kFailed;
        return;
    }
    m_state = kConnected;
}

void TcpConnection::StartRead(short tag, int minBytes, int exactBytes, unsigned char* buffer, int bufferSize)
{
    // Runs the request on the strand, inline when already there and posted otherwise, so reads and
    // their handlers never overlap.
    if (m_strand->running_in_this_thread())
    {
        ReadAsync(tag, minBytes, exactBytes, buffer, bufferSize);
        return;
    }
    boost::asio::post(*m_strand, [this, tag, minBytes, exactBytes, buffer, bufferSize] {
        ReadAsync(tag, minBytes, exactBytes, buffer, bufferSize);
    });
}

void TcpConnection::ReadAsync(short tag, int minBytes, int exactBytes, unsigned char* buffer, int bufferSize)
{
    // Tag 0 is a framed read, and its exactBytes becomes the header size that later auto-reads
    // reuse.
    if (tag == 0)
        m_headerSize = exactBytes;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (!m_socket)
        {
            NetLog()->Info("TcpConnection::ReadAsync() scoket is close");
            return;
        }
    }
    // Only one request may be pending; a second one is dropped with a log line.
    if (m_request.active)
    {
        NetLog()->Error("TcpConnection::ReadAsync() - a read is already pending; the new request is ignored");
        return;
    }
    m_request.active = true;
    m_request.tag = tag;
    m_request.minBytes = minBytes;
    m_request.exactBytes = exactBytes;
    // A null buffer or a non-positive size means the data is delivered straight from the receive
    // buffer.
    const bool own = buffer == nullptr || bufferSize <= 0;
    m_request.buffer = own ? nullptr : buffer;
    m_request.bufferSize = own ? 0 : bufferSize;
    if (!m_inDelivery)
        ProcessReads();  // inside a delivery the loop below picks the request up
}

// Serves the pending request from bytes already buffered. It loops because each delivery may leave
// a next request, and it returns once a request needs more bytes, after asking the socket for
// them.
void TcpConnection::ProcessReads()
{
    // The receive buffer is made on the first request, at least twice kMaxWrite.
    if (m_request.active && m_rx.empty())
        m_rx.resize(std::max<std::size_t>(m_options.receiveBufferSize, 2 * kMaxWrite));
    while (m_request.active)
    {
        if (m_state.load() != kConnected)
            return;
        if (m_overrun.load())
        {
            // Its packets would only be answered into a queue that takes no more.
            FailOverrun();
            return;
        }
        const std::size_t available = m_rxEnd - m_rxBegin;
        unsigned char* head = m_rx.data() + m_rxBegin;
        // Framed: a kHeaderBytes length prefix, then that many bytes delivered without the prefix.
        // Example: prefix 300 with 100 bytes buffered (prefix included) asks the socket for
        // kHeaderBytes + 200 more.
        if (m_request.tag == 0 && m_headerSize.load() > 0)
        {
            if (available < static_cast<std::size_t>(kHeaderBytes))
            {
                StartSocketRead(kHeaderBytes - available);
                return;
            }
            const uint32_t length = ReadU32(head);
            if (length == 0)
            {
                m_rxBegin += kHeaderBytes;  // an empty message carries nothing to deliver
                continue;
            }
            // A length over kMaxMessage, or over the caller's own buffer, is a protocol error that
            // fails the connection.
            if (length > static_cast<uint32_t>(kMaxMessage) ||
                (m_request.buffer != nullptr && length > static_cast<uint32_t>(m_request.bufferSize)))
            {
                FailProtocol("length prefix " + std::to_string(length) + " exceeds " +
                             std::to_string(m_request.buffer != nullptr
                                                ? std::min(kMaxMessage, m_request.bufferSize)
                                                : kMaxMessage) +
                             " bytes");
                return;
            }
            if (available < kHeaderBytes + static_cast<std::size_t>(length))
            {
                StartSocketRead(kHeaderBytes + length - available);
                return;
            }
            m_rxBegin += kHeaderBytes;
            Deliver(head + kHeaderBytes, static_cast<int>(length));
        }
        else
        {
            // Unframed: exactBytes waits for exactly that many, capped. Otherwise it waits for
            // minBytes (1 when not positive) and delivers all it has up to the cap. Example:
            // minBytes 1 with 10 bytes buffered delivers those 10 at once.
            std::size_t cap = m_request.buffer != nullptr ? static_cast<std::size_t>(m_request.bufferSize)
                                                          : static_cast<std::size_t>(kMaxWrite);
            cap = std::min(cap, m_rx.size());
            std::size_t want = m_request.exactBytes > 0 ? static_cast<std::size_t>(m_request.exactBytes)
                                                        : static_cast<std::size_t>(std::max(m_request.minBytes, 1));
            want = std::min(want, cap);
            if (available < want)
            {
                StartSocketRead(want - available);
                return;
            }
            const std::size_t count = m_request.exactBytes > 0 ? want : std::min(available, cap);
            Deliver(head, static_cast<int>(count));
        }
    }
}

void TcpConnection::Deliver(unsigned char* data, int size)
{
    // The request is cleared before the callback, so the callback may ask for the next read.
    // m_inDelivery makes ReadAsync leave that request to the ProcessReads loop instead of
    // recursing.
    const ReadRequest request = m_request;
    m_request.active = false;
    unsigned char* out = data;
    if (request.buffer != nullptr)
    {
        std::memcpy(request.buffer, data, static_cast<std::size_t>(size));
        out = request.buffer;
    }
    const std::shared_ptr<const DataCallback> callback = GetDataCallback();
    m_inDelivery = true;
    if (callback && *callback)
    {
        // A throwing callback is logged, not passed on, so the read loop keeps running.
        try
        {
            (*callback)(out, size, 0, nullptr);
        }
        catch (const std::exception& e)
        {
            NetLog()->Error(std::string("TcpConnection::handle_read() - data callback failed: ") + e.what());
        }
        catch (...)
        {
            NetLog()->Error("TcpConnection::handle_read() - data callback failed");
        }
    }
    else
    {
        NetLog()->Error("TcpConnection::handle_read() - no data callback set; message of " + std::to_string(size) +
                        " bytes dropped");
    }
    m_inDelivery = false;
    // The bytes count as consumed only after the callback, so data pointing into m_rx stays valid
    // during it. Once the buffer is emptied, both offsets go back to 0.
    m_rxBegin += static_cast<std::size_t>(size);
    if (m_rxBegin >= m_rxEnd)
        m_rxBegin = m_rxEnd = 0;
    // Auto-read queues the next framed request here, and the ProcessReads loop that called Deliver
    // serves it.
    if (!m_request.active && m_autoRead.load() && m_state.load() == kConnected)
    {
        NetLog()->Info("TcpConnection::handle_read() start ReadAsync (autostart)");
        m_request = ReadRequest{true, 0, 1, m_headerSize.load(), nullptr, 0};
    }
}

void TcpConnection::StartSocketRead(std::size_t missing)
{
    // At most one socket read is outstanding; a second caller just waits for that one.
    if (m_readInFlight)
        return;
    const std::size_t available = m_rxEnd - m_rxBegin;
    // Unread bytes move to the front when the free tail is smaller than missing, or when they
    // start past half the buffer. Example: in a 65536-byte buffer, begin 40000 compacts even if
    // the tail would fit.
    if (m_rxBegin > 0 && (m_rx.size() - m_rxEnd < missing || m_rxBegin >= m_rx.size() / 2))
    {
        std::memmove(m_rx.data(), m_rx.data() + m_rxBegin, available);
        m_rxBegin = 0;
        m_rxEnd = available;
    }
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (!m_socket)
    {
        NetLog()->Info("TcpConnection::ReadAsync() scoket is close");
        return;
    }
    m_readInFlight = true;
    // The epoch ties the completion to this link; ConnectAsync raises it, so a read of an earlier
    // socket is recognized.
    const unsigned epoch = m_linkEpoch.load();
    m_socket->async_read_some(
        boost::asio::buffer(m_rx.data() + m_rxEnd, m_rx.size() - m_rxEnd),
        boost::asio::bind_executor(*m_strand, [this, epoch](const boost::system::error_code& e, std::size_t bytes) {
            handle_read(e, bytes, epoch);
        }));
}

void TcpConnection::handle_read(const boost::system::error_code& error, std::size_t bytes, unsigned epoch)
{
    // Cleared first, so that ProcessReads below may start the next socket read.
    m_readInFlight = false;
    if (epoch != m_linkEpoch.load())
    {
        // A read of a socket closed before the connection was made again: the new link reads afresh.
        if (m_request.active && !m_inDelivery)
            ProcessReads();
        return;
    }
    if (error)
    {
        NetLog()->Info(std::string("TcpConnection::handle_read() failed: ") + error.category().name() + ":" +
                       error.message());
        // An error only matters on a Connected link. Swapping to Failed makes OnError fire once,
        // whether it comes from here or from FailProtocol.
        int expected = kConnected;
        if (m_state.compare_exchange_strong(expected, kFailed))
        {
            NetLog()->Info("TcpConnection::handle_read() failed when Connected: " + error.message());
            OnError(this, error, true);
        }
        return;
    }
    // The bytes landed after m_rxEnd, where StartSocketRead pointed the read.
    m_rxEnd += bytes;
    ProcessReads();
}

void TcpConnection::FailProtocol(const std::string& what)
{
    NetLog()->Error("TcpConnection: protocol error: " + what + " - connection failed");
    // The request and all buffered bytes are dropped. Only the caller that moves Connected to
    // Failed closes the socket and reports protocol_error.
    m_request.active = false;
    m_rxBegin = m_rxEnd = 0;
    int expected = kConnected;
    if (!m_state.compare_exchange_strong(expected, kFailed))
        return;
    try
    {
        CloseSocket();  // the rest of the stream cannot be framed any more
    }
    catch (const std::exception& e)
    {
        NetLog()->Error(std::string("TcpConnection: close after protocol error failed: ") + e.what());
    }
    OnError(this, boost::system::errc::make_error_code(boost::system::errc::protocol_error), true);
}

void TcpConnection::FailOverrun()
{
    if (m_state.load() != kConnected)
        return;  // failed already (the read loop and the posted call both come here)
    std::size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        // m_queue is guarded by the write mutex; the count goes only into the log line.
        waiting = m_queue.size();
    }
    FailProtocol(std::to_string(waiting) + " messages wait for the peer, which reads none of them");
}

void TcpConnection::Dispose()
{
    NetLog()->Info("TcpConnection::Dispose()");
    // Only the first call acts, and only with a private runtime. The copies of runtime and options
    // let the posted stop run after this object is gone, and the caller does not wait out the poll
    // budget.
    if (m_disposed.exchange(true) || !m_runtime)
        return;
    std::shared_ptr<Runtime> runtime = m_runtime;
    const TcpConnectionOptions options = m_options;
    AsyncWorker::Instance()->Post([runtime, options] {
        NetLog()->Info("TcpConnection::Destroy()");
        StopRuntime(runtime, options);
    });
}

void TcpConnection::Destroy()
{
    NetLog()->Info("TcpConnection::Destroy()");
    // Stops the private runtime on the calling thread, waiting within the poll budget;
    // StopRuntime's flag turns any later call into a no-op.
    if (m_runtime)
        StopRuntime(m_runtime, m_options);
}
