#pragma once

#include "peer/datatask.h"
#include "peer/uploadfiles.h"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class SharedRoots;

// The uploading side of one peer: one upload per channel the node asked on, each reading its own file and
// sending the next chunk when the previous one has been written, so any number of channels are served side
// by side.
//
// Locking: its own mutex guards the uploads and is never held while calling out. The owning PeerData may
// hold its mutex while calling in (suspension), never the reverse: the Host's calls come without ours held.
class PeerUploads
{
public:
    class Host
    {
    public:
        // Sends a data packet from the buffer without copying; sent(error) runs once it has been written (or
        // the connection dropped it), never after the peer has gone. False when nothing was sent.
        virtual bool SendDataPacket(const unsigned char* data, int size, DataTask::Buffer keep,
                                    std::function<void(const boost::system::error_code&)> sent) = 0;
        virtual bool SendControl(int kind, int channel) = 0;
        virtual void Note(const std::string& text) = 0;
        virtual void NoteError(const std::string& text) = 0;
        // The first upload started; the last one ended.
        virtual void UploadStarted() = 0;
        virtual void UploadsEnded() = 0;

    protected:
        ~Host() = default;
    };

    // maxUploads: uploads running at once at most (each holds an open file). At the cap, a request takes the
    // place of the upload that has waited longest for its reader, once that one has sent nothing for idleMs
    // (it ends with packet_error); with none idle that long the request gets packet_error.
    PeerUploads(const std::string& nodeId, const SharedRoots* roots, int maxUploads, int idleMs, Host& host);
    ~PeerUploads();
    PeerUploads(const PeerUploads&) = delete;
    PeerUploads& operator=(const PeerUploads&) = delete;

    // A request packet's payload on a channel: the file is checked and its upload started, or packet_error.
    void Request(int channel, const unsigned char* payload, int size);
    // The downloader stops the channel: its upload ends without a reply.
    void Cancel(int channel);

    // 0 added (or replaced a stopped upload of the same file), 1 the same file is being sent on the channel
    // already (the task is discarded), -1 no task or channel 0, -2 another file is being sent on the channel
    // (discarded too).
    int Add(unsigned short channel, DataTask* task);
    // 0 removed and deleted, -1 no upload on the channel.
    int Remove(unsigned short channel);
    // Closes every file and drops every upload (the link went).
    void Clear();
    // Logs the uploads as the suspension lists them.
    void NoteUploads();

    int Count() const;
    std::size_t OpenFiles() const;

private:
    struct Upload
    {
        DataTask* task = nullptr;
        uint64_t generation = 0;  // tells a stale send completion from one of the current upload
        bool inFlight = false;    // a data packet of this upload is being sent
        bool seekPending = false; // asked again on the same channel: the next chunk starts here
        uint64_t seekPosition = 0;
        std::chrono::steady_clock::time_point lastActive;  // started, or its last packet was written
    };
    using Map = std::map<unsigned short, Upload>;

    int SendFileData(unsigned short channel, bool seek, uint64_t position);
    void Sent(const boost::system::error_code& error, unsigned short channel, uint64_t generation);
    // Removes the upload of that generation (sending kind first when it is not 0) and closes its file.
    void End(unsigned short channel, uint64_t generation, int kind);
    // The caller holds m_mutex; true when that was the last upload.
    bool RemoveLocked(Map::iterator it);

    const std::string m_nodeId;
    const SharedRoots* const m_roots;
    const int m_maxUploads;
    const int m_idleMs;
    Host& m_host;

    mutable std::mutex m_mutex;
    Map m_uploads;
    uint64_t m_generation = 0;
    UploadFiles m_files;
};
