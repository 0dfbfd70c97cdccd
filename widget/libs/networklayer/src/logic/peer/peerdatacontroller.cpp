/*
 * Keeps the queue of download tasks waiting for a node and one PeerData per remote node, and
 * passes peer events on to a replaceable event handler. The queue owns its tasks until
 * TakeTaskForNode hands one to a peer, or until removal, a lost node or a full disk deletes it.
 * Peers are made on demand when a connection is activated and released once nothing keeps them
 * busy. Three mutexes guard separate state: m_mutex the queue, m_peersMutex the peer map,
 * m_handlerMutex the handler. Peer methods are called on snapshots from Peers(), never under
 * m_peersMutex.
 */
#include "peer/peerdatacontroller.h"

#include "peer/connection.h"
#include "peer/connectiondata.h"
#include "peer/datatask.h"
#include "peer/ipeerdataeventhandler.h"
#include "log/nodelogname.h"
#include "asyncworker.h"
#include "peer/peerconnectioncontroller.h"
#include "peer/peerdownloads.h"

#include <algorithm>

PeerDataController::PeerDataController(PeerConnectionController* pcc, IPeerDataEventHandler* handler,
                                       const PeerDataSettings& settings)
    : StateLogger("DataTasks"), m_pcc(pcc), m_settings(settings), m_handler(handler)
{
}

// The handler is detached first, so no event reaches it once this returns. m_shutdown is set under
// m_peersMutex so that MakePeer and ReleaseIfIdle see it. Peers are shut down from a snapshot,
// outside the lock.
void PeerDataController::Shutdown()
{
    SetEventHandler(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_peersMutex);
        m_shutdown = true;
    }
    for (const auto& peer : Peers())
        peer->Shutdown();
}

PeerDataController::~PeerDataController()
{
    // No connection or timer call runs in a peer from here on: they would reach into this object.
    Shutdown();
    // The map is swapped out under the lock and cleared outside it, so the peers' destructors
    // never run with m_peersMutex held.
    std::map<std::string, std::shared_ptr<PeerData>> peers;
    {
        std::lock_guard<std::mutex> lock(m_peersMutex);
        peers.swap(m_peers);
    }
    // Peers close their files and delete their tasks; their timers are gone before this returns.
    peers.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_queue)
        delete entry.second;
    m_queue.clear();
}

// Blocks until every Notify call counted so far has ended, whichever handler it used. It must not
// be called from inside a handler callback: that call's own count would keep the wait from ever
// ending.
void PeerDataController::SetEventHandler(IPeerDataEventHandler* handler)
{
    std::unique_lock<std::mutex> lock(m_handlerMutex);
    m_handler = handler;
    m_handlerIdle.wait(lock, [this] { return m_handlerCalls == 0; });
}

// The handler is read and the call counted under the lock; the callback itself runs without the
// lock. With no handler the event is dropped. Exceptions are logged and swallowed, so the count is
// always decremented and SetEventHandler is woken.
template <typename Call>
void PeerDataController::Notify(Call&& call)
{
    IPeerDataEventHandler* handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        handler = m_handler;
        if (handler == nullptr)
            return;
        ++m_handlerCalls;
    }
    try {
        call(*handler);
    } catch (const std::exception& e) {
        LogRegistry::GetLogger("netlayer")->Error(std::string("PeerDataController event handler - failed: ") + e.what());
    } catch (...) {
        LogRegistry::GetLogger("netlayer")->Error("PeerDataController event handler - failed: unknown exception");
    }
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (--m_handlerCalls == 0)
        m_handlerIdle.notify_all();
}

void PeerDataController::SetSharedRoots(const std::vector<std::string>& roots)
{
    m_roots.Set(roots);
}

// The caller holds m_mutex, and the queue owns each task. A new id is inserted and gives true. A
// known id with a different pointer deletes the old task, stores the new one and gives false. The
// same pointer again changes nothing.
bool PeerDataController::InsertLocked(DataTask* task)
{
    const auto found = m_queue.find(task->id);
    if (found == m_queue.end()) {
        m_queue.emplace(task->id, task);
        return true;
    }
    if (found->second != task) {
        delete found->second;
        found->second = task;
    }
    return false;
}

