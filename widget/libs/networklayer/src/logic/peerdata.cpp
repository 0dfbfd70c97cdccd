/*
 * Runs file transfer with one remote node: framed peerpacket packets, at most one download in
 * m_download taken from the PeerDataController, and uploads keyed by channel, each a chain in
 * which a data packet's send completion reads and sends the next chunk. Bits in m_state, guarded
 * by m_mutex, track linking, connected and transfer phases, and the periodic timer's
 * onActivityTimeout restarts stalled downloads, resets links or drops an idle one. Entries from
 * connections, the timer and send completions pass through Call so Shutdown can close the gate and
 * wait; user callbacks are queued as Deferred work and run after m_mutex is released.
 */
#include "peerdata.h"

#include "connection.h"
#include "datatask.h"
#include "logger.h"
#include "nodelogname.h"
#include "peerconnectioncontroller.h"
#include "peerdatacontroller.h"
#include "peerpacket.h"

#include <boost/asio/error.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <exception>

namespace {

using std::to_string;

// Reason texts handed to the error callback with the path of a download that ends without
// completing.
const char* const kNoSourceLeft = "Requested file probably doesn't exist on remote side";
const char* const kSuspended = "Connection problem: all tasks suspended!";
const char* const kPathTooLong = "Requested path does not fit one packet";
const char* const kNotSaved = "Downloaded data could not be written";

// Runs onDropped when the last copy of a send completion is destroyed without the completion having run.
struct SendWatch
{
    ~SendWatch()
    {
        // Fires only when the completion was never invoked; the completion sets ran before doing
        // anything else.
        if (!ran && onDropped)
            onDropped();
    }
    std::atomic<bool> ran{false};
    std::function<void()> onDropped;
};

// step * 100 / divisor without overflow for any step a 64-bit position can give.
int64_t ProgressPercent(int64_t step, int divisor)
{
    // A divisor of zero or less falls back to 10, the same fallback sendTaskRequestLocked uses for
    // the progress unit.
    const int64_t d = divisor > 0 ? divisor : 10;
    // Splitting into quotient and remainder avoids step * 100 overflowing; for step 25 and divisor
    // 10 it gives 2 * 100 + 5 * 100 / 10 = 250.
    return (step / d) * 100 + (step % d) * 100 / d;
}

int64_t SteadyMs()
{
    // Monotonic milliseconds, so the idle check is not moved by changes of the wall clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// An entered call from a connection or the timer; a closed peer is not entered.
struct PeerData::Call
{
    // Enter runs in the initialiser; when the peer is closed entered is false and the destructor
    // skips Leave, keeping m_activeCalls balanced.
    explicit Call(PeerData& peer) : m_peer(peer), entered(peer.Enter()) {}
    ~Call()
    {
        if (entered)
            m_peer.Leave();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    PeerData& m_peer;
    const bool entered;
};

std::shared_ptr<PeerData> PeerData::Create(const std::string& nodeId, PeerConnectionController* pcc,
                                           PeerDataController* pdc, const PeerDataSettings& settings)
{
    std::shared_ptr<PeerData> peer(new PeerData(nodeId, pcc, pdc, settings));
    std::weak_ptr<PeerData> weak = peer;
    // The slot holds only a weak pointer, so the timer does not keep the peer alive and an expiry
    // after destruction does nothing.
    peer->m_timer->expired.connect([weak] {
        if (std::shared_ptr<PeerData> self = weak.lock()) {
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
      m_timer(new PeriodicTimer)
{
    m_timer->SetInterval(m_settings.activityIntervalMs);
    // The idle check in onActivityTimeout counts silence from creation until the first packet
    // arrives.
    m_lastActivityMs = SteadyMs();
    Note(" - - - - - - - - PEER CREATED!");
}

PeerData::~PeerData()
{
    // The timer goes first so no expiry can run while the tasks and files below are torn down.
    m_timer.reset();
    m_uploadFiles.CloseAll();
    m_downloadFiles.closeAll();
    // The peer owns every upload task and the download by raw pointer; each is deleted here.
    for (auto& entry : m_uploads)
        delete entry.second.task;
    m_uploads.clear();
    delete m_download;
    m_download = nullptr;
    Note(" - - - - - - - - PEER DESTROYED!");
}

void PeerData::SetCallbacks(ProgressCallback progress, CompletedCallback completed, ErrorCallback error,
                            DisconnectedCallback disconnected)
{
    m_progress = std::move(progress);
    m_completed = std::move(completed);
    m_error = std::move(error);
    m_disconnected = std::move(disconnected);
}

bool PeerData::Enter()
{
    std::lock_guard<std::mutex> lock(m_gateMutex);
    if (m_closed)
        return false;
    // Counts calls inside; Shutdown waits for this to fall back to zero.
    ++m_activeCalls;
    return true;
}

void PeerData::Leave()
{
    std::lock_guard<std::mutex> lock(m_gateMutex);
    // The last call to leave wakes a Shutdown waiting on m_gateIdle.
    if (--m_activeCalls == 0)
        m_gateIdle.notify_all();
}

void PeerData::Shutdown()
{
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        m_closed = true;
        // After this returns no Call is inside and none can enter; a later timer expiry finds the
        // gate closed.
        m_gateIdle.wait(lock, [this] { return m_activeCalls == 0; });
    }
    m_timer->Stop();
}

void PeerData::Note(const std::string& text)
{
    m_log->Flush();
    m_log->Info(text);
}

void PeerData::NoteError(const std::string& text)
{
    m_log->Flush();
    m_log->Error(text);
}

// Each queued piece of work runs on its own: a thrown exception is logged and the rest still run.
// Clearing lets the caller queue and run the same list again, as onPacketError does.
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

std::string PeerData::ConnectionId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectionId;
}

// ------------------------------------------------------------------------------------------ connection

void PeerData::SetupConnection(Connection* conn)
{
    Call call(*this);
    if (!call.entered)
        return;
    if (conn == nullptr) {
        LogRegistry::GetLogger("netlayer")->Error("SetupConnection: connectionPtr is NULL!!");
        return;
    }
    // Taken before m_mutex is locked; the id is both stored and used for the hello below.
    const std::string connectionId = conn->ConnectionId();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connectionId = connectionId;
    }
    std::weak_ptr<PeerData> weak = shared_from_this();
    // The callback keeps the raw connection pointer so OnData restarts reading on the connection
    // that delivered.
    conn->SetDataCallback([weak, conn](unsigned char* data, int size, int, Connection*) {
        if (std::shared_ptr<PeerData> self = weak.lock()) {
            Call call(*self);
            if (call.entered)
                self->OnData(data, size, conn);
        }
    });
    // Connection type 1 sends the connection id as raw bytes, cut to kMaxPayload; any other type
    // sends a kConnected control packet whose channel field also holds kConnected.
    if (conn->m_connectionType == 1) {
        Note("SetupConnection[SERVER]: send HELLO: connId: " + connectionId);
        const std::string hello = connectionId.substr(0, peerpacket::kMaxPayload);
        sendPacket(reinterpret_cast<const unsigned char*>(hello.data()), static_cast<int>(hello.size()), true, {},
                   conn);
    } else {
        Note("SetupConnection[LOCAL]: Send packet_connected");
        sendControlPacket(peerpacket::kConnected, peerpacket::kConnected, conn);
    }
    startReceivePacket(conn);
}

void PeerData::startReceivePacket(Connection* conn)
{
    if (conn == nullptr) {
        Note("startReceivePacket: connection for peer not found!");
        return;
    }
    // One framed message into the connection's own buffer.
    conn->StartRead(0, 0, 4, nullptr, 0);
}

void PeerData::OnData(unsigned char* data, int size, Connection* conn)
{
    // A packet shorter than its header or longer than kMaxPacket is dropped, yet the activity time
    // is updated and reading restarts all the same.
    if (data == nullptr || size < peerpacket::kHeaderSize || size > peerpacket::kMaxPacket)
        NoteError("PeerData::PacketReceived: packet of " + to_string(size) + " bytes dropped (a packet has 5 to " +
                  to_string(peerpacket::kMaxPacket) + " bytes)");
    else
        PacketReceived(data, size);
    m_lastActivityMs = SteadyMs();
    // Read on the connection that delivered: a newer connection of the node has its own reader.
    startReceivePacket(conn);
}

void PeerData::PacketReceived(const unsigned char* packet, int size)
{
    // The kind byte is read as signed, so a byte above 127 gives a negative kind that falls to the
    // default case.
    const int kind = static_cast<signed char>(packet[0]);
    const int channel = peerpacket::ReadChannel(packet);
    const unsigned char* payload = packet + peerpacket::kHeaderSize;
    const int payloadSize = size - peerpacket::kHeaderSize;
    switch (kind) {
    case peerpacket::kData:
        onPacketData(channel, payload, payloadSize);
        return;
    case peerpacket::kConnected:
        Note("   - PeerData::PacketReceived: packet_connected");
        onPacketConnected();
        return;
    case peerpacket::kRequest:
        Note("   - PeerData::PacketReceived: packet_request");
        onPacketRequest(channel, payload, payloadSize);
        return;
    case peerpacket::kComplete:
        Note("   - PeerData::PacketReceived: packet_complete");
        onPacketCompleted(channel);
        return;
    case peerpacket::kCancel:
        Note("   - PeerData::PacketReceived: packet_cancel");
        onPacketCancel(channel);
        return;
    case peerpacket::kError:
        Note("   - PeerData::PacketReceived: packet_error");
        onPacketError(channel);
        return;
    case peerpacket::kDisconnected:
        Note("   - PeerData::PacketReceived: packet_disconnected");
        onPacketDisconnected();
        return;
    default:
        Note("   - PeerData::PacketReceived: First BYTE not match - error...");
        return;
    }
}

bool PeerData::sendPacket(const unsigned char* bytes, int length, bool copy,
                          std::function<void(const boost::system::error_code&, std::size_t)> onSent, Connection* conn)
{
    bool sent = false;
    if (conn != nullptr) {
        // With a given connection the packet goes only on that one, and only while it is open;
        // otherwise the node's current connection is taken from m_pcc.
        sent = conn->IsOpen() && conn->SendAsync(bytes, length, std::move(onSent), 0, copy, false);
    } else {
        const std::shared_ptr<Connection> current = m_pcc == nullptr ? nullptr : m_pcc->GetConnection(m_nodeId);
        if (!current || !current->IsOpen()) {
            Note("PeerData::sendPacket: try to send packet when connection is NULL or NOT ACTIVE!");
            return false;
        }
        sent = current->SendAsync(bytes, length, std::move(onSent), 0, copy, false);
    }
    // A zero-length send has kind 0. Data packets are not logged, which keeps one log line per
    // chunk away.
    const int kind = length > 0 ? static_cast<signed char>(bytes[0]) : 0;
    if (kind == peerpacket::kData)
        return sent;
    const char* name = peerpacket::KindName(kind);
    // An empty name from KindName marks a kind it does not know.
    if (*name != '\0')
        Note(std::string("[ -> ] sendPacket: ") + name);
    else
        Note("[ -> ] sendPacket: type not match error! type: " + to_string(kind));
    return sent;
}

bool PeerData::sendControlPacket(int kind, int channel, Connection* conn)
{
    // A cancel is held back while a download is held that is not in progress; with no download, or
    // one in progress, it goes out.
    if (kind == peerpacket::kCancel && m_download != nullptr && m_download->status != 1)
        return false;
    unsigned char header[peerpacket::kHeaderSize];
    // Fails when the channel does not fit its header field; nothing is sent then.
    if (!peerpacket::WriteHeader(header, kind, channel)) {
        NoteError("PeerData::sendControlPacket: channel " + to_string(channel) + " does not fit its field!");
        return false;
    }
    // Control completions never drive an upload: only a data packet's completion reads the next chunk.
    std::weak_ptr<PeerData> weak = weak_from_this();
    // copy is true because the header lives on this stack frame.
    return sendPacket(header, peerpacket::kHeaderSize, true,
                      [weak](const boost::system::error_code& error, std::size_t) {
                          if (!error)
                              return;
                          if (std::shared_ptr<PeerData> self = weak.lock())
                              self->NoteError("PeerData::sendAsyncDataHandler: ERROR: " + error.message());
                      },
                      conn);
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
    // Clear bits are removed before set bits are added, so a bit in both ends up set; state 0b0110
    // with clear 0b0010 and set 0b0001 gives 0b0101.
    m_state = (m_state & ~clearBits) | setBits;
}

void PeerData::RestartTimerLocked()
{
    // Called with m_mutex held; a timer failure is logged rather than thrown to the caller.
    try {
        m_timer->Restart();
    } catch (const std::exception& e) {
        NoteError(std::string("PeerData: activity timer - failed: ") + e.what());
    }
}

void PeerData::AttemptReset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_linkResets = 0;
    m_taskResets = 0;
    RestartTimerLocked();
}

bool PeerData::BeginLinking()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refused while a link is being made or is up; otherwise LINKING and WAITING send a timeout
    // before kConnected down the link-reset branch of onActivityTimeout.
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
    return m_download == nullptr ? std::string() : m_download->id;
}

void PeerData::StopTask(const std::string& id)
{
    // Only logs: the running download keeps going.
    Note("StopTask: " + id + " - a running download is not stopped");
}

int PeerData::UploadCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_uploads.size());
}

