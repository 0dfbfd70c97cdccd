/*
 * A TLS server on the loopback address that rebuilds the client's control messages from records,
 * logs every record and message, answers ping and connect itself, and can be set to misbehave. One
 * io_service thread owns the connections: each accepted Conn goes through the handshake and then a
 * read loop. Each read is either a whole message behind a lead byte or one 'o' part gathered into
 * a pending buffer. Whole messages go to OnMessage, which logs them, applies the drop and fault
 * rules, asks the optional handler and then answers. Outgoing messages are cut into records by
 * QueueMessage and written one at a time from a per-connection queue. Public calls that touch
 * connections hop onto the server thread through RunHere, while counters and logs sit under a
 * mutex and every change wakes WaitUntil through the condition variable.
 */
#include "fakecontrolserver.h"

#include "framesigner.h"
#include "testenv.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <random>

namespace {

using Tcp = boost::asio::ip::tcp;
using TlsStream = boost::asio::ssl::stream<Tcp::socket>;

// Largest record the framing sends whole, lead byte included: QueueMessage sends a message in one
// record only when it is shorter than this.
constexpr size_t kRecordLimit = 16343;
// Header of a part record: the 'o' lead byte, then the u64 total and the u64 offset, both
// little-endian (1 + 8 + 8 = 17).
constexpr size_t kPartHeader = 17;
// Payload bytes per part, 16343 - 17 = 16326, so a message of 16343 bytes or more goes out as
// parts of 16326 bytes with a shorter last one.
constexpr size_t kPartBytes = kRecordLimit - kPartHeader;
// Frame header size as decodeMessage reads it: mode byte, u16 type, 10-byte id, 16-byte command
// and 32-byte session (1 + 2 + 10 + 16 + 32 = 61).
constexpr size_t kHeader = 61;
// Largest total a first part may announce; OnRecord ignores a first part above it, so a bogus
// total never sizes the pending buffer.
constexpr uint64_t kMessageLimit = 2097213 + 16;

// Little-endian: byte 0 is the lowest, so 0x0102 becomes 02 01 00 00 00 00 00 00.
void putU64(unsigned char* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Inverse of putU64: folds in the bytes from the highest, in[7], down to in[0].
uint64_t getU64(const unsigned char* in)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

// A fixed-size header field as text: it stops at the first zero byte, or keeps all size bytes when
// there is none, so a 16-byte command with no terminator keeps all 16 characters.
std::string fieldText(const unsigned char* bytes, size_t size)
{
    size_t length = 0;
    while (length < size && bytes[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Each byte is the low byte of one draw; with the fixed seed in Impl the same bytes come out on
// every run.
std::vector<unsigned char> randomBytes(std::mt19937& random, size_t count)
{
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random() & 0xFF);
    return bytes;
}

FakeControlServer::Message decodeMessage(int connection, std::vector<unsigned char> bytes)
{
    FakeControlServer::Message message;
    message.connection = connection;
    message.time = FakeControlServer::Clock::now();
    message.bytes = std::move(bytes);
    const auto& b = message.bytes;
    // Only a message of at least kHeader bytes is decoded; a shorter one keeps the fields'
    // defaults, so none of the command checks in OnMessage can match it.
    if (b.size() >= kHeader) {
        message.decoded = true;
        message.mode = b[0];
        // The type is a little-endian u16 in bytes 1 and 2.
        message.type = static_cast<uint16_t>(b[1] | (b[2] << 8));
        message.id = fieldText(&b[3], 10);
        message.command = fieldText(&b[13], 16);
        message.session = fieldText(&b[29], 32);
        // The payload is everything after the header and may be empty.
        message.payload.assign(b.begin() + kHeader, b.end());
    }
    return message;
}

// "connect": node name, 12-byte key, local IP text, u16 peer port, each a u16-length field.
FakeControlServer::ConnectInfo parseConnect(const FakeControlServer::Message& message)
{
    FakeControlServer::ConnectInfo info;
    info.connection = message.connection;
    info.time = message.time;
    const auto& p = message.payload;
    size_t at = 0;
    std::vector<std::vector<unsigned char>> fields;
    // Takes at most four u16-length-prefixed fields and stops at the first whose length runs past
    // the payload; for example, payload 03 00 'a' 'b' 'c' gives one field "abc" with at = 5.
    while (at + 2 <= p.size() && fields.size() < 4) {
        const size_t length = p[at] | (p[at + 1] << 8);
        if (at + 2 + length > p.size())
            break;
        fields.emplace_back(p.begin() + static_cast<long>(at + 2), p.begin() + static_cast<long>(at + 2 + length));
        at += 2 + length;
    }
    // Whatever fields were read are stored even when the message is malformed.
    if (fields.size() > 0)
        info.nodeName.assign(fields[0].begin(), fields[0].end());
    if (fields.size() > 1)
        info.key = fields[1];
    if (fields.size() > 2)
        info.localIp.assign(fields[2].begin(), fields[2].end());
    // The peer port is read only from a field of exactly two bytes, little-endian.
    if (fields.size() > 3 && fields[3].size() == 2)
        info.peerPort = static_cast<uint16_t>(fields[3][0] | (fields[3][1] << 8));
    // wellFormed needs exactly four fields that use up the whole payload, a 12-byte key and a
    // 2-byte port.
    info.wellFormed = fields.size() == 4 && at == p.size() && info.key.size() == 12 && fields[3].size() == 2;
    return info;
}

}  // namespace

struct FakeControlServer::Impl
{
    // One client connection, used only on the server thread. writes is its outgoing queue, and
    // writing is set while an async_write is in flight. pending gathers the parts of one long
    // message, and pendingReceived counts the bytes that have arrived.
    struct Conn
    {
        Conn(boost::asio::io_service& io, boost::asio::ssl::context& context) : stream(io, context) {}

        int id = 0;
        TlsStream stream;
        bool tlsUp = false;
        bool closed = false;
        // Copied from the server-wide fault when the connection is accepted; later SetFault calls
        // leave it alone.
        Fault fault = Fault::None;
        int faultFrames = 0;
        int framesReceived = 0;
        std::vector<unsigned char> key;
        // Room for a full TLS record's plaintext (16384 bytes) and a little more, so one read can
        // hold one record.
        std::vector<unsigned char> readBuffer = std::vector<unsigned char>(16384 + 64);
        std::deque<std::vector<unsigned char>> writes;
        bool writing = false;
        // Set after SendGarbage or SendBadParts; FlushClose then closes once the queue has
        // drained.
        bool closeWhenFlushed = false;
        std::vector<unsigned char> pending;
        uint64_t pendingReceived = 0;
        bool hasPending = false;
    };
    using ConnPtr = std::shared_ptr<Conn>;

    FakeControlServer& owner;
    // Concurrency hint 1: only the thread started in the constructor runs this io_service.
    boost::asio::io_service io{1};
    // Keeps run() from returning while nothing is pending; the destructor resets it so the thread
    // can end.
    boost::asio::executor_work_guard<boost::asio::io_service::executor_type> work{io.get_executor()};
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
    Tcp::acceptor acceptor{io};
    std::thread thread;
    // Fixed seed, so SendGarbage sends the same junk on every run.
    std::mt19937 random{12345};

    // Server thread only.
    std::map<int, ConnPtr> conns;
    // Ids start at 1, so FindConnection can return 0 for no connection.
    int nextId = 0;
    CommandHandler handler;

    // Shared with the callers' threads.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // The fault for the next faultConnections accepted connections; a negative count applies it to
    // every later one, because OnAccepted counts down only positive counts.
    Fault fault = Fault::None;
    int faultConnections = 0;
    int faultFrames = 0;
    // The next dropTimes messages with this command close their connection.
    std::string dropCommand;
    int dropTimes = 0;
    int accepted = 0;
    int handshakes = 0;
    // Ids of connections past their handshake, in handshake order; CloseConn removes them.
    std::vector<int> live;
    // Never erased, so FindConnection checks live first.
    std::map<int, std::string> nodeOf;
    std::vector<Record> records;
    std::vector<Message> messages;
    std::vector<ConnectInfo> connects;
    unsigned short port = 0;

    // listenPort 0 lets the system choose a port, and port reads back the real one. The first
    // accept is queued before the thread starts.
    Impl(FakeControlServer& server, unsigned short listenPort) : owner(server)
    {
        context.set_options(boost::asio::ssl::context::no_compression);
        context.use_certificate_chain_file(testenv::dataPath("test_cert.pem"));
        context.use_private_key_file(testenv::dataPath("test_key.pem"), boost::asio::ssl::context::pem);
        Tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), listenPort);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(Tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        Accept();
        thread = std::thread([this] { io.run(); });
    }

    ~Impl()
    {
        // Runs on the server thread, because conns is touched only there.
        RunHere([this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            // A copy, since CloseConn erases from conns while the loop runs.
            auto open = conns;
            for (auto& entry : open)
                CloseConn(entry.second);
        });
        // Every operation was aborted above: run() returns once their handlers have seen that.
        work.reset();
        thread.join();
    }

    // Runs fn on the server thread and returns its result. On that thread it calls fn directly;
    // from any other it posts a packaged_task and blocks on the future, so the task on this stack
    // outlives its use, and an exception from fn comes back through the future.
    template <typename Fn>
    auto RunHere(Fn fn) -> decltype(fn())
    {
        if (std::this_thread::get_id() == thread.get_id())
            return fn();
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        boost::asio::post(io, [&task] { task(); });
        return result.get();
    }

    void Notify()
    {
        changed.notify_all();
    }

    // The Conn is made before each accept. On success the connection is handled and the next
    // accept queued, so accepting goes on until closing the acceptor makes the handler see an
    // error.
    void Accept()
    {
        auto conn = std::make_shared<Conn>(io, context);
        acceptor.async_accept(conn->stream.lowest_layer(), [this, conn](const boost::system::error_code& error) {
            if (error)
                return;  // closed
            OnAccepted(conn);
            Accept();
        });
    }

    void OnAccepted(const ConnPtr& conn)
    {
        conn->id = ++nextId;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++accepted;
            // Hands the pending fault to this connection and counts it against faultConnections;
            // the last counted connection clears the server-wide fault.
            if (faultConnections != 0) {
                conn->fault = fault;
                conn->faultFrames = faultFrames;
                if (faultConnections > 0 && --faultConnections == 0)
                    fault = Fault::None;
            }
        }
        Notify();
        // Registered before the handshake, so Close and the destructor can reach a connection that
        // is still shaking hands.
        conns[conn->id] = conn;
        if (conn->fault == Fault::NoTlsHandshake)
            return;  // holds the socket open and never answers the client hello
        conn->stream.async_handshake(boost::asio::ssl::stream_base::server,
                                     [this, conn](const boost::system::error_code& error) {
                                         // closed covers a Close that came while the handshake was
                                         // pending.
                                         if (error || conn->closed) {
                                             CloseConn(conn);
                                             return;
                                         }
                                         OnHandshake(conn);
                                     });
    }

    void OnHandshake(const ConnPtr& conn)
    {
        conn->tlsUp = true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++handshakes;
            live.push_back(conn->id);
        }
        Notify();
        if (conn->fault == Fault::CloseAfterHandshake) {
            CloseConn(conn);
            return;
        }
        Read(conn);
    }

