#include "control/controlchannel.h"

#include "asyncworker.h"
#include "control/controlframe.h"
#include "log/logger.h"
#include "periodictimer.h"
#include "control/sslasync.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Frames handed to Send while the link is still being set up; more than this is not a backlog but a fault.
constexpr size_t kMaxHeldFrames = 64;

// How many channel entry points this thread is inside, so the destructor never waits for itself.
thread_local int t_entryDepth = 0;

ILog* netLog()
{
    return LogRegistry::GetLogger("netlayer");
}

// A link must never be destroyed on its own thread (its handler frames are still on the stack there):
// a last reference dropped there hands the deletion to the worker.
void DeleteLink(SSLAsync* link)
{
    if (link->RunningInThisThread())
        AsyncWorker::Instance()->Post([link] { delete link; });
    else
        delete link;
}

// The payload is read as a zero-terminated text, but never past its own length.
bool IsAck(const std::vector<unsigned char>& payload)
{
    size_t length = 0;
    while (length < payload.size() && payload[length] != 0)
        ++length;
    return length == 3 && std::memcmp(payload.data(), "ACK", 3) == 0;
}

std::vector<unsigned char> EncodeFrame(const std::string& command, const std::string& session,
                                       const std::vector<unsigned char>& payload)
{
    ControlFrame frame;
    if (frame.encode(RandomString(10), command, session, payload, std::vector<unsigned char>()) == 0)
        return {};
    return frame.wire;
}

}  // namespace

struct ControlChannel::Core : std::enable_shared_from_this<Core>
{
    Core(boost::asio::io_service* service, ControlChannelSettings s) : settings(std::move(s)), io(service)
    {
        watchdog.SetInterval(settings.watchdogMs);
        pingTimer.SetOneShot(true);
        pingTimer.SetInterval(settings.pingIntervalMs);
        pauseTimer.SetOneShot(true);
        pauseTimer.SetInterval(settings.reconnectPauseMs);
    }

    // Everything that may still run after the channel was destroyed enters through here: it finds the core
    // gone, or closed, and does nothing.
    template <typename Fn>
    static void Enter(const std::weak_ptr<Core>& weak, Fn fn)
    {
        std::shared_ptr<Core> core = weak.lock();
        if (!core)
            return;
        // Given back on every way out, a throwing handler included: the destructor waits for the count.
        struct Entered
        {
            explicit Entered(Core& c) : core(c)
            {
                ++core.inFlight;
                ++t_entryDepth;
            }
            ~Entered()
            {
                --t_entryDepth;
                --core.inFlight;
            }
            Core& core;
        } entered(*core);
        if (!core->closed)
            fn(*core);
    }

    void Debug(const std::string& text)
    {
        if (settings.debugOutput)
            settings.debugOutput(text);
        else
            std::clog << text << std::flush;
    }

    void Wire()
    {
        std::weak_ptr<Core> weak = shared_from_this();
        watchdog.expired.connect([weak] { Enter(weak, [](Core& c) { c.OnDisconnectTimeout(); }); });
        pingTimer.expired.connect([weak] { Enter(weak, [](Core& c) { c.OnPingServer(); }); });
        pauseTimer.expired.connect([weak] { Enter(weak, [](Core& c) { c.OnReconnectPauseOver(); }); });
    }

