#include "partfilehasher.h"

#include <QFile>

#include <algorithm>
#include <atomic>

#include <openssl/evp.h>

#include <vector>

namespace {

// Below this much new data the worker waits for more.
const qint64 kStep = 4 << 20;
// The most the worker hashes before it looks again: a resumed download reports hundreds of MiB at once,
// and finish, forget and the destructor wait only for the piece under way.
const qint64 kPiece = 16 << 20;

}  // namespace

struct PartFileHasher::State
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    std::atomic<qint64> hashed{0};  // bytes in the context (written by whoever hashes, read by advance)
    qint64 reported = 0;  // written, as far as the transfer said
    bool busy = false;    // the worker is hashing it
    bool claimed = false;  // finish or forget waits for it: the worker takes no further piece
    bool failed = false;  // finish hashes the whole file itself

    State()
    {
        if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
            failed = true;
    }
};

PartFileHasher::PartFileHasher() : m_worker([this] { run(); })
{
}

PartFileHasher::~PartFileHasher()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void PartFileHasher::advance(const QString& partPath, qint64 position)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<State>& state = m_files[partPath];
        if (!state)
            state = std::make_shared<State>();
        if (position < state->reported) {
            // A new transfer of the same part file that started lower: what was hashed is not its start.
            if (state->busy) {
                state->failed = true;
                return;
            }
            state = std::make_shared<State>();
        }
        state->reported = position;
        if (state->reported - state->hashed < kStep)
            return;
    }
    m_wake.notify_one();
}

void PartFileHasher::forget(const QString& partPath)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    claim(partPath);
    m_idle.wait(lock, [&] {
        auto it = m_files.find(partPath);
        return it == m_files.end() || !it->second->busy;
    });
    m_files.erase(partPath);
}

QString PartFileHasher::finish(const QString& partPath)
{
    std::shared_ptr<State> state;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        claim(partPath);
        m_idle.wait(lock, [&] {
            auto it = m_files.find(partPath);
            return it == m_files.end() || !it->second->busy;
        });
        auto it = m_files.find(partPath);
        if (it != m_files.end()) {
            state = it->second;
            m_files.erase(it);
        }
    }
    // A file that shrank since was not the one hashed: start over.
    if (!state || state->failed || QFile(partPath).size() < state->hashed.load())
        state = std::make_shared<State>();
    if (state->failed || !hashRange(*state, partPath, -1))
        return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state->context.get(), digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

void PartFileHasher::claim(const QString& partPath)
{
    const auto it = m_files.find(partPath);
    if (it != m_files.end())
        it->second->claimed = true;
}

bool PartFileHasher::hashRange(State& state, const QString& path, qint64 upTo)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(state.hashed))
        return false;
    // No larger than what is left: thousands of small downloads end within seconds, and a buffer of the
    // full size for each costs a mapping and a megabyte of zeroes.
    const qint64 left = (upTo < 0 ? file.size() : upTo) - state.hashed.load();
    std::vector<char> buffer(size_t(std::max<qint64>(4096, std::min<qint64>(1 << 20, left + 1))));
    while (upTo < 0 || state.hashed.load() < upTo) {
        const qint64 want = upTo < 0 ? qint64(buffer.size()) : std::min<qint64>(buffer.size(), upTo - state.hashed.load());
        const qint64 n = file.read(buffer.data(), want);
        if (n < 0)
            return false;
        if (n == 0)
            return upTo < 0;
        if (EVP_DigestUpdate(state.context.get(), buffer.data(), static_cast<size_t>(n)) != 1)
            return false;
        state.hashed += n;
    }
    return true;
}

void PartFileHasher::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        std::shared_ptr<State> work;
        QString path;
        qint64 upTo = 0;
        m_wake.wait(lock, [&] {
            if (m_stop)
                return true;
            for (auto& entry : m_files) {
                if (!entry.second->failed && !entry.second->claimed &&
                    entry.second->reported - entry.second->hashed >= kStep) {
                    work = entry.second;
                    path = entry.first;
                    return true;
                }
            }
            return false;
        });
        if (m_stop)
            return;
        work->busy = true;
        upTo = std::min(work->reported, work->hashed.load() + kPiece);
        lock.unlock();
        const bool ok = hashRange(*work, path, upTo);
        lock.lock();
        work->busy = false;
        if (!ok)
            work->failed = true;
        m_idle.notify_all();
    }
}
