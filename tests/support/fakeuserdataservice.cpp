/*
 * Runs a TLS server on its own io_context thread that plays the user-data service for tests.
 * Accept makes one Connection per TCP connection; each handshakes, reads a u64 little-endian
 * length and that many bytes, records the request, gets the envelope from its own
 * FakeUserDataExchange and writes it back. A log-in or registration whose first step succeeded
 * reads a second, unframed message on the same connection. Faults queued by AddFault are taken
 * under Impl's mutex, at accept time or per request, and reshape or replace the reply.
 */
#include "fakeuserdataservice.h"

#include "control/controlframe.h"
#include "fakeuserdataexchange.h"
#include "testenv.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using boost::asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Largest request the fake reads: a full frame and some room.
constexpr std::uint64_t kMaxRequestLength = 4 * 1024 * 1024;

// Writes the low `bytes` bytes of value, lowest first, and drops the higher ones:
// littleEndian(0x0102, 4) gives 02 01 00 00, and a 4-byte call loses anything above 32 bits.
std::string littleEndian(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// Refuse and SilentAccept act before any request is read, so TakeFault matches them only at accept
// time and ignores their command and passwordStep.
bool isAcceptStage(FakeFaultKind kind)
{
    return kind == FakeFaultKind::Refuse || kind == FakeFaultKind::SilentAccept;
}

}  // namespace

FakeFault FakeFault::On(FakeFaultKind kind, std::string command, bool passwordStep)
{
    FakeFault fault;
    fault.kind = kind;
    fault.command = std::move(command);
    fault.passwordStep = passwordStep;
    return fault;
}

FakeFault FakeFault::Reply(std::string command, std::string body, bool passwordStep)
{
    FakeFault fault = On(FakeFaultKind::CustomReply, std::move(command), passwordStep);
    fault.body = std::move(body);
    return fault;
}

FakeFault FakeFault::Length(std::uint64_t length, std::string command)
{
    FakeFault fault = On(FakeFaultKind::WrongLength, std::move(command));
    fault.length = length;
    return fault;
}

class FakeUserDataService::Impl
{
public:
    explicit Impl(FakeCloudState& cloud) : cloud(cloud) {}

    // A matching fault, consumed; none when the request gets its normal reply.
    std::optional<FakeFault> TakeFault(bool acceptStage, const std::string& command, bool passwordStep)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Faults are scanned in the order they were added, and the first match wins. At request
        // stage an empty command matches any command, but passwordStep must equal the stage
        // exactly.
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (isAcceptStage(it->kind) != acceptStage)
                continue;
            if (!acceptStage && ((!it->command.empty() && it->command != command) || it->passwordStep != passwordStep))
                continue;
            FakeFault taken = *it;
            // The returned copy keeps its old count, while the stored rule loses one use and is
            // erased at zero, so a rule with count 3 shapes three matching requests.
            if (--it->count <= 0)
                faults.erase(it);
            return taken;
        }
        return std::nullopt;
    }

    void Record(FakeUserDataRequest request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(std::move(request));
    }

    void Accept();

    void Notify(const FakeUserDataRequest& request, std::uint64_t userId, const FakeEnvelope& reply)
    {
        // Observers are copied under the lock and called after it is released, so an observer may
        // call AddReplyObserver, Requests or other locking methods without deadlocking on the
        // non-recursive mutex.
        std::vector<FakeUserDataService::ReplyObserver> calls;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& entry : observers)
                calls.push_back(entry.second);
        }
        for (const auto& call : calls)
            call(request, userId, reply);
    }

    FakeCloudState& cloud;
    boost::asio::io_context io;
    boost::asio::ssl::context ssl{boost::asio::ssl::context::tls_server};
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread thread;
    unsigned short port = 0;
    bool started = false;

    mutable std::mutex mutex;
    std::vector<FakeFault> faults;
    std::vector<FakeUserDataRequest> requests;
    std::vector<std::pair<std::string, FakeUserDataService::ReplyObserver>> observers;
    int connections = 0;
};

namespace {

// One accepted connection: one framed request (two messages for a log-in or registration), its
// reply, then it waits for the client to close.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    // Each connection owns its exchange, so the salt and pending user of a log-in stay with the
    // connection that began it.
    Connection(FakeUserDataService::Impl& service)
        : service_(service), stream_(service.io, service.ssl), exchange_(service.cloud)
    {
    }

    tcp::socket::lowest_layer_type& Socket() { return stream_.lowest_layer(); }

