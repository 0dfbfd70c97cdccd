/*
 * Implements a TCP connection on Boost.Asio that connects with fallback across resolved endpoints,
 * reads length-prefixed or raw data, and sends queued messages either one at a time in chunks or
 * several small ones gathered into one write. Connecting runs ConnectAsync, ConnectSocketAsync,
 * ConnectEndpoint and then handle_connect, which starts reading and sends whatever was queued.
 * Reads go StartRead, ReadAsync, ProcessReads, StartSocketRead, handle_read and back to
 * ProcessReads, which hands finished messages to Deliver. Writes go SendAsync or KickQueue,
 * TryBeginWrite, then BeginBatch or BeginWrite, and their handlers start the next write;
 * m_writeMutex guards the queue and write state, m_socketMutex guards the socket pointer, and
 * m_linkEpoch marks completions of an earlier socket as stale. Without a given io_service the
 * connection owns a Runtime thread, which StopRuntime ends from the destructor, Dispose or
 * Destroy.
 */
#include "tcpconnection.h"
#include "iorunner.h"

#include "asyncworker.h"
#include "logger.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

namespace {

// The logger is looked up once; a function-local static is initialised on first call, and C++
// makes that initialisation thread-safe.
ILog* NetLog()
{
    static ILog* const log = LogRegistry::GetLogger("netlayer");
    return log;
}

ILog* TravexLog()
{
    static ILog* const log = LogRegistry::GetLogger("travex");
    return log;
}

// Little-endian: byte 0 is the lowest. The bytes 2C 01 00 00 give 0x012C, which is 300.
uint32_t ReadU32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of ReadU32: 300 is written as 2C 01 00 00.
void WriteU32(unsigned char* p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace

// The own io_service and its thread. Kept apart from the connection so that stopping them on the AsyncWorker
// does not depend on the connection object still being there.
struct TcpConnection::Runtime
{
    // Shared so the thread's lambda can hold its own copy of the service.
    std::shared_ptr<boost::asio::io_service> io;
    // Keeps run() from returning while no operation is pending; StopRuntime resets it.
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>> work;
    std::thread thread;
    // Shared with the thread lambda so the flag outlives the Runtime. It is set once RunIoService
    // has returned, and StopRuntime polls it before joining.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    // The mutex and the stopped flag make StopRuntime act only once, whether the destructor, a job
    // posted by Dispose or Destroy calls it first.
    std::mutex mutex;
    bool stopped = false;
};

// The useStrand flag is ignored, and initialState is stored as the first state. A null ios makes
// the connection run its own io_service with a concurrency hint of 1 on its own thread.
TcpConnection::TcpConnection(boost::asio::io_service* ios, bool /*useStrand*/, int initialState,
                             const TcpConnectionOptions& options)
    : m_options(options), m_io(ios), m_state(initialState)
{
    if (m_io == nullptr)
    {
        m_runtime = std::make_shared<Runtime>();
        m_runtime->io = std::make_shared<boost::asio::io_service>(1);
        m_runtime->work.reset(new boost::asio::executor_work_guard<boost::asio::io_service::executor_type>(
            m_runtime->io->get_executor()));
        m_io = m_runtime->io.get();
        std::shared_ptr<boost::asio::io_service> io = m_runtime->io;
        std::shared_ptr<std::atomic<bool>> finished = m_runtime->finished;
        // The thread captures copies of the service and the flag, never the connection or the
        // Runtime, so it can run on after both are gone.
        m_runtime->thread = std::thread([io, finished] {
            RunIoService(*io, NetLog(), "TcpConnection: handler failed: ");
            finished->store(true);
        });
    }
    // The strand is made over whichever service is in use, and every socket completion is bound to
    // it.
    m_strand.reset(new boost::asio::io_service::strand(*m_io));
    // The receive buffer is made by the first read: a connection that never reads costs no buffer.
}

// The runtime is stopped before the socket is closed and the records are freed. Records still
// queued, batched or current are deleted without their completions being called.
TcpConnection::~TcpConnection()
{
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
    // The custom deleter moves destruction onto the AsyncWorker thread, since the destructor can
    // block in StopRuntime for up to destroyPollMs times destroyPolls milliseconds. When the last
    // reference drops on that thread, the object is deleted at once.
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

// It is static and takes the Runtime and options rather than the connection, so a job posted by
// Dispose can run after the connection is gone. Resetting the work guard and calling stop() make
// run() return after the handler that is running, if any.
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
    // A thread cannot join itself. This happens when the last reference is dropped from a handler
    // on the runtime's own thread.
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
    // The loop ends early once the thread has set its finished flag.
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

// Locked because CloseSocket can move the socket out from another thread.
bool TcpConnection::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_socket && m_socket->is_open();
}

// Only a call with both address and port set replaces the stored target, header size and autoRead;
// an empty one reconnects to the last target. The compare-exchange lets a single caller move
// kDisconnected to kConnecting, and any other state refuses.
bool TcpConnection::ConnectAsync(const std::string& address, const std::string& port, int headerSize, bool autoRead)
{
    if (!address.empty() && !port.empty())
    {
        m_srvAddress = address;
        m_srvPort = port;
        m_headerSize = headerSize;
        m_autoRead = autoRead;
    }
    int expected = kDisconnected;
    if (!m_state.compare_exchange_strong(expected, kConnecting))
    {
        NetLog()->Error(" -    5: TcpConnection::ConnectAsync: Wrong connection state - diferent from Disconnected!");
        return false;
    }
    {
        // A message cut off by the end of the last link starts over on the new one, or it would misframe it.
        std::lock_guard<std::mutex> lock(m_writeMutex);
        ++m_linkEpoch;  // completions of writes on the old socket are ignored from now on
        // The write in flight on the old socket will never report back, because its completion is
        // dropped by the epoch check. Without this reset the queue would stay blocked forever.
        m_writing = false;
        // Batched messages go back to the front of the queue, and the current message restarts at
        // offset 0, so a partly sent message is sent again in full.
        RequeueBatchLocked();
        if (m_current != nullptr)
        {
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
    // Returning to kDisconnected lets a later ConnectAsync pass the compare-exchange again.
    m_state = kDisconnected;
    return false;
}

// Resolving is synchronous and blocks the calling thread. Only the first endpoint is tried here;
// the rest are kept for handle_connect.
bool TcpConnection::ConnectSocketAsync()
{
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
        // Each resolve starts a new generation, so a handle_connect from an earlier ConnectAsync
        // returns without acting.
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

// The socket of the previous endpoint is replaced under m_socketMutex, and the generation is
// captured before the lock so the handler can tell which attempt it belongs to.
void TcpConnection::ConnectEndpoint()
{
    auto it = m_endpoints.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(m_endpointIndex));
    const boost::asio::ip::tcp::endpoint endpoint = it->endpoint();
    const unsigned generation = m_connectGeneration.load();
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_socket.reset(new boost::asio::ip::tcp::socket(*m_io));
    m_socket->async_connect(endpoint, boost::asio::bind_executor(*m_strand, [this, generation](
                                                                               const boost::system::error_code& e) {
                                handle_connect(e, generation);
                            }));
}

// On success it sets TCP_NODELAY, drops leftover receive bytes, moves to kConnected, reports
// ready, resumes reading and flushes the queue. On failure it tries the next endpoint: with three
// endpoints the index goes 0, 1, 2, and after the third fails 2 + 1 < 3 is false, so the state
// becomes kFailed and OnError is raised once.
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
        // This fails when DisconnectHelper changed the state after the check at the top of the
        // handler; nothing is reported in that case.
        if (!m_state.compare_exchange_strong(expected, kConnected))
            return;
        OnReady(this);
        // With autoRead and no request pending, a tag 0 read starts with exactBytes equal to the
        // header size. Otherwise a request made before the link was up is resumed, because
        // ProcessReads returned early on the state check; inside a delivery, the loop in
        // ProcessReads picks it up instead.
        if (m_autoRead && !m_request.active)
            StartRead(0, 1, m_headerSize, nullptr, 0);
        else if (m_request.active && !m_inDelivery)
            ProcessReads();  // a read requested while the connection was still being made
        // Sends what SendAsync queued while the connection was not connected.
        KickQueue();
        return;
    }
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

// Only kConnected, kFailed or kConnecting are closed. kDisconnecting is set while the socket
// closes, so write handlers that see it keep their messages for the next link instead of failing
// them.
void TcpConnection::DisconnectHelper()
{
    NetLog()->Info("TcpConnection::DisconnectHelper() - begin");
    try
    {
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
        // A close that throws leaves the connection in kFailed, which a later Disconnect closes
        // again.
        m_state = kFailed;
    }
    NetLog()->Info("TcpConnection::DisconnectHelper() - finish");
}

// The socket leaves the member under the lock and is closed outside it; pending operations then
// complete with an error. A close error is thrown as system_error, and the socket object is
// destroyed when the function returns.
void TcpConnection::CloseSocket()
{
    std::unique_ptr<boost::asio::ip::tcp::socket> socket;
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

// Wraps an already connected native descriptor as an IPv4 TCP socket and goes straight to
// kConnected. No read is started and the link epoch is unchanged.
void TcpConnection::AdoptSocket(boost::asio::ip::tcp::socket::native_handle_type handle)
{
    boost::system::error_code error;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_socket.reset(new boost::asio::ip::tcp::socket(*m_io));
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

// With copy, the bytes [offset, offset + size) are copied now; otherwise the record points into
// the caller's data, which has to stay unchanged until the completion runs. An immediate send is
// started at once or refused; a refused one frees its record and never calls the completion.
bool TcpConnection::SendAsync(const unsigned char* data, int size, SendCompletion onSent, int offset, bool copy,
                              bool immediate)
{
    if (size <= 0)
        return !immediate;  // nothing to write: a queued send is dropped, an immediate one fails
    if (data == nullptr || offset < 0)
    {
        NetLog()->Error("TcpConnection::SendAsync() - no data to send");
        return false;
    }
    // Held in a unique_ptr so the early returns below free the record.
    std::unique_ptr<DataTransportObject> record(new DataTransportObject);
    record->totalLength = static_cast<uint64_t>(size);
    if (copy)
    {
        unsigned char* own = new unsigned char[static_cast<std::size_t>(size)];
        std::memcpy(own, data + offset, static_cast<std::size_t>(size));
        record->data = own;
        record->ownCopy = true;
    }
    else
    {
        record->data = data + offset;
    }
    record->completion = std::move(onSent);

    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (immediate)
    {
        // An immediate send needs an idle writer with no unfinished message, so its record is the
        // next thing on the wire.
        if (m_writing || m_current != nullptr || m_state.load() != kConnected)
            return false;
        DataTransportObject* raw = record.release();
        // With m_current null and a record given, TryBeginWrite picks this record and never
        // batches.
        if (TryBeginWrite(raw))
            return true;
        if (m_current == raw)
            m_current = nullptr;  // the socket closed under it: nothing was sent
        delete raw;
        return false;
    }
    // Messages queued while not connected wait for the KickQueue in handle_connect.
    m_queue.push_back(record.release());
    if (m_writing || m_state.load() != kConnected)
        return true;
    // Also from a handler of this connection (answers to received packets): the first answer leaves at
    // once, so the peer works on it while the handler goes on, and what the handler queues after it leaves
    // in one gathered write when that write completes. Holding every answer back until the handler returned
    // made the two sides take turns, each idle while the other worked through a batch.
    TryBeginWrite(nullptr);
    return true;
}

// Starts the queue if no write is in flight.
void TcpConnection::KickQueue()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!m_writing)
        TryBeginWrite(nullptr);
}

// Callers hold m_writeMutex. The next write is chosen as the unfinished current message, then the
// given record, then the queue front. It returns m_writing, which is true only when a write is
// actually in flight.
bool TcpConnection::TryBeginWrite(DataTransportObject* record)
{
    if (m_writing || m_state.load() != kConnected)
        return false;
    try
    {
        DataTransportObject* next = m_current;  // an unfinished message goes on first
        if (next == nullptr && record != nullptr && record->totalLength > 0)
            next = record;
        if (next == nullptr && !m_queue.empty())
        {
            next = m_queue.front();
            m_queue.pop_front();
        }
        if (next == nullptr)
            return false;
        const bool header = m_headerSize.load() > 0;
        // A batch is tried only for a fresh message popped from the queue while more messages
        // wait. If BeginBatch declines, the popped message is sent alone below as the new current
        // message.
        if (record == nullptr && next != m_current && !m_queue.empty() && BeginBatch(next, header))
            return m_writing;
        m_current = next;
        m_writing = true;
        // A writeLength of 0 means unprepared, either new or reset by a requeue or reconnect; a
        // resumed current message keeps its prepared chunk.
        if (next->writeLength == 0)
            PrepareDataToSendHandler(next, m_headerSize.load() > 0);
        BeginWrite(next);
        return m_writing;
    }
    catch (const std::exception& e)
    {
        m_writing = false;
        TravexLog()->Error(std::string("TcpConnection::TryBeginWrite() - failed: ") + e.what());
        return false;
    }
}

// A message joins the batch only while unsent (offset 0) and whole, that is when its body plus
// prefix fits one kMaxWrite. The batch holds at most 64 messages and 256 KiB. For 100 KiB
// messages, and kMaxWrite allowing it, two fit (204800 + 2h bytes); a third would reach 307200 +
// 3h, over 262144.
bool TcpConnection::BeginBatch(DataTransportObject* first, bool header)
{
    constexpr std::size_t kMaxMessages = 64;
    constexpr std::size_t kMaxBytes = 256 * 1024;
    const uint64_t h = header ? kHeaderBytes : 0;
    auto fits = [&](const DataTransportObject* record) {
        return record->totalLength > 0 && record->offset == 0 && record->totalLength + h <= static_cast<uint64_t>(kMaxWrite);
    };
    if (!fits(first) || !fits(m_queue.front()))
        return false;
    m_batch.clear();
    m_batchBuffers.clear();
    std::size_t bytes = 0;
    auto add = [&](DataTransportObject* record) {
        PrepareDataToSendHandler(record, header);
        if (header)
            m_batchBuffers.push_back(boost::asio::buffer(record->prefix, kHeaderBytes));
        m_batchBuffers.push_back(boost::asio::buffer(record->data, static_cast<std::size_t>(record->chunkLength)));
        bytes += static_cast<std::size_t>(record->writeLength);
        m_batch.push_back(record);
    };
    add(first);
    while (!m_queue.empty() && m_batch.size() < kMaxMessages && fits(m_queue.front()) &&
           bytes + m_queue.front()->totalLength + h <= kMaxBytes)
    {
        add(m_queue.front());
        m_queue.pop_front();
    }
    // Set before the socket check so TryBeginWrite's return of m_writing reports the outcome: when
    // the socket is gone, the batch is requeued and m_writing is cleared.
    m_writing = true;
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_state.load() != kConnected || !m_socket || !m_socket->is_open())
    {
        NetLog()->Info("TcpConnection::BeginWrite() scoket is close");
        m_writing = false;
        RequeueBatchLocked();
        return true;
    }
    const unsigned epoch = m_linkEpoch;
    // The composed async_write sends every buffer in full before completing, so batches need no
    // tracking of partial writes.
    boost::asio::async_write(*m_socket, m_batchBuffers,
                             boost::asio::bind_executor(*m_strand, [this, epoch](const boost::system::error_code& e,
                                                                                 std::size_t) {
                                 handle_batch_write(e, epoch);
                             }));
    return true;
}

// Callers hold m_writeMutex. Walking backwards with push_front keeps the original order: batch A,
// B, C is pushed as C, B, A, leaving A, B, C at the queue front.
void TcpConnection::RequeueBatchLocked()
{
    for (auto it = m_batch.rbegin(); it != m_batch.rend(); ++it)
    {
        (*it)->offset = 0;
        (*it)->written = 0;
        (*it)->writeLength = 0;
        m_queue.push_front(*it);
    }
    m_batch.clear();
}

void TcpConnection::handle_batch_write(const boost::system::error_code& error, unsigned epoch)
{
    std::vector<DataTransportObject*> done;
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (epoch != m_linkEpoch)
            return;  // a write on a socket closed before the connection was made again (its messages are requeued)
        m_batchBuffers.clear();
        m_writing = false;
        const int state = m_state.load();
        // An error while kDisconnecting or kDisconnected keeps the messages for the next link. A
        // success, or an error while kConnected or kFailed, ends them and passes the error to
        // their completions.
        if (!error || state == kConnected || state == kFailed)
            done.swap(m_batch);  // written, or failed with the socket: the senders learn of it
        else
            RequeueBatchLocked();  // cut off by Disconnect: kept for the next link
        // The next write starts under the lock, before this batch's completions run.
        if (!error)
            TryBeginWrite(nullptr);
    }
    if (error)
        NetLog()->Info("TcpConnection::handle_write() - failed: " + error.message());
    // An error is reported only while still connected; a write cut off by Disconnect reports
    // nothing.
    if (error && m_state.load() == kConnected)
        OnError(this, error, true);
    // Completions run outside m_writeMutex, so they may call SendAsync. Each record is freed
    // through a unique_ptr even when its completion throws.
    for (DataTransportObject* record : done)
    {
        std::unique_ptr<DataTransportObject> finished(record);
        if (!finished->completion)
            continue;
        try
        {
            finished->completion(error, static_cast<std::size_t>(finished->totalLength));
        }
        catch (const std::exception& e)
        {
            NetLog()->Error(std::string("TcpConnection::handle_write() - completion failed: ") + e.what());
        }
    }
}

// Works out the next chunk from offset. Each chunk gets its own length prefix, so a long message
// reaches the peer as several frames. With a header and a message of 2 × kMaxWrite bytes, the
// chunks are kMaxWrite − h, kMaxWrite − h and finally 2h.
void TcpConnection::PrepareDataToSendHandler(DataTransportObject* record, bool header)
{
    if (record == nullptr || record->totalLength == 0)
    {
        NetLog()->Info("TcpConnection::PrepareDataToSendHandler() ERROR - NO data to send");
        return;
    }
    const uint64_t h = header ? kHeaderBytes : 0;
    const uint64_t remaining = record->totalLength - record->offset;
    if (remaining + h <= static_cast<uint64_t>(kMaxWrite))
    {
        record->chunkLength = static_cast<int>(remaining);
        record->writeLength = static_cast<int>(remaining + h);
    }
    else
    {
        record->writeLength = kMaxWrite;
        record->chunkLength = static_cast<int>(kMaxWrite - h);
    }
    record->header = header;
    record->written = 0;
    // The prefix is filled even without a header; the writes then leave it out.
    WriteU32(record->prefix, static_cast<uint32_t>(record->chunkLength));
}

// Callers hold m_writeMutex. With no header and a chunk of 1000 bytes, after 600 bytes written the
// next write covers chunk bytes 600 to 999. The buffers live in the record, which stays current
// until the handler runs.
void TcpConnection::BeginWrite(DataTransportObject* record)
{
    // The rest of the current write: what is left of the prefix, then what is left of the chunk.
    const int prefixLength = record->header ? kHeaderBytes : 0;
    const int written = record->written;
    const unsigned char* chunk = record->data + record->offset;
    if (written < prefixLength)
    {
        record->buffers[0] = boost::asio::buffer(record->prefix + written, static_cast<std::size_t>(prefixLength - written));
        record->buffers[1] = boost::asio::buffer(chunk, static_cast<std::size_t>(record->chunkLength));
        record->bufferCount = 2;
    }
    else
    {
        const int done = written - prefixLength;
        record->buffers[0] = boost::asio::buffer(chunk + done, static_cast<std::size_t>(record->chunkLength - done));
        record->buffers[1] = boost::asio::const_buffer();
        record->bufferCount = 1;
    }
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_state.load() != kConnected || !m_socket || !m_socket->is_open())
    {
        NetLog()->Info("TcpConnection::BeginWrite() scoket is close");
        m_writing = false;
        return;
    }
    const unsigned epoch = m_linkEpoch;
    m_socket->async_write_some(record->buffers,
                               boost::asio::bind_executor(*m_strand, [this, record, epoch](
                                                                         const boost::system::error_code& e,
                                                                         std::size_t bytes) {
                                   handle_write(e, bytes, record, epoch);
                               }));
}

