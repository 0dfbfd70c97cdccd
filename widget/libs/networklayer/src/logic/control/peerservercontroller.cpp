/*
 * Runs the node's side of the control-channel server and of peer downloads. It owns one io_service
 * with two worker threads, the peer connection controller (m_pcc), the peer data controller
 * (m_pdc), a relinker and the ControlChannel, and routes their signals through m_entry. Start
 * chooses the node id, starts the threads, reads an optional host/port override file and connects
 * the channel. Received commands go to m_dispatcher; its "link" command becomes a connection
 * record that is handed to m_pcc. ReceiveData queues download tasks and asks the server to link
 * each owner node once. Connection events from m_pcc then update the peer records and the
 * relinker.
 */
#include "control/peerservercontroller.h"
#include "log/nodelogname.h"
#include "iorunner.h"

#include "peer/connection.h"
#include "peer/connectiondata.h"
#include "control/controlframe.h"
#include "peer/datatask.h"
#include "hostportfile.h"
#include "log/logger.h"
#include "peer/peerdatacontroller.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

ILog* netLog()
{
    return LogRegistry::GetLogger("netlayer");
}

// The node's own channel, whether or not it has a peer record; its file is one of the few kept open.
ILog* PeerLog(const std::string& nodeId)
{
    return LogRegistry::GetLogger(NodeLogChannel(nodeId));
}

// Digits only and at most five of them, so strtol cannot overflow and signs or spaces are refused.
// For example "08080" gives 8080 and passes, while "0", "+80" and "70000" fail.
bool isPortNumber(const std::string& text)
{
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

// Copies the channel settings, with the announced peer port replacing whatever port they held.
ControlChannelSettings channelSettings(ControlChannelSettings settings, uint16_t peerPort)
{
    settings.peerPort = peerPort;
    return settings;
}

}  // namespace

// Function-local static, so the handlers of the first call are the ones used and later arguments
// are ignored. SetEventHandlers is the way to change them afterwards.
PeerServerController* PeerServerController::Instance(IPeerDataEventHandler* dataHandler,
                                                     IPeerServerEventHandler* serverHandler)
{
    static PeerServerController instance(dataHandler, serverHandler);
    return &instance;
}

// m_work keeps m_io.run from returning while no work is queued, so the worker threads stay alive.
// m_pdc keeps a raw pointer to m_pcc, which is why the destructor resets m_pdc before m_pcc.
PeerServerController::PeerServerController(IPeerDataEventHandler* dataHandler, IPeerServerEventHandler* serverHandler,
                                           PeerServerSettings settings)
    : m_settings(std::move(settings)),
      m_work(new boost::asio::executor_work_guard<boost::asio::io_service::executor_type>(m_io.get_executor())),
      m_pcc(new PeerConnectionController(m_settings.peer)),
      m_pdc(new PeerDataController(m_pcc.get(), dataHandler, m_settings.data)),
      m_serverHandler(serverHandler),
      m_dispatcher(m_serverHandler, [this](const LinkCommand& link) { OnLinkHandler(link); })
{
    // Wraps a handler so each signal invocation goes through m_entry. After the destructor's
    // m_entry.Clear, these wrapped handlers no longer reach the controller.
    auto entered = [this](auto fn) {
        return [this, fn](auto&&... args) { m_entry.Call([&](Self&) { fn(args...); }); };
    };
    m_connections.emplace_back(m_pcc->OnConnectionReady.connect(
        entered([this](Connection* conn) { connectionReadyHandler(conn); })));
    m_connections.emplace_back(m_pcc->OnConnectionUnreachable.connect(
        entered([this](const std::string& peer) { connectionUnreachableHandler(peer); })));
    m_connections.emplace_back(m_pcc->OnConnectionError.connect(
        entered([this](const std::string& peer, bool flag) { connectionErrorHandler(peer, flag); })));
    m_connections.emplace_back(m_pcc->OnConnectionTimeout.connect(
        entered([this](const std::string& peer) { connectionTimeoutHandler(peer); })));

    // Gives the relinker four things: a test for whether a node still has tasks, a relink action,
    // and a gone action. The relink action sends "link" only for a node that already has a peer
    // record, because GetPeer(node, false) never creates one.
    m_relinker.reset(new PeerRelinker(
        m_io, m_settings.relink, [this](const std::string& node) { return m_pdc->HasTaskForNode(node); },
        [this](const std::string& node) {
            m_entry.Call([&](Self&) {
                if (std::shared_ptr<PeerData> peer = m_pdc->GetPeer(node, false))
                    LinkNode(peer, "PSC: relink: send LinkNodeRequest! PEERSTATE: Linking");
            });
        },
        [this](const std::string& node) { m_entry.Call([&](Self&) { m_pdc->PeerGone(node); }); }));
    // Lost links reported by m_pdc reach the relinker through m_entry as well.
    m_pdc->SetRelinkHandler([this](const std::string& node) { m_entry.Call([&](Self&) { m_relinker->LinkLost(node); }); });

    // Uses the port m_pcc is bound to, or the configured peer port while nothing is bound yet.
    m_channel.reset(new ControlChannel(&m_io, channelSettings(m_settings.channel, AnnouncedPort())));
    m_connections.emplace_back(m_channel->connected.connect(entered([this] { CC_OnConnectedHandler(); })));
    m_connections.emplace_back(m_channel->disconnected.connect(entered([this] { CC_OnDisconnectedHandler(); })));
    m_connections.emplace_back(m_channel->message.connect(entered(
        [this](const std::string& command, const std::vector<unsigned char>& payload) { OnCCMessage(command, payload); })));
}

