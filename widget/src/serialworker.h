#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs jobs one after the other, in the order they were posted, on a thread of its own, so work that only
// needs copies of its data leaves the GUI thread free. Without a thread to be had, post() runs the job itself.
class SerialWorker
{
public:
    SerialWorker();
    // Ends the job under way; those still waiting are dropped.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Nothing runs once stopped.
    void post(std::function<void()> job);
    // Drops what waits and returns once the job under way has ended (before what the jobs use goes).
    void stop();
    // Returns once every job posted so far has run.
    void waitForIdle();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    bool m_started = false;
    std::thread m_thread;
};
