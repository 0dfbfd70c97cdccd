#pragma once

#include "peerfiles.h"
#include "periodictimer.h"
#include "uploadfiles.h"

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
class DataTask;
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
};

// This device's side of the file-transfer conversation with one remote node: one download at a time, any
// number of uploads (one per channel), their open files, and an activity timer that resets stuck links and
// transfers. Made and kept by the PeerDataController.
//
// Locking: m_mutex guards the state, the current download and the uploads. It may be held while the
// controller's queue mutex is taken, never the reverse, and it is never held while a callback runs.
class PeerData : public std::enable_shared_from_this<PeerData>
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
        kSelectionReset = 0,
        kSelectionRestarted = 1,
        kSelectionBusy = 2,
        kSelectionTaken = 3,
        kSelectionNothing = 4,
    };

    static constexpr int kFirstChannel = 101;
    static constexpr int kLastChannel = 9999;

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
    // Takes the next queued download for this node (or restarts the current one) and requests it.
    bool selectTaskAndSendRequest();
    // Closes every file, drops the uploads and fails the running download.
    void SuspendAllPeerTasks();
    // Takes the task over. 0 added (or replaced a stopped upload of the same file), 1 the same file is being
    // sent on the channel already (the task is discarded), -1 no task or channel 0, -2 another file is being
    // sent on the channel (discarded too).
    int AddUploadTask(const unsigned short& channel, DataTask* task);
    // 0 removed and deleted, -1 no upload on the channel.
    int RemUploadTask(const unsigned short& channel);
    // A running download is not stopped: the transfer runs on and ends as usual.
    void StopTask(const std::string& id);
    std::string CurrentDownloadId();

    uint32_t GetState();
    // Clears then sets bits, atomically.
    void ChangeState(uint32_t clearBits, uint32_t setBits);
    // A link was requested for the node: reset counters cleared and the activity timer restarted.
    void AttemptReset();
    // Marks the node as linking (with the attempt reset) unless it is linking, connecting or connected
    // already; true when the caller is to send the link request.
    bool BeginLinking();
    void RestartActivityTimer();
    // Connected and not transferring: request the next download. 0 sent, 1 nothing to send, -1 not connected
    // or busy.
    int StartIfIdle();
    // Requests the next download when connected; a sent request marks the node as downloading.
    bool RestartIfIdle();

    // Text for the controller's state dump.
    std::string dump();

    // Ends the conversation for good: calls in progress from connections, the timer or other threads are
    // waited for, later ones do nothing. The owner calls it before the objects the peer calls into go away.
    void Shutdown();

    // For tests and the dump.
    int UploadCount();
    int LastSelection();
    int ChannelCounter();

private:
    struct Upload
    {
        DataTask* task = nullptr;
        uint64_t generation = 0;  // tells a stale send completion from one of the current upload
        bool inFlight = false;    // a data packet of this upload is being sent
        bool seekPending = false; // asked again on the same channel: the next chunk starts here
        uint64_t seekPosition = 0;
    };
    // Work that calls out of this object; collected under the mutex, run after it is released.
    using Deferred = std::vector<std::function<void()>>;
    using Clock = std::chrono::steady_clock;

    PeerData(const std::string& nodeId, PeerConnectionController* pcc, PeerDataController* pdc,
             const PeerDataSettings& settings);

    // Calls arriving from connections and the timer; false once Shutdown has begun.
    bool Enter();
    void Leave();
    struct Call;

    void Note(const std::string& text);
    void NoteError(const std::string& text);
    static void Run(Deferred& deferred);

    // Packets.
    void OnData(unsigned char* data, int size, Connection* conn);
    void PacketReceived(const unsigned char* packet, int size);
    void startReceivePacket(Connection* conn);
    // Sends on the node's connection (or on conn when given).
    bool sendPacket(const unsigned char* bytes, int length, bool copy, std::function<void(const boost::system::error_code&, std::size_t)> onSent,
                    Connection* conn = nullptr);
    // A 5-byte control packet, copied. A packet_cancel is refused while the current download is not in progress;
    // the caller holds m_mutex when it sends one.
    bool sendControlPacket(int kind, int channel, Connection* conn = nullptr);

    void onPacketData(int channel, const unsigned char* payload, int size);
    void onPacketConnected();
    void onPacketRequest(int channel, const unsigned char* payload, int size);
    void onPacketCompleted(int channel);
    void onPacketCancel(int channel);
    void onPacketError(int channel);
    void onPacketDisconnected();

    // Downloads; the caller holds m_mutex.
    bool SelectLocked(Deferred& deferred);
    bool SelectAndMarkLocked(Deferred& deferred);
    bool sendTaskRequestLocked(DataTask* task, bool& unsendable);
    int NextChannelLocked();
    void SuspendLocked(Deferred& deferred);
    void DropConnectionLocked();
    // Takes this node off the task's sources: the task goes back to the queue for its other sources, or,
    // with none left, is reported with errorText and deleted.
    void GiveUpTaskLocked(DataTask* task, const std::string& logPrefix, const std::string& errorText,
                          Deferred& deferred);
    void DownloadFinishedLocked();
    void RestartTimerLocked();

    // Uploads.
    int sendFileData(unsigned short channel, bool seek, uint64_t position);
    void sendAsyncDataHandler(const boost::system::error_code& error, unsigned short channel, uint64_t generation);
    // Removes the upload of that generation (sending kind first when it is not 0) and closes its file.
    void EndUpload(unsigned short channel, uint64_t generation, int kind);
    void RemoveUploadLocked(std::map<unsigned short, Upload>::iterator it);
    void UploadFinishedLocked();

    void onActivityTimeout();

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
    std::map<unsigned short, Upload> m_uploads;
    uint64_t m_uploadGeneration = 0;
    DataTask* m_download = nullptr;
    int16_t m_channelCounter = 100;
    int m_linkResets = 0;
    int m_taskResets = 0;
    int m_lastSelection = kSelectionReset;
    int64_t m_lastProgressStep = -1;
    int64_t m_progressUnit = 0;
    Clock::time_point m_lastProgressReport;
    std::atomic<int64_t> m_lastActivityMs{0};  // last received packet, steady clock
    Clock::time_point m_lastDataTime;          // last accepted data packet of the current download
    bool m_progressReported = false;           // the current request has reported progress once

    PeerFiles m_downloadFiles;
    UploadFiles m_uploadFiles;

    std::unique_ptr<PeriodicTimer> m_timer;

    std::mutex m_gateMutex;
    std::condition_variable m_gateIdle;
    int m_activeCalls = 0;
    bool m_closed = false;
};