// Teardown order matters. The channel goes before m_pdc and m_pcc because its handlers use them,
// and m_pdc goes before m_pcc because it points into it. The threads are joined before the work
// guard is released.
PeerServerController::~PeerServerController()
{
    // Notifications already running finish first; later ones find the entry closed.
    m_entry.Clear();
    m_connections.clear();
    Stop();
    m_relinker->CancelAll();
    m_channel.reset();
    m_pdc.reset();
    m_pcc.reset();
    StopThreads();
    m_work.reset();
}

// A null handler clears the current one.
void PeerServerController::SetEventHandlers(IPeerDataEventHandler* dataHandler, IPeerServerEventHandler* serverHandler)
{
    m_serverHandler.Set(serverHandler);
    m_pdc->SetEventHandler(dataHandler);
}

void PeerServerController::ClearEventHandlers()
{
    SetEventHandlers(nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------- lifecycle

bool PeerServerController::Start(const std::string& sessionHash, const std::string& deviceHash)
{
    // The recursive lifecycle mutex serializes Start and Stop. m_stateMutex only guards m_started
    // and m_nodeId, and is held briefly, never across Connect.
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
    std::string nodeId;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_started)
            return false;
        nodeId = m_nodeId;
    }
    try {
        // Node id precedence: a non-empty deviceHash, then the id kept from an earlier Start, then
        // a new random id ("SP" plus 6 characters).
        if (!deviceHash.empty())
            nodeId = deviceHash;
        else if (nodeId.empty())
            nodeId = RandomId(8);
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_nodeId = nodeId;
        }
        m_pcc->SetIdentity(nodeId);

        // Two threads run m_io; StopThreads joins them.
        for (int i = 0; i < 2; ++i)
            m_threads.emplace_back([this] { RunIoService(m_io, netLog(), "PSC: handler failed: "); });

        std::string host = m_settings.host;
        std::string port = m_settings.port;
        // The default override file is ccserver.txt in the current working directory. It replaces
        // the defaults only when it gives a non-empty host and a valid port; a port of "70000",
        // for example, keeps the defaults and logs an error.
        const std::string overrideFile = m_settings.overrideFile.empty()
                                             ? boost::filesystem::current_path().string() + "/ccserver.txt"
                                             : m_settings.overrideFile;
        std::string fileHost, filePort;
        if (ReadHostPortFile(overrideFile, fileHost, filePort)) {
            fileHost = TrimHostPortText(fileHost);
            filePort = TrimHostPortText(filePort);
            if (!fileHost.empty() && isPortNumber(filePort)) {
                host = fileHost;
                port = filePort;
                travexLog()->Warn(" [ControlChannel]: alternative addres file found! address:" + host + ":" + port + "\n");
            } else {
                travexLog()->Error("PeerServerController Start: " + overrideFile +
                                   " does not hold a host and a port from 1 to 65535 - default server used");
            }
        }

        m_channel->Connect(sessionHash, deviceHash, host, port);
        // m_started is set only after Connect returned, so an exception anywhere above leaves the
        // controller not started.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_started = true;
        return true;
    } catch (const std::exception& e) {
        travexLog()->Error(std::string("PeerServerController Start exception! exception:") + e.what());
    } catch (...) {
        travexLog()->Error("PeerServerController Start exception! exception:unknown");
    }
    // Nothing stays half started: the next Start begins afresh.
    try {
        // Exceptions during this cleanup are swallowed so that Start still returns false. m_nodeId
        // stays set and is reused by the next Start unless a deviceHash is given.
        m_channel->Stop();
        StopThreads();
    } catch (...) {
    }
    return false;
}