int PeerData::LastSelection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSelection;
}

int PeerData::ChannelCounter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channelCounter;
}

std::string PeerData::dump()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text = "PEER ID: " + m_nodeId;
    text += "\n    - downloading task: " + (m_download == nullptr ? std::string("NULL") : m_download->completePath);
    text += "\n    - uploading tasks cnt: " + to_string(m_uploads.size());
    text += "\n    - LOCAL FILES count: DL/UPL: " + to_string(m_downloadFiles.count()) + "/" +
            to_string(m_uploadFiles.Count());
    text += "\n    - DL Counter/Input Channel: " + to_string(m_channelCounter);
    text += "\n";
    return text;
}

void PeerData::DropConnectionLocked()
{
    // Called with m_mutex held, so the controller's DropConnection runs under this peer's lock.
    if (m_pcc != nullptr)
        m_pcc->DropConnection(m_nodeId);
}

void PeerData::Disconnect()
{
    Call call(*this);
    if (!call.entered)
        return;
    Note("PEER DISCONNECTED!");
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The peer is wiped to state 0 and the node's connection dropped; the error callback for a
        // held download runs after the lock is released.
        m_timer->Stop();
        SuspendLocked(deferred);
        DropConnectionLocked();
        m_lastSelection = kSelectionReset;
        m_state = 0;
    }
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

