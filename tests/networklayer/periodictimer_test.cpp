/*
 * Google Test cases drive PeriodicTimer through its expired signal, record firings in atomics or
 * mutex-guarded vectors, wait with testenv::waitFor, then check counts and elapsed milliseconds.
 * They cover the interval versus the start delay, one-shot mode, interval zero, Stop or Start
 * called from inside the slot, concurrent Start/Stop/Restart, destruction while a slot runs, the
 * shared thread's lifetime as seen through SharedUseCount and SharedThreadRunning, and timers run
 * on a caller-supplied io_service. The last case checks that the AsyncWorker singleton runs posted
 * jobs in order on its own thread even after one of them throws.
 */
#include "asyncworker.h"
#include "periodictimer.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Whole milliseconds from t to now on the steady clock, truncated by duration_cast; it timestamps
// firings relative to a test's start.
long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

}  // namespace

TEST(PeriodicTimer, RepeatsAtItsIntervalAndOneShotFiresOncePerStart)
{
    PeriodicTimer repeating;
    repeating.SetInterval(10);
    std::atomic<int> repeats{0};
    repeating.expired.connect([&] { ++repeats; });

    PeriodicTimer once;
    once.SetOneShot(true);
    once.SetInterval(10);
    std::atomic<int> onceCount{0};
    once.expired.connect([&] { ++onceCount; });

    repeating.Restart();
    once.Restart();
    ASSERT_TRUE(testenv::waitFor([&] { return repeats >= 5; }));
    // Five repeats at 10 ms each take about 50 ms, and the extra 50 ms pause gives the one-shot
    // timer time to fire a second time if it re-armed.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(onceCount, 1);

    // Start re-arms the one-shot timer for exactly one more firing after 5 ms.
    once.Start(5);
    ASSERT_TRUE(testenv::waitFor([&] { return onceCount == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(onceCount, 2);
}

TEST(PeriodicTimer, StartUsesItsOwnDelayAndTheRearmUsesTheInterval)
{
    PeriodicTimer timer;
    timer.SetInterval(300);
    std::mutex mutex;
    std::vector<long> fired;
    const auto t0 = Clock::now();
    timer.expired.connect([&] {
        std::lock_guard<std::mutex> lock(mutex);
        fired.push_back(msSince(t0));
    });
    // The first firing should come near 20 ms and is checked against 250 to allow for scheduling
    // slack. The second should come at least 290 ms later, which shows that the re-arm uses the
    // 300 ms interval and not the start delay.
    timer.Start(20);
    ASSERT_TRUE(testenv::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return fired.size() >= 2;
    }));
    // Stopping first keeps a third firing from appending to fired while it is being read.
    timer.Stop();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_LT(fired[0], 250);
    EXPECT_GE(fired[1] - fired[0], 290);
    EXPECT_EQ(timer.Interval(), 300);
}

TEST(PeriodicTimer, IntervalZeroRefiresAtOnce)
{
    PeriodicTimer timer;
    std::atomic<int> count{0};
    timer.expired.connect([&] { ++count; });
    timer.Start(0);
    // With interval zero each firing re-arms at once, so more than 200 firings within 2000 ms
    // shows that no minimum delay is applied.
    EXPECT_TRUE(testenv::waitFor([&] { return count > 200; }, 2000ms));
}

// Stopping or restarting from the slot must win over the automatic re-arm that follows the slot.
TEST(PeriodicTimer, StopAndStartFromItsOwnSlotDecide)
{
    PeriodicTimer stopped;
    std::atomic<int> stopCount{0};
    stopped.expired.connect([&] {
        ++stopCount;
        stopped.Stop();
    });
    stopped.Start(0);  // interval 0 would re-fire at once if the re-arm ignored the Stop

    PeriodicTimer restarted;
    restarted.SetInterval(0);
    std::atomic<int> restartCount{0};
    restarted.expired.connect([&] {
        if (++restartCount < 3)
            restarted.Start(40);  // the re-arm for interval 0 must not replace this
    });
    // Firings come at about 0, 40 and 80 ms, so the third one lands at least 75 ms after t0,
    // allowing some clock slack.
    const auto t0 = Clock::now();
    restarted.Start(0);

    ASSERT_TRUE(testenv::waitFor([&] { return stopCount == 1; }));
    ASSERT_TRUE(testenv::waitFor([&] { return restartCount >= 3; }));
    EXPECT_GE(msSince(t0), 75);
    // If stopCount is still 1 after this pause, the Stop inside the slot outlasted the automatic
    // re-arm.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(stopCount, 1);
}

TEST(PeriodicTimer, StartStopRestartFromManyThreadsThenStopHolds)
{
    PeriodicTimer timer;
    timer.SetInterval(0);
    std::atomic<int> count{0};
    timer.expired.connect([&] { ++count; });

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each make 2000 calls, cycling through Start(0), Restart and Stop; the
        // offset t puts the threads on different calls at the same step.
        threads.emplace_back([&timer, t] {
            for (int i = 0; i < 2000; ++i) {
                switch ((i + t) % 3) {
                case 0: timer.Start(0); break;
                case 1: timer.Restart(); break;
                default: timer.Stop(); break;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The timer must still fire after the storm of calls, so it was left usable.
    timer.Restart();
    ASSERT_TRUE(testenv::waitFor([&] { return count > 0; }));
    timer.Stop();
    std::this_thread::sleep_for(20ms);  // a slot already running when Stop returned may still finish
    const int after = count;
    std::this_thread::sleep_for(60ms);
    // Once Stop has returned and any slot already in progress has finished, count must stop
    // changing.
    EXPECT_EQ(count, after);
}

TEST(PeriodicTimer, DestructorWaitsForARunningSlot)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto timer = std::make_unique<PeriodicTimer>();
    timer->expired.connect([&] {
        entered = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    timer->Start(0);
    ASSERT_TRUE(testenv::waitFor([&] { return entered.load(); }));
    // The timer is destroyed while its slot sleeps, so finished being true here shows the
    // destructor blocked until the slot returned.
    timer.reset();
    EXPECT_TRUE(finished);
}

TEST(PeriodicTimer, SharedThreadEndsWithTheLastTimerAndRestartsForANewOne)
{
    // This relies on no earlier test leaving a timer alive.
    ASSERT_EQ(PeriodicTimer::SharedUseCount(), 0);
    {
        PeriodicTimer a;
        PeriodicTimer b;
        EXPECT_EQ(PeriodicTimer::SharedUseCount(), 2);
        EXPECT_TRUE(PeriodicTimer::SharedThreadRunning());
    }
    EXPECT_EQ(PeriodicTimer::SharedUseCount(), 0);
    EXPECT_FALSE(PeriodicTimer::SharedThreadRunning());

    // The last timer destroyed from its own slot, on the timer thread: no self-join, no hang.
    std::promise<std::thread::id> firstThread;
    // The timer is allocated with raw new so that its own slot can delete it.
    PeriodicTimer* self = new PeriodicTimer;
    self->expired.connect([&] {
        firstThread.set_value(std::this_thread::get_id());
        delete self;
    });
    self->Start(0);
    auto future = firstThread.get_future();
    ASSERT_EQ(future.wait_for(3s), std::future_status::ready);
    // The delete runs after set_value, so the test waits for the use count to reach zero.
    ASSERT_TRUE(testenv::waitFor([] { return PeriodicTimer::SharedUseCount() == 0; }));
    EXPECT_FALSE(PeriodicTimer::SharedThreadRunning());

    std::promise<std::thread::id> secondThread;
    PeriodicTimer fresh;
    fresh.SetOneShot(true);
    fresh.expired.connect([&] { secondThread.set_value(std::this_thread::get_id()); });
    fresh.Start(0);
    auto second = secondThread.get_future();
    ASSERT_EQ(second.wait_for(3s), std::future_status::ready);
    // The fresh timer brings up a new thread, and its slot runs off the test thread.
    EXPECT_NE(second.get(), std::this_thread::get_id());
}

TEST(PeriodicTimer, RunsOnAGivenIoServiceAndSurvivesAThrowingSlot)
{
    auto io = boost::shared_ptr<boost::asio::io_service>(new boost::asio::io_service);
    // The work guard keeps run() from returning while no timer handler is pending.
    auto work = boost::asio::make_work_guard(*io);
    std::thread runner([io] {
        // run() is called again after any exception escapes a handler, so the throwing slot cannot
        // end the runner thread; the loop returns only once run() returns normally.
        for (;;) {
            try {
                io->run();
                return;
            } catch (...) {
            }
        }
    });
    {
        PeriodicTimer timer(io);
        // A timer built on its own io_service does not register with the shared thread.
        EXPECT_EQ(PeriodicTimer::SharedUseCount(), 0);
        timer.SetInterval(5);
        std::atomic<int> count{0};
        std::atomic<bool> onRunner{true};
        const auto runnerId = runner.get_id();
        timer.expired.connect([&] {
            if (std::this_thread::get_id() != runnerId)
                onRunner = false;
            // The first firing throws, so a count of 3 shows that the timer kept re-arming after
            // the exception.
            if (++count == 1)
                throw std::runtime_error("slot failure");
        });
        timer.Restart();
        EXPECT_TRUE(testenv::waitFor([&] { return count >= 3; }));
        EXPECT_TRUE(onRunner);
    }
    // Dropping the guard lets run() return, which allows the join to finish.
    work.reset();
    runner.join();
}

TEST(AsyncWorker, RunsPostedWorkInOrderOnItsOwnThread)
{
    // Instance returns the same object on every call, and the test thread is not the worker's
    // thread.
    AsyncWorker* worker = AsyncWorker::Instance();
    ASSERT_EQ(worker, AsyncWorker::Instance());
    EXPECT_FALSE(worker->RunningInThisThread());

    std::mutex mutex;
    std::vector<int> order;
    std::atomic<bool> allOnWorker{true};
    std::promise<void> done;
    for (int i = 0; i < 100; ++i) {
        worker->Post([&, i] {
            if (!worker->RunningInThisThread())
                allOnWorker = false;
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
        });
    }
    // done is set by a job posted after the throwing one, so reaching done shows that a thrown job
    // does not stop the jobs after it.
    worker->Post([] { throw std::runtime_error("job failure"); });
    worker->Post([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(allOnWorker);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(order.size(), 100u);
    // The recorded order must match the posting order 0 to 99.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
}
