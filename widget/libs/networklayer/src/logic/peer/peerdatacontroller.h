#pragma once

#include "log/logger.h"
#include "peer/peerdata.h"
#include "peer/sharedroots.h"

#include <atomic>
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
class IPeerDataEventHandler;
class PeerConnectionController;

// Owner of the download queue and of one PeerData per remote node. Hands queued downloads to connected
// peers, removes downloads on request, fails downloads whose only source went away and reports every
// transfer event to the application core.
//
// Locking: m_mutex guards the queue, m_peersMutex the peer map; neither is held while calling into a peer or
// the event handler. A peer's mutex may be held while m_mutex is taken, never the reverse.
class PeerDataController : public StateLogger
{
public:
    PeerDataController(PeerConnectionController* pcc, IPeerDataEventHandler* handler,
                       const PeerDataSettings& settings = PeerDataSettings());
    // Shuts the peers down (see Shutdown), then frees them and the queue.
    ~PeerDataController() override;

    // Quiets every peer: no callback, timer or connection call runs in one once this returns. For owners that
    // must stop the transfers before the connection controller goes away. Clears the event handler.
    void Shutdown();

    // Clearing waits for event calls in progress on other threads, so a destroyed handler is never called.
    // Not to be called from inside a handler call.
    void SetEventHandler(IPeerDataEventHandler* handler);

    // The folders whose regular files peers may download from this device; none set, nothing is served.
    void SetSharedRoots(const std::vector<std::string>& roots);
    const SharedRoots& Roots() const { return m_roots; }

    bool AddDataTask(DataTask* task);
    int AddDataTasks(const std::vector<DataTask*>& tasks);
    int RemoveDataTasks(const std::vector<std::string>& ids);
    DataTask* TakeTaskForNode(const std::string& nodeId);
    int RestartIdlePeers();
    int GetDownloadingNodes(std::vector<std::string>& out);
    std::shared_ptr<PeerData> GetPeer(const std::string& nodeId, const bool& create);
    std::shared_ptr<PeerData> getOrCreateNode(const std::string& nodeId);
    int ActivateNode(Connection* conn);
    // The node's log channel when the node is known, else a logger whose lines go nowhere.
    ILog* NodeLog(const std::string& nodeId);

    std::string printState() override;

    // Queued downloads name the node as a source.
    bool HasTaskForNode(const std::string& nodeId);
    // Forgets the node's peer record when it has nothing left to do: no link being made or up, no transfer
    // and no queued download naming it. It is shut down on the AsyncWorker; the node gets a new record when
    // a download or a connection names it again. True when it was released.
    bool ReleaseIfIdle(const std::string& nodeId);
    // The node is gone for good: the queued downloads only it could deliver fail, the others forget it.
    void PeerGone(const std::string& nodeId);
    // Called when a peer lost its link and asks to be linked again (after the event handler is told).
    void SetRelinkHandler(std::function<void(const std::string& nodeId)> handler);

    // The disk took no more: counts one more full disk and hands back every queued download (deleted, their
    // complete paths returned for the caller to report). Downloads taken before it stop at their next packet.
    std::vector<std::string> SpaceExhausted();
    // How many times the disk was found full.
    uint64_t SpaceEpoch() const { return m_spaceEpoch.load(); }

    // For tests.
    std::size_t QueuedCount();
    bool IsQueued(const std::string& id);

private:
    std::shared_ptr<PeerData> MakePeer(const std::string& nodeId);
    std::vector<std::shared_ptr<PeerData>> Peers();
    // Replaces a queued task of the same id; the caller holds m_mutex. True when the id was new.
    bool InsertLocked(DataTask* task);
    void OnPeerLost(const std::string& nodeId, const bool& relink);

    // Event handler calls that a concurrent SetEventHandler(nullptr) waits for.
    template <typename Call>
    void Notify(Call&& call);

    PeerConnectionController* const m_pcc;
    const PeerDataSettings m_settings;
    SharedRoots m_roots;

    std::mutex m_mutex;
    std::map<std::string, DataTask*> m_queue;
    std::atomic<uint64_t> m_spaceEpoch{0};

    std::mutex m_peersMutex;
    std::map<std::string, std::shared_ptr<PeerData>> m_peers;
    bool m_shutdown = false;  // under m_peersMutex

    std::mutex m_relinkMutex;
    std::function<void(const std::string&)> m_relink;

    std::mutex m_handlerMutex;
    std::condition_variable m_handlerIdle;
    IPeerDataEventHandler* m_handler;
    int m_handlerCalls = 0;
};