    // One read at a time, and each completed read is handled as exactly one record from the
    // client.
    void Read(const ConnPtr& conn)
    {
        conn->stream.async_read_some(boost::asio::buffer(conn->readBuffer),
                                     [this, conn](const boost::system::error_code& error, size_t bytes) {
                                         if (error || conn->closed) {
                                             CloseConn(conn);
                                             return;
                                         }
                                         OnRecord(conn, bytes);
                                         // A close from inside OnRecord, for a drop or a fault,
                                         // ends the loop here.
                                         if (!conn->closed)
                                             Read(conn);
                                     });
    }

    // Every read is logged first. Then a lead byte of 'o' marks one part of a long message, and
    // any other lead byte carries a message in the rest of the record.
    void OnRecord(const ConnPtr& conn, size_t size)
    {
        const unsigned char* data = conn->readBuffer.data();
        {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back({conn->id, true, Clock::now(), std::vector<unsigned char>(data, data + size)});
        }
        Notify();
        if (size == 0)
            return;
        if (data[0] != 'o') {
            // A long message from our client ends with a 0x00 record carrying exactly what is missing.
            if (conn->hasPending && size - 1 == conn->pending.size() - conn->pendingReceived) {
                std::memcpy(conn->pending.data() + conn->pendingReceived, data + 1, size - 1);
                std::vector<unsigned char> whole;
                whole.swap(conn->pending);
                conn->hasPending = false;
                OnMessage(conn, std::move(whole));
                return;
            }
            OnMessage(conn, std::vector<unsigned char>(data + 1, data + size));
            return;
        }
        // A part too short for its header is ignored. So are all the bad parts below: no message
        // is logged and the connection stays open.
        if (size < kPartHeader)
            return;
        const uint64_t total = getU64(data + 1);
        const uint64_t offset = getU64(data + 9);
        const uint64_t length = size - kPartHeader;
        // Offset 0 starts a new message and throws away any pending one; a total of 0, a total
        // above kMessageLimit, or a part longer than its total is ignored.
        if (offset == 0) {
            if (total == 0 || total > kMessageLimit || length > total)
                return;
            conn->pending.assign(total, 0);
            conn->pendingReceived = 0;
            conn->hasPending = true;
        } else if (!conn->hasPending || total != conn->pending.size() || offset != conn->pendingReceived ||
                   length > total - offset) {
            return;
        }
        // Later parts need the same total, must start exactly where the last one ended, and must
        // fit. For a total of 40000 the offsets are 0, 16326 and 32652.
        std::memcpy(conn->pending.data() + offset, data + kPartHeader, length);
        conn->pendingReceived = offset + length;
        if (conn->pendingReceived == conn->pending.size()) {
            std::vector<unsigned char> whole;
            whole.swap(conn->pending);
            conn->hasPending = false;
            OnMessage(conn, std::move(whole));
        }
    }

