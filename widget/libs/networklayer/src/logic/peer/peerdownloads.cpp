/*
 * Keeps one node's downloads in flight, keyed by the channel each request was sent on, with each
 * DataTask owned here while it sits in m_running. Fill takes tasks from the controller's queue up
 * to maxRequestsInFlight and sends a request for each. Data writes the payloads into part files
 * through m_files, and Completed, Failed and the bulk methods end channels. Every task leaving
 * m_running is handed back to the controller with AddDataTask or deleted. Reports to the host are
 * not made here but pushed as closures onto the caller's PeerDeferred list, so they run only after
 * this object's bookkeeping is finished.
 */
#include "peer/peerdownloads.h"

#include "peer/datatask.h"
#include "peer/peerdata.h"
#include "peer/peerdatacontroller.h"
#include "peer/peerpacket.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using std::to_string;

const char* const kPathTooLong = "Requested path does not fit one packet";
const char* const kNotSaved = "Downloaded data could not be written";

// step * 100 / divisor without overflow for any step a 64-bit position can give.
int64_t ProgressPercent(int64_t step, int divisor)
{
    // A divisor of zero or less falls back to 10, the same fallback SendRequest uses for
    // progressUnit.
    const int64_t d = divisor > 0 ? divisor : 10;
    // Splitting step into quotient and remainder keeps step * 100 from overflowing. Example: step
    // 7 and divisor 10 give (0 * 100) + (7 * 100 / 10) = 70.
    return (step / d) * 100 + (step % d) * 100 / d;
}

}  // namespace

const char* const PeerDownloads::kNoSourceLeft = "Requested file probably doesn't exist on remote side";
const char* const PeerDownloads::kSuspended = "Connection problem: all tasks suspended!";
const char* const PeerDownloads::kPastSize = "Peer sent more data than the file holds";
const char* const PeerDownloads::kEndedShort = "Peer ended the file before its size";
const char* const PeerDownloads::kRemovedBeforeStart = "Peer disconnected - task remove before start!";
const char* const PeerDownloads::kDiskFull = "Disk full - download paused";

PeerDownloads::PeerDownloads(const std::string& nodeId, PeerDataController* pdc, const PeerDataSettings& settings,
                             Host& host)
    : m_nodeId(nodeId), m_pdc(pdc), m_settings(settings), m_host(host), m_lastActivity(std::chrono::steady_clock::now())
{
    if (m_settings.partWriteFault)
        m_files.SetWriteFault(m_settings.partWriteFault);
}

uint64_t PeerDownloads::SpaceEpoch() const
{
    return m_pdc != nullptr ? m_pdc->SpaceEpoch() : 0;
}

// Stops one download where it is. It cancels the channel at the peer and closes the part file
// without removing it, so a later request resumes from its size. The task is deleted and kDiskFull
// is reported through deferred. found is erased, so callers must not use it afterwards.
void PeerDownloads::PauseForSpace(Map::iterator found, PeerDeferred& deferred)
{
    const int channel = found->first;
    DataTask* task = found->second.task;
    m_host.Note("onPacketData: disk full - download paused, part file kept, channel: " + to_string(channel) +
                " file: " + task->completePath);
    m_host.SendCancel(channel);
    m_files.close(task->destinationPath);
    m_running.erase(found);
    // The path is copied before the task is deleted because the deferred report outlives it.
    const std::string path = task->completePath;
    delete task;
    Host* host = &m_host;
    deferred.push_back([host, path] { host->ReportError(path, kDiskFull); });
}

// Tasks still running are deleted without any report to the host.
PeerDownloads::~PeerDownloads()
{
    m_files.closeAll();
    for (auto& entry : m_running)
        delete entry.second.task;
    m_running.clear();
}

// Channels cycle from kFirstChannel to kLastChannel. Example: with the counter at kLastChannel it
// resets to kFirstChannel - 1, and the increment then yields kFirstChannel.
int PeerDownloads::NextChannel()
{
    if (m_channelCounter >= kLastChannel)
        m_channelCounter = kFirstChannel - 1;
    int channel = ++m_channelCounter;
    // A channel still in use after a wrap is skipped (at most the number in flight).
    while (m_running.count(channel) != 0) {
        if (m_channelCounter >= kLastChannel)
            m_channelCounter = kFirstChannel - 1;
        channel = ++m_channelCounter;
    }
    return channel;
}