// Needs m_mutex held. Upload files close before their tasks go, so a send completion still queued
// finds no entry and stops. A held download is deleted and its path reported with kSuspended once
// the caller runs the deferred list.
void PeerData::SuspendLocked(Deferred& deferred)
{
    m_timer->Stop();
    Note("SuspendAllPeerTasks: ");
    Note("  - downloading task: " + (m_download == nullptr ? std::string("NONE") : m_download->completePath));
    if (m_uploads.empty())
        Note("  - uploading tasks: NONE");
    for (const auto& entry : m_uploads)
        Note("  - uploading task: " + entry.second.task->sourcePathFor(m_nodeId));
    m_uploadFiles.CloseAll();
    for (auto& entry : m_uploads)
        delete entry.second.task;
    m_uploads.clear();
    m_downloadFiles.closeAll();
    if (m_download != nullptr) {
        const std::string path = m_download->completePath;
        delete m_download;
        m_download = nullptr;
        deferred.push_back([this, path] {
            if (m_error)
                m_error(path, kSuspended);
        });
    }
}

// ------------------------------------------------------------------------------------------ downloads

int PeerData::NextChannelLocked()
{
    // Wraps past kLastChannel back to kFirstChannel, so channels handed out stay within that
    // range.
    if (m_channelCounter >= kLastChannel)
        m_channelCounter = kFirstChannel - 1;
    return ++m_channelCounter;
}

bool PeerData::selectTaskAndSendRequest()
{
    Call call(*this);
    if (!call.entered)
        return false;
    Deferred deferred;
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent = SelectLocked(deferred);
    }
    Run(deferred);
    return sent;
}

// Loops until a request goes out, a task is put back, or nothing is left: a task whose path can
// never be sent to this node is given up and the next one taken.
bool PeerData::SelectLocked(Deferred& deferred)
{
    // A task is only taken by a node that can be asked for it now; otherwise it would wait here for nothing.
    if ((m_state & CONNECTED) == 0)
        return false;
    for (;;) {
        if (m_download == nullptr) {
            // The controller hands over ownership of the task it returns.
            DataTask* task = m_pdc == nullptr ? nullptr : m_pdc->TakeTaskForNode(m_nodeId);
            if (task == nullptr) {
                // Logged only on a change, so repeated empty selections add one line, not one per
                // call.
                if (m_lastSelection != kSelectionNothing)
                    Note("selectTaskAndSendRequest - NO TASK TO SEND...");
                m_lastSelection = kSelectionNothing;
                return false;
            }
            m_download = task;
            task->channel = NextChannelLocked();
            Note("selectTaskAndSendRequest: TASK TAKEN! channel: " + to_string(task->channel) +
                 " file: " + task->completePath);
            m_lastSelection = kSelectionTaken;
        } else if (m_download->status == 0) {
            Note("selectTaskAndSendRequest: Try to restart existing task! file: " + m_download->completePath);
            m_lastSelection = kSelectionRestarted;
            // A fresh channel: anything still arriving for the earlier request is refused, not appended.
            m_download->channel = NextChannelLocked();
        } else {
            Note("selectTaskAndSendRequest: Task already in progress/other active state! file: " +
                 m_download->completePath);
            m_lastSelection = kSelectionBusy;
            return false;
        }
        // Set when the request cannot be built at all, which tells a path too long for one packet
        // from a send that merely failed.
        bool unsendable = false;
        if (sendTaskRequestLocked(m_download, unsendable))
            return true;
        DataTask* task = m_download;
        m_download = nullptr;
        if (!unsendable) {
            // Not sent (no open connection): back to the queue rather than parked here.
            task->setStatusNotStarted();
            if (m_pdc != nullptr)
                m_pdc->AddDataTask(task);
            else
                delete task;
            return false;
        }
        // This node can never be asked for it; the next task may do.
        GiveUpTaskLocked(task, "selectTaskAndSendRequest: ", kPathTooLong, deferred);
    }
}

