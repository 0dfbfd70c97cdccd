#pragma once

#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Hashes part files while their downloads write them, so checking a finished download against its index
// costs only the last bytes instead of a second read of the whole file. A worker thread follows the
// positions the transfer reports (every byte below a reported position is written) and hashes in large
// steps, from the page cache. Called on one thread (the core's).
class PartFileHasher
{
public:
    PartFileHasher();
    ~PartFileHasher();
    PartFileHasher(const PartFileHasher&) = delete;
    PartFileHasher& operator=(const PartFileHasher&) = delete;

    // The download writing partPath has written up to position.
    void advance(const QString& partPath, qint64 position);
    // MD5 (lower-case hex) of the whole part file as it is now, using what was hashed so far; "" when it
    // cannot be read. Forgets the file.
    QString finish(const QString& partPath);
    // The part file is gone or starts over.
    void forget(const QString& partPath);

private:
    struct State;

    void run();
    // Under the lock: the worker takes no further piece of partPath.
    void claim(const QString& partPath);
    // Hashes from the state's position to `upTo` (or to the end with upTo < 0); false on a read error.
    static bool hashRange(State& state, const QString& path, qint64 upTo);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::map<QString, std::shared_ptr<State>> m_files;
    bool m_stop = false;
    std::thread m_worker;
};
