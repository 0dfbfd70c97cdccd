/*
 * Keeps one peer's transfer state: a bit set of link and transfer phases, the peer's downloads and
 * uploads, and an activity timer that checks for stalled links and downloads. State changes are
 * made under m_mutex. Callbacks that the downloads produce are collected into a Deferred list and
 * run only after the lock is released, so they may call back into this object without deadlocking
 * on the non-recursive mutex. Several entry points and the timer handler pass a gate (Enter/Leave)
 * that Shutdown closes and then drains. The packet handlers move the node from linking to
 * connected, feed data and completions to the downloads and refill free requests. The activity
 * check resets the link or the downloads a bounded number of times before it gives up.
 */
#include "peer/peerdata.h"

#include "peer/datatask.h"
#include "log/logger.h"
#include "log/nodelogname.h"
#include "peer/peerconnectioncontroller.h"
#include "peer/peerdatacontroller.h"

#include <chrono>
#include <exception>

namespace {

using std::to_string;

}  // namespace

// Milliseconds on the steady clock, so wall-clock changes do not affect it; only differences
// between two readings mean anything, as in the idle check of onActivityTimeout.
int64_t PeerData::SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The timer's handler holds only a weak pointer, so an expiry that comes after the last owner let
// go finds nothing to lock and does nothing.
std::shared_ptr<PeerData> PeerData::Create(const std::string& nodeId, PeerConnectionController* pcc,
                                           PeerDataController* pdc, const PeerDataSettings& settings)
{
    std::shared_ptr<PeerData> peer(new PeerData(nodeId, pcc, pdc, settings));
    std::weak_ptr<PeerData> weak = peer;
    peer->m_timer->expired.connect([weak] {
        if (std::shared_ptr<PeerData> self = weak.lock()) {
            // The activity check runs only when the gate lets the call in, so an expiry after
            // Shutdown closed the gate is ignored.
            Call call(*self);
            if (call.entered)
                self->onActivityTimeout();
        }
    });
    return peer;
}

PeerData::PeerData(const std::string& nodeId, PeerConnectionController* pcc, PeerDataController* pdc,
                   const PeerDataSettings& settings)
    : m_nodeId(nodeId),
      m_settings(settings),
      m_pcc(pcc),
      m_pdc(pdc),
      m_log(LogRegistry::GetLogger(NodeLogChannel(nodeId))),
      m_downloads(nodeId, pdc, m_settings, *this),
      m_uploads(nodeId, pdc == nullptr ? nullptr : &pdc->Roots(), m_settings.maxUploadsPerNode,
                  m_settings.uploadIdleMs, *this),
      m_timer(new PeriodicTimer)
{
    m_timer->SetInterval(m_settings.activityIntervalMs);
    // The idle disconnect measures silence from this reading, so a new peer counts as active at
    // creation.
    m_lastActivityMs = SteadyMs();
    // The channel is buffered, which is why the code flushes at chosen points instead of per line.
    LogRegistry::SetBuffered(NodeLogChannel(nodeId), true);
    Note(" - - - - - - - - PEER CREATED!");
}

PeerData::~PeerData()
{
    // The timer is released before the closing log line and flush, which reach the disk because
    // the channel is buffered.
    m_timer.reset();
    m_log->Info(" - - - - - - - - PEER DESTROYED!");
    m_log->Flush();
}

void PeerData::SetCallbacks(ProgressCallback progress, CompletedCallback completed, ErrorCallback error,
                            DisconnectedCallback disconnected)
{
    m_progress = std::move(progress);
    m_completed = std::move(completed);
    m_error = std::move(error);
    m_disconnected = std::move(disconnected);
}

// Returns false once Shutdown has set m_closed; otherwise it counts one more active call, which
// the matching Leave takes back.
bool PeerData::Enter()
{
    std::lock_guard<std::mutex> lock(m_gateMutex);
    if (m_closed)
        return false;
    ++m_activeCalls;
    return true;
}

void PeerData::Leave()
{
    std::lock_guard<std::mutex> lock(m_gateMutex);
    // The last call to leave wakes a Shutdown that is waiting for the count to reach zero.
    if (--m_activeCalls == 0)
        m_gateIdle.notify_all();
}

// Closes the gate first so no new gated call gets in, then blocks until those already inside have
// left; only then is the timer stopped, outside the gate lock. Calling it from inside a gated call
// on the same thread would wait forever, since that call's own count never drops.
void PeerData::Shutdown()
{
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        m_closed = true;
        m_gateIdle.wait(lock, [this] { return m_activeCalls == 0; });
    }
    StopTimer();
    m_log->Flush();
}

