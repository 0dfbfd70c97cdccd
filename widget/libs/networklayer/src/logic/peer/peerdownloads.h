#pragma once

#include "peer/peerfiles.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class DataTask;
class PeerDataController;
struct PeerDataSettings;

// Work that calls out of a peer (callbacks, the controller); collected under the peer's mutex and run after
// it is released.
using PeerDeferred = std::vector<std::function<void()>>;

// The downloading side of one peer: the requests in flight (each on a channel of its own), their files and
// their progress. Keeps up to the configured number of requests outstanding, so small files do not each pay
// a round trip.
//
// Not locked by itself: every call is made with the owning PeerData's mutex held. Calls out (sending,
// logging) go through the Host; the reports to the core are pushed onto the deferred list.
class PeerDownloads
{
public:
    class Host
    {
    public:
        // Sends a request packet (copied); false when there is no open connection.
        virtual bool SendRequestPacket(const std::vector<unsigned char>& packet) = 0;
        virtual void SendCancel(int channel) = 0;
        virtual void Note(const std::string& text) = 0;
        virtual void NoteError(const std::string& text) = 0;
        // Reports, run from the deferred list.
        virtual void ReportProgress(const std::string& path, long long position) = 0;
        virtual void ReportCompleted(const std::string& path) = 0;
        virtual void ReportError(const std::string& path, const std::string& text) = 0;

    protected:
        ~Host() = default;
    };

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

    static const char* const kNoSourceLeft;
    static const char* const kSuspended;
    static const char* const kPastSize;
    // The source said the file was complete before the index's size was reached.
    static const char* const kEndedShort;
    // Its node went before the download began (told by the controller, which drops the node's tasks).
    static const char* const kRemovedBeforeStart;
    // The disk took no more: the download stopped, its part file is kept for a later resume.
    static const char* const kDiskFull;

    PeerDownloads(const std::string& nodeId, PeerDataController* pdc, const PeerDataSettings& settings, Host& host);
    ~PeerDownloads();
    PeerDownloads(const PeerDownloads&) = delete;
    PeerDownloads& operator=(const PeerDownloads&) = delete;

    // Requests queued downloads of this node until the configured number is in flight. The number of
    // requests sent.
    int Fill(PeerDeferred& deferred);

    // A data packet. Unknown channels are cancelled; the file is appended to and progress reported.
    void Data(int channel, const unsigned char* payload, int size, PeerDeferred& deferred);
    // The uploader reached the end of the file on the channel: closed and reported; short of the index's size
    // it is no complete file and goes to another source or fails.
    void Completed(int channel, PeerDeferred& deferred);
    // The uploader cannot serve the channel: the task goes to another source or fails.
    void Failed(int channel, PeerDeferred& deferred);

    // Closes every file and fails every running download with the suspension text.
    void SuspendAll(PeerDeferred& deferred);
    // Link reset: every running download goes back to the queue, not started, one more stall counted.
    void RequeueAll();
    // The most link resets that a running download has caused without a byte in between.
    int MostStalls() const;
    // Task reset: every running download is asked for again on a fresh channel (so that bytes of the stalled
    // stream are refused), from where its file ends.
    void RestartAll();
    // This node gives up every running download: each goes to another source or fails.
    void GiveUpAll(const std::string& logPrefix, PeerDeferred& deferred);

    bool Empty() const { return m_running.empty(); }
    std::size_t Count() const { return m_running.size(); }
    bool Runs(const std::string& id) const;
    // A running download asks this node for that path.
    bool RunsPath(const std::string& remotePath) const;
    // Back to the download queue, not started (deleted where there is no queue).
    void Requeue(DataTask* task);
    // The id and complete path of the oldest running download ("" when none).
    std::string FirstId() const;
    std::string FirstPath() const;
    std::vector<std::string> RunningPaths() const;
    // Time of the last accepted data packet (or request) of any running download.
    std::chrono::steady_clock::time_point LastActivity() const { return m_lastActivity; }
    int LastSelection() const { return m_lastSelection; }
    void ResetSelection() { m_lastSelection = kSelectionReset; }
    int ChannelCounter() const { return m_channelCounter; }
    std::size_t OpenFiles() const { return m_files.count(); }

private:
    struct Running
    {
        DataTask* task = nullptr;
        uint64_t serial = 0;          // order of taking, for "first"
        int64_t progressUnit = 0;     // totalSize / divisor
        int64_t lastProgressStep = -1;
        uint64_t requestedFrom = 0;   // the file position the request asked from
        bool reported = false;        // progress reported once for this request
        uint64_t spaceEpoch = 0;      // the controller's full-disk count when it was taken
        std::chrono::steady_clock::time_point lastReport;
    };
    using Map = std::map<int, Running>;

    int NextChannel();
    // Sends the request of a task that is in m_running under its channel. False when it was not sent;
    // unsendable is set when it never can be (the path does not fit one packet).
    bool SendRequest(Running& running, bool& unsendable);
    // Takes the task off this node: back to the queue for its other sources, or reported with errorText.
    void GiveUp(DataTask* task, const std::string& logPrefix, const std::string& errorText, PeerDeferred& deferred);
    Map::const_iterator First() const;
    // Stops the download on the channel for want of space: cancelled, file closed, reported with kDiskFull.
    void PauseForSpace(Map::iterator found, PeerDeferred& deferred);
    uint64_t SpaceEpoch() const;

    const std::string m_nodeId;
    PeerDataController* const m_pdc;
    const PeerDataSettings& m_settings;
    Host& m_host;

    Map m_running;  // by channel
    uint64_t m_serial = 0;
    int16_t m_channelCounter = 100;
    int m_lastSelection = kSelectionReset;
    std::chrono::steady_clock::time_point m_lastActivity;
    PeerFiles m_files;
};