    // Starts a timer for the run it belongs to. A Stop racing with the caller bumps the epoch before it
    // stops the timers, so whichever order the two take, the timer ends up stopped after a Stop.
    void StartFor(PeriodicTimer& timer, int ms, uint64_t run)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (epoch != run)
                return;
        }
        timer.Start(ms);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (epoch == run)
                return;
        }
        timer.Stop();
    }

    std::shared_ptr<SSLAsync> MakeLink(uint64_t id)
    {
        std::shared_ptr<SSLAsync> link(
            new SSLAsync(kMaxLinkMessage, settings.resolver, std::chrono::milliseconds(settings.resolveTimeoutMs)),
            &DeleteLink);
        std::weak_ptr<Core> weak = shared_from_this();
        link->onReceiveData = [weak, id](unsigned char* data, int size, int skip, Connection*) {
            Enter(weak, [&](Core& c) { c.OnReceiveDataHandler(id, data, size, skip); });
        };
        link->onError = [weak, id](const boost::system::error_code& error, const bool& reconnect) {
            Enter(weak, [&](Core& c) { c.OnCCErrorHandler(id, error, reconnect); });
        };
        link->onConnected.connect([weak, id] { Enter(weak, [&](Core& c) { c.OnConnectionEstablishedHandler(id); }); });
        return link;
    }

    // Replaces the current link with a new one and starts connecting it. Nothing happens when the run it
    // belongs to was stopped meanwhile, or (unless any) when the link it was meant to replace is gone.
    void StartLink(uint64_t forEpoch, bool any, uint64_t replacing)
    {
        uint64_t id;
        std::string host, port;
        {
            std::lock_guard<std::mutex> lock(mutex);
            id = ++linkSeq;
            host = serverHost;
            port = serverPort;
        }
        std::shared_ptr<SSLAsync> fresh;
        try {
            fresh = MakeLink(id);
        } catch (const std::exception& e) {
            netLog()->Error(std::string("ControlChannel: can not make a link: ") + e.what());
            std::lock_guard<std::mutex> lock(mutex);
            if (epoch == forEpoch)
                state = Failed;
            return;
        }
        std::shared_ptr<SSLAsync> old;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed || epoch != forEpoch || (!any && linkId != replacing))
                return;
            old = std::move(link);
            link = fresh;
            linkId = id;
            answeredAt.reset();
            state = Connecting;
        }
        if (old)
            old->Disconnect();
        old.reset();
        const bool started = fresh->ConnectAsync(host, port);
        std::lock_guard<std::mutex> lock(mutex);
        if (!started && linkId == id && state == Connecting)
            state = Failed;  // the watchdog brings the next attempt
    }

    void Connect(const std::string& sessionText, const std::string& node, const std::string& host,
                 const std::string& port)
    {
        uint64_t run;
        std::vector<unsigned char> ping;
        try {
            ping = EncodeFrame("ping", sessionText, {});
        } catch (const std::exception& e) {
            netLog()->Error(std::string("ControlChannel::Connect: no ping frame: ") + e.what());
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            session = sessionText;
            nodeName = node;
            serverHost = host;
            serverPort = port;
            pingFrame = ping;
            pausePending = false;
            running = true;
            run = ++epoch;
        }
        pauseTimer.Stop();
        StartLink(run, true, 0);
        StartFor(watchdog, settings.watchdogMs, run);
    }

    void OnConnectionEstablishedHandler(uint64_t id)
    {
        std::shared_ptr<SSLAsync> current;
        std::string node, sessionText;
        uint64_t run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (id != linkId)
                return;  // a link that was already replaced
            run = epoch;
            current = link;
            node = nodeName;
            sessionText = session;
        }
        // "connect" goes first, so the server knows the node before anything else arrives. Until the held
        // frames have followed it, the state stays Connecting, so a Send on another thread is held too and
        // keeps its place instead of overtaking "connect" or the frames sent before it.
        SendConnect(*current, node, sessionText);
        for (;;) {
            std::deque<std::vector<unsigned char>> waiting;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (id != linkId)
                    return;
                if (held.empty()) {
                    state = Linked;
                    break;
                }
                waiting.swap(held);
            }
            for (const auto& frame : waiting)
                current->SendAsync(frame.data(), frame.size(), true);
        }
        StartFor(watchdog, settings.watchdogMs, run);
        StartFor(pingTimer, settings.pingIntervalMs, run);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (id != linkId)
                return;
            connectedFlag = true;
        }
        connected();
        Debug(" - CONNECTION ESTABLISHED HANDLER\n");
    }

    void SendConnect(SSLAsync& current, const std::string& node, const std::string& sessionText)
    {
        std::vector<unsigned char> key(12);
        try {
            RandomChars(reinterpret_cast<char*>(key.data()), 12, false);
        } catch (const std::exception& e) {
            netLog()->Error(std::string("ControlChannel::SendConnect - failed: ") + e.what());
            return;
        }
        {
            std::lock_guard<std::mutex> lock(keyMutex);
            connectionKey = key;
        }
        const std::string ip = current.GetLocalIP();
        {
            std::lock_guard<std::mutex> lock(mutex);
            localIp = ip;
        }
        if (node.empty())
            return;
        if (node.size() > 0xFFFF || ip.size() > 0xFFFF) {
            netLog()->Error("ControlChannel::SendConnect: node name too long, \"connect\" not sent");
            return;
        }
        std::vector<unsigned char> payload(node.size() + key.size() + ip.size() + 2 + 8);
        unsigned char* out = payload.data();
        out += WriteField(out, node.data(), static_cast<uint16_t>(node.size()));
        out += WriteField(out, key.data(), static_cast<uint16_t>(key.size()));
        out += WriteField(out, ip.data(), static_cast<uint16_t>(ip.size()));
        const unsigned char port[2] = {static_cast<unsigned char>(settings.peerPort & 0xFF),
                                       static_cast<unsigned char>(settings.peerPort >> 8)};
        WriteField(out, port, 2);
        try {
            const std::vector<unsigned char> frame = EncodeFrame("connect", sessionText, payload);
            current.SendAsync(frame.data(), frame.size(), true);
        } catch (const std::exception& e) {
            netLog()->Error(std::string("ControlChannel::SendConnect - failed: ") + e.what());
        }
    }

    void OnPingServer()
    {
        std::shared_ptr<SSLAsync> current;
        std::vector<unsigned char> ping;
        uint64_t run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!link || state != Linked)
                return;
            current = link;
            ping = pingFrame;
            run = epoch;
        }
        Debug(" - PING SENDED \n");
        if (!ping.empty())
            current->SendAsync(ping.data(), ping.size(), true);
        StartFor(pingTimer, settings.pingIntervalMs, run);
    }

    void OnReceiveDataHandler(uint64_t id, unsigned char* data, int size, int skip)
    {
        if (data == nullptr || size <= 0 || skip < 0)
            return;
        bool linked;
        uint64_t run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (id != linkId)
                return;
            run = epoch;
            // Errors count as a fresh series of reconnects only once the server has kept the link answering
            // for a whole ping interval. A server that answers and then drops every link (a refused session,
            // an overloaded server) would otherwise have the immediate reconnects start over each time, a
            // connect every few milliseconds without end.
            const auto now = std::chrono::steady_clock::now();
            if (!answeredAt) {
                answeredAt = now;
            } else if (reconnectCount != 0 && now - *answeredAt >= std::chrono::milliseconds(settings.pingIntervalMs)) {
                reconnectCount = 0;
            }
            linked = state == Linked;
        }
        ControlFrame frame;
        frame.decode(data + skip, static_cast<unsigned int>(size), GetKey());
        StartFor(watchdog, settings.watchdogMs, run);
        StartFor(pingTimer, settings.pingIntervalMs, run);

        const std::string command(frame.command);
        if (command == "pong") {
            Debug(" - PONG RECEIVED\n");
            if (SetConnectedFlag())
                connected();
        } else if (command == "connect") {
            if (IsAck(frame.payload) && !linked) {
                Debug(" - CONNECTION ESTABLISHED\n");
                SetConnectedFlag();
                connected();
            }
        } else {
            message(command, frame.payload);
        }
    }

    // True when the flag was clear.
    bool SetConnectedFlag()
    {
        std::lock_guard<std::mutex> lock(mutex);
        const bool was = connectedFlag;
        connectedFlag = true;
        return !was;
    }

    void OnDisconnectTimeout()
    {
        uint64_t run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!running || pausePending)
                return;  // stopped, or a reconnect is already on its way
            run = epoch;
            connectedFlag = false;
        }
        disconnected();
        Debug(" - DISCONNECT TIMEOUT \n");
        // Whatever the link is doing, also a connect that never finished (TCP up, TLS silent), it has had a
        // whole watchdog period: tear it down and connect again after the pause.
        std::shared_ptr<SSLAsync> old;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (epoch != run)
                return;
            old = std::move(link);
            linkId = 0;
            state = Stopped;
            pausePending = true;
            held.clear();
        }
        pingTimer.Stop();
        if (old) {
            // Joining the link's thread is the worker's job, not the shared timer thread's.
            AsyncWorker::Instance()->Post([old]() mutable {
                old->Disconnect();
                old.reset();
            });
        }
        StartFor(pauseTimer, settings.reconnectPauseMs, run);
        StartFor(watchdog, settings.watchdogMs, run);
    }

    void OnReconnectPauseOver()
    {
        uint64_t run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!pausePending || !running)
                return;
            pausePending = false;
            run = epoch;
        }
        std::weak_ptr<Core> weak = shared_from_this();
        AsyncWorker::Instance()->Post([weak, run] {
            Enter(weak, [run](Core& c) {
                c.StartLink(run, false, 0);
                c.StartFor(c.watchdog, c.settings.watchdogMs, run);
            });
        });
    }

    void OnCCErrorHandler(uint64_t id, const boost::system::error_code& error, bool reconnect)
    {
        bool post = false;
        uint64_t run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (id != linkId)
                return;
            state = Failed;
            connectedFlag = false;
            held.clear();  // they waited for this link
            if (reconnect && reconnectCount < settings.maxReconnects) {
                ++reconnectCount;
                post = true;
            }
            run = epoch;
        }
        StartFor(watchdog, settings.watchdogMs, run);
        pingTimer.Stop();
        disconnected();
        Debug(" err: " + std::to_string(error.value()) + " msg: " + error.message() + "\n");
        if (post) {
            std::weak_ptr<Core> weak = shared_from_this();
            AsyncWorker::Instance()->Post([weak, run, id] { Enter(weak, [&](Core& c) { c.Reconnect(run, id); }); });
        }
        Debug(" - CONNECTION ERROR HANDLER\n");
    }

    // On the worker: only when the channel still runs the same connect and still holds the failed link.
    void Reconnect(uint64_t run, uint64_t failedLink)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (epoch != run || linkId != failedLink || pausePending)
                return;
        }
        pingTimer.Stop();
        StartLink(run, false, failedLink);
        StartFor(watchdog, settings.watchdogMs, run);
    }

    void Send(const std::string& command, const std::vector<unsigned char>& payload)
    {
        std::string sessionText;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sessionText = session;
        }
        std::vector<unsigned char> frame;
        try {
            frame = EncodeFrame(command, sessionText, payload);
        } catch (const std::exception& e) {
            netLog()->Error("ControlChannel::Send - failed: " + std::string(e.what()));
            return;
        }
        if (frame.empty()) {
            netLog()->Error("ControlChannel::Send: payload of " + std::to_string(payload.size()) +
                            " bytes is too large, \"" + command + "\" not sent");
            return;
        }
        std::shared_ptr<SSLAsync> current;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!link)
                return;
            if (state == Connecting) {
                if (held.size() >= kMaxHeldFrames) {
                    netLog()->Error("ControlChannel::Send: link not up, \"" + command + "\" dropped");
                    return;
                }
                held.push_back(std::move(frame));
                return;
            }
            if (state != Linked)
                return;
            current = link;
        }
        current->SendAsync(frame.data(), frame.size(), true);
    }

    bool Stop()
    {
        std::shared_ptr<SSLAsync> old;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++epoch;  // voids every reconnect and pause still pending
            running = false;
            state = Stopped;
            connectedFlag = false;
            pausePending = false;
            old = std::move(link);
            linkId = 0;
            held.clear();
        }
        disconnected();
        watchdog.Stop();
        pingTimer.Stop();
        pauseTimer.Stop();
        if (!old)
            return false;
        old->Disconnect();
        return true;
    }

    std::vector<unsigned char> GetKey()
    {
        std::lock_guard<std::mutex> lock(keyMutex);
        return connectionKey;
    }

    const ControlChannelSettings settings;
    boost::asio::io_service* io;

    boost::signals2::signal<void()> connected;
    boost::signals2::signal<void()> disconnected;
    boost::signals2::signal<void(std::string, std::vector<unsigned char>)> message;

    PeriodicTimer watchdog;
    PeriodicTimer pingTimer;
    PeriodicTimer pauseTimer;  // the pause before a reconnect, so the timer thread never sleeps

    mutable std::mutex mutex;
    int state = Stopped;
    int reconnectCount = 0;
    bool connectedFlag = false;
    bool pausePending = false;
    std::optional<std::chrono::steady_clock::time_point> answeredAt;  // the link's first received frame
    bool running = false;  // between Connect and Stop
    std::shared_ptr<SSLAsync> link;
    uint64_t linkId = 0;   // callbacks of any other link are stale
    uint64_t linkSeq = 0;
    uint64_t epoch = 0;    // one per Connect and Stop
    std::string session, nodeName, serverHost, serverPort, localIp;
    std::vector<unsigned char> pingFrame;
    std::deque<std::vector<unsigned char>> held;

    std::mutex keyMutex;
    std::vector<unsigned char> connectionKey;

    std::atomic<bool> closed{false};
    std::atomic<int> inFlight{0};
};