    // The order matters. The message is logged and a connect is parsed first, so even a message
    // that is then dropped shows up. Next come the one-shot drop, the frame-count fault, the
    // test's handler (a true result skips the built-in replies) and the Silent fault, which mutes
    // only the built-in replies.
    void OnMessage(const ConnPtr& conn, std::vector<unsigned char> bytes)
    {
        Message message = decodeMessage(conn->id, std::move(bytes));
        // Counts every message, including ones too short to decode.
        ++conn->framesReceived;
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(message);
            if (message.command == "connect") {
                ConnectInfo info = parseConnect(message);
                connects.push_back(info);
                nodeOf[conn->id] = info.nodeName;
                // Kept for mode 2 frames in BuildFrame; a later connect replaces it.
                conn->key = info.key;
            }
        }
        Notify();

        bool drop = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (dropTimes > 0 && message.command == dropCommand) {
                --dropTimes;
                drop = true;
            }
        }
        if (drop) {
            CloseConn(conn);
            return;
        }
        // With faultFrames 2, for example, the second message closes the connection without an
        // answer.
        if (conn->fault == Fault::CloseAfterFrames && conn->framesReceived >= conn->faultFrames) {
            CloseConn(conn);
            return;
        }
        if (handler && handler(owner, message))
            return;
        if (conn->fault == Fault::Silent)
            return;
        if (message.command == "ping") {
            QueueMessage(conn, PlainFrame("pong", {}));
        } else if (message.command == "connect") {
            QueueMessage(conn, PlainFrame("connect", {'A', 'C', 'K'}));
            // The junk follows the ACK, so the client already has its connect reply.
            if (conn->fault == Fault::GarbageFrames)
                SendGarbage(conn);
            else if (conn->fault == Fault::BadParts)
                SendBadParts(conn);
        }
    }

    // Queues records that carry no valid message, then closes once they are written.
    void SendGarbage(const ConnPtr& conn)
    {
        auto junk = [this](unsigned char lead, size_t count) {
            auto bytes = randomBytes(random, count + 1);
            bytes[0] = lead;
            return bytes;
        };
        QueueRecord(conn, {0x00});                        // an empty message
        QueueRecord(conn, junk(0x00, 30));                // shorter than a frame header
        QueueRecord(conn, junk(0x00, 60));                // one byte short of a frame
        QueueRecord(conn, junk(0x00, 500));               // garbage of a plausible size
        QueueRecord(conn, {'o', 1, 2, 3, 4, 5});          // a part shorter than its header
        std::vector<unsigned char> huge(kPartHeader + 100, 0x41);
        huge[0] = 'o';
        putU64(&huge[1], 0x0000FFFFFFFFFFFFull);          // announces far more than any message
        putU64(&huge[9], 0);
        QueueRecord(conn, huge);
        QueueRecord(conn, PartRecord(100, 50, huge.data(), 10));  // no first part
        QueueRecord(conn, junk(0x01, 100));               // "signed", but not by the test key
        QueueRecord(conn, junk(0x02, 64));                // "encrypted", but garbage
        QueueRecord(conn, junk(0x7A, 2000));              // an unknown lead byte
        conn->closeWhenFlushed = true;
        FlushClose(conn);
    }

    // Sends broken part sequences, then a valid bigpush, then closes. The frame is padded by
    // kPartBytes so that the part which runs past the end still reads real bytes. The last bad
    // record leaves a first part pending, which the bigpush parts replace when they start again at
    // offset 0.
    void SendBadParts(const ConnPtr& conn)
    {
        const size_t total = kHeader + kBigPushPayload;  // three parts: 16326 + 16326 + 7348
        std::vector<unsigned char> bad = PlainFrame("badparts", std::vector<unsigned char>(kBigPushPayload, 0xBA));
        bad.resize(total + kPartBytes, 0xBA);  // room for the part that runs past the end
        const unsigned char* b = bad.data();
        QueueRecord(conn, PartRecord(total, kPartBytes, b + kPartBytes, kPartBytes));      // no first part
        QueueRecord(conn, PartRecord(total, 0, b, kPartBytes));                            // a first part
        QueueRecord(conn, PartRecord(total, 8000, b + 8000, kPartBytes));                  // overlapping
        QueueRecord(conn, PartRecord(total + 1, kPartBytes, b + kPartBytes, kPartBytes));  // another total
        QueueRecord(conn, PartRecord(total, kPartBytes, b + kPartBytes, kPartBytes));      // in order
        QueueRecord(conn, PartRecord(total, 2 * kPartBytes, b + 2 * kPartBytes, kPartBytes));  // runs past the end
        QueueRecord(conn, PartRecord(total, 2 * kPartBytes, b + 2 * kPartBytes, total - 2 * kPartBytes));  // orphan
        QueueRecord(conn, PartRecord(total, 0, b, kPartBytes));  // pending, then replaced by the good one

        std::vector<unsigned char> payload(kBigPushPayload);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<unsigned char>(i * 7 + 3);
        QueueMessage(conn, PlainFrame("bigpush", payload));
        conn->closeWhenFlushed = true;
        FlushClose(conn);
    }

    // A message shorter than kRecordLimit goes in one record behind a 0x00 byte. A longer one is
    // cut into 'o' parts carrying the full size and their offset; 16343 bytes, for example, become
    // parts of 16326 and 17.
    void QueueMessage(const ConnPtr& conn, const std::vector<unsigned char>& message)
    {
        if (message.size() < kRecordLimit) {
            std::vector<unsigned char> record(message.size() + 1);
            record[0] = 0x00;
            std::memcpy(record.data() + 1, message.data(), message.size());
            QueueRecord(conn, std::move(record));
            return;
        }
        for (size_t offset = 0; offset < message.size(); offset += kPartBytes) {
            const size_t length = std::min(kPartBytes, message.size() - offset);
            QueueRecord(conn, PartRecord(message.size(), offset, message.data() + offset, length));
        }
    }

    // Records for a closed connection, or for one still in its handshake, are dropped. The writer
    // starts only when none is running, so records leave in queue order.
    void QueueRecord(const ConnPtr& conn, std::vector<unsigned char> record)
    {
        if (conn->closed || !conn->tlsUp)
            return;
        conn->writes.push_back(std::move(record));
        if (!conn->writing)
            WriteNext(conn);
    }

    // When the queue runs dry, writing is cleared and FlushClose may close a connection marked
    // closeWhenFlushed.
    void WriteNext(const ConnPtr& conn)
    {
        if (conn->closed)
            return;
        if (conn->writes.empty()) {
            conn->writing = false;
            FlushClose(conn);
            return;
        }
        conn->writing = true;
        // One async_write of at most one record's worth: OpenSSL puts it into one TLS record.
        auto record = std::make_shared<std::vector<unsigned char>>(std::move(conn->writes.front()));
        conn->writes.pop_front();
        boost::asio::async_write(conn->stream, boost::asio::buffer(*record),
                                 [this, conn, record](const boost::system::error_code& error, size_t) {
                                     if (error) {
                                         CloseConn(conn);
                                         return;
                                     }
                                     {
                                         std::lock_guard<std::mutex> lock(mutex);
                                         // A sent record is logged only after its write succeeds.
                                         records.push_back({conn->id, false, Clock::now(), *record});
                                     }
                                     Notify();
                                     WriteNext(conn);
                                 });
    }

    void FlushClose(const ConnPtr& conn)
    {
        if (conn->closeWhenFlushed && !conn->writing && conn->writes.empty())
            CloseConn(conn);
    }

    void CloseConn(ConnPtr conn)  // by value: erasing it from the map must not free it under us
    {
        // Shutdown and close abort the pending read and write, and their handlers call back here;
        // the closed flag makes those calls, and any repeat, return at once.
        if (conn->closed)
            return;
        conn->closed = true;
        boost::system::error_code ignored;
        conn->stream.lowest_layer().shutdown(Tcp::socket::shutdown_both, ignored);
        conn->stream.lowest_layer().close(ignored);
        conns.erase(conn->id);
        {
            std::lock_guard<std::mutex> lock(mutex);
            live.erase(std::remove(live.begin(), live.end(), conn->id), live.end());
        }
        Notify();
    }

    // Returns only connections that are open and past their handshake; Send, SendMessage and
    // SendRecord report false for any other.
    ConnPtr Find(int id)
    {
        auto it = conns.find(id);
        if (it == conns.end() || it->second->closed || !it->second->tlsUp)
            return nullptr;
        return it->second;
    }

    // Mode 0 gives a plain frame, mode 1 goes through signer.RsaFrame, and mode 2 goes through
    // FrameSigner::AesFrame with the key from this connection's connect. A missing key or any
    // other mode gives an empty frame, which Send turns into false.
    std::vector<unsigned char> BuildFrame(const ConnPtr& conn, const std::string& command,
                                          const std::vector<unsigned char>& payload, int mode)
    {
        const std::vector<unsigned char> body = FrameSigner::Body(command, std::string(), payload, "fakeserver");
        switch (mode) {
        case 0:
            return FrameSigner::PlainFrame(body);
        case 1:
            return signer.RsaFrame(body);
        case 2:
            if (conn->key.empty())
                return {};
            return FrameSigner::AesFrame(body, conn->key);
        default:
            return {};
        }
    }

    FrameSigner signer;
};