// The queue takes ownership even when false is returned, because an existing task with that id is
// replaced.
bool PeerDataController::AddDataTask(DataTask* task)
{
    if (task == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return InsertLocked(task);
}

// Counts only new ids. Example: two tasks sharing id "x" give 1, because the second replaces and
// deletes the first.
int PeerDataController::AddDataTasks(const std::vector<DataTask*>& tasks)
{
    int inserted = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (DataTask* task : tasks) {
        if (task != nullptr && InsertLocked(task))
            ++inserted;
    }
    return inserted;
}

// Queued ids are deleted and counted under m_mutex. Ids not in the queue are then looked up among
// the peers' running downloads, after m_mutex is released. A peer may take that mutex while
// holding its own, so the reverse order is avoided. Example: ids {a, b}, with a queued and b
// running on two peers, gives 1 + 2 = 3. Empty ids are never matched against peers.
int PeerDataController::RemoveDataTasks(const std::vector<std::string>& ids)
{
    int count = 0;
    std::vector<std::string> notQueued;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& id : ids) {
            const auto found = m_queue.find(id);
            if (found == m_queue.end()) {
                notQueued.push_back(id);
                continue;
            }
            delete found->second;
            m_queue.erase(found);
            ++count;
        }
    }
    if (notQueued.empty())
        return count;
    const std::vector<std::shared_ptr<PeerData>> peers = Peers();
    for (const std::string& id : notQueued) {
        for (const auto& peer : peers) {
            if (!id.empty() && peer->RunsDownload(id)) {
                ++count;
                peer->StopTask(id);
            }
        }
    }
    return count;
}

// Removes the first task in the queue's iteration order that lists the node as a source and passes
// ownership to the caller. Returns null when no task does.
DataTask* PeerDataController::TakeTaskForNode(const std::string& nodeId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->second->hasSource(nodeId)) {
            DataTask* task = it->second;
            m_queue.erase(it);
            return task;
        }
    }
    return nullptr;
}

// Returns the number of connected peers, whether or not RestartIfIdle sent anything.
int PeerDataController::RestartIdlePeers()
{
    int count = 0;
    for (const auto& peer : Peers()) {
        if ((peer->GetState() & PeerData::CONNECTED) == 0)
            continue;
        ++count;
        peer->RestartIfIdle();
    }
    return count;
}

// Appends without clearing out, so the result also counts entries that were already there.
int PeerDataController::GetDownloadingNodes(std::vector<std::string>& out)
{
    for (const auto& peer : Peers()) {
        if ((peer->GetState() & (PeerData::DOWNLOADING | PeerData::TRANSFERRING)) != 0)
            out.push_back(peer->NodeId());
    }
    return static_cast<int>(out.size());
}

// Runs with m_peersMutex held by GetPeer or getOrCreateNode. After Shutdown a new peer is shut
// down at once, so later connection and timer calls do nothing. The callbacks capture this and
// forward events through Notify, which runs synchronously, so capturing the arguments by reference
// stays valid.
std::shared_ptr<PeerData> PeerDataController::MakePeer(const std::string& nodeId)
{
    std::shared_ptr<PeerData> peer = PeerData::Create(nodeId, m_pcc, this, m_settings);
    if (m_shutdown)
        peer->Shutdown();
    peer->SetCallbacks(
        [this](const std::string& fullpath, const long long& filepos) {
            const int64_t position = filepos;
            Notify([&](IPeerDataEventHandler& h) { h.OnDataTaskProgress(fullpath, position); });
        },
        [this](const std::string& fullpath) {
            Notify([&](IPeerDataEventHandler& h) { h.OnDataTaskCompleted(fullpath); });
        },
        [this](const std::string& fullpath, const std::string& error) {
            Notify([&](IPeerDataEventHandler& h) { h.OnDataTaskError(fullpath, error); });
        },
        [this](const std::string& node, const bool& relink) { OnPeerLost(node, relink); });
    return peer;
}