// A short write resumes the same chunk, a finished chunk leads to the next chunk with the same
// header setting, and a finished message starts the next queued message. On error while kConnected
// or kFailed the message ends with the error. Cut off by Disconnect, the message stays current and
// ConnectAsync resends it from offset 0.
void TcpConnection::handle_write(const boost::system::error_code& error, std::size_t bytes, DataTransportObject* record,
                                 unsigned epoch)
{
    DataTransportObject* done = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (epoch != m_linkEpoch)
            return;  // a write on a socket closed before the connection was made again
        record->bufferCount = 0;
        if (!error)
        {
            record->written += static_cast<int>(bytes);
            if (record->written < record->writeLength)
            {
                BeginWrite(record);  // a partial write: the rest of the same chunk
                return;
            }
            record->offset += static_cast<uint64_t>(record->chunkLength);
            if (record->offset < record->totalLength)
            {
                PrepareDataToSendHandler(record, record->header);
                BeginWrite(record);
                return;
            }
            done = record;
            m_current = nullptr;
            m_writing = false;
            TryBeginWrite(nullptr);  // the next queued message starts before this one's completion runs
        }
        else
        {
            m_writing = false;
            // A socket that failed while connected ends its message: the sender learns of it through the
            // completion, and the record is freed. (A write cut off by Disconnect stays for the next link.)
            const int state = m_state.load();
            if (m_current == record && (state == kConnected || state == kFailed))
            {
                done = record;
                m_current = nullptr;
            }
        }
    }
    if (error)
        NetLog()->Info("TcpConnection::handle_write() - failed: " + error.message());
    if (error && m_state.load() == kConnected)
        OnError(this, error, true);
    std::unique_ptr<DataTransportObject> finished(done);
    if (finished && finished->completion)
    {
        try
        {
            finished->completion(error, static_cast<std::size_t>(finished->totalLength));
        }
        catch (const std::exception& e)
        {
            NetLog()->Error(std::string("TcpConnection::handle_write() - completion failed: ") + e.what());
        }
    }
}