bool PeerData::sendTaskRequestLocked(DataTask* task, bool& unsendable)
{
    unsendable = false;
    if (task == nullptr) {
        Note("PeerData::sendTaskRequest: datatask is NULL! ");
        return false;
    }
    Note("PeerData::sendTaskRequest channel: " + to_string(task->channel));
    // The resume position is the task's own when positive, else the size of the destination on
    // disk, and 0 when that is negative; position 0 with an 8192-byte file on disk asks from 8192.
    const std::string path = task->sourcePathFor(m_nodeId);
    int64_t position = static_cast<int64_t>(task->position);
    if (position <= 0)
        position = m_downloadFiles.size(task->destinationPath);
    if (position < 0)
        position = 0;
    if (position > 0)
        Note("sendTaskReqauest: filepos: " + to_string(position));
    const std::vector<unsigned char> packet =
        peerpacket::BuildRequest(task->channel, path, static_cast<uint64_t>(position));
    if (packet.empty()) {
        NoteError("PeerData::sendTaskRequest: remote path of " + to_string(path.size()) +
                  " bytes does not fit one packet! file: " + task->completePath);
        unsendable = true;
        return false;
    }
    // Progress state is per request; the unit is totalSize divided by progressDivisor, so
    // 1,000,000 bytes with divisor 10 gives 100,000 bytes a step, and a total smaller than the
    // divisor gives unit 0 and no progress lines.
    m_lastProgressStep = -1;
    m_progressReported = false;
    m_progressUnit = static_cast<int64_t>(task->totalSize) / (m_settings.progressDivisor > 0 ? m_settings.progressDivisor : 10);
    // No connection is given, so the request goes on the node's current connection.
    if (!sendPacket(packet.data(), static_cast<int>(packet.size()), true, {})) {
        Note("PeerData::sendTaskRequest()  -> sendPacket FAILED!");
        return false;
    }
    // The task is marked in progress only after the request was handed to the connection.
    task->setStatusInProgress();
    return true;
}

// Takes ownership of the task and needs m_mutex held. Without other sources the task is deleted
// and its error deferred; otherwise it is requeued and the controller's RestartIdlePeers is
// deferred, so it runs after this peer's lock is released.
void PeerData::GiveUpTaskLocked(DataTask* task, const std::string& logPrefix, const std::string& errorText,
                                Deferred& deferred)
{
    task->removeSource(m_nodeId);
    if (task->sources.empty()) {
        Note(logPrefix + "There is no other sources! download error will report!");
        const std::string path = task->completePath;
        delete task;
        deferred.push_back([this, path, errorText] {
            if (m_error)
                m_error(path, errorText);
        });
        return;
    }
    Note(logPrefix + "DataTask queued to start on another node!");
    task->setStatusNotStarted();
    if (m_pdc == nullptr) {
        delete task;
        return;
    }
    m_pdc->AddDataTask(task);
    PeerDataController* pdc = m_pdc;
    deferred.push_back([pdc] { pdc->RestartIdlePeers(); });
}

bool PeerData::SelectAndMarkLocked(Deferred& deferred)
{
    // The transfer bits and the timer are touched only when a request went out.
    if (!SelectLocked(deferred))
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

// Returns -1 when the peer is closed, not connected or already transferring, 0 when a request went
// out, and 1 when there was nothing to send.
int PeerData::StartIfIdle()
{
    Call call(*this);
    if (!call.entered)
        return -1;
    Deferred deferred;
    int result = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This early return leaves the deferred list empty, so skipping Run loses nothing.
        if ((m_state & CONNECTED) == 0 || (m_state & (DOWNLOADING | TRANSFERRING)) != 0)
            return -1;
        if (SelectLocked(deferred)) {
            m_state |= DOWNLOADING | TRANSFERRING;
            RestartTimerLocked();
            result = 0;
        } else {
            result = 1;
        }
    }
    Run(deferred);
    return result;
}

// Needs m_mutex held. TRANSFERRING stays while uploads remain, so the idle check still sees a busy
// peer.
void PeerData::DownloadFinishedLocked()
{
    // Only when nothing runs: a download started meanwhile (by RestartIdlePeers) keeps its state.
    if (m_download != nullptr)
        return;
    Note("DOWNLOAD FINISHED!");
    m_state &= ~DOWNLOADING;
    if (m_uploads.empty())
        m_state &= ~TRANSFERRING;
    RestartTimerLocked();
}

