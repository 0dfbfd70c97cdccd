#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

// A millisecond timer that fires `expired` once or repeatedly. Timers made without an io_service share one
// process-wide timer thread, which exists only while at least one such timer exists.
//
// Start, Restart and Stop may be called from any thread, also from the timer's own slot. No lock is held
// while `expired` runs. Once the destructor returns, no slot of this timer is running or will run (unless
// the destructor is called from that slot itself, which is allowed).
class PeriodicTimer
{
    struct State;
    std::shared_ptr<State> m_state;

    static void Arm(const std::shared_ptr<State>& state, uint64_t generation);
    static void OnExpired(const std::shared_ptr<State>& state, uint64_t generation,
                          const boost::system::error_code& ec);

public:
    explicit PeriodicTimer(boost::shared_ptr<boost::asio::io_service> io = boost::shared_ptr<boost::asio::io_service>());
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // Expires ms milliseconds from now; the interval is not changed. Throws boost::system::system_error
    // ("expires_from_now") when the expiry cannot be set.
    void Start(const int& ms);
    // Start with the interval.
    void Restart();
    // Cancels the pending wait; a repeating timer stopped from its own slot is not re-armed.
    void Stop();

    void SetOneShot(bool oneShot);
    bool OneShot() const;
    // Re-arm period of a repeating timer, in milliseconds.
    void SetInterval(int ms);
    int Interval() const;

    // Slots run on the timer's io_service thread (the shared timer thread by default).
    boost::signals2::signal<void()>& expired;

    // The process-wide timer service: timers using it, and whether its thread runs.
    static int SharedUseCount();
    static bool SharedThreadRunning();
};