// Read state is changed only on the strand: off the strand the request is posted there. The posted
// job captures this, so the connection must outlive it.
void TcpConnection::StartRead(short tag, int minBytes, int exactBytes, unsigned char* buffer, int bufferSize)
{
    if (m_strand->running_in_this_thread())
    {
        ReadAsync(tag, minBytes, exactBytes, buffer, bufferSize);
        return;
    }
    boost::asio::post(*m_strand, [this, tag, minBytes, exactBytes, buffer, bufferSize] {
        ReadAsync(tag, minBytes, exactBytes, buffer, bufferSize);
    });
}

// Tag 0 sets the header size, and 0 there means raw reads. A socket must exist, but it need not be
// connected yet. Only one request may be pending. A null buffer or a size of 0 or less means
// delivered data points into the receive buffer itself.
void TcpConnection::ReadAsync(short tag, int minBytes, int exactBytes, unsigned char* buffer, int bufferSize)
{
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
    if (m_request.active)
    {
        NetLog()->Error("TcpConnection::ReadAsync() - a read is already pending; the new request is ignored");
        return;
    }
    m_request.active = true;
    m_request.tag = tag;
    m_request.minBytes = minBytes;
    m_request.exactBytes = exactBytes;
    const bool own = buffer == nullptr || bufferSize <= 0;
    m_request.buffer = own ? nullptr : buffer;
    m_request.bufferSize = own ? 0 : bufferSize;
    if (!m_inDelivery)
        ProcessReads();  // inside a delivery the loop below picks the request up
}

