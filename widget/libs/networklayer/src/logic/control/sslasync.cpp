/*
 * Keeps a TLS client link on its own io_service thread. ConnectAsync resolves the name on the
 * caller's thread, then posts the endpoint list so StartConnect and HandleConnect try each address
 * in turn before the handshake. Once connected, a read loop treats each completed read as one
 * frame: 0x00 frames are delivered at once, and 'o' frames are gathered in m_pending until their
 * announced total has arrived. SendAsync queues records under m_mutex, and WriteNext and
 * HandleWrite send the front record one frame at a time, with m_writing keeping a single write
 * chain going. m_state, guarded by m_mutex, gates every handler; Fail reports a broken link once,
 * and Disconnect or the destructor closes the socket on the link thread.
 */
#include "control/sslasync.h"
#include "iorunner.h"

#include "log/logger.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <utility>

namespace {

// Larger than any frame: a TLS record holds at most 16384 bytes, so an oversized frame is seen whole and
// refused instead of being split into two bogus ones.
constexpr size_t kReceiveBufferSize = 16384;

ILog* netLog()
{
    return LogRegistry::GetLogger("netlayer");
}

// Writes value as 8 little-endian bytes, lowest first: 0x0102 gives 02 01 00 00 00 00 00 00.
void putU64(unsigned char* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Inverse of putU64: walks from the last byte down, shifting left each time, so 02 01 00 00 00 00
// 00 00 reads back as 0x0102.
uint64_t getU64(const unsigned char* in)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

}  // namespace

// Configures the client context and throws on any setup error before the stream or the thread
// exist. The work guard keeps the io_service waiting for handlers while nothing is queued.
SSLAsync::SSLAsync(uint64_t maxMessage, HostLookup::Resolver resolver, std::chrono::milliseconds resolveDeadline)
    : m_maxMessage(maxMessage),
      m_resolveDeadline(resolveDeadline),
      m_lookup(std::move(resolver)),
      m_io(new boost::asio::io_service(1)),
      m_work(new boost::asio::executor_work_guard<boost::asio::io_service::executor_type>(m_io->get_executor())),
      m_context(boost::asio::ssl::context::tls_client),
      m_receiveBuffer(kReceiveBufferSize),
      m_sendBuffer(kLinkFrameSize)
{
    boost::system::error_code ec;
    m_context.set_options(boost::asio::ssl::context::no_compression, ec);
    if (ec)
        throw boost::system::system_error(ec, "context");
    // The server must present a certificate; which one is not checked.
    m_context.set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert, ec);
    if (ec)
        throw boost::system::system_error(ec, "context");
    m_context.set_verify_callback([](bool, boost::asio::ssl::verify_context&) { return true; }, ec);
    if (ec)
        throw boost::system::system_error(ec, "set_verify_callback");
    // Created only after the context is configured, because the stream's TLS session takes its
    // settings from the context when it is made.
    m_stream.reset(new boost::asio::ssl::stream<boost::asio::ip::tcp::socket>(*m_io, m_context));

    boost::asio::io_service* io = m_io.get();
    m_thread = std::thread([io] { RunIoService(*io, netLog(), "SSLAsync: handler failed: "); });
}

// Cancels the name lookup first, so a ConnectAsync blocked on another thread returns. It then sets
// Disconnecting, so handlers that still run see a state other than Connected and neither report
// errors nor restart reads.
SSLAsync::~SSLAsync()
{
    m_lookup.Cancel();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = Disconnecting;  // whatever fails from here on is not reported
    }
    if (RunningInThisThread()) {
        // Contract breach (destroyed from its own callback): the caller's frames still use this object.
        netLog()->Crit("SSLAsync destroyed on its own thread");
        CloseSocket();
        m_io->stop();
        m_thread.detach();
        m_io.release();  // run() is still on this stack
        return;
    }
    // Closing on the link thread aborts pending operations there, and their handlers then stop
    // quietly. Only afterwards are the guard dropped and the io_service stopped, so the thread can
    // end and join returns.
    RunOnLinkThread([this] { CloseSocket(); });
    m_work.reset();
    m_io->stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool SSLAsync::RunningInThisThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

