#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Looks a host name up on a thread of its own, so the caller can stop waiting by its deadline:
// getaddrinfo cannot be interrupted, and a name service that does not answer would otherwise hold the
// caller (often the GUI thread) for as long as it likes. A lookup left behind finishes on its thread and
// its result is dropped.
class HostLookup
{
public:
    using Clock = std::chrono::steady_clock;
    struct Result
    {
        boost::system::error_code error;
        std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    };
    // Blocking; called on the lookup's own thread, possibly after its HostLookup is gone.
    using Resolver = std::function<Result(const std::string& host, const std::string& port)>;

    // Lookups left behind that may still run at once; beyond it a lookup fails at once.
    static constexpr int kMaxInFlight = 16;

    // The system's resolver, the port taken as a number.
    static Result SystemResolve(const std::string& host, const std::string& port);
    // Lookup threads still running, in the whole process.
    static int InFlight();

    explicit HostLookup(Resolver resolver = SystemResolve);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // The lookup's result, or timed_out once `until` passes, or operation_aborted after Cancel().
    Result Resolve(const std::string& host, const std::string& port, Clock::time_point until);
    // Thread-safe: a waiting or later Resolve returns operation_aborted at once.
    void Cancel();

private:
    struct Shared;

    Resolver resolver_;
    std::shared_ptr<Shared> shared_;
};
