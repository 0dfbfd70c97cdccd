#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <ios>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The files of a peer's transfers, kept open between packets and keyed by path. Packets arrive on the
// connection's thread while suspensions and time-outs run on others: the map has a mutex, and each file
// one of its own held across a seek and the read or write after it.
class PeerFiles
{
public:
    static constexpr int kNotFound = -404;

    // Asked before each write with the path and the byte count; a non-zero errno fails the write as the
    // disk would have (a test's full volume).
    using WriteFault = std::function<int(const std::string& path, int count)>;

    struct FileEntry
    {
        std::fstream stream;
        std::mutex mutex;
        // Set when close() took the entry out of the map: a user still holding it must fetch a fresh one.
        bool retired = false;
    };

    PeerFiles();
    // Empties the map; each stream closes when its last user lets go of it.
    ~PeerFiles();
    PeerFiles(const PeerFiles&) = delete;
    PeerFiles& operator=(const PeerFiles&) = delete;

    // The path's entry, opened with mode (plus binary) when it is new or closed. An entry whose open failed
    // is kept too (reopened on the next use). The caller's reference stays valid after a close.
    std::shared_ptr<FileEntry> getFile(const std::string& path, std::ios_base::openmode mode);
    // The path's current entry, locked; never one that close() has retired.
    std::unique_lock<std::mutex> lockLiveEntry(const std::string& path, std::ios_base::openmode mode,
                                               std::shared_ptr<FileEntry>& entry);

    // Up to count bytes, from position when seek; the number read (0 at end of file), or -404 when the file
    // cannot be opened.
    int read(const std::string& path, char* buffer, int count, bool seek, int64_t position);
    // Appends the bytes (files are opened for appending, so seek does not move writes); the write position
    // after them, or an invalid position (-1) when the file cannot be opened or the write failed. error, when
    // given, gets the failure's errno (0 when none is known).
    std::streampos write(const std::string& path, const char* data, int count, bool seek, int64_t position,
                         int* error = nullptr);
    // True for the errno values of a volume (or quota) with no room left.
    static bool IsNoSpace(int error);
    void SetWriteFault(WriteFault fault) { m_writeFault = std::move(fault); }
    // Size of the file on disk, read through a stream of its own; 0 when it cannot be opened.
    int64_t size(const std::string& path);
    // Flushes, closes and forgets the path's entry; false when there is none. true when the stream ended closed.
    bool close(const std::string& path);
    void closeAll();
    // true when the path exists.
    bool checkPath(const std::string& path);
    // Entries in the map.
    std::size_t count() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<FileEntry>> m_files;
    WriteFault m_writeFault;  // set before use, never changed while files are written
};