    void Start()
    {
        const std::optional<FakeFault> fault = service_.TakeFault(true, "", false);
        if (fault && fault->kind == FakeFaultKind::Refuse) {
            Close();
            return;
        }
        if (fault && fault->kind == FakeFaultKind::SilentAccept) {
            // Reads on the bare TCP socket, so the client's handshake bytes are consumed but never
            // answered.
            WaitForCloseRaw();
            return;
        }
        ErrorCode ignored;
        Socket().set_option(tcp::no_delay(true), ignored);
        auto self = shared_from_this();
        stream_.async_handshake(boost::asio::ssl::stream_base::server, [self](const ErrorCode& ec) {
            if (!ec)
                self->ReadHeader();
        });
    }

private:
    void ReadHeader()
    {
        auto self = shared_from_this();
        boost::asio::async_read(stream_, boost::asio::buffer(header_), [self](const ErrorCode& ec, std::size_t) {
            if (ec)
                return;
            std::uint64_t length = 0;
            // The header is a little-endian u64: header_[0] ends up as the lowest byte, so 10 00
            // 00 00 00 00 00 00 gives 16.
            for (int i = 7; i >= 0; --i)
                length = (length << 8) | self->header_[i];
            if (length > kMaxRequestLength) {
                std::cerr << "FakeUserDataService: request length " << length << " refused" << std::endl;
                self->Close();
                return;
            }
            self->ReadBody(static_cast<std::size_t>(length));
        });
    }

    void ReadBody(std::size_t length)
    {
        message_.assign(length, 0);
        auto self = shared_from_this();
        boost::asio::async_read(stream_, boost::asio::buffer(message_), [self](const ErrorCode& ec, std::size_t) {
            if (!ec)
                self->OnMessage();
        });
    }

    void OnMessage()
    {
        FakeUserDataRequest request;
        FakeEnvelope envelope;
        // The second message of a log-in or registration is bare JSON, not a frame; it is recorded
        // under the exchange's command with framed false.
        if (exchange_.ExpectsPasswordStep()) {
            request.command = exchange_.ExchangeCommand();
            request.payload.assign(message_.begin(), message_.end());
            request.framed = false;
            service_.Record(request);
            envelope = exchange_.PasswordStep(request.payload);
        } else {
            // Input this short cannot hold a frame header, so it is logged and the connection
            // closed without a reply.
            if (message_.size() < kFrameHeaderSize) {
                std::cerr << "FakeUserDataService: frame of " << message_.size() << " bytes dropped" << std::endl;
                Close();
                return;
            }
            ControlFrame frame;
            frame.decode(message_.data(), static_cast<unsigned int>(message_.size()), {});
            request.command = frame.command;
            request.frameId = frame.id;
            request.session = frame.session;
            request.payload.assign(frame.payload.begin(), frame.payload.end());
            service_.Record(request);
            // The session is looked up before Framed runs, so observers get the user of the
            // session as the request found it.
            const std::optional<FakeSession> session = service_.cloud.Session(request.session);
            envelope = exchange_.Framed(request.command, request.session, request.payload);
            // A framed request takes its fault with passwordStep false, so rules marked
            // passwordStep wait for the second message. Observers are skipped whenever any fault
            // matched, whatever its kind; otherwise they run here, before Reply starts writing.
            const std::optional<FakeFault> fault = service_.TakeFault(false, request.command, false);
            if (!fault)
                service_.Notify(request, session ? session->userId : 0, envelope);
            Reply(envelope.Text(), fault);
            return;
        }
        Reply(envelope.Text(), service_.TakeFault(false, request.command, !request.framed));
    }

    void Reply(std::string body, const std::optional<FakeFault>& fault)
    {
        // Body replacement comes first, so CustomReply and NonJsonBody bodies are then framed by
        // the default case with a correct u64 length.
        if (fault && fault->kind == FakeFaultKind::CustomReply)
            body = fault->body;
        if (fault && fault->kind == FakeFaultKind::NonJsonBody)
            body = "this is not JSON";
        const std::string length8 = littleEndian(body.size(), 8);
        bool closeAfter = false;
        // With no fault the switch sees CustomReply, which has no case of its own, so it falls to
        // normal framing: the 8-byte length as one record, then the body as the next.
        switch (fault ? fault->kind : FakeFaultKind::CustomReply) {
        case FakeFaultKind::FourByteLength:
            chunks_ = {littleEndian(body.size(), 4), body};
            break;
        case FakeFaultKind::FourByteLengthWithBody:
            chunks_ = {littleEndian(body.size(), 4) + body};
            break;
        case FakeFaultKind::SixByteFirstRecord:
            // The 8-byte length is split 6 + 2, and the last 2 bytes travel with the body: a
            // 100-byte body gives records of 6 and 102 bytes.
            chunks_ = {length8.substr(0, 6), length8.substr(6) + body};
            break;
        case FakeFaultKind::ZeroLength:
            chunks_ = {littleEndian(0, 8)};
            break;
        case FakeFaultKind::WrongLength:
            chunks_ = {littleEndian(fault->length, 8)};
            break;
        case FakeFaultKind::CloseMidReply:
            chunks_ = {length8, body.substr(0, body.size() / 2)};
            closeAfter = true;
            break;
        case FakeFaultKind::Stall:
            WaitForClose();
            return;
        default:
            chunks_ = {length8, body};
        }
        WriteNext(closeAfter);
    }