FakeControlServer::FakeControlServer(unsigned short port) : m_impl(new Impl(*this, port)) {}

FakeControlServer::~FakeControlServer() = default;

std::string FakeControlServer::Host() const
{
    return "127.0.0.1";
}

std::string FakeControlServer::Port() const
{
    return std::to_string(m_impl->port);
}

// Only connections accepted from now on get this fault. Fault::None also clears the count, and
// frames is read only by CloseAfterFrames.
void FakeControlServer::SetFault(Fault fault, int connections, int frames)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->fault = fault;
    m_impl->faultConnections = fault == Fault::None ? 0 : connections;
    m_impl->faultFrames = frames;
}

// A new call replaces both the command and the count.
void FakeControlServer::DropOn(const std::string& command, int times)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->dropCommand = command;
    m_impl->dropTimes = times;
}

// Assigned on the server thread, because OnMessage reads handler there without a lock.
void FakeControlServer::SetCommandHandler(CommandHandler handler)
{
    m_impl->RunHere([this, &handler] { m_impl->handler = std::move(handler); });
}

bool FakeControlServer::Send(int connection, const std::string& command, const std::vector<unsigned char>& payload,
                             int mode)
{
    // Runs on the server thread, so the connection cannot close between Find and QueueMessage.
    return m_impl->RunHere([&]() -> bool {
        auto conn = m_impl->Find(connection);
        if (!conn)
            return false;
        std::vector<unsigned char> frame = m_impl->BuildFrame(conn, command, payload, mode);
        if (frame.empty())
            return false;
        m_impl->QueueMessage(conn, frame);
        return true;
    });
}

