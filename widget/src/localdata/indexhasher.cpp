#include "indexhasher.h"

#include "helperthread.h"
#include "indexentry.h"
#include "travexutils.h"

#include <algorithm>
#include <atomic>
#include <thread>

IndexHasher::IndexHasher(std::function<bool()> stop, std::atomic<quint64>* hashed)
    : m_stop(std::move(stop))
    , m_hashed(hashed)
{
}

void IndexHasher::add(std::string* checksum, const QString& path)
{
    if (checksum)
        m_jobs.push_back({checksum, nullptr, path});
}

void IndexHasher::add(IndexEntry* entry, const QString& path)
{
    if (entry)
        m_jobs.push_back({nullptr, entry, path});
}

int IndexHasher::threadCount()
{
    // Hashing small files is bound by the disk and the system calls as much as by MD5: a few threads
    // are enough, and the machine stays usable while a large index is built.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return int(std::min(4u, cores));
}

void IndexHasher::run()
{
    std::vector<Job> jobs;
    jobs.swap(m_jobs);
    if (jobs.empty())
        return;
    // Each job writes only its own entry or text.
    auto hash = [this](Job& job) {
        if (m_hashed)
            ++*m_hashed;
        std::string hex = fileMd5Hex(job.path).toStdString();
        if (job.entry)
            job.entry->setField(IndexKey::Checksum, hex);
        else
            *job.checksum = std::move(hex);
    };
    std::atomic<size_t> next{0};
    // The stop check may read state of the calling thread (its interruption flag): only that thread asks.
    std::atomic<bool> stopped{false};
    auto work = [&] {
        for (size_t i = next++; i < jobs.size() && !stopped; i = next++)
            hash(jobs[i]);
    };
    const int count = int(std::min<size_t>(size_t(threadCount()), jobs.size()));
    std::vector<std::thread> threads;
    for (int i = 1; i < count; ++i) {
        std::thread thread;
        if (!startHelperThread(thread, work))
            break;  // out of threads: the ones running (or this one alone) hash every file
        threads.push_back(std::move(thread));
    }
    // The calling thread hashes too, and checks for a stop between its files.
    for (size_t i = next++; i < jobs.size(); i = next++) {
        if (m_stop && m_stop()) {
            stopped = true;
            break;
        }
        hash(jobs[i]);
    }
    for (std::thread& thread : threads)
        thread.join();
}
