#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One file transfer between this device and one peer: a queued download or an upload a peer asked for.
// Whoever holds the pointer owns the task: the download queue while queued, a PeerData while running.
class DataTask
{
public:
    // Largest data packet: a 5-byte header and up to 16,334 file bytes.
    static constexpr int kPacketHeaderSize = 5;
    static constexpr int kMaxPayloadSize = 16334;
    static constexpr int kPacketBufferSize = kPacketHeaderSize + kMaxPayloadSize;

    using Source = std::pair<std::string, std::string>;  // {node id, remote path on that node}
    using Buffer = std::shared_ptr<std::vector<unsigned char>>;

    DataTask();
    ~DataTask();
    DataTask(const DataTask&) = delete;
    DataTask& operator=(const DataTask&) = delete;

    // The text shown in the state dump.
    std::string dump() const;

    void addPosition(unsigned n) { receivedSize += n; }
    void setStatusInProgress() { status = 1; }
    void setStatusNotStarted() { status = 0; }

    // Removes every source of the node; true when there was one.
    bool removeSource(const std::string& nodeId);
    bool hasSource(const std::string& nodeId) const;
    // The path this node holds the file under (the first source's when the node is not listed).
    std::string sourcePathFor(const std::string& nodeId) const;

    // The buffer an upload builds its data packets in. Made on first use only, so a long queue of downloads
    // costs no packet memory; shared, so a send still in flight keeps it alive after the task is gone.
    const Buffer& packetBuffer();
    bool hasPacketBuffer() const { return static_cast<bool>(m_buffer); }

    int status = 0;  // 0 not started (queued or put back), 1 in progress
    int error = 0;
    std::string id;
    std::vector<Source> sources;
    std::string destinationPath;
    std::string completePath;
    uint64_t receivedSize = 0;  // 64-bit: files over 4 GiB
    std::streampos position = 0;
    uint64_t totalSize = 0;     // 0 when not known
    bool sizeKnown = false;     // the size comes from the index: even 0 is a limit a peer may not pass
    int channel = 0;
    // Links reset because this download stalled on its source, since that source last sent it a byte. Kept
    // apart from the peer's own counter, which every new link clears.
    int stalls = 0;

    // The packet in the buffer: payload size, kind and channel.
    int packetPayloadSize = 0;
    int packetKind = 0;
    int packetChannel = 0;

private:
    Buffer m_buffer;
};
