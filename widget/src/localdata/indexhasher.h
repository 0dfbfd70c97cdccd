#pragma once

#include "indexnode.h"

class IndexEntry;

#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// Checksums of the files a walk met, computed on a few threads once the walk is over. Each job writes
// its own node's value, so the tree keeps the walk's order whatever order the hashes finish in. The
// nodes must stay in place (no erase or replace in their tree) until run() returns.
class IndexHasher
{
public:
    // `hashed`, when given, counts every file hashed; it must outlive run().
    explicit IndexHasher(std::function<bool()> stop = {}, std::atomic<quint64>* hashed = nullptr);

    // `checksum` receives the hash; it must stay in place until run() returns.
    void add(std::string* checksum, const QString& path);
    // Sets the entry's "checksum"; the entry must stay in place until run() returns.
    void add(IndexEntry* entry, const QString& path);
    bool isEmpty() const { return m_jobs.empty(); }
    // Hashes everything added and empties the list; files left when stop() turns true keep "".
    void run();

    static int threadCount();

private:
    struct Job
    {
        std::string* checksum;
        IndexEntry* entry;
        QString path;
    };
    std::vector<Job> m_jobs;
    std::function<bool()> m_stop;
    std::atomic<quint64>* m_hashed;
};