void PeerData::onPacketConnected()
{
    Note("[ <- ]onPacketConnected  PEER STATE CHANGE TO \"CONNECTED\"");
    // Stopped before the lock; it is restarted below only when a download starts.
    m_timer->Stop();
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state |= CONNECTED;
        // The link is complete: none of its waiting bits may send the activity check down the link-reset road.
        m_state &= ~(LINKING | CONNECTING | WAITING);
        m_linkResets = 0;
        // Any task the controller holds for this node is asked for at once, which begins the
        // download in the same step.
        if (SelectLocked(deferred)) {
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
    std::string path;
    long long position = 0;
    bool report = false;
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if ((m_state & (DOWNLOADING | TRANSFERRING)) == 0)
            Note(" onPacketData: WARNING! packet data received, but node is not in DOWNLOADING state!");
        // Data with no download gets a cancel so the sender stops; data for a held task not in
        // progress is dropped without one.
        if (m_download == nullptr || m_download->status != 1) {
            Note("PeerData::onPacketData packet data REJECTED because of task is NULL or status is not InProgress");
            if (m_download == nullptr)
                sendControlPacket(peerpacket::kCancel, channel);
            return;
        }
        DataTask* task = m_download;
        // A stream from an earlier request uses an old channel, so it is cancelled on its own
        // channel while the current request goes on.
        if (channel != task->channel) {
            Note("onPacketData - Wrong Data channel! expected: " + to_string(task->channel) +
                 " received: " + to_string(channel));
            sendControlPacket(peerpacket::kCancel, channel);
            return;
        }
        if (size <= 0) {
            NoteError("PeerData::onPacketData: empty data packet dropped, channel: " + to_string(channel));
            return;
        }
        // Seen by the activity check instead of restarting the timer for every packet.
        const Clock::time_point now = Clock::now();
        m_lastDataTime = now;
        // The result is taken as the file's new end position; zero or less counts as a failed
        // write.
        const std::streampos written =
            m_downloadFiles.write(task->destinationPath, reinterpret_cast<const char*>(payload), size, false, 0);
        if (static_cast<long long>(written) <= 0) {
            NoteError("PeerData::onPacketData packet data NOT SAVED");
            // Going on would report a file with a hole as complete.
            sendControlPacket(peerpacket::kCancel, channel);
            // The task is dropped, its file closed and its error deferred; the next task is then
            // tried, and without one the download bits are cleared.
            m_download = nullptr;
            m_downloadFiles.close(task->destinationPath);
            const std::string failedPath = task->completePath;
            delete task;
            deferred.push_back([this, failedPath] {
                if (m_error)
                    m_error(failedPath, kNotSaved);
            });
            if (!SelectAndMarkLocked(deferred))
                DownloadFinishedLocked();
        } else {
            task->position = written;
            task->addPosition(static_cast<unsigned>(size));
            position = static_cast<long long>(written);
            // Runs for the first packet after each request, since sendTaskRequestLocked sets the
            // step to -1.
            if (m_lastProgressStep < 0) {
                if (m_progressUnit == 0) {
                    Note("WARNING! ProgressDLUnit not set!");
                    if (task->totalSize == 0)
                        Note("WARNING!! DataTask total file size NOT SET!! ");
                }
                Note("Download STARTED! channel: " + to_string(task->channel) + " FILE:" + task->completePath);
                m_lastProgressStep = 0;
            }
            if (m_progressUnit > 0) {
                // Whole numbers only: a resumed or larger-than-announced file may be far past its unit count.
                const int64_t step = static_cast<int64_t>(position) / m_progressUnit;
                if (step > m_lastProgressStep) {
                    m_lastProgressStep = step;
                    Note("Download PROGRESS: " + to_string(ProgressPercent(step, m_settings.progressDivisor)) +
                         "%, channel: " + to_string(task->channel));
                }
            }
            // The first packet after a request is always reported, later ones at most once per
            // progressIntervalMs; the callback runs after the lock is released.
            if (!m_progressReported ||
                now - m_lastProgressReport >= std::chrono::milliseconds(m_settings.progressIntervalMs)) {
                m_progressReported = true;
                m_lastProgressReport = now;
                report = true;
                path = task->completePath;
            }
        }
    }
    Run(deferred);
    if (report && m_progress)
        m_progress(path, position);
}

void PeerData::onPacketCompleted(int channel)
{
    Note("[ <- ] onPacketCompleted");
    DataTask* done = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_download == nullptr) {
            Note("PeerData::onPacketCompleted - no download running! reported: " + to_string(channel));
            return;
        }
        if (m_download->status != 1)
            Note("WARNING: DataTask state is not inprogress! State: " + to_string(m_download->status));
        if (channel != m_download->channel) {
            Note("PeerData::onPacketCompleted - completed reported for wrong channel: current: " +
                 to_string(m_download->channel) + " reported: " + to_string(channel));
            return;
        }
        // The task leaves m_download under the lock; closing its file and the callbacks run
        // outside it.
        done = m_download;
        m_download = nullptr;
    }
    m_downloadFiles.close(done->destinationPath);
    // An empty file gets no data packet; the core still expects a file to move into place.
    std::error_code ignored;
    // The file is created only when missing, and the append mode leaves any existing bytes alone.
    if (!std::filesystem::exists(done->destinationPath, ignored))
        std::ofstream(done->destinationPath, std::ios::out | std::ios::app | std::ios::binary);
    const std::string path = done->completePath;
    delete done;
    // Completion is reported before the next selection, so it comes ahead of any error queued
    // while selecting.
    if (m_completed)
        m_completed(path);
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a next request the download bits are cleared and the timer restarted.
        if (!SelectLocked(deferred))
            DownloadFinishedLocked();
    }
    Run(deferred);
}

void PeerData::onPacketError(int channel)
{
    DataTask* task = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_download == nullptr) {
            Note("[ <- ] onPacketError: Task not found! channel: " + to_string(channel));
            return;
        }
        // An error for an earlier request (a channel given up after a reset) is not about the current one.
        if (channel != m_download->channel) {
            Note("[ <- ] onPacketError: error reported for another channel! current: " +
                 to_string(m_download->channel) + " reported: " + to_string(channel));
            return;
        }
        Note("[ <- ] onPacketError: channel: " + to_string(channel) + " file: " + m_download->completePath);
        task = m_download;
        m_download = nullptr;
    }
    // The destination closes outside the lock, before this node is removed as the task's source.
    m_downloadFiles.close(task->destinationPath);
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        GiveUpTaskLocked(task, "onPacketError: ", kNoSourceLeft, deferred);
    }
    Run(deferred);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The deferred list is empty again after the first Run, so it is reused for the next
        // selection.
        if (!SelectLocked(deferred))
            DownloadFinishedLocked();
    }
    Run(deferred);
}

