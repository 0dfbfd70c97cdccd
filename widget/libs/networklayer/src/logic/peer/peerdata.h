#pragma once

#include "peer/datatask.h"
#include "peer/peerdownloads.h"
#include "periodictimer.h"
#include "peer/peeruploads.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Connection;
class ILog;
class PeerConnectionController;
class PeerDataController;

// Timings and limits of the transfer conversation; the defaults are the system's.
struct PeerDataSettings
{
    int activityIntervalMs = 5000;  // the activity check's period; a download without data for this long is stuck
    int idleDisconnectMs = 60000;   // a connected node with nothing to do is dropped after this much silence
    int progressDivisor = 10;
    // Progress reports of one download are at least this far apart (the first data packet always reports).
    int progressIntervalMs = 100;
    int maxLinkResets = 2;
    int maxTaskResets = 1;
    // Download requests kept outstanding per node, each on its own channel.
    int maxRequestsInFlight = 8;
    // Uploads (each with an open file) one node may have running at once; requests beyond are refused
    // unless an idle one makes way (uploadIdleMs).
    int maxUploadsPerNode = 64;
    // At that cap, an upload that has sent nothing for this long (its reader does not read) makes way for a
    // new request.
    int uploadIdleMs = 30000;
    // Test seam: fails part-file writes as a full disk would.
    PeerFiles::WriteFault partWriteFault;
};

// This device's side of the file-transfer conversation with one remote node: its link state, the packets
// it reads and sends, the activity timer that resets stuck links and transfers, and its own lifetime. The
// downloads (several requests in flight) and the uploads (one per channel the node asked on) are classes of
// their own that this one owns. Made and kept by the PeerDataController.
//
// Locking: m_mutex guards the state and the downloads. It may be held while the controller's queue mutex or
// the uploads' mutex is taken, never the reverse, and it is never held while a callback runs.
class PeerData final : public std::enable_shared_from_this<PeerData>, private PeerDownloads::Host, private PeerUploads::Host
{
public:
    // State bits.
    static constexpr uint32_t LINKING = 0x001;
    static constexpr uint32_t CONNECTING = 0x002;
    static constexpr uint32_t CONNECTED = 0x004;
    static constexpr uint32_t DOWNLOADING = 0x008;
    static constexpr uint32_t UPLOADING = 0x010;
    static constexpr uint32_t WAITING = 0x100;
    static constexpr uint32_t TRANSFERRING = 0x200;

    // Last selection results.
    enum Selection
    {
        kSelectionReset = PeerDownloads::kSelectionReset,
        kSelectionRestarted = PeerDownloads::kSelectionRestarted,
        kSelectionBusy = PeerDownloads::kSelectionBusy,
        kSelectionTaken = PeerDownloads::kSelectionTaken,
        kSelectionNothing = PeerDownloads::kSelectionNothing,
    };

    static constexpr int kFirstChannel = PeerDownloads::kFirstChannel;
    static constexpr int kLastChannel = PeerDownloads::kLastChannel;

    using ProgressCallback = std::function<void(const std::string& fullpath, const long long& filepos)>;
    using CompletedCallback = std::function<void(const std::string& fullpath)>;
    using ErrorCallback = std::function<void(const std::string& fullpath, const std::string& error)>;
    using DisconnectedCallback = std::function<void(const std::string& nodeId, const bool& relink)>;

    // Use Create: the timer and the connection's callbacks hold the object weakly.
    static std::shared_ptr<PeerData> Create(const std::string& nodeId, PeerConnectionController* pcc,
                                            PeerDataController* pdc,
                                            const PeerDataSettings& settings = PeerDataSettings());
    ~PeerData();
    PeerData(const PeerData&) = delete;
    PeerData& operator=(const PeerData&) = delete;

    // Bound by the peer data controller before the peer is used; never changed afterwards.
    void SetCallbacks(ProgressCallback progress, CompletedCallback completed, ErrorCallback error,
                      DisconnectedCallback disconnected);

    const std::string& NodeId() const { return m_nodeId; }
    std::string ConnectionId() const;
    ILog* Log() const { return m_log; }

    // Binds the identified connection and starts the conversation.
    void SetupConnection(Connection* conn);
    // Suspends every transfer, drops the connection and resets the state.
    void Disconnect();
    // Requests queued downloads of this node until the requests in flight are full; true when one was sent.
    bool selectTaskAndSendRequest();
    // Closes every file, drops the uploads and fails the running downloads.
    void SuspendAllPeerTasks();
    // Takes the task over; see PeerUploads::Add.
    int AddUploadTask(const unsigned short& channel, DataTask* task);
    // 0 removed and deleted, -1 no upload on the channel.
    int RemUploadTask(const unsigned short& channel);
    // A running download is not stopped: the transfer runs on and ends as usual.
    void StopTask(const std::string& id);
    // The oldest running download's id ("" when none); RunsDownload looks at all of them.
    std::string CurrentDownloadId();
    bool RunsDownload(const std::string& id);