// The receive buffer is made on the first real request, at least 2 × kMaxWrite bytes. The loop
// runs again only when Deliver left a new request: autoRead re-armed, or the callback called
// ReadAsync. It returns while a socket read is needed or the state is not kConnected.
void TcpConnection::ProcessReads()
{
    if (m_request.active && m_rx.empty())
        m_rx.resize(std::max<std::size_t>(m_options.receiveBufferSize, 2 * kMaxWrite));
    while (m_request.active)
    {
        if (m_state.load() != kConnected)
            return;
        const std::size_t available = m_rxEnd - m_rxBegin;
        unsigned char* head = m_rx.data() + m_rxBegin;
        if (m_request.tag == 0 && m_headerSize.load() > 0)
        {
            if (available < static_cast<std::size_t>(kHeaderBytes))
            {
                StartSocketRead(kHeaderBytes - available);
                return;
            }
            // In framed mode the prefix gives the body length of one frame.
            const uint32_t length = ReadU32(head);
            if (length == 0)
            {
                m_rxBegin += kHeaderBytes;  // an empty message carries nothing to deliver
                continue;
            }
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
            // With h + 10 bytes available and a length of 30, this asks for h + 30 − (h + 10) = 20
            // more bytes.
            if (available < kHeaderBytes + static_cast<std::size_t>(length))
            {
                StartSocketRead(kHeaderBytes + length - available);
                return;
            }
            // The prefix is consumed before delivery, and Deliver consumes the body.
            m_rxBegin += kHeaderBytes;
            Deliver(head + kHeaderBytes, static_cast<int>(length));
        }
        else
        {
            // In raw mode, cap is the caller's buffer size or kMaxWrite, clipped to the receive
            // buffer. An exact request waits for exactBytes clipped to cap; otherwise it waits for
            // minBytes (at least 1) and then delivers all that is available up to cap. For
            // minBytes 1, cap 4096 and 700 bytes available, all 700 go at once.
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

// The request is cleared before the callback, so the callback can make a new one; ReadAsync then
// sees m_inDelivery and leaves it to the ProcessReads loop. The bytes are consumed only after the
// callback, so its pointer into the receive buffer stays valid during the call. Once everything is
// consumed, both indices return to 0.
void TcpConnection::Deliver(unsigned char* data, int size)
{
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
    m_rxBegin += static_cast<std::size_t>(size);
    if (m_rxBegin >= m_rxEnd)
        m_rxBegin = m_rxEnd = 0;
    if (!m_request.active && m_autoRead.load() && m_state.load() == kConnected)
    {
        NetLog()->Info("TcpConnection::handle_read() start ReadAsync (autostart)");
        // The re-armed request reads a tag 0 frame of the current header size; with a header size
        // of 0 that is a raw read of at least 1 byte.
        m_request = ReadRequest{true, 0, 1, m_headerSize.load(), nullptr, 0};
    }
}

// Only one socket read is in flight at a time. Data is moved to the front when the free tail is
// smaller than missing, or when at least half the buffer is consumed. For a size of 8192, begin
// 5000, end 6000 and missing 3000, the tail of 2192 is too small, so 1000 bytes move and end
// becomes 1000. The read then takes as much as the tail holds, not just missing.
void TcpConnection::StartSocketRead(std::size_t missing)
{
    if (m_readInFlight)
        return;
    const std::size_t available = m_rxEnd - m_rxBegin;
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
    const unsigned epoch = m_linkEpoch.load();
    m_socket->async_read_some(
        boost::asio::buffer(m_rx.data() + m_rxEnd, m_rx.size() - m_rxEnd),
        boost::asio::bind_executor(*m_strand, [this, epoch](const boost::system::error_code& e, std::size_t bytes) {
            handle_read(e, bytes, epoch);
        }));
}

// m_readInFlight is cleared first so a stale completion lets a read start on the new link. An
// error while kConnected fails the connection once; in any other state, for example after
// Disconnect closed the socket, it is only logged.
void TcpConnection::handle_read(const boost::system::error_code& error, std::size_t bytes, unsigned epoch)
{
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
        int expected = kConnected;
        if (m_state.compare_exchange_strong(expected, kFailed))
        {
            NetLog()->Info("TcpConnection::handle_read() failed when Connected: " + error.message());
            OnError(this, error, true);
        }
        return;
    }
    m_rxEnd += bytes;
    ProcessReads();
}

// The pending request and every buffered byte are dropped. Only the call that moves kConnected to
// kFailed closes the socket and reports protocol_error.
void TcpConnection::FailProtocol(const std::string& what)
{
    NetLog()->Error("TcpConnection: protocol error: " + what + " - connection failed");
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

// Acts once, thanks to the exchange. The posted job holds only the Runtime and a copy of the
// options, so it may run after the connection is gone; without an own runtime, nothing is stopped.
void TcpConnection::Dispose()
{
    NetLog()->Info("TcpConnection::Dispose()");
    if (m_disposed.exchange(true) || !m_runtime)
        return;
    std::shared_ptr<Runtime> runtime = m_runtime;
    const TcpConnectionOptions options = m_options;
    AsyncWorker::Instance()->Post([runtime, options] {
        NetLog()->Info("TcpConnection::Destroy()");
        StopRuntime(runtime, options);
    });
}

// Stops on the calling thread; the Runtime's stopped flag makes the destructor's later call return
// at once.
void TcpConnection::Destroy()
{
    NetLog()->Info("TcpConnection::Destroy()");
    if (m_runtime)
        StopRuntime(m_runtime, m_options);
}