// Returns the oldest running entry by serial, not the lowest channel. It is end() on an empty map,
// so every caller checks empty first.
PeerDownloads::Map::const_iterator PeerDownloads::First() const
{
    return std::min_element(m_running.begin(), m_running.end(),
                            [](const auto& a, const auto& b) { return a.second.serial < b.second.serial; });
}

bool PeerDownloads::Runs(const std::string& id) const
{
    for (const auto& entry : m_running) {
        if (entry.second.task->id == id)
            return true;
    }
    return false;
}

// The task goes back to the controller's queue as not started. Without a controller it is deleted.
void PeerDownloads::Requeue(DataTask* task)
{
    task->setStatusNotStarted();
    if (m_pdc != nullptr)
        m_pdc->AddDataTask(task);
    else
        delete task;
}

bool PeerDownloads::RunsPath(const std::string& remotePath) const
{
    for (const auto& entry : m_running) {
        if (entry.second.task->sourcePathFor(m_nodeId) == remotePath)
            return true;
    }
    return false;
}

std::string PeerDownloads::FirstId() const
{
    return m_running.empty() ? std::string() : First()->second.task->id;
}

std::string PeerDownloads::FirstPath() const
{
    return m_running.empty() ? std::string() : First()->second.task->completePath;
}

std::vector<std::string> PeerDownloads::RunningPaths() const
{
    std::vector<std::string> paths;
    for (const auto& entry : m_running)
        paths.push_back(entry.second.task->completePath);
    return paths;
}

// Requests go out until limit channels run, and limit is at least 1 even when the setting is zero
// or negative. m_lastSelection records whether the last round took a task, found none, or found
// the slots busy. The "NO TASK" line is therefore logged only on the change to nothing.
int PeerDownloads::Fill(PeerDeferred& deferred)
{
    const std::size_t limit = static_cast<std::size_t>(std::max(1, m_settings.maxRequestsInFlight));
    int sent = 0;
    while (m_running.size() < limit) {
        DataTask* task = m_pdc == nullptr ? nullptr : m_pdc->TakeTaskForNode(m_nodeId);
        if (task == nullptr) {
            if (sent == 0) {
                if (m_running.empty()) {
                    if (m_lastSelection != kSelectionNothing)
                        m_host.Note("selectTaskAndSendRequest - NO TASK TO SEND...");
                    m_lastSelection = kSelectionNothing;
                } else {
                    m_lastSelection = kSelectionBusy;
                }
            }
            break;
        }
        if (RunsPath(task->sourcePathFor(m_nodeId))) {
            // A peer may keep one read position per path: the same file twice at once could interleave.
            Requeue(task);
            // The task goes back to the queue and filling stops for this round.
            break;
        }
        const int channel = NextChannel();
        task->channel = channel;
        // The entry exists before SendRequest because SendRequest fills in its fields. Every
        // failure below erases it again.
        Running& running = m_running[channel];
        running.task = task;
        // The serial orders entries for First, so the oldest request is the one reported.
        running.serial = ++m_serial;
        // This snapshot of the disk-full count lets Data tell that the disk filled after the
        // request went out.
        running.spaceEpoch = SpaceEpoch();
        m_host.Note("selectTaskAndSendRequest: TASK TAKEN! channel: " + to_string(channel) + " file: " +
                    task->completePath);
        m_lastSelection = kSelectionTaken;
        bool unsendable = false;
        if (SendRequest(running, unsendable)) {
            ++sent;
            continue;
        }
        m_running.erase(channel);
        if (unsendable) {
            // This node can never be asked for it; the next task may do.
            GiveUp(task, "selectTaskAndSendRequest: ", kPathTooLong, deferred);
            continue;
        }
        // Not sent (no open connection): back to the queue rather than parked here.
        Requeue(task);
        break;
    }
    if (sent > 0)
        m_lastActivity = std::chrono::steady_clock::now();
    return sent;
}