    uint32_t GetState();
    // Clears then sets bits, atomically.
    void ChangeState(uint32_t clearBits, uint32_t setBits);
    // A link was requested for the node: reset counters cleared and the activity timer restarted.
    void AttemptReset();
    // Marks the node as linking (with the attempt reset) unless it is linking, connecting or connected
    // already; true when the caller is to send the link request.
    bool BeginLinking();
    void RestartActivityTimer();
    // Connected: requests queued downloads while requests are free. 0 sent, 1 nothing to send, -1 not
    // connected.
    int StartIfIdle();
    // Requests the next downloads when connected; a sent request marks the node as downloading.
    bool RestartIfIdle();

    // Text for the controller's state dump.
    std::string dump();

    // Ends the conversation for good: calls in progress from connections, the timer or other threads are
    // waited for, later ones do nothing. The owner calls it before the objects the peer calls into go away.
    void Shutdown();

    // For tests and the dump.
    int UploadCount();
    int DownloadCount();
    int LastSelection();
    int ChannelCounter();

private:
    using Deferred = PeerDeferred;
    using Clock = std::chrono::steady_clock;

    PeerData(const std::string& nodeId, PeerConnectionController* pcc, PeerDataController* pdc,
             const PeerDataSettings& settings);

    // Calls arriving from connections and the timer; false once Shutdown has begun.
    bool Enter();
    void Leave();
    // An entered call from a connection or the timer; a closed peer is not entered.
    struct Call
    {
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

    void Note(const std::string& text) override;
    void NoteError(const std::string& text) override;
    static void Run(Deferred& deferred);

    // PeerDownloads::Host
    bool SendRequestPacket(const std::vector<unsigned char>& packet) override;
    void SendCancel(int channel) override;
    void ReportProgress(const std::string& path, long long position) override;
    void ReportCompleted(const std::string& path) override;
    void ReportError(const std::string& path, const std::string& text) override;
    // PeerUploads::Host
    bool SendDataPacket(const unsigned char* data, int size, DataTask::Buffer keep,
                        std::function<void(const boost::system::error_code&)> sent) override;
    bool SendControl(int kind, int channel) override;
    void UploadStarted() override;
    void UploadsEnded() override;

    // Packets (peerdatapackets.cpp).
    void OnData(unsigned char* data, int size, Connection* conn);
    void PacketReceived(const unsigned char* packet, int size);
    void startReceivePacket(Connection* conn);
    // Sends on the node's connection (or on conn when given).
    bool sendPacket(const unsigned char* bytes, int length, bool copy,
                    std::function<void(const boost::system::error_code&, std::size_t)> onSent,
                    Connection* conn = nullptr);
    bool sendControlPacket(int kind, int channel, Connection* conn = nullptr);

    void onPacketData(int channel, const unsigned char* payload, int size);
    void onPacketConnected();
    void onPacketCompleted(int channel);
    void onPacketError(int channel);
    void onPacketDisconnected();

    // The caller holds m_mutex.
    bool SelectAndMarkLocked(Deferred& deferred);
    void SuspendLocked(Deferred& deferred);
    void DropConnectionLocked();
    // After a download ended: the free requests are refilled, or, with none running, the run is over.
    void RefillLocked(Deferred& deferred);
    void RestartTimerLocked();
    void StopTimer();

    void onActivityTimeout();
    static int64_t SteadyMs();

    const std::string m_nodeId;
    const PeerDataSettings m_settings;
    PeerConnectionController* const m_pcc;
    PeerDataController* const m_pdc;
    ILog* const m_log;

    ProgressCallback m_progress;
    CompletedCallback m_completed;
    ErrorCallback m_error;
    DisconnectedCallback m_disconnected;

    mutable std::mutex m_mutex;
    std::string m_connectionId;
    uint32_t m_state = 0;
    int m_linkResets = 0;
    int m_taskResets = 0;
    std::atomic<int64_t> m_lastActivityMs{0};  // last received packet, steady clock

    PeerDownloads m_downloads;  // under m_mutex
    PeerUploads m_uploads;      // locks itself

    std::unique_ptr<PeriodicTimer> m_timer;
    std::atomic<bool> m_timerRunning{false};  // started and not stopped since (it repeats)

    std::mutex m_gateMutex;
    std::condition_variable m_gateIdle;
    int m_activeCalls = 0;
    bool m_closed = false;
};