// Lines are written as they come and reach the disk on an error, at the end of a run of transfers, at every
// activity check and at shutdown: a flush per line costs more than the transfer of a small file.
void PeerData::Note(const std::string& text)
{
    m_log->Info(text);
}

void PeerData::NoteError(const std::string& text)
{
    // Errors are flushed at once, unlike Note lines.
    m_log->Error(text);
    m_log->Flush();
}

// Runs the collected callbacks in order, after the caller released m_mutex; an exception from one
// is logged to the "netlayer" logger and the rest still run. Clearing the list lets one Deferred
// be reused, as onActivityTimeout does for its second step.
void PeerData::Run(Deferred& deferred)
{
    for (auto& work : deferred) {
        try {
            work();
        } catch (const std::exception& e) {
            LogRegistry::GetLogger("netlayer")->Error(std::string("PeerData callback - failed: ") + e.what());
        }
    }
    deferred.clear();
}

void PeerData::ReportProgress(const std::string& path, long long position)
{
    // A report is dropped when no callback was set.
    if (m_progress)
        m_progress(path, position);
}

void PeerData::ReportCompleted(const std::string& path)
{
    if (m_completed)
        m_completed(path);
}

void PeerData::ReportError(const std::string& path, const std::string& text)
{
    if (m_error)
        m_error(path, text);
}

std::string PeerData::ConnectionId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectionId;
}

void PeerData::UploadStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // TRANSFERRING stands for any transfer, UPLOADING only for uploads; both are set together
    // here.
    m_state |= UPLOADING | TRANSFERRING;
}

void PeerData::UploadsEnded()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // UPLOADING is cleared only when no upload is left and the bit is still set; TRANSFERRING
        // only when no download runs either, so a node that still downloads stays busy.
        if (m_uploads.Count() != 0 || (m_state & UPLOADING) == 0)
            return;  // another upload started meanwhile, or this was said already
        m_state &= ~UPLOADING;
        if (m_downloads.Empty())
            m_state &= ~TRANSFERRING;
        // A running timer checks soon enough; restarting it for every small file costs a wake of its thread.
        if (!m_timerRunning)
            RestartTimerLocked();
    }
    // Not flushed here: with small files this is once per file; the activity check just restarted flushes.
    m_log->Info("UPLOAD FINISHED!");
}

// ------------------------------------------------------------------------------------------ state

uint32_t PeerData::GetState()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void PeerData::ChangeState(uint32_t clearBits, uint32_t setBits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clears first, then sets, so a bit in both masks ends up set. Example: LINKING|WAITING with
    // clearBits WAITING and setBits CONNECTING gives LINKING|CONNECTING.
    m_state = (m_state & ~clearBits) | setBits;
}

// The caller holds m_mutex. m_timerRunning becomes true only when Restart succeeded; on failure
// the error is logged and flushed and the flag keeps its old value.
void PeerData::RestartTimerLocked()
{
    try {
        m_timer->Restart();
        m_timerRunning = true;
    } catch (const std::exception& e) {
        NoteError(std::string("PeerData: activity timer - failed: ") + e.what());
    }
}

// Called both without m_mutex (Shutdown, onPacketConnected) and with it (Disconnect,
// SuspendLocked).
void PeerData::StopTimer()
{
    m_timer->Stop();
    m_timerRunning = false;
}

// Both reset counters start again from zero, so the next attempt has its full budget of link and
// task resets.
void PeerData::AttemptReset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_linkResets = 0;
    m_taskResets = 0;
    RestartTimerLocked();
}

// Starts a link only when none is under way or up, else returns false. WAITING set beside LINKING
// makes an activity check that comes before onPacketConnected take the link-reset branch.
bool PeerData::BeginLinking()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if ((m_state & (LINKING | CONNECTING | CONNECTED)) != 0)
        return false;
    m_state |= LINKING | WAITING;
    m_linkResets = 0;
    m_taskResets = 0;
    RestartTimerLocked();
    return true;
}

void PeerData::RestartActivityTimer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RestartTimerLocked();
}

std::string PeerData::CurrentDownloadId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_downloads.FirstId();
}

bool PeerData::RunsDownload(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_downloads.Runs(id);
}

void PeerData::StopTask(const std::string& id)
{
    // Only logged; the download keeps running.
    Note("StopTask: " + id + " - a running download is not stopped");
}

int PeerData::UploadCount()
{
    return m_uploads.Count();
}