// Resumes from task->position when that is positive, else from the part file's size; a negative
// size becomes 0. Example: position 0 and a 4096-byte part file give a request from 4096.
// unsendable is set only when BuildRequest yields nothing, that is when the path does not fit. The
// status becomes in progress only once the packet was handed to a connection.
bool PeerDownloads::SendRequest(Running& running, bool& unsendable)
{
    DataTask* task = running.task;
    unsendable = false;
    m_host.Note("PeerData::sendTaskRequest channel: " + to_string(task->channel));
    const std::string path = task->sourcePathFor(m_nodeId);
    int64_t position = static_cast<int64_t>(task->position);
    if (position <= 0)
        position = m_files.size(task->destinationPath);
    if (position < 0)
        position = 0;
    if (position > 0)
        m_host.Note("sendTaskReqauest: filepos: " + to_string(position));
    const std::vector<unsigned char> packet = peerpacket::BuildRequest(task->channel, path, static_cast<uint64_t>(position));
    if (packet.empty()) {
        m_host.NoteError("PeerData::sendTaskRequest: remote path of " + to_string(path.size()) +
                         " bytes does not fit one packet! file: " + task->completePath);
        unsendable = true;
        return false;
    }
    running.lastProgressStep = -1;
    running.reported = false;
    running.requestedFrom = static_cast<uint64_t>(position);
    // Example: a totalSize of 1000 and a divisor of 10 give a unit of 100 bytes per progress step.
    // A totalSize under the divisor gives 0, and Data then logs no percentages.
    running.progressUnit =
        static_cast<int64_t>(task->totalSize / static_cast<uint64_t>(m_settings.progressDivisor > 0 ? m_settings.progressDivisor : 10));
    if (!m_host.SendRequestPacket(packet)) {
        m_host.Note("PeerData::sendTaskRequest()  -> sendPacket FAILED!");
        return false;
    }
    task->setStatusInProgress();
    return true;
}

// This node is dropped as a source. With no source left, the task is deleted and errorText is
// reported. Otherwise it is requeued with its stall count reset, and a deferred RestartIdlePeers
// lets another connected peer take it once the caller's work is done.
void PeerDownloads::GiveUp(DataTask* task, const std::string& logPrefix, const std::string& errorText,
                           PeerDeferred& deferred)
{
    task->removeSource(m_nodeId);
    if (task->sources.empty()) {
        m_host.Note(logPrefix + "There is no other sources! download error will report!");
        const std::string path = task->completePath;
        delete task;
        Host* host = &m_host;
        deferred.push_back([host, path, errorText] { host->ReportError(path, errorText); });
        return;
    }
    m_host.Note(logPrefix + "DataTask queued to start on another node!");
    task->setStatusNotStarted();
    task->stalls = 0;  // counted per source
    if (m_pdc == nullptr) {
        delete task;
        return;
    }
    m_pdc->AddDataTask(task);
    PeerDataController* pdc = m_pdc;
    deferred.push_back([pdc] { pdc->RestartIdlePeers(); });
}

