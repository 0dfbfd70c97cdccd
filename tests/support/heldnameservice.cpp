#include "heldnameservice.h"

#include <chrono>
#include <thread>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

HostLookup::Resolver HeldNameService::Resolver() const
{
    const std::shared_ptr<State> state = state_;
    return [state](const std::string&, const std::string& port) {
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->entered;
            state->changed.notify_all();
            // After 20 seconds a lookup goes on even if the gate was never opened, so a test that
            // never opens it does not hang.
            state->changed.wait_for(lock, std::chrono::seconds(20), [&state]() { return state->open; });
            ++state->answered;
        }
        return HostLookup::SystemResolve("127.0.0.1", port);
    };
}

int HeldNameService::Entered() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->entered;
}

int HeldNameService::Answered() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->answered;
}

bool HeldNameService::WaitEntered(int count) const
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                    [this, count]() { return state_->entered >= count; });
}

bool HeldNameService::OpenAndDrain() const
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
    }
    state_->changed.notify_all();
    const auto start = Clock::now();
    // Polls HostLookup::InFlight every 5 ms for up to 10 s; false means lookups were still
    // running.
    while (HostLookup::InFlight() > 0 && Clock::now() - start < milliseconds(10000))
        std::this_thread::sleep_for(milliseconds(5));
    return HostLookup::InFlight() == 0;
}