// With create false, an unknown node gives null. Logging happens after the lock is released.
std::shared_ptr<PeerData> PeerDataController::GetPeer(const std::string& nodeId, const bool& create)
{
    std::shared_ptr<PeerData> peer;
    {
        std::lock_guard<std::mutex> lock(m_peersMutex);
        const auto found = m_peers.find(nodeId);
        if (found != m_peers.end())
            return found->second;
        if (!create)
            return nullptr;
        peer = MakePeer(nodeId);
        m_peers.emplace(nodeId, peer);
    }
    LogRegistry::GetLogger("netlayer")->Info("PeerDataController::GetPeer():  Node Created! id: " + nodeId);
    peer->Log()->Info("GetPeer: Node Created! ");
    return peer;
}

// Always returns a peer and creates one for an unknown node. The log line tells which case
// happened.
std::shared_ptr<PeerData> PeerDataController::getOrCreateNode(const std::string& nodeId)
{
    std::shared_ptr<PeerData> peer;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(m_peersMutex);
        const auto found = m_peers.find(nodeId);
        if (found != m_peers.end()) {
            peer = found->second;
        } else {
            peer = MakePeer(nodeId);
            m_peers.emplace(nodeId, peer);
            created = true;
        }
    }
    if (created) {
        LogRegistry::GetLogger("netlayer")->Info("   - PDC::getOrCreateNode():  Created! id: " + nodeId);
        peer->Log()->Info("PeerDataController::getOrCreateNode(): CREATED!");
    } else {
        LogRegistry::GetLogger("netlayer")->Info("   - PDC::getOrCreateNode():  Founded! id: " + nodeId);
        peer->Log()->Info("PeerDataController::getOrCreateNode(): FOUNDED!");
    }
    return peer;
}

int PeerDataController::ActivateNode(Connection* conn)
{
    // Gives -1 for a null connection or one whose record has no peer name. Otherwise the node's
    // peer is found or made, the connection is bound, and 0 is returned.
    ConnectionData* record = conn == nullptr ? nullptr : conn->m_pConnectionData.load();
    if (record == nullptr || record->m_peerName.empty()) {
        LogRegistry::GetLogger("netlayer")->Error("PDC::ActivateNode: connection without a known peer!");
        return -1;
    }
    const std::string nodeId = record->m_peerName;
    // The node's own channel even before its peer exists: an identified peer always gets one.
    LogRegistry::GetLogger(NodeLogChannel(nodeId))->Info("PDC::ActivateNode");
    std::shared_ptr<PeerData> peer = getOrCreateNode(nodeId);
    if (!peer)
        return -1;
    peer->SetupConnection(conn);
    return 0;
}

// A node without a peer logs to the default logger, not to a channel of its own.
ILog* PeerDataController::NodeLog(const std::string& nodeId)
{
    {
        std::lock_guard<std::mutex> lock(m_peersMutex);
        if (m_peers.find(nodeId) == m_peers.end())
            return LogRegistry::DefaultLogger();
    }
    return LogRegistry::GetLogger(NodeLogChannel(nodeId));
}

// The snapshot keeps the peers alive while they are used without m_peersMutex held.
std::vector<std::shared_ptr<PeerData>> PeerDataController::Peers()
{
    std::vector<std::shared_ptr<PeerData>> peers;
    std::lock_guard<std::mutex> lock(m_peersMutex);
    peers.reserve(m_peers.size());
    for (const auto& entry : m_peers)
        peers.push_back(entry.second);
    return peers;
}

bool PeerDataController::ReleaseIfIdle(const std::string& nodeId)
{
    std::shared_ptr<PeerData> peer = GetPeer(nodeId, false);
    if (!peer)
        return false;
    // Every state bit except WAITING counts as busy.
    const uint32_t busy = PeerData::LINKING | PeerData::CONNECTING | PeerData::CONNECTED | PeerData::DOWNLOADING |
                          PeerData::UPLOADING | PeerData::TRANSFERRING;
    // These checks run without m_peersMutex. The lock below then confirms that the map still holds
    // this same object and that shutdown has not begun, before the peer is erased.
    if ((peer->GetState() & busy) != 0 || peer->UploadCount() != 0 || peer->DownloadCount() != 0 ||
        HasTaskForNode(nodeId) || (m_pcc != nullptr && m_pcc->LinkUpOrComing(nodeId)))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_peersMutex);
        const auto found = m_peers.find(nodeId);
        if (found == m_peers.end() || found->second != peer || m_shutdown)
            return false;
        m_peers.erase(found);
    }
    LogRegistry::GetLogger("netlayer")->Info("PDC: idle node released: " + nodeId);
    peer->Log()->Info("PDC: released while idle");
    // Shut down where no call of its own can be waiting: the caller may be inside one.
    AsyncWorker::Instance()->Post([peer]() mutable {
        peer->Shutdown();
        peer.reset();
    });
    return true;
}