// Writes one payload to the channel's part file and checks it against the announced size and the
// disk-full count. A write failure ends the download. Progress is reported through deferred.
void PeerDownloads::Data(int channel, const unsigned char* payload, int size, PeerDeferred& deferred)
{
    const auto found = m_running.find(channel);
    if (found == m_running.end()) {
        if (m_running.empty()) {
            m_host.Note("PeerData::onPacketData packet data REJECTED because of task is NULL or status is not InProgress");
        } else {
            m_host.Note("onPacketData - Wrong Data channel! expected: " + to_string(First()->first) +
                        " received: " + to_string(channel));
        }
        // Data for a channel not running here is cancelled at the peer, so it stops sending.
        m_host.SendCancel(channel);
        return;
    }
    // An empty payload is dropped without cancelling the channel.
    if (size <= 0) {
        m_host.NoteError("PeerData::onPacketData: empty data packet dropped, channel: " + to_string(channel));
        return;
    }
    Running& running = found->second;
    DataTask* task = running.task;
    const auto now = std::chrono::steady_clock::now();
    m_lastActivity = now;
    if (running.spaceEpoch != SpaceEpoch()) {
        // The disk filled up since this download was asked for: it grows no further into space that the
        // downloads resumed one by one need.
        PauseForSpace(found, deferred);
        return;
    }
    // A file of a known size never grows past it: more is a faulty or hostile peer, not a longer file.
    const uint64_t at = static_cast<long long>(task->position) > 0 ? static_cast<uint64_t>(static_cast<long long>(task->position))
                                                                    : running.requestedFrom;
    // Example: totalSize 1000 with at 900 and size 200 gives 1100 > 1000, so the data is refused.
    const bool pastSize = (task->sizeKnown || task->totalSize > 0) && at + static_cast<uint64_t>(size) > task->totalSize;
    int writeError = 0;
    const std::streampos written =
        pastSize ? std::streampos(-1)
                 : m_files.write(task->destinationPath, reinterpret_cast<const char*>(payload), size, false, 0,
                                 &writeError);
    // A write that failed for lack of space pauses every download. SpaceExhausted raises the
    // disk-full count and returns the queued paths. Each of those paths gets a deferred kDiskFull
    // report.
    if (!pastSize && static_cast<long long>(written) <= 0 && PeerFiles::IsNoSpace(writeError)) {
        m_host.NoteError("PeerData::onPacketData: disk full - every download pauses, file: " + task->completePath);
        // Every download stops where it is: those queued are handed back, those running here stop now, those
        // of other nodes at their next packet.
        const std::vector<std::string> withdrawn = m_pdc != nullptr ? m_pdc->SpaceExhausted() : std::vector<std::string>();
        Host* host = &m_host;
        for (const std::string& path : withdrawn)
            deferred.push_back([host, path] { host->ReportError(path, kDiskFull); });
        // The loop always takes begin() because PauseForSpace erases the entry it is given.
        while (!m_running.empty())
            PauseForSpace(m_running.begin(), deferred);
        return;
    }
    if (pastSize || static_cast<long long>(written) <= 0) {
        if (pastSize)
            m_host.NoteError("PeerData::onPacketData: " + to_string(size) + " bytes at " + to_string(at) +
                             " run past the announced size " + to_string(task->totalSize) + " - download refused, channel: " +
                             to_string(channel) + " file: " + task->completePath);
        else
            m_host.NoteError("PeerData::onPacketData packet data NOT SAVED");
        // Going on would report a file with a hole as complete.
        m_host.SendCancel(channel);
        m_running.erase(found);
        m_files.close(task->destinationPath);
        const std::string failedPath = task->completePath;
        delete task;
        Host* host = &m_host;
        const char* text = pastSize ? kPastSize : kNotSaved;
        deferred.push_back([host, failedPath, text] { host->ReportError(failedPath, text); });
        return;
    }
    // written is the part file's position after the write, and the next packet's size check starts
    // from it.
    task->position = written;
    task->addPosition(static_cast<unsigned>(size));
    // A packet that arrives clears the stall count that RequeueAll raises.
    task->stalls = 0;
    const long long position = static_cast<long long>(written);
    // SendRequest sets lastProgressStep to -1, so the first packet after each request logs the
    // start.
    if (running.lastProgressStep < 0) {
        if (running.progressUnit == 0) {
            m_host.Note("WARNING! ProgressDLUnit not set!");
            if (task->totalSize == 0)
                m_host.Note("WARNING!! DataTask total file size NOT SET!! ");
        }
        m_host.Note("Download STARTED! channel: " + to_string(channel) + " FILE:" + task->completePath);
        running.lastProgressStep = 0;
    }
    if (running.progressUnit > 0) {
        // Whole numbers only: a resumed or larger-than-announced file may be far past its unit count.
        const int64_t step = static_cast<int64_t>(position) / running.progressUnit;
        if (step > running.lastProgressStep) {
            running.lastProgressStep = step;
            m_host.Note("Download PROGRESS: " + to_string(ProgressPercent(step, m_settings.progressDivisor)) +
                        "%, channel: " + to_string(channel));
        }
    }
    // The first packet of a request is always reported. After that, at most one report goes out
    // per progressIntervalMs.
    if (!running.reported || now - running.lastReport >= std::chrono::milliseconds(m_settings.progressIntervalMs)) {
        running.reported = true;
        running.lastReport = now;
        Host* host = &m_host;
        const std::string path = task->completePath;
        deferred.push_back([host, path, position] { host->ReportProgress(path, position); });
    }
}

// Ends a channel the peer reports as complete. The end position is found the same way as in Data.
void PeerDownloads::Completed(int channel, PeerDeferred& deferred)
{
    const auto found = m_running.find(channel);
    if (found == m_running.end()) {
        if (m_running.empty())
            m_host.Note("PeerData::onPacketCompleted - no download running! reported: " + to_string(channel));
        else
            m_host.Note("PeerData::onPacketCompleted - completed reported for wrong channel: current: " +
                        to_string(First()->first) + " reported: " + to_string(channel));
        return;
    }
    DataTask* done = found->second.task;
    const uint64_t end = static_cast<long long>(done->position) > 0
                             ? static_cast<uint64_t>(static_cast<long long>(done->position))
                             : found->second.requestedFrom;
    // The entry is erased and the file closed before GiveUp can put the task back in the queue.
    m_running.erase(found);
    m_lastActivity = std::chrono::steady_clock::now();
    m_files.close(done->destinationPath);
    if (done->sizeKnown && end < done->totalSize) {
        // Ended before the index's size: a truncated file must not be put in place as the real one. What came
        // stays in the part file for the next source to resume from.
        m_host.NoteError("PeerData::onPacketCompleted: file ended at " + to_string(end) + " of its " +
                         to_string(done->totalSize) + " bytes, channel: " + to_string(channel) + " file: " +
                         done->completePath);
        GiveUp(done, "onPacketCompleted: ", kEndedShort, deferred);
        return;
    }
    // An empty file gets no data packet; the core still expects a file to move into place.
    std::error_code ignored;
    // Append mode creates the file without truncating one that already exists.
    if (static_cast<long long>(done->position) <= 0 && !std::filesystem::exists(done->destinationPath, ignored))
        std::ofstream(done->destinationPath, std::ios::out | std::ios::app | std::ios::binary);
    const std::string path = done->completePath;
    delete done;
    Host* host = &m_host;
    deferred.push_back([host, path] { host->ReportCompleted(path); });
}