int PeerData::DownloadCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_downloads.Count());
}

int PeerData::LastSelection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_downloads.LastSelection();
}

int PeerData::ChannelCounter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_downloads.ChannelCounter();
}

int PeerData::AddUploadTask(const unsigned short& channel, DataTask* task)
{
    return m_uploads.Add(channel, task);
}

int PeerData::RemUploadTask(const unsigned short& channel)
{
    return m_uploads.Remove(channel);
}

// Example: one download of /a/b with two more running gives "downloading task: /a/b (+2 more in
// flight)".
std::string PeerData::dump()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text = "PEER ID: " + m_nodeId;
    text += "\n    - downloading task: " + (m_downloads.Empty() ? std::string("NULL") : m_downloads.FirstPath());
    if (m_downloads.Count() > 1)
        text += " (+" + to_string(m_downloads.Count() - 1) + " more in flight)";
    text += "\n    - uploading tasks cnt: " + to_string(m_uploads.Count());
    text += "\n    - LOCAL FILES count: DL/UPL: " + to_string(m_downloads.OpenFiles()) + "/" +
            to_string(m_uploads.OpenFiles());
    text += "\n    - DL Counter/Input Channel: " + to_string(m_downloads.ChannelCounter());
    text += "\n";
    return text;
}

// Called with m_mutex held; does nothing without a connection controller.
void PeerData::DropConnectionLocked()
{
    if (m_pcc != nullptr)
        m_pcc->DropConnection(m_nodeId);
}

// Unlike onPacketDisconnected this passes the gate, so it does nothing after Shutdown. Timer,
// tasks, connection and every state bit are cleared under one lock; the suspended downloads'
// callbacks run after it is released.
void PeerData::Disconnect()
{
    Call call(*this);
    if (!call.entered)
        return;
    Note("PEER DISCONNECTED!");
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        StopTimer();
        SuspendLocked(deferred);
        DropConnectionLocked();
        m_downloads.ResetSelection();
        m_state = 0;
    }
    m_log->Flush();
    Run(deferred);
}

void PeerData::SuspendAllPeerTasks()
{
    Call call(*this);
    if (!call.entered)
        return;
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SuspendLocked(deferred);
    }
    Run(deferred);
}

// The caller holds m_mutex. Uploads are logged and cleared outright, while downloads are suspended
// with their callbacks queued into deferred. The timer stops, so a caller that wants further
// checks restarts it afterwards, as the link-timeout path does.
void PeerData::SuspendLocked(Deferred& deferred)
{
    StopTimer();
    Note("SuspendAllPeerTasks: ");
    const std::vector<std::string> running = m_downloads.RunningPaths();
    if (running.empty())
        Note("  - downloading task: NONE");
    for (const std::string& path : running)
        Note("  - downloading task: " + path);
    m_uploads.NoteUploads();
    m_uploads.Clear();
    m_downloads.SuspendAll(deferred);
}

// ------------------------------------------------------------------------------------------ downloads

bool PeerData::selectTaskAndSendRequest()
{
    // Sends only while CONNECTED and returns true when Fill placed at least one request; unlike
    // RestartIfIdle it neither sets DOWNLOADING or TRANSFERRING nor restarts the timer.
    Call call(*this);
    if (!call.entered)
        return false;
    Deferred deferred;
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A task is only taken by a node that can be asked for it now; otherwise it would wait here for nothing.
        sent = (m_state & CONNECTED) != 0 && m_downloads.Fill(deferred) > 0;
    }
    Run(deferred);
    return sent;
}

// The caller holds m_mutex. "DOWNLOAD STARTED!" is logged only on the move from no transfer to
// downloading; the timer restarts on every success, so the stall check counts from the new
// requests.
bool PeerData::SelectAndMarkLocked(Deferred& deferred)
{
    if ((m_state & CONNECTED) == 0 || m_downloads.Fill(deferred) == 0)
        return false;
    if ((m_state & (DOWNLOADING | TRANSFERRING)) == 0)
        Note("DOWNLOAD STARTED!");
    m_state |= DOWNLOADING | TRANSFERRING;
    RestartTimerLocked();
    return true;
}

bool PeerData::RestartIfIdle()
{
    Call call(*this);
    if (!call.entered)
        return false;
    Deferred deferred;
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent = SelectAndMarkLocked(deferred);
    }
    Run(deferred);
    return sent;
}

