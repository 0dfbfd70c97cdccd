#include "indexuploader.h"

#include "helperthread.h"

#include <utility>

IndexUploader::IndexUploader(Send send)
    : m_send(std::move(send))
{
    m_started = startHelperThread(m_thread, [this] { run(); });
}

IndexUploader::~IndexUploader()
{
    stop();
}

QByteArray IndexUploader::compress(const QString& text)
{
    return qCompress(text.toUtf8(), 9);
}

void IndexUploader::upload(bool isUpdate, char type, char broadcast, const QString& text, bool getIndex)
{
    Job job{isUpdate, type, broadcast, text, getIndex};
    if (!m_started) {
        sendNow(job);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void IndexUploader::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void IndexUploader::waitForIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_stop || (m_jobs.empty() && !m_busy); });
}

void IndexUploader::sendNow(const Job& job)
{
    m_send(job.isUpdate, job.type, job.broadcast, compress(job.text), job.getIndex);
}

void IndexUploader::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            break;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        sendNow(job);
        job = Job();
        lock.lock();
        m_busy = false;
        m_done.notify_all();
    }
    m_done.notify_all();
}