bool FakeControlServer::SendMessage(int connection, const std::vector<unsigned char>& message)
{
    return m_impl->RunHere([&]() -> bool {
        auto conn = m_impl->Find(connection);
        if (!conn)
            return false;
        m_impl->QueueMessage(conn, message);
        return true;
    });
}

// Takes 1 to 16384 bytes, at most one TLS record's plaintext, and queues them as they are, with no
// lead byte added.
bool FakeControlServer::SendRecord(int connection, const std::vector<unsigned char>& record)
{
    return m_impl->RunHere([&]() -> bool {
        auto conn = m_impl->Find(connection);
        if (!conn || record.empty() || record.size() > 16384)
            return false;
        m_impl->QueueRecord(conn, record);
        return true;
    });
}

// Unlike Send, this also finds a connection still in its handshake; false only when the id is
// gone.
bool FakeControlServer::Close(int connection)
{
    return m_impl->RunHere([&]() -> bool {
        auto it = m_impl->conns.find(connection);
        if (it == m_impl->conns.end())
            return false;
        m_impl->CloseConn(it->second);
        return true;
    });
}

int FakeControlServer::Accepted() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->accepted;
}

int FakeControlServer::Handshakes() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->handshakes;
}

std::vector<int> FakeControlServer::LiveConnections() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->live;
}