// The peer reported an error for the channel. The task moves to another source, or fails with
// kNoSourceLeft when none is left.
void PeerDownloads::Failed(int channel, PeerDeferred& deferred)
{
    const auto found = m_running.find(channel);
    if (found == m_running.end()) {
        if (m_running.empty())
            m_host.Note("[ <- ] onPacketError: Task not found! channel: " + to_string(channel));
        else
            // An error for an earlier request (a channel given up after a reset) is not about a current one.
            m_host.Note("[ <- ] onPacketError: error reported for another channel! current: " +
                        to_string(First()->first) + " reported: " + to_string(channel));
        return;
    }
    DataTask* task = found->second.task;
    m_host.Note("[ <- ] onPacketError: channel: " + to_string(channel) + " file: " + task->completePath);
    m_running.erase(found);
    m_files.close(task->destinationPath);
    GiveUp(task, "onPacketError: ", kNoSourceLeft, deferred);
}

// Every running task is deleted and reported as kSuspended; none goes back to the queue.
void PeerDownloads::SuspendAll(PeerDeferred& deferred)
{
    m_files.closeAll();
    Host* host = &m_host;
    for (auto& entry : m_running) {
        const std::string path = entry.second.task->completePath;
        delete entry.second.task;
        deferred.push_back([host, path] { host->ReportError(path, kSuspended); });
    }
    m_running.clear();
}

// Each running task goes back to the queue with one more stall counted, which MostStalls then
// reports for tasks running later.
void PeerDownloads::RequeueAll()
{
    m_files.closeAll();
    for (auto& entry : m_running) {
        ++entry.second.task->stalls;
        Requeue(entry.second.task);
    }
    m_running.clear();
}

// Returns the highest stall count among running tasks, and 0 when none runs.
int PeerDownloads::MostStalls() const
{
    int most = 0;
    for (const auto& entry : m_running)
        most = std::max(most, entry.second.task->stalls);
    return most;
}

// Swapping empties m_running first, so RunsPath and NextChannel see only the tasks restarted so
// far. Each restarted task keeps its serial and disk-full snapshot, so the order and the pause
// check are unchanged. A task that cannot be sent is requeued, including one whose path does not
// fit.
void PeerDownloads::RestartAll()
{
    Map stalled;
    stalled.swap(m_running);
    for (auto& entry : stalled) {
        DataTask* task = entry.second.task;
        task->setStatusNotStarted();
        m_host.Note("  -  try to restart download task");
        // A fresh channel, so the stalled stream cannot add to the file once the new one starts.
        if (RunsPath(task->sourcePathFor(m_nodeId))) {
            // A peer may keep one read position per path: the same file twice at once could interleave.
            Requeue(task);
            continue;  // the other stalled tasks still need their restart
        }
        const int channel = NextChannel();
        task->channel = channel;
        Running& running = m_running[channel];
        running.task = task;
        running.serial = entry.second.serial;
        running.spaceEpoch = entry.second.spaceEpoch;
        bool unsendable = false;
        if (SendRequest(running, unsendable))
            continue;
        m_host.Note("restart download task failed!! sendtaskrequest error");
        m_running.erase(channel);
        Requeue(task);
    }
    m_lastActivity = std::chrono::steady_clock::now();
}

// Swapping first leaves m_running empty before any task is given up. GiveUp may requeue a task
// that still has other sources.
void PeerDownloads::GiveUpAll(const std::string& logPrefix, PeerDeferred& deferred)
{
    Map running;
    running.swap(m_running);
    for (auto& entry : running) {
        m_files.close(entry.second.task->destinationPath);
        GiveUp(entry.second.task, logPrefix, kNoSourceLeft, deferred);
    }
}
