/*
 * Serves one remote node's file requests. Each request becomes an upload on its channel that reads
 * the shared file chunk by chunk into data packets until a short read ends it with
 * packet_complete. Request checks and admits a request, SendFileData reads and sends one chunk,
 * and Sent, the send completion, asks for the next. The upload map is guarded by m_mutex, which is
 * released before most Host calls, and each upload carries a generation so that completions and
 * endings meant for an upload that has been replaced or removed do nothing. Every DataTask in the
 * map is owned and deleted here.
 */
#include "peer/peeruploads.h"

#include "peer/peerdownloads.h"
#include "peer/peerpacket.h"
#include "peer/sharedroots.h"

#include <algorithm>

namespace {

using std::to_string;

}  // namespace

PeerUploads::PeerUploads(const std::string& nodeId, const SharedRoots* roots, int maxUploads, int idleMs, Host& host)
    : m_nodeId(nodeId), m_roots(roots), m_maxUploads(maxUploads), m_idleMs(idleMs), m_host(host)
{
}

PeerUploads::~PeerUploads()
{
    m_files.CloseAll();
    for (auto& entry : m_uploads)
        delete entry.second.task;
    m_uploads.clear();
}

int PeerUploads::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_uploads.size());
}

std::size_t PeerUploads::OpenFiles() const
{
    return m_files.Count();
}

void PeerUploads::NoteUploads()
{
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_uploads)
            paths.push_back(entry.second.task->sourcePathFor(m_nodeId));
    }
    if (paths.empty())
        m_host.Note("  - uploading tasks: NONE");
    for (const std::string& path : paths)
        m_host.Note("  - uploading task: " + path);
}

void PeerUploads::Clear()
{
    Map uploads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping the map out empties it at once, so later completions and End calls find no
        // entry and stop. The tasks are deleted after the lock is released, and UploadsEnded is
        // not reported.
        uploads.swap(m_uploads);
        m_files.CloseAll();
    }
    for (auto& entry : uploads)
        delete entry.second.task;
}

// Takes ownership of task in every case. Returns 0 when the task was added on a free channel or
// replaced an upload of the same path whose status is not 1, 1 when that path is already being
// sent there, -2 when the channel carries another path, and -1 for a null task or channel 0.
// Refused tasks are deleted here.
int PeerUploads::Add(unsigned short channel, DataTask* task)
{
    if (task == nullptr)
        return -1;
    if (channel == 0) {
        delete task;
        return -1;
    }
    std::string note;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(channel);
        const std::string path = task->sourcePathFor(m_nodeId);
        if (found == m_uploads.end()) {
            Upload upload;
            upload.task = task;
            // Every added or replacing task gets a fresh generation, so anything stamped with an
            // older one is ignored.
            upload.generation = ++m_generation;
            upload.lastActive = std::chrono::steady_clock::now();
            m_uploads.emplace(channel, upload);
            return 0;
        }
        // Uploads carry no complete path: they are told apart by the requested path.
        const std::string current = found->second.task->sourcePathFor(m_nodeId);
        if (current == path && found->second.task->status != 1) {
            delete found->second.task;
            found->second = Upload();
            found->second.task = task;
            found->second.generation = ++m_generation;
            note = "AddUploadTask: TASK REPLACED: channel: " + to_string(channel) + " file: " + path +
                   " total tasks: " + to_string(m_uploads.size());
            result = 0;
        } else if (current == path) {
            note = "AddUploadTask: TRY TO REPLACE ACTIVE UPLOAD TASK! channel: " + to_string(channel) + " file: " + path;
            delete task;
            result = 1;
        } else {
            note = "AddUploadTask: channel: " + to_string(channel) +
                   " TRY TO UPLOAD DIFERRENT FILE ON BUSY CHANNEL!! current: " + current + "  requested: " + path;
            delete task;
            result = -2;
        }
    }
    m_host.Note(note);
    return result;
}