// Returns false when not started, or when the cleanup threw. m_started is cleared before the
// cleanup, so a throwing stop still counts as stopped.
bool PeerServerController::Stop()
{
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_started)
            return false;
        m_started = false;
    }
    try {
        m_channel->Stop();
        m_relinker->CancelAll();
        StopThreads();
        return true;
    } catch (const std::exception& e) {
        travexLog()->Error(std::string("Peer server controller stop exception: ") + e.what());
    } catch (...) {
        travexLog()->Error("Peer server controller stop exception: unknown");
    }
    return false;
}

void PeerServerController::StopThreads()
{
    // stop makes run return on every thread even while the work guard is held. restart lets the
    // same io_service run again on the next Start.
    m_io.stop();
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    m_threads.clear();
    m_io.restart();
}

bool PeerServerController::IsStarted() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_started;
}

std::string PeerServerController::NodeId() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_nodeId;
}

// ------------------------------------------------------------------------------------------ requests

void PeerServerController::GetIndex(uint8_t kind, unsigned long long groupId)
{
    // Like every request here, dropped by the channel when no link is up.
    m_channel->Send("getindex", GetIndexPayload(kind, groupId));
}

void PeerServerController::GetTimeLine(unsigned long long groupId, uint16_t offset, uint16_t count)
{
    m_channel->Send("gettimeline", GetTimeLinePayload(groupId, offset, count));
}

void PeerServerController::Link(std::string peerNodeId, uint16_t linkType)
{
    std::vector<unsigned char> payload;
    std::string error;
    // Link type 1 comes from LinkNode and type 2 from the timeout handler. When the payload cannot
    // be built, the error is logged and nothing is sent.
    if (!LinkPayload(peerNodeId, m_channel->GetLocalIP(), AnnouncedPort(), linkType, payload, error)) {
        travexLog()->Error("PSC::Link: " + error + " - \"link\" not sent");
        return;
    }
    m_channel->Send("link", std::move(payload));
}

bool PeerServerController::SetIndex(bool isUpdate, char type, char broadcast, const char* data,
                                    unsigned long long size, bool getIndex)
{
    std::vector<unsigned char> payload;
    std::string error;
    // false only when the payload could not be built. true does not mean the frame went out,
    // because Send drops it when there is no link.
    if (!SetIndexPayload(isUpdate, type, broadcast, data, size, getIndex, payload, error)) {
        travexLog()->Error("PSC::SetIndex: " + error + " - \"setindex\" not sent");
        return false;
    }
    m_channel->Send("setindex", std::move(payload));
    return true;
}

void PeerServerController::SetTimeLine(unsigned long long groupId, std::string message)
{
    std::vector<unsigned char> payload;
    std::string error;
    if (!SetTimeLinePayload(groupId, message, payload, error)) {
        travexLog()->Error("PSC::SetTimeLine: " + error + " - \"settimeline\" not sent");
        return;
    }
    m_channel->Send("settimeline", std::move(payload));
}

uint16_t PeerServerController::AnnouncedPort() const
{
    const unsigned short bound = m_pcc->ListeningPort();
    // For example, a bound port of 0 (not listening yet) gives m_settings.peer.port.
    return bound != 0 ? bound : m_settings.peer.port;
}