// Returns -1 when the gate is closed or the node is not CONNECTED, 0 when requests were sent and 1
// when it is connected but nothing could be sent.
int PeerData::StartIfIdle()
{
    Call call(*this);
    if (!call.entered)
        return -1;
    Deferred deferred;
    int result = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if ((m_state & CONNECTED) == 0)
            return -1;
        // Also while downloading: new tasks take the requests that are free.
        result = SelectAndMarkLocked(deferred) ? 0 : 1;
    }
    Run(deferred);
    return result;
}

// The caller holds m_mutex; called after a download left the set, so its request can go to another
// task.
void PeerData::RefillLocked(Deferred& deferred)
{
    if ((m_state & CONNECTED) != 0)
        m_downloads.Fill(deferred);
    // Only when nothing runs: a download started meanwhile (by RestartIdlePeers) keeps its state.
    if (!m_downloads.Empty())
        return;
    Note("DOWNLOAD FINISHED!");
    m_state &= ~DOWNLOADING;
    if (m_uploads.Count() == 0)
        m_state &= ~TRANSFERRING;
    // The timer restarts so that a node with nothing left to download still reaches the idle
    // disconnect check.
    RestartTimerLocked();
    m_log->Flush();
}

void PeerData::onPacketConnected()
{
    Note("[ <- ]onPacketConnected  PEER STATE CHANGE TO \"CONNECTED\"");
    // The link timeout no longer applies. The timer starts again below only if requests went out;
    // a connected node with nothing to download keeps it stopped until something restarts it.
    StopTimer();
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state |= CONNECTED;
        // The link is complete: none of its waiting bits may send the activity check down the link-reset road.
        m_state &= ~(LINKING | CONNECTING | WAITING);
        m_linkResets = 0;
        if (m_downloads.Fill(deferred) > 0) {
            // A fresh link with work gets the full budget of task resets.
            m_linkResets = 0;
            m_taskResets = 0;
            RestartTimerLocked();
            m_state |= DOWNLOADING | TRANSFERRING;
        }
    }
    Run(deferred);
}

void PeerData::onPacketData(int channel, const unsigned char* payload, int size)
{
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if ((m_state & (DOWNLOADING | TRANSFERRING)) == 0)
            Note(" onPacketData: WARNING! packet data received, but node is not in DOWNLOADING state!");
        const std::size_t before = m_downloads.Count();
        m_downloads.Data(channel, payload, size, deferred);
        // A smaller count after Data means a download was removed, so a refill follows.
        if (m_downloads.Count() < before)
            RefillLocked(deferred);  // the download failed: its request is free again
    }
    Run(deferred);
}

void PeerData::onPacketCompleted(int channel)
{
    Note("[ <- ] onPacketCompleted");
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t before = m_downloads.Count();
        m_downloads.Completed(channel, deferred);
        // Only a drop in the count refills; a completion that ends no download changes nothing.
        if (m_downloads.Count() < before) {
            m_taskResets = 0;  // the source delivers
            RefillLocked(deferred);
        }
    }
    Run(deferred);
}

void PeerData::onPacketError(int channel)
{
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t before = m_downloads.Count();
        m_downloads.Failed(channel, deferred);
        if (m_downloads.Count() < before)
            RefillLocked(deferred);
    }
    Run(deferred);
}

// The same cleanup as Disconnect, but not gated, so it still runs after Shutdown.
void PeerData::onPacketDisconnected()
{
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Note("[ <- ] onPacketDisconnected");
        StopTimer();
        SuspendLocked(deferred);
        DropConnectionLocked();
        m_downloads.ResetSelection();
        m_state = 0;
    }
    m_log->Flush();
    Run(deferred);
}

// ------------------------------------------------------------------------------------------ activity check