int SSLAsync::GetState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// On the link thread fn runs at once, since posting and then waiting there would block forever.
// From any other thread fn is posted and the caller blocks until it has run, which is why fn and
// done may be captured by reference.
void SSLAsync::RunOnLinkThread(const std::function<void()>& fn)
{
    if (RunningInThisThread()) {
        fn();
        return;
    }
    std::promise<void> done;
    boost::asio::post(*m_io, [&fn, &done] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

// Runs on the caller's thread. m_connectStarted makes the object single-use even after Disconnect
// returns it to Idle. True means only that the connect attempt was posted; the outcome comes later
// through onConnected or onError.
bool SSLAsync::ConnectAsync(const std::string& host, const std::string& port)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != Idle || m_connectStarted)
            return false;
        m_state = Connecting;
        m_connectStarted = true;
    }
    boost::system::error_code ec;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    // The lookup can throw (out of memory); the link must still fall back to Idle, or every later connect
    // would be refused as already under way.
    try {
        HostLookup::Result found =
            m_lookup.Resolve(host, port, std::chrono::steady_clock::now() + m_resolveDeadline);
        ec = found.error;
        endpoints = std::move(found.endpoints);
    } catch (const std::exception& e) {
        netLog()->Error(std::string("SSLAsync::ConnectAsync: resolver failed: ") + e.what());
        endpoints.clear();
    }
    if (ec || endpoints.empty()) {
        if (ec != boost::asio::error::operation_aborted)  // our own Disconnect ended the wait
            netLog()->Error("SSLAsync::ConnectAsync: can not resolve " + host + ":" + port +
                            (ec ? " error: " + ec.message() : std::string(" (no address)")));
        // Only Connecting goes back to Idle; a Disconnecting set by the destructor meanwhile is
        // kept.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == Connecting)
            m_state = Idle;
        return false;
    }
    // The endpoints are copied into the handler and stored on the link thread, the only thread
    // that reads m_endpoints.
    boost::asio::post(*m_io, [this, endpoints] {
        m_endpoints = endpoints;
        StartConnect(0);
    });
    return true;
}

// Reopens the socket for this endpoint's protocol, closing whatever an earlier attempt left open.
// An open failure goes straight to HandleConnect so the next address is tried. Once the state has
// left Connecting, nothing more is started.
void SSLAsync::StartConnect(size_t index)
{
    if (GetState() != Connecting)
        return;
    auto& socket = m_stream->lowest_layer();
    boost::system::error_code ec;
    if (socket.is_open())
        socket.close(ec);
    const auto& endpoint = m_endpoints[index];
    socket.open(endpoint.protocol(), ec);
    if (!ec) {
        socket.set_option(boost::asio::socket_base::send_buffer_size(kLinkFrameSize), ec);
        socket.set_option(boost::asio::socket_base::receive_buffer_size(kLinkFrameSize), ec);
        ec.clear();  // buffer sizes are a tuning, not a requirement
    }
    if (ec) {
        HandleConnect(ec, index);
        return;
    }
    socket.async_connect(endpoint, [this, index](const boost::system::error_code& error) {
        HandleConnect(error, index);
    });
}

// Walks the endpoints in order: with three, a failure at index 0 tries 1, a failure at 1 tries 2,
// and only a failure at 2 is logged and reported through Fail. A connected socket goes on to the
// TLS handshake.
void SSLAsync::HandleConnect(const boost::system::error_code& error, size_t index)
{
    if (GetState() != Connecting)
        return;
    if (error) {
        if (index + 1 < m_endpoints.size()) {
            StartConnect(index + 1);
            return;
        }
        netLog()->Error("SSLAsync: connect failed: " + error.message());
        Fail(error);
        return;
    }
    m_stream->async_handshake(boost::asio::ssl::stream_base::client,
                              [this](const boost::system::error_code& e) { HandleHandshake(e); });
}

