/*
 * Routes each command from the control-channel server by exact name through a fixed table.
 * Commands with an event member are passed with their raw payload to the handler through the gate.
 * getindex, gettimeline and link are first parsed by the readers in servercommandpayload; a parse
 * failure drops the command with one Error line and raises nothing. A parsed link goes to the
 * owner's callback instead of the handler, and unknown names are logged at Info and ignored.
 */
#include "control/servercommanddispatcher.h"

#include "log/logger.h"

#include <memory>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

}  // namespace

ServerCommandDispatcher::ServerCommandDispatcher(HandlerGate<IPeerServerEventHandler>& handler, LinkHandler onLink)
    : handler_(handler), onLink_(std::move(onLink))
{
}

void ServerCommandDispatcher::Dispatch(const std::string& command, const std::vector<unsigned char>& payload)
{
    using Event = void (IPeerServerEventHandler::*)(std::vector<unsigned char>);
    // Matching is exact and case-sensitive, and the first equal entry wins, so both spellings of
    // the node-status command raise the same event.
    static const struct
    {
        const char* command;
        Event event;  // null: the command has a reader of its own
    } kCommands[] = {
        {"nodestatuschanged", &IPeerServerEventHandler::OnNodeStatusChanged},
        {"nodestatuschange", &IPeerServerEventHandler::OnNodeStatusChanged},
        {"getindex", nullptr},
        {"gettimeline", nullptr},
        {"link", nullptr},
        {"contactchanged", &IPeerServerEventHandler::OnUserContactChanged},
        {"devicechanged", &IPeerServerEventHandler::OnDeviceChanged},
        {"groupchanged", &IPeerServerEventHandler::OnGroupChanged},
        {"usergroupchanged", &IPeerServerEventHandler::OnUserGroupChanged},
    };
    for (const auto& entry : kCommands) {
        if (command != entry.command)
            continue;
        // Logged for every known command before it is parsed, so a dropped command shows this line
        // followed by its Error line.
        travexLog()->Info("CC: \"" + command + "\"");
        if (entry.event) {
            const Event event = entry.event;
            handler_.Call([&](IPeerServerEventHandler& h) { (h.*event)(payload); });
        } else if (command == "getindex") {
            DispatchGetIndex(payload);
        } else if (command == "gettimeline") {
            DispatchGetTimeLine(payload);
        } else {
            DispatchLink(payload);
        }
        return;
    }
    travexLog()->Info("Unsupported message: Command: \"" + command + "\"");
}

void ServerCommandDispatcher::DispatchGetIndex(const std::vector<unsigned char>& payload)
{
    GetIndexCommand index;
    std::string error;
    if (!ParseGetIndex(payload, index, error)) {
        Dropped("getindex", error);
        return;
    }
    // The handler gets its own zero-terminated copy, valid for the call only.
    std::unique_ptr<char[]> copy;
    // A zero size leaves copy null, so the handler receives a null pointer with size 0. Otherwise
    // index.data points into payload and the copy adds one zero byte, so size 3 allocates 4.
    if (index.size > 0) {
        copy.reset(new char[static_cast<std::size_t>(index.size) + 1]);
        std::copy(index.data, index.data + index.size, copy.get());
        copy[static_cast<std::size_t>(index.size)] = 0;
    }
    // The lambda takes copy by reference, and copy is freed when this method returns, so a handler
    // must not keep the pointer.
    handler_.Call([&](IPeerServerEventHandler& h) { h.OnGetIndex(index.nodeId, index.nodeName, copy.get(), index.size); });
}

void ServerCommandDispatcher::DispatchGetTimeLine(const std::vector<unsigned char>& payload)
{
    GetTimeLineCommand timeline;
    std::string error;
    if (!ParseGetTimeLine(payload, timeline, error)) {
        Dropped("gettimeline", error);
        return;
    }
    handler_.Call([&](IPeerServerEventHandler& h) {
        // The messages are moved into the handler's argument; timeline is not used afterwards.
        h.OnGetTimeLine(timeline.groupId, timeline.type, std::move(timeline.messages));
    });
}

void ServerCommandDispatcher::DispatchLink(const std::vector<unsigned char>& payload)
{
    LinkCommand link;
    std::string error;
    if (!ParseLink(payload, link, error)) {
        Dropped("link", error);
        return;
    }
    // An empty callback makes a valid link command a no-op.
    if (onLink_)
        onLink_(link);
}

void ServerCommandDispatcher::Dropped(const std::string& command, const std::string& error)
{
    travexLog()->Error("PSC::OnCCMessage: command \"" + command + "\" dropped - " + error);
}
