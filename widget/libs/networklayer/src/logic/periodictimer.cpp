#include "periodictimer.h"
#include "iorunner.h"

#include "log/logger.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

using IoService = boost::asio::io_service;
using WorkGuard = boost::asio::executor_work_guard<IoService::executor_type>;

// One run of the shared timer thread. Every run gets a fresh io_service, so a thread that has to be let go
// from inside its own handler (see Release) can finish on its own while a new run starts beside it.
struct TimerRun
{
    boost::shared_ptr<IoService> io;
    std::unique_ptr<WorkGuard> work;
    std::thread thread;
};

class SharedTimerService
{
public:
    boost::shared_ptr<IoService> Acquire()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_useCount;
        if (!m_run) {
            auto run = std::make_unique<TimerRun>();
            run->io = boost::shared_ptr<IoService>(new IoService(1));
            run->work = std::make_unique<WorkGuard>(run->io->get_executor());
            boost::shared_ptr<IoService> io = run->io;
            // The thread keeps its own reference: a detached run still owns its service until it ends.
            run->thread = std::thread(
                [io] { RunIoService(*io, LogRegistry::GetLogger("netlayer"), "PeriodicTimer: handler failed: "); });
            m_run = std::move(run);
        }
        return m_run->io;
    }

    void Release()
    {
        std::unique_ptr<TimerRun> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_useCount > 0)
                --m_useCount;
            if (m_useCount > 0 || !m_run)
                return;
            old = std::move(m_run);
        }
        // Without the work object, run() returns once the cancelled waits have been delivered.
        old->work.reset();
        if (old->thread.get_id() == std::this_thread::get_id())
            old->thread.detach();  // the last timer died in its own slot: the thread cannot join itself
        else if (old->thread.joinable())
            old->thread.join();
    }

    int UseCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_useCount;
    }

    bool Running()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_run != nullptr;
    }

private:
    std::mutex m_mutex;
    int m_useCount = 0;
    std::unique_ptr<TimerRun> m_run;
};

// Never destroyed: timers owned by static objects may still be released during exit.
SharedTimerService& Shared()
{
    static SharedTimerService* service = new SharedTimerService;
    return *service;
}

}  // namespace

// Shared between the timer object and its pending handler, so a handler that outlives the timer (or a
// timer destroyed from its own slot) never touches freed memory.
struct PeriodicTimer::State
{
    explicit State(boost::shared_ptr<IoService> service, bool shared)
        : io(std::move(service)), usesShared(shared), timer(*io)
    {
    }

    boost::shared_ptr<IoService> io;  // declared before the timer: outlives it
    bool usesShared;
    boost::asio::deadline_timer timer;
    boost::signals2::signal<void()> expired;

    std::mutex mutex;
    std::condition_variable idle;
    uint64_t generation = 0;  // bumped by every Start and Stop; a handler of an older one is stale
    bool stopped = true;
    bool dead = false;
    int firing = 0;

    std::atomic<bool> oneShot{false};
    std::atomic<int> interval{0};
};

namespace {

// The state whose slot this thread is running, so a timer destroyed from its own slot does not wait for it.
thread_local const void* t_firingState = nullptr;

}  // namespace

void PeriodicTimer::Arm(const std::shared_ptr<State>& state, uint64_t generation)
{
    std::shared_ptr<State> keep = state;
    state->timer.async_wait(
        [keep, generation](const boost::system::error_code& ec) { OnExpired(keep, generation, ec); });
}

PeriodicTimer::PeriodicTimer(boost::shared_ptr<boost::asio::io_service> io)
    : m_state(io ? std::make_shared<State>(io, false) : std::make_shared<State>(Shared().Acquire(), true)),
      expired(m_state->expired)
{
}

PeriodicTimer::~PeriodicTimer()
{
    const bool shared = m_state->usesShared;
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->dead = true;
        ++m_state->generation;
        boost::system::error_code ignored;
        m_state->timer.cancel(ignored);
        // A slot running on another thread may still use its owner; wait for it unless it is us.
        if (t_firingState != m_state.get())
            m_state->idle.wait(lock, [this] { return m_state->firing == 0; });
    }
    m_state->expired.disconnect_all_slots();
    m_state.reset();
    if (shared)
        Shared().Release();
}

void PeriodicTimer::Start(const int& ms)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->dead)
        return;
    ++m_state->generation;
    m_state->stopped = false;
    boost::system::error_code ec;
    m_state->timer.expires_from_now(boost::posix_time::milliseconds(ms < 0 ? 0 : ms), ec);
    if (ec)
        throw boost::system::system_error(ec, "expires_from_now");
    Arm(m_state, m_state->generation);
}

void PeriodicTimer::Restart()
{
    Start(m_state->interval.load());
}

void PeriodicTimer::Stop()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ++m_state->generation;
    m_state->stopped = true;
    boost::system::error_code ignored;
    m_state->timer.cancel(ignored);
}

void PeriodicTimer::SetOneShot(bool oneShot)
{
    m_state->oneShot = oneShot;
}

bool PeriodicTimer::OneShot() const
{
    return m_state->oneShot;
}

void PeriodicTimer::SetInterval(int ms)
{
    m_state->interval = ms < 0 ? 0 : ms;
}

int PeriodicTimer::Interval() const
{
    return m_state->interval;
}

int PeriodicTimer::SharedUseCount()
{
    return Shared().UseCount();
}

bool PeriodicTimer::SharedThreadRunning()
{
    return Shared().Running();
}

// Runs on the timer's io_service thread.
void PeriodicTimer::OnExpired(const std::shared_ptr<State>& keep, uint64_t generation,
                              const boost::system::error_code& ec)
{
    if (ec)
        return;  // cancelled (operation_aborted) or failed: neither fires nor re-arms
    State* state = keep.get();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->dead || state->stopped || generation != state->generation)
            return;  // stopped or restarted after this wait had already completed
        ++state->firing;
    }

    const void* outer = t_firingState;
    t_firingState = state;
    // A throwing slot must not take the shared timer thread down with it.
    try {
        state->expired();
    } catch (const std::exception& e) {
        LogRegistry::GetLogger("netlayer")->Error(std::string("PeriodicTimer: slot failed: ") + e.what());
    } catch (...) {
        LogRegistry::GetLogger("netlayer")->Error("PeriodicTimer: slot failed");
    }
    t_firingState = outer;

    std::lock_guard<std::mutex> lock(state->mutex);
    --state->firing;
    state->idle.notify_all();
    // A Start or Stop from the slot bumped the generation: that call decides, not the re-arm.
    if (state->dead || state->stopped || generation != state->generation || state->oneShot)
        return;
    boost::system::error_code armError;
    state->timer.expires_from_now(boost::posix_time::milliseconds(state->interval.load()), armError);
    if (!armError)
        Arm(keep, generation);
}