unsigned short PeerServerController::PeerPort() const
{
    // Unlike AnnouncedPort, 0 when m_pcc is not bound.
    return m_pcc->ListeningPort();
}

// ----------------------------------------------------------------------------------------- forwarders

int PeerServerController::GetDownloadingNodes(std::vector<std::string>& out)
{
    return m_pdc->GetDownloadingNodes(out);
}

int PeerServerController::RemoveDataTasks(const std::vector<std::string>& ids)
{
    return m_pdc->RemoveDataTasks(ids);
}

void PeerServerController::DisconnectNode(std::string nodeId)
{
    // Only an existing record is disconnected; none is created here.
    if (std::shared_ptr<PeerData> peer = m_pdc->GetPeer(nodeId, false))
        peer->Disconnect();
}

void PeerServerController::SetSharedRoots(const std::vector<std::string>& roots)
{
    m_pdc->SetSharedRoots(roots);
}

void PeerServerController::ReceiveData(const std::vector<DataTask*>& given)
{
    // Null tasks are dropped before logging and queuing.
    std::vector<DataTask*> tasks;
    for (DataTask* task : given) {
        if (task)
            tasks.push_back(task);
    }
    ILog* log = netLog();
    log->Info("ReceiveData START!  " + std::to_string(tasks.size()) + " tasks:");
    std::vector<std::string> owners;
    std::vector<std::string> fileLines;
    fileLines.reserve(tasks.size());
    for (DataTask* task : tasks) {
        for (const DataTask::Source& source : task->sources) {
            // Owners are collected once each, in order of first appearance. Sources A,B and B,C
            // give owners A, B, C and so one link attempt per node.
            if (std::find(owners.begin(), owners.end(), source.first) == owners.end())
                owners.push_back(source.first);
        }
        fileLines.push_back("    - file: " + task->completePath);
    }
    // Written together: a flush per line held the link request back by about a microsecond a file, 10 ms
    // for a batch of 10,000.
    log->InfoLines(fileLines);
    m_pdc->AddDataTasks(tasks);
    log->Info("ReceiveData: " + std::to_string(owners.size()) + "owners: ");
    for (const std::string& owner : owners) {
        log->Info("    - owner: " + owner);
        // Only here is a peer record created (the true flag). An empty owner gets none and is
        // skipped with an error.
        std::shared_ptr<PeerData> peer = owner.empty() ? nullptr : m_pdc->GetPeer(owner, true);
        if (!peer) {
            log->Error("ReceiveData: Can not create PeerData for node: " + owner);
            continue;
        }
        // One link request per node: while it is linking or linked, the new tasks just join the queue.
        if (LinkNode(peer, "PSC::ReceiveData: send LinkNodeRequest! PEERSTATE: Linking"))
            continue;
        // Already linking or linked: a connected node starts downloading if it is idle, otherwise
        // the tasks wait for the pending link.
        if ((peer->GetState() & PeerData::CONNECTED) != 0) {
            peer->Log()->Info("PSC::ReceiveData: NODE CONNECTED -> start download if possible / not started");
            peer->StartIfIdle();
        } else {
            peer->Log()->Info("PSC::ReceiveData: link pending -> tasks queued");
        }
    }
    log->Flush();
}

bool PeerServerController::LinkNode(const std::shared_ptr<PeerData>& peer, const std::string& why)
{
    // BeginLinking is the gate: it returns false when the node is already linking or linked, so no
    // duplicate "link" is sent.
    if (!peer->BeginLinking())
        return false;
    peer->Log()->Info(why);
    Link(peer->NodeId(), 1);
    return true;
}

// ------------------------------------------------------------------------------------ server events

void PeerServerController::CC_OnConnectedHandler()
{
    m_serverHandler.Call([](IPeerServerEventHandler& h) { h.OnServerConnected(); });
}

void PeerServerController::CC_OnDisconnectedHandler()
{
    m_serverHandler.Call([](IPeerServerEventHandler& h) { h.OnServerDisconnected(); });
}

void PeerServerController::OnCCMessage(std::string command, std::vector<unsigned char> payload)
{
    // The dispatcher raises the server handler's events itself; "link" reaches OnLinkHandler
    // through the callback given in the constructor.
    m_dispatcher.Dispatch(command, payload);
}

