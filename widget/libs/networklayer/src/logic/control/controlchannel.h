#pragma once

#include "userdata/hostlookup.h"

#include <boost/asio/io_service.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Timings and fixed values of the control channel; tests inject short ones.
struct ControlChannelSettings
{
    int pingIntervalMs = 2000;    // a "ping" this long after the last received frame
    int watchdogMs = 12000;       // the link counts as dead after this long without a received frame
    int reconnectPauseMs = 2000;  // pause between a watchdog teardown and the next connect
    int maxReconnects = 5;        // error-driven reconnects in a row without a link that kept answering
    uint16_t peerPort = 4545;     // the peer listening port announced in "connect"
    int resolveTimeoutMs = 5000;  // the longest a connect waits for the name service
    // Looks the server's name up; a test plays a name service that does not answer with it.
    HostLookup::Resolver resolver = HostLookup::SystemResolve;
    // Where the channel's trace lines go; empty means standard error (the process's debug stream).
    std::function<void(const std::string&)> debugOutput;
};

// The persistent connection to the control-channel server: connects over SSLAsync, announces the node
// with "connect", pings while linked, reconnects after silence or link errors, and hands every other
// received command to its owner through `message`.
//
// Signals run on the channel's threads (link, shared timer, AsyncWorker, or the caller of Stop); no lock is
// held while they run. Once the destructor has returned, no signal of this channel runs any more.
class ControlChannel
{
    struct Core;
    std::shared_ptr<Core> m_core;

public:
    enum State { Stopped = 0, Connecting = 1, Linked = 2, Failed = 3 };

    // io is kept for the owner's sake and not used: the link runs on threads of its own.
    explicit ControlChannel(boost::asio::io_service* io = nullptr,
                            ControlChannelSettings settings = ControlChannelSettings());
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    boost::signals2::signal<void()>& connected;
    boost::signals2::signal<void()>& disconnected;
    boost::signals2::signal<void(std::string command, std::vector<unsigned char> payload)>& message;

    // Saves the four texts for reconnects and connects; the watchdog runs from here on until Stop.
    void Connect(const std::string& session, const std::string& nodeName, const std::string& host,
                 const std::string& port);
    // Sends a command with the saved session text. While the link is being set up the frame waits and goes
    // out right after "connect" (dropped if that link fails); without a link it is dropped.
    void Send(std::string command, std::vector<unsigned char> payload);
    // Emits disconnected, stops the timers and every pending reconnect; true when a link was torn down.
    bool Stop();
    // The 12-byte connection key of the latest "connect".
    std::vector<unsigned char> GetKey();
    // The local address the latest "connect" announced ("" before the first).
    std::string GetLocalIP();

    int GetState() const;
    bool IsConnected() const;
    int GetReconnectCount() const;
};
