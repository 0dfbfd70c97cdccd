#include "log/logfile.h"

#include "log/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

namespace {

// Pending bytes beyond this are written at once, flush or not.
constexpr std::size_t kWriteOutBytes = 64 * 1024;
// Memory a file keeps for its next lines after writing.
constexpr std::size_t kKeptCapacity = 4 * 1024;

std::atomic<uint64_t> g_tick{0};
std::atomic<uint64_t> g_liveLimit{64u * 1024u * 1024u};

}  // namespace

class LogFileCache
{
public:
    static LogFileCache& Instance()
    {
        static LogFileCache* cache = new LogFileCache;  // used by log files until the very end
        return *cache;
    }

    // Closes the least recently used open files until one more fits; `self` is never closed.
    void MakeRoom(LogFile::Buf* self)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t cap = static_cast<std::size_t>(std::max(1, m_max.load()));
        while (m_open.size() >= cap)
        {
            // Ages are read once: writers keep changing them, and a sort whose order shifts while it runs
            // may step outside its array.
            std::vector<std::pair<uint64_t, LogFile::Buf*>> byAge;
            for (LogFile::Buf* buf : m_open)
                if (buf != self)
                    byAge.emplace_back(buf->lastUse.load(), buf);
            std::sort(byAge.begin(), byAge.end());
            bool closed = false;
            for (const auto& [age, victim] : byAge)
            {
                if (victim->TryClose())
                {
                    m_open.erase(std::find(m_open.begin(), m_open.end(), victim));
                    closed = true;
                    break;
                }
            }
            if (!closed)
                return;  // every other file is being written right now: one over the cap for a moment
        }
    }
    void Opened(LogFile::Buf* buf)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_open.begin(), m_open.end(), buf) == m_open.end())
            m_open.push_back(buf);
    }
    void Closed(LogFile::Buf* buf)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = std::find(m_open.begin(), m_open.end(), buf);
        if (it != m_open.end())
            m_open.erase(it);
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_open.size());
    }

    std::atomic<int> m_max{32};

private:
    std::mutex m_mutex;
    std::vector<LogFile::Buf*> m_open;
};

LogFile::LogFile(const std::string& path) : std::ostream(nullptr), m_buf(path)
{
    rdbuf(&m_buf);
}

LogFile::~LogFile()
{
    m_buf.pubsync();
    LogFileCache::Instance().Closed(&m_buf);
    std::lock_guard<std::mutex> lock(m_buf.fdMutex);
    if (m_buf.fd >= 0)
        ::close(m_buf.fd);
    m_buf.fd = -1;
}

bool LogFile::IsOpen() const
{
    std::lock_guard<std::mutex> lock(const_cast<Buf&>(m_buf).fdMutex);
    return m_buf.fd >= 0;
}

void LogFile::SetMaxOpen(int count)
{
    LogFileCache::Instance().m_max = std::max(1, count);
}

int LogFile::MaxOpen()
{
    return LogFileCache::Instance().m_max.load();
}

int LogFile::OpenCount()
{
    return LogFileCache::Instance().Count();
}

void LogFile::SetLiveLimit(std::uint64_t bytes)
{
    g_liveLimit = std::max<std::uint64_t>(bytes, LogRegistry::kRotateBytes);
}

std::uint64_t LogFile::LiveLimit()
{
    return g_liveLimit.load();
}

LogFile::Buf::int_type LogFile::Buf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    pending.push_back(traits_type::to_char_type(c));
    if (pending.size() >= kWriteOutBytes)
        WriteOut();
    return c;
}

std::streamsize LogFile::Buf::xsputn(const char* s, std::streamsize n)
{
    pending.append(s, static_cast<std::size_t>(n));
    if (pending.size() >= kWriteOutBytes)
        WriteOut();
    return n;
}

int LogFile::Buf::sync()
{
    // Lines that could not be written are dropped, not reported to the stream: a failed stream would
    // stay failed, and the file may be had again on a later line.
    WriteOut();
    return 0;
}

bool LogFile::Buf::EnsureOpen(std::unique_lock<std::mutex>& lock)
{
    if (fd >= 0)
        return true;
    lock.unlock();
    LogFileCache::Instance().MakeRoom(this);
    lock.lock();
    if (fd >= 0)
        return true;
    // A file grown past the limit is moved aside whenever it is opened, the first time or again.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > LogRegistry::kRotateBytes)
    {
        std::filesystem::remove(path + "_old", error);
        std::filesystem::rename(path, path + "_old", error);
        if (error)
            std::cerr << "Can not move log file " << path << " to " << path << "_old: " << error.message()
                      << std::endl;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        lastError = errno;
        return false;
    }
    struct stat info = {};
    this->size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    LogFileCache::Instance().Opened(this);
    return true;
}

bool LogFile::OpenNow()
{
    std::unique_lock<std::mutex> lock(m_buf.fdMutex);
    m_buf.lastUse = ++g_tick;
    return m_buf.EnsureOpen(lock);
}

bool LogFile::Buf::WriteOut()
{
    if (pending.empty())
        return true;
    lastUse = ++g_tick;
    std::unique_lock<std::mutex> lock(fdMutex);
    if (!EnsureOpen(lock))
    {
        if (!reported)
            std::cerr << "Can not open log file! " << path << ": " << std::strerror(lastError)
                      << " - its lines are dropped until it can" << std::endl;
        reported = true;
        pending.clear();  // never grow without end while the file cannot be had
        return false;
    }
    reported = false;
    const char* data = pending.data();
    std::size_t left = pending.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<std::size_t>(written);
        size += static_cast<std::uint64_t>(written);
    }
    pending.clear();
    if (size > g_liveLimit.load())
    {
        // Moved aside at its next opening (it is over the opening limit too): lines that keep coming (a
        // peer's packets each write some) must not fill the disk within one session.
        ::close(fd);
        fd = -1;
        LogFileCache::Instance().Closed(this);
    }
    if (pending.capacity() > kKeptCapacity)
        std::string().swap(pending);  // thousands of quiet node files keep no large blocks
    return left == 0;
}

bool LogFile::Buf::TryClose()
{
    std::unique_lock<std::mutex> lock(fdMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    return true;
}