// A state other than Connecting means the link was torn down meanwhile, so nothing starts. If
// SendAsync queued records while connecting, m_writing is claimed here and WriteNext is posted, so
// they go out in queue order. Reading starts before onConnected fires, and a throwing slot is
// logged instead of escaping into the io thread.
void SSLAsync::HandleHandshake(const boost::system::error_code& error)
{
    if (error) {
        if (GetState() == Connecting)
            netLog()->Error("SSLAsync: handshake failed: " + error.message());
        Fail(error);
        return;
    }
    bool flush = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != Connecting)
            return;
        m_state = Connected;
        m_writing = false;
        if (!m_queue.empty()) {
            m_writing = true;
            flush = true;
        }
    }
    StartRead();
    if (flush)
        boost::asio::post(*m_io, [this] { WriteNext(); });
    try {
        onConnected();
    } catch (const std::exception& e) {
        netLog()->Error(std::string("SSLAsync: connected handler failed: ") + e.what());
    }
}

// Each completed read is handled by HandleRead as exactly one frame of at most the buffer's size.
void SSLAsync::StartRead()
{
    m_stream->async_read_some(boost::asio::buffer(m_receiveBuffer),
                              [this](const boost::system::error_code& e, size_t bytes) { HandleRead(e, bytes); });
}

// An error fails the link only while Connected; a read aborted by Disconnect or destruction ends
// quietly. The next read is started only after OnFrame returns, so m_receiveBuffer is never
// overwritten while a frame is parsed, and only while the state is still Connected.
void SSLAsync::HandleRead(const boost::system::error_code& error, size_t bytes)
{
    if (error) {
        if (GetState() == Connected) {
            ILog& log = netLog()->ErrorStream();
            log << "SSLAsync::handle_read() - failed: " << error.category().name() << ": \n msg: "
                << error.message() << "\n value: " << error.value();
            Fail(error);
        }
        return;
    }
    OnFrame(bytes);
    if (GetState() == Connected)
        StartRead();
}

// Dispatches a frame by its first byte. A frame led by 'o' is one part of a long message. Any
// other frame is delivered from the buffer start with skip 1: a 6-byte frame 00 'h' 'e' 'l' 'l'
// 'o' calls onReceiveData(frame, 5, 1).
void SSLAsync::OnFrame(size_t size)
{
    if (size == 0)
        return;
    if (size > static_cast<size_t>(kLinkFrameSize)) {
        netLog()->Error("SSLAsync: frame of " + std::to_string(size) + " bytes is over " +
                        std::to_string(kLinkFrameSize) + ", dropped");
        return;
    }
    unsigned char* frame = m_receiveBuffer.data();
    if (frame[0] == kLinkPartLead) {
        OnPart(size);
        return;
    }
    // Our own sender ends a long message with a 0x00 frame holding exactly the bytes still missing.
    if (m_hasPending && size - 1 == m_pending.size() - m_pendingReceived) {
        // Example: with 32652 of a 40010-byte message held, a 7359-byte frame supplies the last
        // 7358 bytes. The whole message is then delivered with skip 0 and the pending state is
        // reset.
        std::memcpy(m_pending.data() + m_pendingReceived, frame + 1, size - 1);
        m_pendingReceived = m_pending.size();
        std::vector<unsigned char> message;
        message.swap(m_pending);
        m_hasPending = false;
        m_pendingReceived = 0;
        Deliver(message.data(), static_cast<int>(message.size()), 0);
        return;
    }
    // A 0x00 frame that does not match the missing count is an ordinary message, and any pending
    // long message stays as it was.
    Deliver(frame, static_cast<int>(size - 1), 1);
}

