#pragma once

#include <string>
#include <vector>

// Control-channel events for the application core, raised by PeerServerController on the network thread
// that received them. Numbers are unsigned long long, the type of the core's quint64.
class IPeerServerEventHandler
{
public:
    virtual void OnServerConnected() = 0;
    virtual void OnServerDisconnected() = 0;
    // "nodestatuschanged" and "nodestatuschange": the payload as received.
    virtual void OnNodeStatusChanged(std::vector<unsigned char> data) = 0;
    // Nothing in the network layer raises it.
    virtual void OnNodeStatus(unsigned long long userId, std::string nodeData, bool status) = 0;
    // Nothing in the network layer raises it.
    virtual void OnServerText(std::string text) = 0;
    // data: a copy of the index bytes followed by one zero byte, valid only during the call; null when size
    // is 0.
    virtual void OnGetIndex(unsigned long long nodeId, const std::string& nodeName, const char* data,
                            unsigned long long size) = 0;
    virtual void OnDeviceChanged(std::vector<unsigned char> json) = 0;
    virtual void OnUserContactChanged(std::vector<unsigned char> json) = 0;
    virtual void OnGroupChanged(std::vector<unsigned char> json) = 0;
    virtual void OnUserGroupChanged(std::vector<unsigned char> json) = 0;
    virtual void OnGetTimeLine(unsigned long long groupId, unsigned char type, std::vector<unsigned char> messages) = 0;

protected:
    // Never deleted through this interface.
    ~IPeerServerEventHandler() = default;
};