// Returns the newest live connection whose connect named this node, or 0 when there is none; live
// is walked from its end because ids are appended at handshake.
int FakeControlServer::FindConnection(const std::string& nodeName) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (auto it = m_impl->live.rbegin(); it != m_impl->live.rend(); ++it) {
        auto node = m_impl->nodeOf.find(*it);
        if (node != m_impl->nodeOf.end() && node->second == nodeName)
            return *it;
    }
    return 0;
}

std::vector<FakeControlServer::Record> FakeControlServer::Records() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->records;
}

std::vector<FakeControlServer::Message> FakeControlServer::Messages() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->messages;
}

std::vector<FakeControlServer::Message> FakeControlServer::Messages(const std::string& command) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<Message> found;
    for (const auto& message : m_impl->messages) {
        if (message.command == command)
            found.push_back(message);
    }
    return found;
}

std::vector<FakeControlServer::ConnectInfo> FakeControlServer::Connects() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->connects;
}

// pred runs without the lock, so it may call the accessors above. The wait wakes on each Notify
// and at least every 20 ms, which also covers a change made between the check and the wait.
bool FakeControlServer::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (pred())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        std::unique_lock<std::mutex> lock(m_impl->mutex);
        m_impl->changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
}

std::vector<unsigned char> FakeControlServer::PlainFrame(const std::string& command,
                                                         const std::vector<unsigned char>& payload,
                                                         const std::string& session)
{
    return FrameSigner::PlainFrame(FrameSigner::Body(command, session, payload, "fakeserver"));
}

// An 'o' record holding the u64 total and offset, then length bytes; PartRecord(100, 50, p, 10),
// for example, is 27 bytes long.
std::vector<unsigned char> FakeControlServer::PartRecord(uint64_t total, uint64_t offset, const unsigned char* bytes,
                                                         size_t length)
{
    std::vector<unsigned char> record(kPartHeader + length);
    record[0] = 'o';
    putU64(&record[1], total);
    putU64(&record[9], offset);
    if (length)
        std::memcpy(&record[kPartHeader], bytes, length);
    return record;
}
