#include "peer/peerfiles.h"

#include "log/logger.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

ILog* NetLog()
{
    static ILog* const log = LogRegistry::GetLogger("netlayer");
    return log;
}

}  // namespace

PeerFiles::PeerFiles() = default;

PeerFiles::~PeerFiles()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.clear();
}

std::shared_ptr<PeerFiles::FileEntry> PeerFiles::getFile(const std::string& path, std::ios_base::openmode mode)
{
    std::shared_ptr<FileEntry> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_files.find(path);
        if (it != m_files.end())
            entry = it->second;
    }
    if (!entry)
    {
        NetLog()->Info("getFile: " + path + " NOT EXISTS in m_files");
        auto fresh = std::make_shared<FileEntry>();
        // Written files are unbuffered: a write the disk refused half-way must leave nothing pending that a
        // later flush or close would add to the file a second time.
        if ((mode & std::ios_base::out) != 0)
            fresh->stream.rdbuf()->pubsetbuf(nullptr, 0);
        fresh->stream.open(path, mode | std::ios_base::binary);  // outside the map's lock
        std::lock_guard<std::mutex> lock(m_mutex);
        // Another thread may have entered the path meanwhile: its entry wins, ours closes unused.
        return m_files.emplace(path, fresh).first->second;
    }
    std::lock_guard<std::mutex> lock(entry->mutex);
    if (!entry->stream.is_open() && !entry->retired)
    {
        NetLog()->Info("file: " + path + " is CLOSE");
        entry->stream.clear();
        if ((mode & std::ios_base::out) != 0)
            entry->stream.rdbuf()->pubsetbuf(nullptr, 0);
        entry->stream.open(path, mode | std::ios_base::binary);
    }
    return entry;
}

std::unique_lock<std::mutex> PeerFiles::lockLiveEntry(const std::string& path, std::ios_base::openmode mode,
                                                       std::shared_ptr<FileEntry>& entry)
{
    // A close() between fetching the entry and locking it would otherwise make this read or write fail
    // spuriously; a closed entry is never reopened by its old holders, so fetch the path's current one.
    for (;;)
    {
        entry = getFile(path, mode);
        std::unique_lock<std::mutex> lock(entry->mutex);
        if (!entry->retired)
            return lock;
    }
}

int PeerFiles::read(const std::string& path, char* buffer, int count, bool seek, int64_t position)
{
    std::shared_ptr<FileEntry> entry;
    std::unique_lock<std::mutex> lock = lockLiveEntry(path, std::ios_base::in, entry);
    if (!entry->stream.is_open() || entry->stream.bad())
        return kNotFound;
    if (buffer == nullptr || count <= 0)
        return 0;
    if (seek)
    {
        entry->stream.clear();  // a read that hit the end must not keep the seek from working
        entry->stream.seekg(static_cast<std::streamoff>(position));
    }
    entry->stream.read(buffer, count);
    return static_cast<int>(entry->stream.gcount());
}

bool PeerFiles::IsNoSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

std::streampos PeerFiles::write(const std::string& path, const char* data, int count, bool seek, int64_t position,
                                int* error)
{
    if (error != nullptr)
        *error = 0;
    std::shared_ptr<FileEntry> entry;
    std::unique_lock<std::mutex> lock = lockLiveEntry(path, std::ios_base::out | std::ios_base::app, entry);
    if (!entry->stream.is_open())
    {
        if (error != nullptr)
            *error = errno;
        return std::streampos(std::streamoff(-1));
    }
    if (seek)
    {
        entry->stream.clear();
        entry->stream.seekp(static_cast<std::streamoff>(position));
    }
    int failure = 0;
    if (data != nullptr && count > 0)
    {
        failure = m_writeFault ? m_writeFault(path, count) : 0;
        if (failure == 0)
        {
            errno = 0;
            entry->stream.write(data, count);
            // Only a flush shows that the disk took the bytes, so a full disk cannot make the last bytes of a
            // download look saved and then vanish at close.
            entry->stream.flush();
            if (!entry->stream)
                failure = errno != 0 ? errno : EIO;
        }
    }
    if (failure != 0 || !entry->stream)
    {
        // A failed write (disk full) must not be taken for bytes saved.
        NetLog()->Error("PeerFiles::write: writing " + std::to_string(count) + " bytes to " + path + " failed: " +
                        std::generic_category().message(failure));
        entry->stream.clear();
        if (error != nullptr)
            *error = failure != 0 ? failure : EIO;
        return std::streampos(std::streamoff(-1));
    }
    // The stream appends whatever the seek said; report where the bytes really ended, not the seek target.
    if (seek)
        entry->stream.seekp(0, std::ios_base::end);
    return entry->stream.tellp();
}

int64_t PeerFiles::size(const std::string& path)
{
    // One stat instead of opening a stream: asked once per download request.
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(bytes);
}

bool PeerFiles::close(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(path);
    if (it == m_files.end())
        return false;
    std::shared_ptr<FileEntry> entry = it->second;
    bool closed = false;
    {
        std::lock_guard<std::mutex> fileLock(entry->mutex);
        if (entry->stream.is_open())
        {
            entry->stream.flush();
            entry->stream.close();
        }
        closed = !entry->stream.is_open();
        entry->retired = true;
    }
    m_files.erase(it);
    return closed;
}

void PeerFiles::closeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& item : m_files)
    {
        std::lock_guard<std::mutex> fileLock(item.second->mutex);
        if (item.second->stream.is_open())
            item.second->stream.close();
        item.second->retired = true;
    }
    m_files.clear();
}

bool PeerFiles::checkPath(const std::string& path)
{
    NetLog()->Info("Checking path: " + path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

std::size_t PeerFiles::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files.size();
}
