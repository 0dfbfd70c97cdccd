#pragma once

#include "userdata/hostlookup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One synchronous request/reply exchange with the user-data service over TLS:
// connect, write a u64-length-prefixed request, read the length-prefixed reply, disconnect.
//
// Every step (resolve, connect, handshake, each read and write) has its own deadline, so a silent
// server fails the step instead of blocking the caller (often the GUI thread) for ever. An exchange made
// on a caller that must not wait long also ends, whatever step it is in, at the exchange's own end.
class SSLBlock
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultDeadline{30000};
    // Replies above this are refused before anything is allocated for them.
    static constexpr std::uint64_t kMaxReplyLength = 64ull * 1024 * 1024;

    explicit SSLBlock(std::chrono::milliseconds deadline = kDefaultDeadline,
                      Clock::time_point exchangeEnd = Clock::time_point::max(),
                      HostLookup::Resolver resolver = HostLookup::SystemResolve);
    ~SSLBlock();
    SSLBlock(const SSLBlock&) = delete;
    SSLBlock& operator=(const SSLBlock&) = delete;

    // Resolves (numeric port), connects and performs the TLS handshake. A resolve failure throws
    // boost::system::system_error ("resolve"); a connect or handshake failure is logged and gives false.
    bool Connect(const std::string& host, const std::string& port);
    // Writes the u64 length, then the data. Errors are logged, not thrown; returns the bytes written.
    unsigned int write(const std::vector<unsigned char>& data);
    // The reply body. Throws std::runtime_error when it cannot be read.
    std::vector<unsigned char> receive();
    // Cancels and closes the socket; no TLS close-notify is sent.
    void Disconnect();

    // Thread-safe: ends the exchange at once; the running or next step fails with operation_aborted.
    void Abort();

private:
    template <typename Initiate>
    boost::system::error_code Await(Initiate&& initiate, std::size_t* transferred);
    void CloseSocket();

    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    HostLookup lookup_;
    std::chrono::milliseconds deadline_;
    Clock::time_point exchangeEnd_;
    std::atomic<bool> aborted_{false};
};