void PeerData::onActivityTimeout()
{
    m_log->Flush();
    Deferred deferred;
    bool goOn = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if ((m_state & (LINKING | CONNECTING | WAITING)) != 0) {
            // The link was not completed in time.
            SuspendLocked(deferred);
            RestartTimerLocked();
            DropConnectionLocked();
            m_downloads.ResetSelection();
            m_state = 0;
            bool relink = true;
            // Example with maxLinkResets 3: the first three timeouts in a row report relink true
            // as attempts 1, 2 and 3; the fourth sets the counter back to 0, stops the timer just
            // restarted and reports relink false.
            if (m_linkResets < m_settings.maxLinkResets) {
                ++m_linkResets;
                Note("onActivityTimeout: LINK RESET: attempt: " + to_string(m_linkResets));
            } else {
                Note("onActivityTimeout: MAX LINK RESET ATTEMPTS REACHED!");
                m_linkResets = 0;
                StopTimer();
                relink = false;
            }
            const std::string node = m_nodeId;
            // Queued rather than called, so the callback runs only after m_mutex is released,
            // still within this call.
            deferred.push_back([this, node, relink] {
                if (m_disconnected)
                    m_disconnected(node, relink);
            });
            goOn = false;
        } else if ((m_state & (DOWNLOADING | TRANSFERRING)) != 0 && !m_downloads.Empty()) {
            const Clock::time_point now = Clock::now();
            const auto period = std::chrono::milliseconds(m_settings.activityIntervalMs);
            const Clock::time_point last = m_downloads.LastActivity();
            // Example: an interval of 10000 ms with the last packet 4000 ms ago leaves 6000 ms, so
            // Start gets 6001. The early return skips the selection and idle steps.
            if (now - last < period) {
                // Data arrived within the period: check again one period after the last packet.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(period - (now - last));
                try {
                    m_timer->Start(static_cast<int>(left.count()) + 1);
                    m_timerRunning = true;
                } catch (const std::exception& e) {
                    NoteError(std::string("PeerData: activity timer - failed: ") + e.what());
                }
                return;
            }
            for (const std::string& path : m_downloads.RunningPaths())
                Note("onActivityTimeout: Downloading file activity timeout! file: " + path);
            // Each stall restarts all downloads, up to maxTaskResets times in a row; a completed
            // download sets the count back to zero.
            if (m_taskResets < m_settings.maxTaskResets) {
                m_downloads.RestartAll();
                ++m_taskResets;
                RestartTimerLocked();
                return;
            }
            Note("  -  MAX TASK RESET ATTEMPTS REACHED!");
            DropConnectionLocked();
            m_downloads.ResetSelection();
            StopTimer();
            m_state = 0;
            // The link counter starts again at every packet_connected; a source that stalls at every link is
            // given up by the count its downloads carry.
            if (m_linkResets < m_settings.maxLinkResets && m_downloads.MostStalls() < m_settings.maxLinkResets) {
                ++m_linkResets;
                Note("  -  LINK RESET: attempt: " + to_string(m_linkResets));
                // The stalled downloads are requeued before SuspendLocked, and relink true asks
                // the owner for a new link.
                m_downloads.RequeueAll();
                SuspendLocked(deferred);
                m_state = 0;
                const std::string node = m_nodeId;
                deferred.push_back([this, node] {
                    if (m_disconnected)
                        m_disconnected(node, true);
                });
                goOn = false;
            } else {
                // The downloads' failure callbacks go into deferred; a new link is asked for only
                // if the controller still has a task for this node when the callback runs.
                m_downloads.GiveUpAll("  - ", deferred);
                m_state &= ~(DOWNLOADING | TRANSFERRING);
                // The link is gone with the stalled downloads; what else waits for this node needs a new one.
                const std::string node = m_nodeId;
                PeerDataController* pdc = m_pdc;
                deferred.push_back([this, node, pdc] {
                    if (m_disconnected && pdc != nullptr && pdc->HasTaskForNode(node))
                        m_disconnected(node, true);
                });
            }
        }
    }
    Run(deferred);
    // goOn is false after a link reset: no new requests and no idle check follow.
    if (!goOn)
        return;

    // Reached when neither branch applied, or when all downloads were given up; then the state is
    // zero, so SelectAndMarkLocked returns false and the idle check runs.
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent = SelectAndMarkLocked(deferred);
    }
    Run(deferred);
    if (sent)
        return;
    // Any of these bits keeps the node. Only a node with at most CONNECTED set and silent longer
    // than idleDisconnectMs is let go; 75000 ms of silence logs "75 sec inactivity".
    const uint32_t busy = LINKING | CONNECTING | DOWNLOADING | UPLOADING | WAITING | TRANSFERRING;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if ((m_state & busy) != 0)
            return;
        const int64_t silentMs = SteadyMs() - m_lastActivityMs.load();
        if (silentMs <= m_settings.idleDisconnectMs)
            return;
        Note("PEER DISCONNECTED due to " + to_string(silentMs / 1000) + " sec inactivity");
        StopTimer();
        DropConnectionLocked();
        m_downloads.ResetSelection();
        m_state &= ~CONNECTED;
        m_log->Flush();
    }
    // Nothing left to do with the node: its record goes too (a new one comes with its next link).
    if (m_pdc != nullptr)
        m_pdc->ReleaseIfIdle(m_nodeId);
}