bool PeerUploads::RemoveLocked(Map::iterator it)
{
    // The caller holds m_mutex. Returning whether the map became empty lets the caller report
    // UploadsEnded after it releases the lock.
    m_files.Close(it->first);
    delete it->second.task;
    m_uploads.erase(it);
    return m_uploads.empty();
}

int PeerUploads::Remove(unsigned short channel)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(channel);
        if (found == m_uploads.end()) {
            m_host.Note("RemUploadTask: TASK NOT FOUNDED! channel: " + to_string(channel));
            return -1;
        }
        last = RemoveLocked(found);
    }
    m_host.Note("RemUploadTask: Task Removed! channel: " + to_string(channel));
    if (last)
        m_host.UploadsEnded();
    return 0;
}

void PeerUploads::Request(int channel, const unsigned char* payload, int size)
{
    m_host.Note("[ <- ]onPacketRequest");
    std::string path;
    uint64_t position = 0;
    std::string why;
    if (!peerpacket::ParseRequest(payload, size, path, position, why)) {
        m_host.NoteError("onPacketRequest: malformed request refused (" + why + ")! channel: " + to_string(channel));
        m_host.SendControl(peerpacket::kError, channel);
        return;
    }
    // The range is checked before the cast to unsigned short, so channel 65637 cannot wrap onto
    // the upload on channel 101.
    if (channel < 1 || channel > PeerDownloads::kLastChannel) {
        m_host.NoteError("onPacketRequest: request on invalid channel refused! channel: " + to_string(channel) +
                         " file: " + path);
        m_host.SendControl(peerpacket::kError, channel);
        return;
    }
    std::string resolved;
    if (m_roots == nullptr || !m_roots->Resolve(path, resolved, why)) {
        if (why == "not found")
            m_host.Note("UPLOAD start FAILED! FILE NOT FOUND! channel: " + to_string(channel) + " file: " + path);
        else
            m_host.NoteError("UPLOAD start FAILED! FILE NOT SERVED (" + why + ")! channel: " + to_string(channel) +
                             " file: " + path);
        m_host.SendControl(peerpacket::kError, channel);
        return;
    }
    const auto ch = static_cast<unsigned short>(channel);
    int running = 0;
    bool full = false;
    bool makeWay = false;
    unsigned short idleChannel = 0;
    uint64_t idleGeneration = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        running = static_cast<int>(m_uploads.size());
        // Only a new channel counts against the limit, since a request on a busy channel replaces
        // or restarts its upload. The limit is at least one, even when configured as zero or less.
        full = m_uploads.count(ch) == 0 && running >= std::max(1, m_maxUploads);
        if (full) {
            // The upload that has waited longest for its reader, if it has waited long enough.
            const auto idleSince = std::chrono::steady_clock::now() - std::chrono::milliseconds(std::max(m_idleMs, 0));
            // lastActive moves at Add and at each send completion. With a limit of 4 and idleMs
            // 30000, uploads last active 5, 12, 40 and 50 seconds ago give up the 50-second one;
            // if all were under 30 seconds, the request is refused.
            auto oldest = m_uploads.end();
            for (auto it = m_uploads.begin(); it != m_uploads.end(); ++it)
                if (it->second.lastActive <= idleSince &&
                    (oldest == m_uploads.end() || it->second.lastActive < oldest->second.lastActive))
                    oldest = it;
            if (oldest != m_uploads.end()) {
                makeWay = true;
                idleChannel = oldest->first;
                idleGeneration = oldest->second.generation;
            }
        }
    }
    // The idle upload is ended with packet_error to its reader. If it ended meanwhile, End's
    // generation check turns this into nothing, and the new request goes ahead either way.
    if (makeWay) {
        m_host.NoteError("onPacketRequest: " + to_string(running) + " uploads running for the node - the one idle longest (channel: " +
                         to_string(idleChannel) + ") ends for channel: " + to_string(channel));
        End(idleChannel, idleGeneration, peerpacket::kError);
        full = false;
    }
    if (full) {
        // One node must not hold an open file for every channel it can name.
        m_host.NoteError("onPacketRequest: " + to_string(running) +
                         " uploads running for the node - request refused! channel: " + to_string(channel) +
                         " file: " + path);
        m_host.SendControl(peerpacket::kError, channel);
        return;
    }
    DataTask* task = new DataTask;
    task->channel = channel;
    task->sources.emplace_back(m_nodeId, path);
    task->setStatusInProgress();
    // Add owns the task from here. On a result of 1 it has already deleted it and kept the
    // existing upload.
    const int added = Add(ch, task);
    if (added < 0) {
        m_host.Note(" UPLOAD start FAILED! Can not add task! channel: " + to_string(channel) + " file: " + path);
        m_host.SendControl(peerpacket::kError, channel);
        return;
    }
    if (added == 1) {
        // Asked again on a channel still sending this file: that chain goes on from the new position.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(ch);
        // While a packet is in flight, the chain goes on from Sent, so the new position is left
        // for its next SendFileData to seek to. Otherwise the code falls through and restarts the
        // chain at once.
        if (found != m_uploads.end() && found->second.inFlight) {
            found->second.seekPending = true;
            found->second.seekPosition = position;
            m_host.Note("UPLOAD restarted on its channel! channel: " + to_string(channel) + " file: " + path +
                        "  - file start position: " + to_string(position));
            return;
        }
    } else {
        // A failed open is only logged. The first read then returns kNotOpen, and SendFileData
        // ends the upload with packet_error.
        if (!m_files.Open(ch, resolved))
            m_host.NoteError("onPacketRequest: can not open " + resolved + " channel: " + to_string(channel));
        std::size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Clear may have emptied the map since Add. Without this check, the file just opened
            // would stay open with no upload behind it.
            if (m_uploads.find(ch) == m_uploads.end()) {
                m_files.Close(ch);  // cleared meanwhile: the file opened for it goes too
                return;
            }
            count = m_uploads.size();
        }
        m_host.Note("UPLOAD started! channel: " + to_string(channel) + " file: " + path +
                    "  tasks count: " + to_string(count));
        m_host.Note("  - file start position: " + to_string(position));
        m_host.UploadStarted();
    }
    SendFileData(ch, true, position);
}

