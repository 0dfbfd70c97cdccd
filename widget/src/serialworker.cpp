/*
 * Runs posted jobs one at a time in posting order on a helper thread, using one mutex and two
 * condition variables. m_wake wakes the thread for new jobs or a stop; m_done wakes waitForIdle
 * after each job and at stop. If the thread could not be started, post runs the job on the
 * caller's thread.
 */
#include "serialworker.h"

#include "helperthread.h"

#include <utility>

SerialWorker::SerialWorker()
{
    m_started = startHelperThread(m_thread, [this] { run(); });
}

SerialWorker::~SerialWorker()
{
    stop();
}

void SerialWorker::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        if (m_started) {
            m_jobs.push_back(std::move(job));
            m_wake.notify_one();
            return;
        }
    }
    // No helper thread: the job runs right away on the caller's thread, outside the lock.
    job();
}

void SerialWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        // Waiting jobs are discarded; only the one under way finishes before join returns.
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialWorker::waitForIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_stop || (m_jobs.empty() && !m_busy); });
}

void SerialWorker::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            break;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        // The lock is released while the job runs so post and waitForIdle are not blocked.
        lock.unlock();
        job();
        job = nullptr;  // what it held goes on this thread, outside the lock
        lock.lock();
        m_busy = false;
        m_done.notify_all();
    }
    // Wakes waitForIdle callers, whose predicate also accepts m_stop.
    m_done.notify_all();
}
