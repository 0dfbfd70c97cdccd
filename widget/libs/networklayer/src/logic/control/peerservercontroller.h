#pragma once

#include "control/controlchannel.h"
#include "handlergate.h"
#include "control/ipeerservereventhandler.h"
#include "peer/peerconnectioncontroller.h"
#include "peer/peerdata.h"
#include "peer/peerrelinker.h"
#include "control/servercommanddispatcher.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Connection;
class DataTask;
class IPeerDataEventHandler;
class PeerDataController;

// Defaults are the system's; tests and tools pass their own.
struct PeerServerSettings
{
    // The control-channel server; "ccserver.txt" in the current folder overrides both at every Start.
    std::string host = "control.travex.example";
    std::string port = "7676";
    // Empty: "ccserver.txt" in the current folder at the time of Start.
    std::string overrideFile;
    ControlChannelSettings channel;  // its peerPort is replaced by the port actually bound
    PeerConnectionSettings peer;
    PeerDataSettings data;
    PeerRelinkSettings relink;
};

// The one object through which the application core talks to the control-channel server and reaches peer
// devices ("PSC::" in the log). Owns the control channel, the peer connection controller and the peer data
// controller; turns the core's requests into server commands and reports server events through
// IPeerServerEventHandler and transfer events through IPeerDataEventHandler.
//
// Events run on the network thread that raised them. Start and Stop are called from one thread (the core's),
// never from a network thread; requests may come from any thread.
class PeerServerController
{
public:
    // Built on the first call with the two handlers; later calls return the same object and ignore their
    // arguments. Destroyed at program exit.
    static PeerServerController* Instance(IPeerDataEventHandler* dataHandler, IPeerServerEventHandler* serverHandler);

    PeerServerController(IPeerDataEventHandler* dataHandler, IPeerServerEventHandler* serverHandler,
                         PeerServerSettings settings = PeerServerSettings());
    ~PeerServerController();
    PeerServerController(const PeerServerController&) = delete;
    PeerServerController& operator=(const PeerServerController&) = delete;

    // Replace or clear (null) the event handlers. Once this returns the old handlers are not running on any
    // other thread and are never called again, so a core can clear them before it is destroyed. Not to be
    // called from inside a transfer event.
    void SetEventHandlers(IPeerDataEventHandler* dataHandler, IPeerServerEventHandler* serverHandler);
    void ClearEventHandlers();

    // False (nothing done) when started; false with an Error line when a step fails, and then nothing stays
    // started, so the next Start tries again.
    bool Start(const std::string& sessionHash, const std::string& deviceHash);
    // False when not started. The node id survives.
    bool Stop();
    bool IsStarted() const;
    std::string NodeId() const;

    // Requests to the server. A payload that cannot be sent whole is refused with an Error line.
    void GetIndex(uint8_t kind, unsigned long long groupId);
    void GetTimeLine(unsigned long long groupId, uint16_t offset, uint16_t count);
    void Link(std::string peerNodeId, uint16_t linkType);
    // false when the index was refused (too large for one message): it was not published.
    bool SetIndex(bool isUpdate, char type, char broadcast, const char* data, unsigned long long size, bool getIndex);
    void SetTimeLine(unsigned long long groupId, std::string message);

    // Forwarders to the transfer layer.
    int GetDownloadingNodes(std::vector<std::string>& out);
    int RemoveDataTasks(const std::vector<std::string>& ids);
    void DisconnectNode(std::string nodeId);
    // Queues the downloads (taking them over) and links every source node that is not connected.
    void ReceiveData(const std::vector<DataTask*>& tasks);
    // The folders whose regular files peers may download from this device.
    void SetSharedRoots(const std::vector<std::string>& roots);
    // The port peers connect to (0 when the listener could not bind).
    unsigned short PeerPort() const;

    // Handlers of the control channel.
    void CC_OnConnectedHandler();
    void CC_OnDisconnectedHandler();
    void OnCCMessage(std::string command, std::vector<unsigned char> payload);
    void OnLinkHandler(const LinkCommand& link);

    // Handlers of the peer connection controller.
    void connectionReadyHandler(Connection* conn);
    void connectionErrorHandler(std::string peerName, bool flag);
    void connectionUnreachableHandler(std::string peerName);
    void connectionTimeoutHandler(std::string peerName);

    // For tests.
    ControlChannel& Channel();
    PeerConnectionController& PeerConnections();
    PeerDataController& PeerDataTasks();

private:
    struct Self
    {
    };

    uint16_t AnnouncedPort() const;
    void StopThreads();
    // Sends "link" for the node unless it is linked or a link is pending; true when sent.
    bool LinkNode(const std::shared_ptr<PeerData>& peer, const std::string& why);

    const PeerServerSettings m_settings;

    // Start and Stop, one at a time; recursive so that a handler they set off may call them again. Never taken
    // by a network thread.
    std::recursive_mutex m_lifecycleMutex;
    mutable std::mutex m_stateMutex;  // the two fields below; never held while calling out
    bool m_started = false;
    std::string m_nodeId;

    boost::asio::io_service m_io;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>> m_work;
    std::vector<std::thread> m_threads;

    std::unique_ptr<PeerConnectionController> m_pcc;
    std::unique_ptr<PeerDataController> m_pdc;
    std::unique_ptr<ControlChannel> m_channel;
    std::unique_ptr<PeerRelinker> m_relinker;

    HandlerGate<IPeerServerEventHandler> m_serverHandler;
    ServerCommandDispatcher m_dispatcher;
    // Entry of every notification of the controllers we own, closed first by the destructor.
    Self m_self;
    HandlerGate<Self> m_entry{&m_self};

    std::vector<boost::signals2::scoped_connection> m_connections;
};