int PeerUploads::SendFileData(unsigned short channel, bool seek, uint64_t position)
{
    DataTask::Buffer buffer;
    uint64_t generation = 0;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(channel);
        if (found == m_uploads.end()) {
            m_host.Note("PeerData::sendFileData: channel: " + to_string(channel) + ": task is NULL!");
            return 0;
        }
        Upload& upload = found->second;
        if (upload.task->status != 1) {
            m_host.Note("PeerData::sendFileData uploadingTasks on channel: " + to_string(channel) + " has invalid status");
            return 0;
        }
        if (upload.seekPending) {
            seek = true;
            position = upload.seekPosition;
            upload.seekPending = false;
        }
        buffer = upload.task->packetBuffer();
        generation = upload.generation;
        path = upload.task->sourcePathFor(m_nodeId);
        // The flag is set before the read and send, so a restart request arriving meanwhile waits
        // for the completion instead of starting a second chain.
        upload.inFlight = true;
    }
    unsigned char* data = buffer->data();
    const int count = m_files.Read(channel, reinterpret_cast<char*>(data + peerpacket::kHeaderSize),
                                   peerpacket::kMaxPayload, seek, position);
    if (count > 0) {
        peerpacket::WriteHeader(data, peerpacket::kData, channel);
        const bool sent = m_host.SendDataPacket(
            data, peerpacket::kHeaderSize + count, buffer,
            [this, channel, generation](const boost::system::error_code& error) { Sent(error, channel, generation); });
        // A full chunk may have more behind it, so the next read waits for Sent. A 32,768-byte
        // file goes out as 16,334, 16,334 and 100 bytes, and the short last read sends
        // packet_complete straight away. A file of exactly 16,334 bytes gets packet_complete only
        // when the next read returns 0.
        if (sent && count == peerpacket::kMaxPayload)
            return 1;
        if (sent) {
            // A short read of a regular file is its end: packet_complete follows the last data packet now
            // instead of after one more read, which spares a round of waiting per file.
            m_host.Note("UPLOAD SUCCESSFULLY FINISHED! channel: " + to_string(channel) + " file: " + path);
            End(channel, generation, peerpacket::kComplete);
            return 1;
        }
        m_host.NoteError("UPLOAD ERROR: data packet not sent, upload ended! channel: " + to_string(channel) +
                         " file: " + path);
        // Kind 0 ends the upload without a control packet, since the data packet itself could not
        // be sent.
        End(channel, generation, 0);
        return 0;
    }
    if (count == UploadFiles::kNotOpen) {
        m_host.Note("UPLOAD ERROR:  file not exists: " + path + " channel: " + to_string(channel));
        End(channel, generation, peerpacket::kError);
        return 0;
    }
    m_host.Note("UPLOAD SUCCESSFULLY FINISHED! channel: " + to_string(channel) + " file: " + path);
    End(channel, generation, peerpacket::kComplete);
    return 1;
}

