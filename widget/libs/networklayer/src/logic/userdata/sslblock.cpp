/*
 * Runs one TLS request/reply exchange on a private io_context that the calling thread drives
 * itself. Connect resolves through HostLookup, connects and handshakes. write sends an eight-byte
 * little-endian length, then the body. receive reads a length and then the body, and Disconnect
 * closes the socket. Every asynchronous step goes through Await, which pumps io_ until the step
 * completes, its deadline or the exchange end passes, or aborted_ is set. Abort may come from
 * another thread, so it only sets the flag, cancels the lookup and posts the socket close onto
 * io_.
 */
#include "userdata/sslblock.h"

#include "log/logger.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

using boost::asio::ip::tcp;
using ErrorCode = boost::system::error_code;

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

ILog* netLog()
{
    return LogRegistry::GetLogger("netlayer");
}

}  // namespace

SSLBlock::SSLBlock(std::chrono::milliseconds deadline, Clock::time_point exchangeEnd, HostLookup::Resolver resolver)
    : context_(boost::asio::ssl::context::tls_client)
    , stream_(io_, context_)
    , lookup_(std::move(resolver))
    , deadline_(deadline)
    , exchangeEnd_(exchangeEnd)
{
    context_.set_options(boost::asio::ssl::context::no_compression);
    // The service must present a certificate, but neither its chain nor its name is checked.
    stream_.set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
    stream_.set_verify_callback([](bool, boost::asio::ssl::verify_context&) { return true; });
}

SSLBlock::~SSLBlock()
{
    // Closes without logging, unlike Disconnect.
    CloseSocket();
}

// Runs one asynchronous step on this thread until it completes, its deadline or the exchange's end
// passes, or Abort() is called. On expiry the socket is closed, and the step's handler is still run
// before returning, because it refers to this frame's locals.
template <typename Initiate>
boost::system::error_code SSLBlock::Await(Initiate&& initiate, std::size_t* transferred)
{
    if (aborted_)
        return boost::asio::error::operation_aborted;
    bool done = false;
    ErrorCode result;
    std::size_t count = 0;
    initiate([&done, &result, &count](const ErrorCode& ec, std::size_t n) {
        result = ec;
        count = n;
        done = true;
    });
    // An earlier step may have left io_ stopped after it ran out of work, and a stopped io_ runs
    // no handlers until restarted.
    io_.restart();
    // The step ends at whichever limit comes first: a 30 s deadline with 5 s left of the exchange
    // gives 5 s.
    const auto until = std::min(Clock::now() + deadline_, exchangeEnd_);
    while (!done && !aborted_ && Clock::now() < until) {
        // run_one_until returns 0 both when time runs out and when no work is left. Only the
        // second case stops io_, and it needs a restart before the loop can run again.
        if (io_.run_one_until(until) == 0 && io_.stopped())
            io_.restart();
    }
    if (!done) {
        CloseSocket();
        io_.restart();
        // Closing the socket makes the pending operation complete with an error. run_one then
        // drains until its handler has run or no work remains.
        while (!done) {
            if (io_.run_one() == 0)
                break;
        }
        if (transferred != nullptr)
            *transferred = count;
        // The step's own completion code is discarded here in favour of operation_aborted or
        // timed_out.
        return aborted_ ? boost::asio::error::operation_aborted : boost::asio::error::timed_out;
    }
    if (transferred != nullptr)
        *transferred = count;
    return result;
}

void SSLBlock::CloseSocket()
{
    ErrorCode ignored;
    auto& socket = stream_.lowest_layer();
    if (socket.is_open()) {
        socket.cancel(ignored);
        socket.close(ignored);
    }
}

void SSLBlock::Abort()
{
    aborted_ = true;
    lookup_.Cancel();
    // The close is posted rather than done directly, so it runs on the thread pumping io_. Await's
    // loop also sees aborted_ on its next turn.
    boost::asio::post(io_, [this]() { CloseSocket(); });
}

bool SSLBlock::Connect(const std::string& host, const std::string& port)
{
    // Once aborted, no lookup thread is started. The resolve uses the same limit as every other
    // step.
    HostLookup::Result found =
        aborted_ ? HostLookup::Result{boost::asio::error::operation_aborted, {}}
                 : lookup_.Resolve(host, port, std::min(Clock::now() + deadline_, exchangeEnd_));
    // Unlike connect and handshake failures, a resolve failure throws instead of returning false.
    if (found.error)
        throw boost::system::system_error(found.error, "resolve");
    const std::vector<tcp::endpoint> endpoints = std::move(found.endpoints);

    ErrorCode ec = Await(
        [&](auto done) {
            // async_connect tries the endpoints in order until one accepts. The endpoint it
            // reports is ignored, and the byte count passed on is always 0.
            boost::asio::async_connect(stream_.lowest_layer(), endpoints,
                                       [done](const ErrorCode& e, const tcp::endpoint&) { done(e, 0); });
        },
        nullptr);
    if (ec) {
        travexLog()->Error("SSLBlock::Connect - connect to " + host + ":" + port + " failed: " + ec.message());
        CloseSocket();
        return false;
    }
    // The length and the body go out as separate writes; don't let Nagle hold the second one back.
    ErrorCode ignored;
    // A failure to set the option is ignored; the exchange works without it, only possibly slower.
    stream_.lowest_layer().set_option(tcp::no_delay(true), ignored);

    ec = Await([&](auto done) { stream_.async_handshake(boost::asio::ssl::stream_base::client,
                                                        [done](const ErrorCode& e) { done(e, 0); }); },
               nullptr);
    if (ec) {
        travexLog()->Error("SSLBlock::Connect - handshake with " + host + ":" + port + " failed: " + ec.message());
        CloseSocket();
        return false;
    }
    return true;
}

