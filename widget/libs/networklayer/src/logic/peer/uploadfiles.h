#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The files a PeerData uploads from, one per channel, so two uploads of one path never share a read
// position. Safe to use from many threads; a read runs outside the map's lock under the file's own.
class UploadFiles
{
public:
    static constexpr int kNotOpen = -404;

    UploadFiles() = default;
    ~UploadFiles();
    UploadFiles(const UploadFiles&) = delete;
    UploadFiles& operator=(const UploadFiles&) = delete;

    // Opens a regular file for reading on the channel, replacing what the channel had open. Symbolic links
    // are not followed. False when it cannot be opened.
    bool Open(unsigned short channel, const std::string& path);
    // Reads up to count bytes, from position when seek is set, else where the channel's last read ended.
    // The count read (0 at end of file), or kNotOpen when the channel has no open file or the read failed.
    int Read(unsigned short channel, char* buffer, int count, bool seek, uint64_t position);
    bool Close(unsigned short channel);
    void CloseAll();
    std::size_t Count() const;

private:
    struct File;
    std::shared_ptr<File> Find(unsigned short channel) const;

    mutable std::mutex m_mutex;
    std::map<unsigned short, std::shared_ptr<File>> m_files;
};