// Does what Disconnect does, except for the gate, which the data callback has already entered.
void PeerData::onPacketDisconnected()
{
    Deferred deferred;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Note("[ <- ] onPacketDisconnected");
        m_timer->Stop();
        SuspendLocked(deferred);
        DropConnectionLocked();
        m_lastSelection = kSelectionReset;
        m_state = 0;
    }
    Run(deferred);
}

// ------------------------------------------------------------------------------------------ uploads

int PeerData::AddUploadTask(const unsigned short& channel, DataTask* task)
{
    // Takes ownership of the task in every case: 0 added or replaced, 1 the same path is in
    // progress, -1 null task or channel 0, -2 another path holds the channel.
    if (task == nullptr)
        return -1;
    if (channel == 0) {
        delete task;
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_uploads.find(channel);
    const std::string path = task->sourcePathFor(m_nodeId);
    if (found == m_uploads.end()) {
        Upload upload;
        upload.task = task;
        // Each upload gets a generation no earlier one shares, so completions of a replaced or
        // ended upload on the same channel are told apart.
        upload.generation = ++m_uploadGeneration;
        m_uploads.emplace(channel, upload);
        return 0;
    }
    // Uploads carry no complete path: they are told apart by the requested path.
    const std::string current = found->second.task->sourcePathFor(m_nodeId);
    if (current == path) {
        if (found->second.task->status != 1) {
            delete found->second.task;
            // A fresh Upload also clears inFlight and any pending seek of the one replaced.
            found->second = Upload();
            found->second.task = task;
            found->second.generation = ++m_uploadGeneration;
            Note("AddUploadTask: TASK REPLACED: channel: " + to_string(channel) + " file: " + path +
                 " total tasks: " + to_string(m_uploads.size()));
            return 0;
        }
        Note("AddUploadTask: TRY TO REPLACE ACTIVE UPLOAD TASK! channel: " + to_string(channel) + " file: " + path);
        delete task;
        return 1;
    }
    Note("AddUploadTask: channel: " + to_string(channel) + " TRY TO UPLOAD DIFERRENT FILE ON BUSY CHANNEL!! current: " +
         current + "  requested: " + path);
    delete task;
    return -2;
}

// Needs m_mutex held; the channel's file is closed by the caller, not here.
void PeerData::RemoveUploadLocked(std::map<unsigned short, Upload>::iterator it)
{
    Note("RemUploadTask: Task Removed! channel: " + to_string(it->first));
    delete it->second.task;
    m_uploads.erase(it);
}

int PeerData::RemUploadTask(const unsigned short& channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_uploads.find(channel);
    if (found == m_uploads.end()) {
        Note("RemUploadTask: TASK NOT FOUNDED! channel: " + to_string(channel));
        return -1;
    }
    m_uploadFiles.Close(channel);
    RemoveUploadLocked(found);
    return 0;
}

void PeerData::UploadFinishedLocked()
{
    // Only when the last upload has gone; TRANSFERRING is kept while a download is held.
    if (!m_uploads.empty())
        return;
    Note("UPLOAD FINISHED!");
    m_state &= ~UPLOADING;
    if (m_download == nullptr)
        m_state &= ~TRANSFERRING;
    RestartTimerLocked();
}

void PeerData::onPacketRequest(int channel, const unsigned char* payload, int size)
{
    Note("[ <- ]onPacketRequest");
    std::string path;
    uint64_t position = 0;
    std::string why;
    if (!peerpacket::ParseRequest(payload, size, path, position, why)) {
        NoteError("onPacketRequest: malformed request refused (" + why + ")! channel: " + to_string(channel));
        sendControlPacket(peerpacket::kError, channel);
        return;
    }
    // Channel 0 and channels past kLastChannel are refused with an error packet on the channel
    // given.
    if (channel < 1 || channel > kLastChannel) {
        NoteError("onPacketRequest: request on invalid channel refused! channel: " + to_string(channel) +
                  " file: " + path);
        sendControlPacket(peerpacket::kError, channel);
        return;
    }
    std::string resolved;
    // Resolve maps the requested path onto the controller's served roots and sets why when it
    // refuses; "not found" is logged as plain information.
    if (m_pdc == nullptr || !m_pdc->Roots().Resolve(path, resolved, why)) {
        if (why == "not found")
            Note("UPLOAD start FAILED! FILE NOT FOUND! channel: " + to_string(channel) + " file: " + path);
        else
            NoteError("UPLOAD start FAILED! FILE NOT SERVED (" + why + ")! channel: " + to_string(channel) +
                      " file: " + path);
        sendControlPacket(peerpacket::kError, channel);
        return;
    }
    const auto ch = static_cast<unsigned short>(channel);
    DataTask* task = new DataTask;
    task->channel = channel;
    task->sources.emplace_back(m_nodeId, path);
    // In progress from the start, so a second request for the same path on this channel gets 1
    // from AddUploadTask.
    task->setStatusInProgress();
    const int added = AddUploadTask(ch, task);
    if (added < 0) {
        Note(" UPLOAD start FAILED! Can not add task! channel: " + to_string(channel) + " file: " + path);
        sendControlPacket(peerpacket::kError, channel);
        return;
    }
    // While a chunk of the chain is being sent, only the new position is stored and the next
    // completion reads from it; otherwise this falls through and sends from the new position at
    // once.
    if (added == 1) {
        // Asked again on a channel still sending this file: that chain goes on from the new position.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(ch);
        if (found != m_uploads.end() && found->second.inFlight) {
            found->second.seekPending = true;
            found->second.seekPosition = position;
            Note("UPLOAD restarted on its channel! channel: " + to_string(channel) + " file: " + path +
                 "  - file start position: " + to_string(position));
            return;
        }
    } else {
        // A failed open is only logged: the chain still starts, Read returns kNotOpen and
        // sendFileData ends the upload with an error packet.
        if (!m_uploadFiles.Open(ch, resolved))
            NoteError("onPacketRequest: can not open " + resolved + " channel: " + to_string(channel));
        std::lock_guard<std::mutex> lock(m_mutex);
        // The upload may have been removed between AddUploadTask and here.
        if (m_uploads.find(ch) == m_uploads.end()) {
            m_uploadFiles.Close(ch);  // suspended meanwhile: the file opened for it goes too
            return;
        }
        Note("UPLOAD started! channel: " + to_string(channel) + " file: " + path +
             "  tasks count: " + to_string(m_uploads.size()));
        Note("  - file start position: " + to_string(position));
        m_state |= UPLOADING | TRANSFERRING;
    }
    sendFileData(ch, true, position);
}

// Reads and sends one chunk; returns 1 when a chunk went out or the upload completed, 0 when it
// ended otherwise or has no task.
int PeerData::sendFileData(unsigned short channel, bool seek, uint64_t position)
{
    DataTask::Buffer buffer;
    uint64_t generation = 0;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(channel);
        if (found == m_uploads.end()) {
            Note("PeerData::sendFileData: channel: " + to_string(channel) + ": task is NULL!");
            return 0;
        }
        Upload& upload = found->second;
        if (upload.task->status != 1) {
            Note("PeerData::sendFileData uploadingTasks on channel: " + to_string(channel) + " has invalid status");
            return 0;
        }
        // A seek stored by a repeated request wins over the arguments and is consumed.
        if (upload.seekPending) {
            seek = true;
            position = upload.seekPosition;
            upload.seekPending = false;
        }
        // The buffer is shared, so the send completion can keep it alive; room for the header
        // comes before the payload.
        buffer = upload.task->packetBuffer();
        generation = upload.generation;
        path = upload.task->sourcePathFor(m_nodeId);
        // Set before the read, so a repeated request arriving meanwhile leaves a pending seek
        // instead of starting a second chain.
        upload.inFlight = true;
    }
    unsigned char* data = buffer->data();
    // The read runs outside m_mutex, under the file's own lock only.
    const int count = m_uploadFiles.Read(channel, reinterpret_cast<char*>(data + peerpacket::kHeaderSize),
                                         peerpacket::kMaxPayload, seek, position);
    if (count > 0) {
        peerpacket::WriteHeader(data, peerpacket::kData, channel);
        std::weak_ptr<PeerData> weak = weak_from_this();
        auto complete = [weak, channel, generation](const boost::system::error_code& error) {
            if (std::shared_ptr<PeerData> self = weak.lock()) {
                Call call(*self);
                if (call.entered)
                    self->sendAsyncDataHandler(error, channel, generation);
            }
        };
        // A connection that goes away with the packet unsent drops its completion without calling it; the
        // chain then ends as on a write error.
        auto watch = std::make_shared<SendWatch>();
        // A dropped completion is turned into operation_aborted, which sendAsyncDataHandler ends
        // without sending any packet.
        watch->onDropped = [complete] { complete(boost::asio::error::operation_aborted); };
        // The completion holds the buffer: the bytes stay valid until written even if the upload is dropped.
        const bool sent = sendPacket(data, peerpacket::kHeaderSize + count, false,
                                     [watch, buffer, complete](const boost::system::error_code& error, std::size_t) {
                                         watch->ran = true;
                                         complete(error);
                                     });
        // Unsent: the watch must not end the upload too, since EndUpload below does.
        if (!sent)
            watch->onDropped = nullptr;  // ended right below
        // A full chunk means more may follow: the completion reads the next.
        if (sent && count == peerpacket::kMaxPayload)
            return 1;
        if (sent) {
            // A short read of a regular file is its end: packet_complete follows the last data packet now
            // instead of after one more read, which spares a round of waiting per file.
            Note("UPLOAD SUCCESSFULLY FINISHED! channel: " + to_string(channel) + " file: " + path);
            // The entry goes here, so the last chunk's completion then finds no entry and stops
            // the chain.
            EndUpload(channel, generation, peerpacket::kComplete);
            return 1;
        }
        NoteError("UPLOAD ERROR: data packet not sent, upload ended! channel: " + to_string(channel) + " file: " + path);
        EndUpload(channel, generation, 0);
        return 0;
    }
    // A channel with no open file or a failed read ends the upload with an error packet.
    if (count == UploadFiles::kNotOpen) {
        Note("UPLOAD ERROR:  file not exists: " + path + " channel: " + to_string(channel));
        EndUpload(channel, generation, peerpacket::kError);
        return 0;
    }
    // A read of 0 bytes means the file ended exactly at the previous chunk's end.
    Note("UPLOAD SUCCESSFULLY FINISHED! channel: " + to_string(channel) + " file: " + path);
    EndUpload(channel, generation, peerpacket::kComplete);
    return 1;
}

