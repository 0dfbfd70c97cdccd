/*
 * Keeps one read-only descriptor per upload channel in a map guarded by m_mutex, each wrapped in a
 * File that carries its own mutex and read offset. Open replaces a channel's entry, Find hands out
 * a shared_ptr copy so Read works under the file's lock alone, and Close and CloseAll only drop
 * map entries. A descriptor is closed by File's destructor once the last holder, the map or a
 * running Read, lets go.
 */
#include "peer/uploadfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct UploadFiles::File
{
    explicit File(int descriptor) : fd(descriptor) {}
    // Closing in the destructor ties the descriptor's life to the shared_ptr count rather than to
    // the map entry.
    ~File() { ::close(fd); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const int fd;
    std::mutex mutex;
    // Position of the next read when no seek is given; each read advances it by the bytes it
    // returned.
    uint64_t offset = 0;
};

UploadFiles::~UploadFiles() = default;

bool UploadFiles::Open(unsigned short channel, const std::string& path)
{
    // Done before opening, so a failed open leaves the channel with nothing open rather than with
    // its earlier file.
    Close(channel);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info = {};
    // Directories, devices and pipes are refused here, so every stored descriptor is of a regular
    // file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // Built before the lock so only the map assignment runs under m_mutex; an entry added for the
    // channel meanwhile is replaced and freed here.
    auto file = std::make_shared<File>(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[channel] = std::move(file);
    return true;
}

std::shared_ptr<UploadFiles::File> UploadFiles::Find(unsigned short channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_files.find(channel);
    return found == m_files.end() ? nullptr : found->second;
}

int UploadFiles::Read(unsigned short channel, char* buffer, int count, bool seek, uint64_t position)
{
    const std::shared_ptr<File> file = Find(channel);
    if (!file || count < 0)
        return kNotOpen;
    // Serialises reads of one channel so the offset and pread stay paired; other channels read at
    // the same time.
    std::lock_guard<std::mutex> lock(file->mutex);
    if (seek)
        file->offset = position;
    for (;;) {
        // pread reads at the stored offset without moving the kernel file position; for example
        // offset 1000 and 4096 bytes read leave offset 5096.
        const ssize_t got = ::pread(file->fd, buffer, static_cast<size_t>(count), static_cast<off_t>(file->offset));
        if (got >= 0) {
            file->offset += static_cast<uint64_t>(got);
            return static_cast<int>(got);
        }
        // An interrupted read is retried; any other failure is reported as kNotOpen.
        if (errno != EINTR)
            return kNotOpen;
    }
}

bool UploadFiles::Close(unsigned short channel)
{
    std::shared_ptr<File> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_files.find(channel);
        if (found == m_files.end())
            return false;
        // The entry leaves the map under the lock, and the descriptor closes when this local copy
        // or a reader's copy goes, outside m_mutex.
        file = std::move(found->second);
        m_files.erase(found);
    }
    return true;  // the descriptor closes when the last reader lets go of it
}

void UploadFiles::CloseAll()
{
    std::map<unsigned short, std::shared_ptr<File>> files;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap empties the map under the lock; the local map is destroyed after the lock is
        // released.
        files.swap(m_files);
    }
}

std::size_t UploadFiles::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files.size();
}