void PeerServerController::OnLinkHandler(const LinkCommand& link)
{
    if (link.peerName.empty()) {
        netLog()->Error("PSC::OnLinkHandler: m_peerName is EMPTY!");
        return;
    }
    std::unique_ptr<ConnectionData> record(new ConnectionData);
    record->m_textA = link.textA;
    record->m_portA = std::to_string(link.portA);
    record->m_peerName = link.peerName;
    record->m_linkFlag = link.linkFlag;
    record->m_address = link.address;
    // Both ports are stored as decimal text in the record.
    record->m_port = std::to_string(link.port);
    record->m_connectionType = link.connectionType;

    // A link alone makes no peer record: the node gets one when a download names it or its connection is
    // ready, so link commands for nodes that never connect leave nothing behind but their log lines.
    std::shared_ptr<PeerData> peer = m_pdc->GetPeer(link.peerName, false);
    ILog* peerLog = peer ? peer->Log() : PeerLog(link.peerName);
    peerLog->Info(" PSC::OnLinkHandler: IP: " + record->m_address + ":" + record->m_port);
    // An existing or incoming link wins. The new record is dropped and the peer's state is left
    // untouched.
    if (m_pcc->LinkUpOrComing(link.peerName)) {
        // Asked for by the peer or answered twice: the link we have stays, and so does the node's state.
        peerLog->Info("    - connection: type: " + std::to_string(record->m_connectionType) +
                      "  link up or coming up - record not used");
        return;
    }
    peerLog->Info("    - connection: type: " + std::to_string(record->m_connectionType) +
                  " link: " + (record->m_linkFlag ? "true" : "false") + "  PEERSSTATE: Connecting");
    // Only a node that already has a record changes state and restarts its activity timer; a
    // record-less node just gets the connection attempt.
    if (peer) {
        peer->ChangeState(PeerData::LINKING | PeerData::WAITING, PeerData::CONNECTING | PeerData::WAITING);
        peer->RestartActivityTimer();
    }
    // The key is this node's id followed by the peer name, e.g. "SPabcdef" and "N1" give
    // "SPabcdefN1".
    record->m_key = NodeId() + record->m_peerName;
    m_pcc->InitializeConnection(std::move(record));
}

// -------------------------------------------------------------------------- peer connection events

void PeerServerController::connectionReadyHandler(Connection* conn)
{
    netLog()->Info(" -    12: PSC::connectionReadyHandler  -> ActivateNode");
    // A null connection skips the relinker but is still passed on to ActivateNode.
    if (conn != nullptr)
        m_relinker->Linked(conn->PeerName());
    m_pdc->ActivateNode(conn);
}

// Error and unreachable are handled alike: the record is disconnected, the relinker learns the
// link is lost, and the peer is released if idle. The flag is ignored.
void PeerServerController::connectionErrorHandler(std::string peerName, bool /*flag*/)
{
    PeerLog(peerName)->Info("PSC::connectionErrorHandler");
    if (std::shared_ptr<PeerData> peer = m_pdc->GetPeer(peerName, false))
        peer->Disconnect();
    m_relinker->LinkLost(peerName);
    m_pdc->ReleaseIfIdle(peerName);
}

void PeerServerController::connectionUnreachableHandler(std::string peerName)
{
    PeerLog(peerName)->Info("PSC::connectionUnreachableHandler");
    if (std::shared_ptr<PeerData> peer = m_pdc->GetPeer(peerName, false))
        peer->Disconnect();
    m_relinker->LinkLost(peerName);
    m_pdc->ReleaseIfIdle(peerName);
}

// A timeout disconnects nothing; it only asks the server again, with link type 2.
void PeerServerController::connectionTimeoutHandler(std::string peerName)
{
    PeerLog(peerName)->Info("PSC::connectionTimeoutHandler");
    Link(peerName, 2);
}

// These references point to objects owned by the controller and stay valid only until its
// destructor runs.
ControlChannel& PeerServerController::Channel()
{
    return *m_channel;
}

PeerConnectionController& PeerServerController::PeerConnections()
{
    return *m_pcc;
}

PeerDataController& PeerServerController::PeerDataTasks()
{
    return *m_pdc;
}