void PeerData::EndUpload(unsigned short channel, uint64_t generation, int kind)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(channel);
        // The generation is checked before and after the control packet, because the send runs
        // without m_mutex and the upload may end meanwhile; kind 0 sends nothing.
        if (found == m_uploads.end() || found->second.generation != generation)
            return;  // already ended (cancelled or suspended) meanwhile
    }
    if (kind != 0)
        sendControlPacket(kind, channel);
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_uploads.find(channel);
    if (found == m_uploads.end() || found->second.generation != generation)
        return;
    m_uploadFiles.Close(channel);
    RemoveUploadLocked(found);
    UploadFinishedLocked();
}

void PeerData::sendAsyncDataHandler(const boost::system::error_code& error, unsigned short channel,
                                    uint64_t generation)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_uploads.find(channel);
        // A replaced upload on the same channel has another generation, so its completions stop
        // here.
        if (found == m_uploads.end() || found->second.generation != generation)
            return;  // a completion of an upload that has ended
        found->second.inFlight = false;
    }
    if (error) {
        NoteError("PeerData::sendAsyncDataHandler: ERROR: " + error.message());
        // A failed write ends the upload without a control packet.
        EndUpload(channel, generation, 0);
        return;
    }
    sendFileData(channel, false, 0);
}

void PeerData::onPacketCancel(int channel)
{
    Note("[ <- ] PeerData::onPacketCancel (uploads)");
    std::lock_guard<std::mutex> lock(m_mutex);
    // An out-of-range channel is treated as one with no upload.
    const auto found = channel > 0 && channel <= kLastChannel
                           ? m_uploads.find(static_cast<unsigned short>(channel))
                           : m_uploads.end();
    if (found == m_uploads.end()) {
        Note("onPacketCancel: task not founced! channel: " + to_string(channel));
        return;
    }
    Note("onPacketCancel: channel: " + to_string(channel) + " file: " + found->second.task->sourcePathFor(m_nodeId));
    m_uploadFiles.Close(found->first);
    RemoveUploadLocked(found);
    UploadFinishedLocked();
}

