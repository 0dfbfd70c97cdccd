#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

// A log file that holds a descriptor only while it is among the most recently written ones: the process
// keeps at most a set number of log files open (a peer node has a channel of its own, and nodes come and go
// by the thousand), closing the least recently used and reopening a file, for appending, on its next write.
//
// Bytes collect in memory and reach the file on flush (or once a block is large). Every operation is called
// under the Logger's lock of this stream; closing by the cache takes the file's own lock without waiting.
class LogFile : public std::ostream
{
public:
    explicit LogFile(const std::string& path);
    ~LogFile() override;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::string& Path() const { return m_buf.path; }
    bool IsOpen() const;
    // Opens (or keeps open) the file now, as the first write would; false when it cannot be opened.
    bool OpenNow();

    // How many log files may be open at once (at least 1; 32 by default), and how many are.
    static void SetMaxOpen(int count);
    static int MaxOpen();
    static int OpenCount();
    // A file written past this many bytes is moved aside at once (64 MiB by default, never below the limit a
    // file is checked against when opened), so lines that keep coming within one session cannot fill the disk.
    static void SetLiveLimit(std::uint64_t bytes);
    static std::uint64_t LiveLimit();

private:
    struct Buf : public std::streambuf
    {
        explicit Buf(const std::string& p) : path(p) {}
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;
        // Writes what is pending, opening the file when needed; false when it cannot.
        bool WriteOut();
        bool TryClose();  // by the cache: false when the file is in use right now
        // Opens the file when it is closed, making room first; `lock` holds fdMutex and is released meanwhile.
        bool EnsureOpen(std::unique_lock<std::mutex>& lock);

        const std::string path;
        std::string pending;
        std::mutex fdMutex;
        int fd = -1;
        std::uint64_t size = 0;  // of the open file, as far as written through it
        std::atomic<uint64_t> lastUse{0};
        bool reported = false;
        int lastError = 0;
    };
    friend class LogFileCache;

    Buf m_buf;
};