// The part header is the lead byte, a u64 total and a u64 offset (17 bytes), followed by the data.
// A part at offset 0 opens a message whose size is checked against m_maxMessage before allocation.
// Each later part must name the same total and start exactly where the last one ended.
// Out-of-order or repeated parts are dropped while the message is kept, and a full message goes
// out with skip 0.
void SSLAsync::OnPart(size_t size)
{
    if (size < static_cast<size_t>(kLinkPartHeaderSize)) {
        netLog()->Error("SSLAsync: part of " + std::to_string(size) + " bytes is shorter than its header, dropped");
        return;
    }
    const unsigned char* frame = m_receiveBuffer.data();
    const uint64_t total = getU64(frame + 1);
    const uint64_t offset = getU64(frame + 9);
    const uint64_t length = size - kLinkPartHeaderSize;

    if (offset == 0) {
        // A first part must fit its own total: total 100 with 120 data bytes is refused here,
        // before anything is allocated.
        if (total == 0 || total > m_maxMessage || length > total) {
            netLog()->Error("SSLAsync: long message of " + std::to_string(total) + " bytes refused (part of " +
                            std::to_string(length) + ", limit " + std::to_string(m_maxMessage) + ")");
            return;
        }
        if (m_hasPending)
            netLog()->Warn("SSLAsync: unfinished long message replaced by a new one");
        // An unfinished message is discarded first, so a new first part always restarts assembly.
        DropPending();
        // Even a total within m_maxMessage can fail to allocate; the failure is logged and the
        // link keeps reading.
        try {
            m_pending.resize(total);
        } catch (const std::bad_alloc&) {
            netLog()->Error("SSLAsync: no memory for a long message of " + std::to_string(total) + " bytes");
            DropPending();
            return;
        }
        m_hasPending = true;
    } else {
        if (!m_hasPending) {
            netLog()->Error("SSLAsync: part at offset " + std::to_string(offset) + " without its first part, dropped");
            return;
        }
        if (total != m_pending.size() || offset != m_pendingReceived) {
            netLog()->Error("SSLAsync: part at offset " + std::to_string(offset) + " of " + std::to_string(total) +
                            " does not follow " + std::to_string(m_pendingReceived) + " of " +
                            std::to_string(m_pending.size()) + ", dropped");
            return;
        }
        // offset equals m_pendingReceived here, so total - offset is the room still left and
        // cannot wrap.
        if (length > total - offset) {
            netLog()->Error("SSLAsync: part runs past the end of its message, message dropped");
            DropPending();
            return;
        }
    }
    std::memcpy(m_pending.data() + offset, frame + kLinkPartHeaderSize, length);
    m_pendingReceived = offset + length;
    // Still incomplete: wait for the next part or for the 0x00 tail frame.
    if (m_pendingReceived < m_pending.size())
        return;
    // Swapped out first, so the pending state is already reset when the handler runs.
    std::vector<unsigned char> message;
    message.swap(m_pending);
    DropPending();
    Deliver(message.data(), static_cast<int>(message.size()), 0);
}

// Swapping with an empty vector releases the buffer's memory, which clear() would keep.
void SSLAsync::DropPending()
{
    std::vector<unsigned char>().swap(m_pending);
    m_pendingReceived = 0;
    m_hasPending = false;
}

// With no handler set, the message is dropped. Handler exceptions are logged and swallowed so the
// read loop goes on. The data is only valid during the call, because the receive buffer is reused
// and the assembled vector is freed on return.
void SSLAsync::Deliver(unsigned char* data, int size, int skip)
{
    if (!onReceiveData)
        return;
    try {
        onReceiveData(data, size, skip, nullptr);
    } catch (const std::exception& e) {
        netLog()->Error(std::string("SSLAsync: data handler failed: ") + e.what());
    } catch (...) {
        netLog()->Error("SSLAsync: data handler failed");
    }
}

// With copy false, data is read frame by frame long after this returns, so it must stay valid
// until the completion runs. A record can be queued in any state. A write chain is started only
// when Connected and no chain is running; otherwise HandleHandshake or the running chain picks the
// record up. True means queued, not sent.
bool SSLAsync::SendAsync(const unsigned char* data, uint64_t size, bool copy, SendCompletion completion)
{
    if (!data || size == 0)
        return false;
    auto record = std::make_unique<SendRecord>();
    record->ownsCopy = copy;
    record->completion = std::move(completion);
    record->total = size;
    if (copy) {
        record->copy.assign(data, data + size);
        record->data = record->copy.data();
    } else {
        record->data = data;
    }
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(record));
        if (m_state == Connected && !m_writing) {
            m_writing = true;
            start = true;
        }
    }
    if (start)
        boost::asio::post(*m_io, [this] { WriteNext(); });
    return true;
}