ControlChannel::ControlChannel(boost::asio::io_service* io, ControlChannelSettings settings)
    : m_core(std::make_shared<Core>(io, std::move(settings))),
      connected(m_core->connected),
      disconnected(m_core->disconnected),
      message(m_core->message)
{
    m_core->Wire();
}

ControlChannel::~ControlChannel()
{
    m_core->Stop();
    m_core->closed = true;
    // Entries that got in before closed was set may still be emitting; wait for them, unless this thread is
    // one of them.
    if (t_entryDepth == 0) {
        while (m_core->inFlight > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ControlChannel::Connect(const std::string& session, const std::string& nodeName, const std::string& host,
                             const std::string& port)
{
    m_core->Connect(session, nodeName, host, port);
}

void ControlChannel::Send(std::string command, std::vector<unsigned char> payload)
{
    m_core->Send(command, payload);
}

bool ControlChannel::Stop()
{
    return m_core->Stop();
}

std::vector<unsigned char> ControlChannel::GetKey()
{
    return m_core->GetKey();
}

std::string ControlChannel::GetLocalIP()
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->localIp;
}

int ControlChannel::GetState() const
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->state;
}

bool ControlChannel::IsConnected() const
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->connectedFlag;
}

int ControlChannel::GetReconnectCount() const
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    return m_core->reconnectCount;
}