// ------------------------------------------------------------------------------------------ activity check

void PeerData::onActivityTimeout()
{
    Deferred deferred;
    bool goOn = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The link was not completed in time: everything is suspended and dropped, and link resets
        // are counted; once maxLinkResets is reached the count starts over, the timer stops and
        // the disconnected callback is told not to relink.
        if ((m_state & (LINKING | CONNECTING | WAITING)) != 0) {
            // The link was not completed in time.
            SuspendLocked(deferred);
            // Restarted so the next attempt is checked, unless the limit below stops it.
            RestartTimerLocked();
            DropConnectionLocked();
            m_lastSelection = kSelectionReset;
            m_state = 0;
            bool relink = true;
            if (m_linkResets < m_settings.maxLinkResets) {
                ++m_linkResets;
                Note("onActivityTimeout: LINK RESET: attempt: " + to_string(m_linkResets));
            } else {
                Note("onActivityTimeout: MAX LINK RESET ATTEMPTS REACHED!");
                m_linkResets = 0;
                m_timer->Stop();
                relink = false;
            }
            const std::string node = m_nodeId;
            deferred.push_back([this, node, relink] {
                if (m_disconnected)
                    m_disconnected(node, relink);
            });
            goOn = false;
        } else if ((m_state & (DOWNLOADING | TRANSFERRING)) != 0 && m_download != nullptr) {
            const Clock::time_point now = Clock::now();
            const auto period = std::chrono::milliseconds(m_settings.activityIntervalMs);
            // With a 10,000 ms period and the last data 3,000 ms ago, the timer is started for
            // 7,001 ms.
            if (m_download->status == 1 && now - m_lastDataTime < period) {
                // Data arrived within the period: check again one period after the last packet.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(period - (now - m_lastDataTime));
                try {
                    m_timer->Start(static_cast<int>(left.count()) + 1);
                } catch (const std::exception& e) {
                    NoteError(std::string("PeerData: activity timer - failed: ") + e.what());
                }
                return;
            }
            DataTask* task = m_download;
            Note("onActivityTimeout: Downloading file activity timeout! file: " + task->completePath);
            // A stalled download is asked for again on a fresh channel, up to maxTaskResets times,
            // even if the request cannot be sent.
            if (m_taskResets < m_settings.maxTaskResets) {
                task->setStatusNotStarted();
                Note("  -  try to restart download task");
                // A fresh channel, so the stalled stream cannot add to the file once the new one starts.
                task->channel = NextChannelLocked();
                bool unsendable = false;
                if (!sendTaskRequestLocked(task, unsendable))
                    Note("restart download task failed!! sendtaskrequest error");
                ++m_taskResets;
                RestartTimerLocked();
                return;
            }
            Note("  -  MAX TASK RESET ATTEMPTS REACHED!");
            DropConnectionLocked();
            m_lastSelection = kSelectionReset;
            m_timer->Stop();
            m_state = 0;
            // Task resets are used up: the task goes back to the controller for any node, the rest
            // is suspended and a relink is asked for while link resets remain.
            if (m_linkResets < m_settings.maxLinkResets) {
                ++m_linkResets;
                Note("  -  LINK RESET: attempt: " + to_string(m_linkResets));
                task->setStatusNotStarted();
                m_download = nullptr;
                if (m_pdc != nullptr)
                    m_pdc->AddDataTask(task);
                else
                    delete task;
                SuspendLocked(deferred);
                m_state = 0;
                const std::string node = m_nodeId;
                deferred.push_back([this, node] {
                    if (m_disconnected)
                        m_disconnected(node, true);
                });
                goOn = false;
            } else {
                // Link resets are used up as well: this node is removed as the task's source,
                // which requeues it elsewhere or reports it failed.
                m_download = nullptr;
                m_downloadFiles.close(task->destinationPath);
                GiveUpTaskLocked(task, "  - ", kNoSourceLeft, deferred);
                m_state &= ~(DOWNLOADING | TRANSFERRING);
            }
        }
    }
    Run(deferred);
    if (!goOn)
        return;

    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The peer was left as it is, so the next task is tried before any idle check.
        sent = SelectAndMarkLocked(deferred);
    }
    Run(deferred);
    if (sent)
        return;
    const uint32_t busy = LINKING | CONNECTING | DOWNLOADING | UPLOADING | WAITING | TRANSFERRING;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any busy bit keeps the link up; so does a received packet within idleDisconnectMs, since
    // every delivery updates m_lastActivityMs.
    if ((m_state & busy) != 0)
        return;
    const int64_t silentMs = SteadyMs() - m_lastActivityMs.load();
    if (silentMs <= m_settings.idleDisconnectMs)
        return;
    Note("PEER DISCONNECTED due to " + to_string(silentMs / 1000) + " sec inactivity");
    m_timer->Stop();
    DropConnectionLocked();
    m_lastSelection = kSelectionReset;
    // Only CONNECTED is cleared; other bits are already clear here.
    m_state &= ~CONNECTED;
}
