#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

// Holds an event handler that network threads call and its owner may replace or clear at any time. Once
// Set or Clear has returned, the old handler is no longer running on any other thread and is never called
// again, so an owner can clear its handler and then be destroyed. No lock is held while the handler runs;
// a handler may clear or replace itself from inside a call.
template <typename Handler>
class HandlerGate
{
public:
    explicit HandlerGate(Handler* handler = nullptr) : handler_(handler) {}
    HandlerGate(const HandlerGate&) = delete;
    HandlerGate& operator=(const HandlerGate&) = delete;

    void Set(Handler* handler)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        handler_ = handler;
        const int own = OwnCalls();
        idle_.wait(lock, [this, own] { return active_ == own; });
    }

    void Clear()
    {
        Set(nullptr);
    }

    Handler* Get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return handler_;
    }

    // Calls fn(handler&) unless no handler is set; false when none was.
    template <typename Fn>
    bool Call(Fn&& fn)
    {
        Handler* handler = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handler = handler_;
            if (!handler)
                return false;
            ++active_;
        }
        Calls().push_back(this);
        struct Leave
        {
            HandlerGate* gate;
            ~Leave()
            {
                auto& calls = Calls();
                calls.erase(std::find(calls.rbegin(), calls.rend(), gate).base() - 1);
                std::lock_guard<std::mutex> lock(gate->mutex_);
                --gate->active_;
                gate->idle_.notify_all();
            }
        } leave{this};
        fn(*handler);
        return true;
    }

private:
    // Gates whose handler this thread is running, innermost last.
    static std::vector<const void*>& Calls()
    {
        static thread_local std::vector<const void*> calls;
        return calls;
    }

    int OwnCalls() const
    {
        const auto& calls = Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), static_cast<const void*>(this)));
    }

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    Handler* handler_;
    int active_ = 0;
};