// The generation is checked before the control packet, so an upload that has ended sends nothing.
// It is checked again afterwards, because the lock was released for the send and Cancel, Clear or
// another End may have removed the upload meanwhile. Only the caller that removes the upload
// reports UploadsEnded.
void PeerUploads::End(unsigned short channel, uint64_t generation, int kind)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(channel);
        if (found == m_uploads.end() || found->second.generation != generation)
            return;  // already ended (cancelled or cleared) meanwhile
    }
    if (kind != 0)
        m_host.SendControl(kind, channel);
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(channel);
        if (found == m_uploads.end() || found->second.generation != generation)
            return;
        last = RemoveLocked(found);
    }
    m_host.Note("RemUploadTask: Task Removed! channel: " + to_string(channel));
    if (last)
        m_host.UploadsEnded();
}

void PeerUploads::Sent(const boost::system::error_code& error, unsigned short channel, uint64_t generation)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(channel);
        if (found == m_uploads.end() || found->second.generation != generation)
            return;  // a completion of an upload that has ended
        // Refreshing lastActive here sets the idle age that Request uses to pick an upload to end.
        found->second.inFlight = false;
        found->second.lastActive = std::chrono::steady_clock::now();
    }
    if (error) {
        m_host.NoteError("PeerData::sendAsyncDataHandler: ERROR: " + error.message());
        End(channel, generation, 0);
        return;
    }
    // Without a seek, the read continues from the stream's current position, unless a restart left
    // seekPending.
    SendFileData(channel, false, 0);
}

void PeerUploads::Cancel(int channel)
{
    m_host.Note("[ <- ] PeerData::onPacketCancel (uploads)");
    std::string path;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The range is checked before the cast, as in Request, so an out-of-range channel cannot
        // wrap onto a live one. Cancel answers the node with nothing.
        const auto found = channel > 0 && channel <= PeerDownloads::kLastChannel
                               ? m_uploads.find(static_cast<unsigned short>(channel))
                               : m_uploads.end();
        if (found != m_uploads.end()) {
            path = found->second.task->sourcePathFor(m_nodeId);
            last = RemoveLocked(found);
        }
    }
    if (path.empty()) {
        m_host.Note("onPacketCancel: task not founced! channel: " + to_string(channel));
        return;
    }
    m_host.Note("onPacketCancel: channel: " + to_string(channel) + " file: " + path);
    m_host.Note("RemUploadTask: Task Removed! channel: " + to_string(channel));
    if (last)
        m_host.UploadsEnded();
}
