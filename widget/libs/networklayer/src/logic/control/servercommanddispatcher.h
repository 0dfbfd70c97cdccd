#pragma once

#include "handlergate.h"
#include "control/ipeerservereventhandler.h"
#include "control/servercommandpayload.h"

#include <functional>
#include <string>
#include <vector>

// Turns the commands that the control-channel server sends into IPeerServerEventHandler events, and hands
// "link" commands to the owner. A command whose fields do not fit its payload is dropped whole with an
// Error line; no event is raised for it.
class ServerCommandDispatcher
{
public:
    using LinkHandler = std::function<void(const LinkCommand&)>;

    ServerCommandDispatcher(HandlerGate<IPeerServerEventHandler>& handler, LinkHandler onLink);

    void Dispatch(const std::string& command, const std::vector<unsigned char>& payload);

private:
    void DispatchGetIndex(const std::vector<unsigned char>& payload);
    void DispatchGetTimeLine(const std::vector<unsigned char>& payload);
    void DispatchLink(const std::vector<unsigned char>& payload);
    void Dropped(const std::string& command, const std::string& error);

    HandlerGate<IPeerServerEventHandler>& handler_;
    LinkHandler onLink_;
};