    // Each chunk is its own TLS record.
    void WriteNext(bool closeAfter)
    {
        // Chunks are written one at a time, and each completion pops the front before the next
        // write. Once all are out, a log-in or registration awaiting its password reads again on
        // this connection; every other case waits for the client to close.
        if (chunks_.empty()) {
            if (closeAfter)
                Close();
            else if (exchange_.ExpectsPasswordStep())
                ReadHeader();
            else
                WaitForClose();
            return;
        }
        auto self = shared_from_this();
        boost::asio::async_write(stream_, boost::asio::buffer(chunks_.front()),
                                 [self, closeAfter](const ErrorCode& ec, std::size_t) {
                                     if (ec)
                                         return;
                                     self->chunks_.pop_front();
                                     self->WriteNext(closeAfter);
                                 });
    }

    void WaitForClose()
    {
        // Reads and discards through TLS until an error such as end of stream; the pending handler
        // holds self, so the Connection lives while the client keeps the connection open.
        auto self = shared_from_this();
        stream_.async_read_some(boost::asio::buffer(scratch_), [self](const ErrorCode& ec, std::size_t) {
            if (!ec)
                self->WaitForClose();
        });
    }

    void WaitForCloseRaw()
    {
        auto self = shared_from_this();
        stream_.next_layer().async_read_some(boost::asio::buffer(scratch_), [self](const ErrorCode& ec, std::size_t) {
            if (!ec)
                self->WaitForCloseRaw();
        });
    }

    void Close()
    {
        // Closes the TCP socket without a TLS shutdown; pending operations then complete with
        // errors, and the last handler's release destroys the Connection.
        ErrorCode ignored;
        Socket().close(ignored);
    }

    FakeUserDataService::Impl& service_;
    boost::asio::ssl::stream<tcp::socket> stream_;
    FakeUserDataExchange exchange_;
    unsigned char header_[8] = {};
    std::vector<unsigned char> message_;
    std::deque<std::string> chunks_;
    char scratch_[512] = {};
};

}  // namespace

void FakeUserDataService::Impl::Accept()
{
    // A Connection is made ahead of each accept; after a success the chain re-arms with a fresh
    // one, and on an error it stops taking connections.
    auto connection = std::make_shared<Connection>(*this);
    acceptor->async_accept(connection->Socket(), [this, connection](const ErrorCode& ec) {
        if (ec)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++connections;
        }
        connection->Start();
        Accept();
    });
}

FakeUserDataService::FakeUserDataService(FakeCloudState& cloud) : impl_(std::make_unique<Impl>(cloud))
{
}

FakeUserDataService::~FakeUserDataService()
{
    Stop();
}

bool FakeUserDataService::Start(unsigned short port)
{
    if (impl_->started)
        return true;
    try {
        impl_->ssl.use_certificate_chain_file(testenv::dataPath("test_cert.pem"));
        impl_->ssl.use_private_key_file(testenv::dataPath("test_key.pem"), boost::asio::ssl::context::pem);
        impl_->acceptor = std::make_unique<tcp::acceptor>(
            impl_->io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        // With port 0 the system picks a free port; local_endpoint reads it back so that Port
        // reports the real one.
        impl_->port = impl_->acceptor->local_endpoint().port();
    } catch (const std::exception& e) {
        std::cerr << "FakeUserDataService::Start failed: " << e.what() << std::endl;
        return false;
    }
    // restart lets run work again after an earlier Stop left the io_context stopped; Accept is
    // queued before the thread starts, so run has work and does not return at once.
    impl_->io.restart();
    impl_->Accept();
    impl_->thread = std::thread([this]() { impl_->io.run(); });
    impl_->started = true;
    return true;
}

void FakeUserDataService::Stop()
{
    if (!impl_->started)
        return;
    // stop makes run return on the service thread, leaving pending handlers unrun; join waits for
    // that before started is cleared.
    impl_->io.stop();
    impl_->thread.join();
    impl_->started = false;
}

std::string FakeUserDataService::Host() const
{
    return "127.0.0.1";
}

unsigned short FakeUserDataService::Port() const
{
    return impl_->port;
}

std::string FakeUserDataService::PortText() const
{
    return std::to_string(impl_->port);
}

void FakeUserDataService::AddFault(const FakeFault& fault)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.push_back(fault);
}

void FakeUserDataService::ClearFaults()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
}

std::vector<FakeUserDataRequest> FakeUserDataService::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

void FakeUserDataService::ClearRequests()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requests.clear();
}

int FakeUserDataService::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->connections;
}

FakeCloudState& FakeUserDataService::Cloud()
{
    return impl_->cloud;
}

void FakeUserDataService::AddReplyObserver(const std::string& name, ReplyObserver observer)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observers.emplace_back(name, std::move(observer));
}

void FakeUserDataService::RemoveReplyObserver(const std::string& name)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& list = impl_->observers;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == name; }),
               list.end());
}