// When the node is given up, it is removed from every queued task's sources. Tasks left with no
// source are taken out, deleted and reported as errors. The path is copied before the delete
// because the notification uses it afterwards.
void PeerDataController::OnPeerLost(const std::string& nodeId, const bool& relink)
{
    if (!relink) {
        std::vector<DataTask*> failed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_queue.begin(); it != m_queue.end();) {
                DataTask* task = it->second;
                task->removeSource(nodeId);
                if (task->sources.empty()) {
                    failed.push_back(task);
                    it = m_queue.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (DataTask* task : failed) {
            const std::string path = task->completePath;
            delete task;
            Notify([&](IPeerDataEventHandler& h) {
                h.OnDataTaskError(path, PeerDownloads::kRemovedBeforeStart);
            });
        }
    }
    // The disconnect event is sent in both cases. A given-up node is then released if idle. For a
    // relink, the handler is copied under m_relinkMutex and called outside it.
    const bool flag = relink;
    Notify([&](IPeerDataEventHandler& h) { h.OnPeerDisconnected(nodeId, flag); });
    if (!relink) {
        ReleaseIfIdle(nodeId);  // given up on: nothing waits for it any more
        return;
    }
    std::function<void(const std::string&)> relinkHandler;
    {
        std::lock_guard<std::mutex> lock(m_relinkMutex);
        relinkHandler = m_relink;
    }
    if (relinkHandler)
        relinkHandler(nodeId);
}

// Bumps m_spaceEpoch and hands back the paths of every queued task, deleting the tasks outside the
// lock. Downloads that peers are already running are not touched here.
std::vector<std::string> PeerDataController::SpaceExhausted()
{
    std::vector<DataTask*> withdrawn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_spaceEpoch;
        for (auto& entry : m_queue)
            withdrawn.push_back(entry.second);
        m_queue.clear();
    }
    std::vector<std::string> paths;
    paths.reserve(withdrawn.size());
    for (DataTask* task : withdrawn) {
        paths.push_back(task->completePath);
        delete task;
    }
    LogRegistry::GetLogger("netlayer")->Error("PDC: disk full - downloads paused, " + std::to_string(paths.size()) +
                                              " queued ones handed back");
    return paths;
}

bool PeerDataController::HasTaskForNode(const std::string& nodeId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_queue) {
        if (entry.second->hasSource(nodeId))
            return true;
    }
    return false;
}

// Treated as a loss with no relink: tasks whose only source was this node fail, and the peer is
// released if idle.
void PeerDataController::PeerGone(const std::string& nodeId)
{
    OnPeerLost(nodeId, false);
}

void PeerDataController::SetRelinkHandler(std::function<void(const std::string& nodeId)> handler)
{
    std::lock_guard<std::mutex> lock(m_relinkMutex);
    m_relink = std::move(handler);
}

std::string PeerDataController::printState()
{
    std::string text;
    text.reserve(8192);
    text += "\n --- NODES  \n --- \n";
    {
        // Dumps are taken from copies: a peer's dump takes its own mutex, which may not follow ours.
        for (const auto& peer : Peers())
            text += "NODE KEY: " + peer->NodeId() + "\n" + peer->dump();
    }
    text += "\n --- DATA TASKS \n --- \n";
    // The queue is dumped only after the peers, under m_mutex alone.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_queue)
        text += "DATA TASK KEY: " + entry.first + "\n" + entry.second->dump();
    return text;
}

std::size_t PeerDataController::QueuedCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

bool PeerDataController::IsQueued(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.count(id) != 0;
}