unsigned int SSLBlock::write(const std::vector<unsigned char>& data)
{
    unsigned int written = 0;
    try {
        unsigned char header[8];
        std::uint64_t length = data.size();
        // The length goes out little-endian: 300 bytes gives the header 2C 01 00 00 00 00 00 00.
        for (int i = 0; i < 8; ++i)
            header[i] = static_cast<unsigned char>(length >> (8 * i));

        std::size_t n = 0;
        ErrorCode ec = Await(
            [&](auto done) { boost::asio::async_write(stream_, boost::asio::buffer(header, sizeof header), done); },
            &n);
        // Bytes from a failed write still count, so a return below data.size() + 8 means the
        // exchange failed.
        written += static_cast<unsigned int>(n);
        if (ec)
            throw boost::system::system_error(ec, "write");

        // An empty body sends only the eight zero length bytes.
        if (!data.empty()) {
            ec = Await([&](auto done) { boost::asio::async_write(stream_, boost::asio::buffer(data), done); }, &n);
            written += static_cast<unsigned int>(n);
            if (ec)
                throw boost::system::system_error(ec, "write");
        }
    } catch (const boost::system::system_error& e) {
        travexLog()->Error(std::string("SSL BLOCK write error! exception: ") + e.what());
    }
    // The count is returned after an error as well, since errors are only logged.
    return written;
}

std::vector<unsigned char> SSLBlock::receive()
{
    try {
        unsigned char header[8] = {};
        std::size_t count = 0;
        // This is a single read_some, not a full read: the number of bytes it returns decides
        // between an eight-byte and a four-byte length prefix.
        ErrorCode ec = Await(
            [&](auto done) { stream_.async_read_some(boost::asio::buffer(header, sizeof header), done); }, &count);
        // The end of the stream here only means that no length arrived; the count check reports it.
        if (ec && ec != boost::asio::error::eof && ec != boost::asio::ssl::error::stream_truncated)
            throw boost::system::system_error(ec, "read");

        std::uint64_t length = 0;
        // Both widths are little-endian: with four bytes read, 2C 01 00 00 gives 300.
        if (count == 8) {
            for (int i = 7; i >= 0; --i)
                length = (length << 8) | header[i];
        } else if (count == 4) {
            for (int i = 3; i >= 0; --i)
                length = (length << 8) | header[i];
        } else {
            // Any other count, including 0 when the stream ended, is reported here.
            throw std::runtime_error("ERROR receive(): 1st read returned " + std::to_string(count) +
                                     " bytes instead of expected 4 or 8");
        }
        // For example, 67108864 bytes is accepted and 67108865 is refused.
        if (length > kMaxReplyLength) {
            const std::string text = "ERROR receive(): reply length " + std::to_string(length) +
                                     " refused (limit " + std::to_string(kMaxReplyLength) + " bytes)";
            travexLog()->Error(text);
            throw std::runtime_error(text);
        }

        std::vector<unsigned char> body(static_cast<std::size_t>(length));
        if (!body.empty()) {
            // async_read, unlike the read_some above, completes only once the whole body has
            // arrived or an error occurs.
            ec = Await([&](auto done) { boost::asio::async_read(stream_, boost::asio::buffer(body), done); },
                       nullptr);
            if (ec)
                throw boost::system::system_error(ec, "read");
        }
        return body;
    } catch (const boost::system::system_error& e) {
        travexLog()->Error(std::string("ERROR receive read() failed: ") + e.what());
        // System errors are turned into runtime_error, so callers see a single exception type; the
        // runtime_errors thrown above pass through unchanged.
        throw std::runtime_error(e.what());
    }
}

void SSLBlock::Disconnect()
{
    auto& socket = stream_.lowest_layer();
    // A socket already closed by a failed Connect, an expired step or Abort returns here without
    // logging.
    if (!socket.is_open())
        return;
    ErrorCode ec;
    socket.cancel(ec);
    if (ec)
        netLog()->Error("SSLBlock::Disconnect cancel error: " + ec.message());
    ec.clear();
    socket.close(ec);
    if (ec)
        netLog()->Error("SSLBlock::Disconnect close error: " + ec.message());
}
