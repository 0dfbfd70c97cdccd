#include "userdata/hostlookup.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

std::atomic<int>& inFlight()
{
    static std::atomic<int> count{0};
    return count;
}

}  // namespace

// What the waiting caller and the lookup's thread share; the thread holds it as long as it runs.
struct HostLookup::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    // Which lookup may still deliver: a result of an earlier one arrives late and is dropped.
    std::uint64_t current = 0;
    bool done = false;
    Result result;
};

HostLookup::Result HostLookup::SystemResolve(const std::string& host, const std::string& port)
{
    Result out;
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    const auto found = resolver.resolve(host, port, boost::asio::ip::tcp::resolver::numeric_service, out.error);
    if (!out.error) {
        for (const auto& entry : found)
            out.endpoints.push_back(entry.endpoint());
    }
    return out;
}

int HostLookup::InFlight()
{
    return inFlight().load();
}

HostLookup::HostLookup(Resolver resolver) : resolver_(std::move(resolver)), shared_(std::make_shared<Shared>())
{
}

HostLookup::~HostLookup()
{
    Cancel();
}

HostLookup::Result HostLookup::Resolve(const std::string& host, const std::string& port, Clock::time_point until)
{
    std::uint64_t mine = 0;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->cancelled)
            return Result{boost::asio::error::operation_aborted, {}};
        // No thread, and no place among those left behind, for an answer no one would wait for.
        if (Clock::now() >= until)
            return Result{boost::asio::error::timed_out, {}};
        mine = ++shared_->current;
        shared_->done = false;
        shared_->result = Result();
    }
    if (++inFlight() > kMaxInFlight) {
        --inFlight();
        return Result{boost::asio::error::try_again, {}};
    }
    try {
        std::thread([shared = shared_, resolver = resolver_, host, port, mine]() {
            Result result{boost::asio::error::host_not_found, {}};
            // An exception would end the whole program here, on a thread no one joins.
            try {
                if (resolver)
                    result = resolver(host, port);
            } catch (...) {
                result = Result{boost::asio::error::host_not_found, {}};
            }
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                if (shared->current == mine && !shared->cancelled) {
                    shared->result = std::move(result);
                    shared->done = true;
                }
            }
            shared->changed.notify_all();
            --inFlight();
        }).detach();
    } catch (...) {  // no thread, or no memory for what it takes along
        --inFlight();
        return Result{boost::asio::error::try_again, {}};
    }

    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait_until(lock, until, [this]() { return shared_->done || shared_->cancelled; });
    if (shared_->done && !shared_->cancelled) {
        shared_->done = false;
        return std::move(shared_->result);
    }
    const bool cancelled = shared_->cancelled;
    // Whatever this lookup still finds is no longer wanted.
    ++shared_->current;
    return Result{cancelled ? boost::asio::error::operation_aborted : boost::asio::error::timed_out, {}};
}

void HostLookup::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->cancelled = true;
    }
    shared_->changed.notify_all();
}