// While at least a full frame remains, the frame built is an 'o' part carrying 16326 bytes,
// followed at the end by one 0x00 tail frame with the rest. Example: 40010 bytes go as parts at
// offsets 0 and 16326, then a 7359-byte tail carrying 7358. m_sendBuffer can be reused because the
// next frame is built only after the previous write completed.
void SSLAsync::WriteNext()
{
    SendRecord* record = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != Connected || m_queue.empty()) {
            m_writing = false;
            return;
        }
        record = m_queue.front().get();  // only this thread removes records, so it stays put
    }
    const uint64_t remaining = record->total - record->offset;
    unsigned char* frame = m_sendBuffer.data();
    if (remaining >= static_cast<uint64_t>(kLinkFrameSize)) {
        frame[0] = kLinkPartLead;
        putU64(frame + 1, record->total);
        putU64(frame + 9, record->offset);
        std::memcpy(frame + kLinkPartHeaderSize, record->data + record->offset, kLinkPartBytes);
        record->part = kLinkPartBytes;
        record->chunk = kLinkFrameSize;
    } else {
        frame[0] = 0x00;
        std::memcpy(frame + 1, record->data + record->offset, static_cast<size_t>(remaining));
        record->part = static_cast<int>(remaining);
        record->chunk = static_cast<int>(remaining) + 1;
    }
    boost::asio::async_write(*m_stream, boost::asio::buffer(m_sendBuffer.data(), static_cast<size_t>(record->chunk)),
                             [this](const boost::system::error_code& e, size_t) { HandleWrite(e); });
}

// Advances the front record by the bytes its frame carried. A finished record is popped under the
// mutex, and its completion runs outside the lock with the record's total. The chain goes on from
// this handler while records remain and the link is Connected; otherwise m_writing is cleared so
// the next SendAsync starts a new chain.
void SSLAsync::HandleWrite(const boost::system::error_code& error)
{
    if (error) {
        if (GetState() == Connected)
            netLog()->Error("SSLAsync::handle_write() - failed: " + error.message());
        Fail(error);
        return;
    }
    std::unique_ptr<SendRecord> done;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return;
        SendRecord* record = m_queue.front().get();
        record->offset += static_cast<uint64_t>(record->part);
        if (record->offset < record->total) {
            more = true;
        } else {
            done = std::move(m_queue.front());
            m_queue.pop_front();
            more = m_state == Connected && !m_queue.empty();
            if (!more)
                m_writing = false;
        }
    }
    if (done && done->completion) {
        try {
            done->completion(error, done->total);
        } catch (const std::exception& e) {
            netLog()->Error(std::string("SSLAsync: send completion failed: ") + e.what());
        }
    }
    if (more)
        WriteNext();
}

// Moves Connected or Connecting to Failed and calls onError with reconnect true. From any other
// state it does nothing.
void SSLAsync::Fail(const boost::system::error_code& error)
{
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == Connected || m_state == Connecting) {
            m_state = Failed;
            report = true;
        }
    }
    // Only the transition reports, so one broken link never asks its owner twice.
    if (report && onError) {
        try {
            onError(error, true);
        } catch (const std::exception& e) {
            netLog()->Error(std::string("SSLAsync: error handler failed: ") + e.what());
        }
    }
}

// While Connecting it only cancels the lookup and still returns false; the unblocked ConnectAsync
// then restores Idle itself. From Connected or Failed it sets Disconnecting so aborted handlers
// stay quiet, closes the socket on the link thread and waits, then sets Idle. m_connectStarted
// still refuses a second connect.
bool SSLAsync::Disconnect()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == Connecting)
            m_lookup.Cancel();  // a ConnectAsync still waiting for the name service gives up
        if (m_state != Connected && m_state != Failed)
            return false;
        m_state = Disconnecting;
    }
    RunOnLinkThread([this] { CloseSocket(); });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = Idle;
    return true;
}

// Cancel before close, so pending asynchronous operations complete with operation_aborted. Errors
// are only logged, so teardown always goes on.
void SSLAsync::CloseSocket()
{
    auto& socket = m_stream->lowest_layer();
    if (!socket.is_open())
        return;
    boost::system::error_code ec;
    socket.cancel(ec);
    if (ec)
        netLog()->Error("SSLAsync::Disconnect cancel error: " + ec.message());
    socket.close(ec);
    if (ec)
        netLog()->Error("SSLAsync::Disconnect close error: " + ec.message());
}

// local_endpoint throws when the socket is not connected; the error is logged and an empty string
// returned.
std::string SSLAsync::GetLocalIP()
{
    try {
        return m_stream->lowest_layer().local_endpoint().address().to_string();
    } catch (const std::exception& e) {
        LogRegistry::GetLogger("travex")->Error(std::string("GetLOcalIP Exception: ") + e.what());
        return std::string();
    }
}
