#include "asyncworker.h"
#include "control/controlchannel.h"
#include "fakecontrolserver.h"
#include "heldnameservice.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using Fault = FakeControlServer::Fault;

namespace {

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!@#$%^&*()`~-_=+[{]{\\|;:'\",<.>/? ";

ControlChannelSettings fastSettings()
{
    ControlChannelSettings settings;
    settings.pingIntervalMs = 50;
    settings.watchdogMs = 400;
    settings.reconnectPauseMs = 100;
    return settings;
}

long msBetween(Clock::time_point a, Clock::time_point b)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// A channel with its signals recorded.
struct Client
{
    struct Received
    {
        std::string command;
        Bytes payload;
    };

    explicit Client(ControlChannelSettings settings = fastSettings())
    {
        settings.debugOutput = [](const std::string&) {};
        channel = std::make_unique<ControlChannel>(nullptr, settings);
        channel->connected.connect([this] {
            std::lock_guard<std::mutex> lock(mutex);
            connectedTimes.push_back(Clock::now());
        });
        channel->disconnected.connect([this] {
            std::lock_guard<std::mutex> lock(mutex);
            disconnectedTimes.push_back(Clock::now());
        });
        channel->message.connect([this](std::string command, Bytes payload) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({command, payload});
        });
    }

    void connectTo(const FakeControlServer& server, const std::string& node = "SPnode01",
                   const std::string& session = "session-text")
    {
        channel->Connect(session, node, server.Host(), server.Port());
    }

    int connectedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(connectedTimes.size());
    }

    int disconnectedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(disconnectedTimes.size());
    }

    std::vector<Clock::time_point> connectedAt()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connectedTimes;
    }

    std::vector<Clock::time_point> disconnectedAt()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return disconnectedTimes;
    }

    std::vector<Received> messages(const std::string& command)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Received> found;
        for (const auto& r : received) {
            if (r.command == command)
                found.push_back(r);
        }
        return found;
    }

    std::mutex mutex;
    std::vector<Clock::time_point> connectedTimes;
    std::vector<Clock::time_point> disconnectedTimes;
    std::vector<Received> received;
    std::unique_ptr<ControlChannel> channel;  // after what its slots use: destroyed first
};

// The connection that announced itself with "connect" most recently, once the server has it.
int awaitConnect(const FakeControlServer& server, size_t count = 1, std::chrono::milliseconds timeout = 5000ms)
{
    if (!server.WaitUntil([&] { return server.Connects().size() >= count; }, timeout))
        return 0;
    return server.Connects()[count - 1].connection;
}

std::vector<FakeControlServer::Message> messagesOn(const FakeControlServer& server, int connection)
{
    std::vector<FakeControlServer::Message> found;
    for (const auto& m : server.Messages()) {
        if (m.connection == connection)
            found.push_back(m);
    }
    return found;
}

Bytes pattern(size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 13 + seed + (i >> 9)) & 0xFF);
    return bytes;
}

}  // namespace

TEST(ControlChannel, AnnouncesItselfFirstThenPingsAtTheInterval)
{
    FakeControlServer server;
    Client client;
    client.channel->Send("early", {1});  // no link yet: dropped
    client.connectTo(server, "SPnode01", "session-text");
    client.channel->Send("queued", {2, 3});  // the link is being set up: waits for "connect"

    const int connection = awaitConnect(server);
    ASSERT_NE(connection, 0);
    const auto info = server.Connects()[0];
    EXPECT_TRUE(info.wellFormed);
    EXPECT_EQ(info.nodeName, "SPnode01");
    EXPECT_EQ(info.localIp, "127.0.0.1");
    EXPECT_EQ(info.peerPort, 4545);
    ASSERT_EQ(info.key.size(), 12u);
    for (unsigned char c : info.key)
        EXPECT_NE(kAlphabet.find(static_cast<char>(c)), std::string::npos) << int(c);
    EXPECT_EQ(client.channel->GetKey(), info.key);
    EXPECT_EQ(client.channel->GetLocalIP(), "127.0.0.1");

    ASSERT_TRUE(server.WaitUntil([&] { return server.Messages("ping").size() >= 5; }, 5s));
    const auto messages = messagesOn(server, connection);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0].command, "connect");
    EXPECT_EQ(messages[0].session, "session-text");
    EXPECT_EQ(messages[1].command, "queued");
    EXPECT_EQ(messages[1].payload, (Bytes{2, 3}));
    EXPECT_TRUE(server.Messages("early").empty());

    const auto pings = server.Messages("ping");
    EXPECT_EQ(pings[0].bytes.size(), 61u);
    EXPECT_EQ(pings[0].session, "session-text");
    for (size_t i = 1; i < pings.size(); ++i) {
        const long gap = msBetween(pings[i - 1].time, pings[i].time);
        EXPECT_GE(gap, 45) << "ping " << i;
        EXPECT_LT(gap, 350) << "ping " << i;
    }
    // Linked once; the pongs and the server's "ACK" while linked emit nothing more.
    EXPECT_EQ(client.connectedCount(), 1);
    EXPECT_TRUE(client.channel->IsConnected());
    EXPECT_EQ(client.channel->GetState(), ControlChannel::Linked);
    EXPECT_TRUE(client.messages("pong").empty());
    EXPECT_TRUE(client.messages("connect").empty());

    client.channel->Send("later", {4});
    ASSERT_TRUE(server.WaitUntil([&] { return !server.Messages("later").empty(); }, 2s));
    EXPECT_EQ(server.Messages("later")[0].session, "session-text");
}

TEST(ControlChannel, WatchdogDropsASilentLinkAndReconnectsAfterThePauseWithANewKey)
{
    FakeControlServer server;
    server.SetFault(Fault::Silent, 1);
    Client client;
    const Clock::time_point asked = Clock::now();  // before the watchdog can start
    client.connectTo(server);
    const int first = awaitConnect(server, 1);
    ASSERT_NE(first, 0);
    const int second = awaitConnect(server, 2);
    ASSERT_NE(second, 0);

    const auto connects = server.Connects();
    EXPECT_NE(connects[0].key, connects[1].key);
    EXPECT_EQ(client.channel->GetKey(), connects[1].key);

    // Pings at the interval on the silent link, then the watchdog, then the pause.
    std::vector<FakeControlServer::Message> pings;
    for (const auto& m : messagesOn(server, first)) {
        if (m.command == "ping")
            pings.push_back(m);
    }
    // About seven fit in the watchdog's 400 ms; a loaded machine delays some, but a link that pings once
    // and stops would show one.
    EXPECT_GE(pings.size(), 3u);
    ASSERT_GE(client.disconnectedCount(), 1);
    // At least the watchdog's time from before the link was asked for (the handlers' own times can run late
    // on a busy machine and shorten what they show), and not much more from the link's report.
    EXPECT_GE(msBetween(asked, client.disconnectedAt().at(0)), 390);
    EXPECT_LT(msBetween(client.connectedAt().at(0), client.disconnectedAt().at(0)), 1500);
    const long gap = msBetween(connects[0].time, connects[1].time);
    EXPECT_GE(gap, 490);  // watchdog 400 + pause 100
    EXPECT_LT(gap, 2500);
    ASSERT_TRUE(testenv::waitFor([&] { return client.connectedCount() == 2; }));
    EXPECT_TRUE(testenv::waitFor([&] { return !server.Messages("ping").empty() && server.Messages("ping").back().connection == second; }));
}

TEST(ControlChannel, FiveErrorDrivenReconnectsInARowAndNoSixth)
{
    FakeControlServer server;
    server.SetFault(Fault::CloseAfterHandshake);
    auto settings = fastSettings();
    settings.watchdogMs = 1500;
    Client client(settings);
    client.connectTo(server);
    // The first connect and five reconnects, each dropped right after the handshake.
    ASSERT_TRUE(server.WaitUntil([&] { return server.Handshakes() >= 6; }, 5s));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(server.Handshakes(), 6);
    EXPECT_EQ(client.channel->GetReconnectCount(), 5);
    EXPECT_EQ(client.channel->GetState(), ControlChannel::Failed);

    // The watchdog goes on trying; a server that answers again gets a clean link.
    server.SetFault(Fault::None);
    ASSERT_NE(awaitConnect(server, 1, 5s), 0);
    ASSERT_TRUE(server.WaitUntil([&] { return !server.Messages("ping").empty(); }, 3s));
    EXPECT_TRUE(testenv::waitFor([&] { return client.channel->GetReconnectCount() == 0 && client.channel->IsConnected(); }));
}

// A server that answers "connect" and then drops every link (garbage, then the close) gets the five
// immediate reconnects and after them one attempt per watchdog period and pause, not a connect every few
// milliseconds for as long as it keeps doing so.
TEST(ControlChannel, ServerThatAnswersThenDropsEveryLinkIsNotHammered)
{
    FakeControlServer server;
    server.SetFault(Fault::GarbageFrames);
    Client client;  // watchdog 400 ms, pause 100 ms
    client.connectTo(server);
    ASSERT_TRUE(server.WaitUntil([&] { return server.Accepted() >= 6; }, 5s));
    const int early = server.Accepted();
    std::this_thread::sleep_for(1500ms);
    // Three periods of 500 ms; a loop would have made hundreds of connections by now.
    EXPECT_LE(server.Accepted() - early, 5);
    EXPECT_EQ(client.channel->GetReconnectCount(), 5);

    server.SetFault(Fault::None);
    const size_t before = server.Connects().size();
    ASSERT_NE(awaitConnect(server, before + 1, 5s), 0);
    EXPECT_TRUE(testenv::waitFor(
        [&] { return client.channel->GetReconnectCount() == 0 && client.channel->IsConnected(); }));
}

// A name service that does not answer holds the caller of Connect (the core's thread at log-in) no longer than
// the resolve deadline, and a Stop (the program quitting) ends the wait at once.
TEST(ControlChannel, SilentNameServiceHoldsNeitherConnectNorStop)
{
    FakeControlServer server;
    {
        SCOPED_TRACE("the deadline");
        HeldNameService names;
        auto settings = fastSettings();
        settings.resolver = names.Resolver();
        settings.resolveTimeoutMs = 300;
        Client client(settings);
        const auto start = Clock::now();
        client.connectTo(server);
        EXPECT_LT(msBetween(start, Clock::now()), 2000);
        EXPECT_EQ(client.channel->GetState(), ControlChannel::Failed);
        client.channel->Stop();
        EXPECT_TRUE(names.OpenAndDrain());
    }
    {
        SCOPED_TRACE("a stop");
        HeldNameService names;
        auto settings = fastSettings();
        settings.resolver = names.Resolver();
        settings.resolveTimeoutMs = 60000;
        Client client(settings);
        auto connecting = std::async(std::launch::async, [&] { client.connectTo(server); });
        ASSERT_TRUE(names.WaitEntered(1));
        const auto start = Clock::now();
        client.channel->Stop();
        EXPECT_EQ(connecting.wait_for(2s), std::future_status::ready);
        EXPECT_LT(msBetween(start, Clock::now()), 2000);
        EXPECT_TRUE(names.OpenAndDrain());
        connecting.wait();
        EXPECT_EQ(client.channel->GetState(), ControlChannel::Stopped);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.Accepted(), 0);
}

TEST(ControlChannel, StopMeansNoMoreReconnects)
{
    FakeControlServer server;
    {
        SCOPED_TRACE("stopped while linked");
        Client client;
        EXPECT_FALSE(client.channel->Stop());  // nothing to tear down yet
        client.connectTo(server);
        ASSERT_NE(awaitConnect(server, 1), 0);
        ASSERT_TRUE(testenv::waitFor([&] { return client.connectedCount() == 1; }));
        const int disconnects = client.disconnectedCount();
        EXPECT_TRUE(client.channel->Stop());
        EXPECT_EQ(client.disconnectedCount(), disconnects + 1);
        EXPECT_FALSE(client.channel->IsConnected());
        EXPECT_EQ(client.channel->GetState(), ControlChannel::Stopped);
        EXPECT_TRUE(server.WaitUntil([&] { return server.LiveConnections().empty(); }, 2s));
        std::this_thread::sleep_for(700ms);  // longer than watchdog + pause
        EXPECT_EQ(server.Accepted(), 1);
    }
    {
        SCOPED_TRACE("stopped during the pause after the watchdog");
        server.SetFault(Fault::Silent);
        const int before = server.Accepted();
        Client client;
        client.connectTo(server);
        ASSERT_TRUE(testenv::waitFor([&] { return client.disconnectedCount() >= 1; }, 3s));
        client.channel->Stop();
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(server.Accepted(), before + 1);
    }
    // A reconnect already handed to the worker when the channel stops (or dies) must not run: the worker is
    // held busy so the reconnect is sure to be waiting behind it.
    for (const bool destroy : {false, true}) {
        for (const Fault fault : {Fault::CloseAfterHandshake, Fault::Silent}) {
            SCOPED_TRACE(std::string(destroy ? "destroyed" : "stopped") +
                         (fault == Fault::Silent ? " after the watchdog's pause" : " after a link error"));
            server.SetFault(fault);
            const int before = server.Accepted();
            Client client;
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            AsyncWorker::Instance()->Post([released] { released.wait(); });
            client.connectTo(server);
            ASSERT_TRUE(testenv::waitFor([&] { return client.disconnectedCount() >= 1; }, 3s));
            std::this_thread::sleep_for(200ms);  // past the pause, whose reconnect now waits on the worker
            if (destroy)
                client.channel.reset();
            else
                client.channel->Stop();
            release.set_value();
            std::promise<void> drained;
            AsyncWorker::Instance()->Post([&drained] { drained.set_value(); });
            drained.get_future().wait();
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(server.Accepted(), before + 1);
        }
    }
}

TEST(ControlChannel, LongMessagesBothWaysAndFramesOfAllThreeModes)
{
    FakeControlServer server;
    Client client;
    client.connectTo(server);
    const int connection = awaitConnect(server);
    ASSERT_NE(connection, 0);

    const Bytes large = pattern(100000, 1);
    const Bytes largest = pattern(2097152, 2);  // the largest payload a frame carries
    client.channel->Send("bigup", large);
    client.channel->Send("biggestup", largest);
    ASSERT_TRUE(server.WaitUntil([&] { return !server.Messages("biggestup").empty(); }, 10s));
    ASSERT_EQ(server.Messages("bigup").size(), 1u);
    EXPECT_EQ(server.Messages("bigup")[0].payload, large);
    EXPECT_EQ(server.Messages("biggestup")[0].payload, largest);

    ASSERT_TRUE(server.Send(connection, "bigdown", large, 0));
    ASSERT_TRUE(server.Send(connection, "biggestdown", largest, 0));
    const Bytes small = pattern(150, 3);
    const Bytes medium = pattern(5000, 4);
    ASSERT_TRUE(server.Send(connection, "plain", small, 0));
    ASSERT_TRUE(server.Send(connection, "signed", small, 1));
    ASSERT_TRUE(server.Send(connection, "encrypted", medium, 2));
    ASSERT_TRUE(server.Send(connection, "encryptedbig", large, 2));
    // "connect" replies are the channel's own, whatever their payload.
    ASSERT_TRUE(server.Send(connection, "connect", {'A', 'C', 'K', 'X'}, 0));
    ASSERT_TRUE(server.Send(connection, "last", {}, 0));

    ASSERT_TRUE(testenv::waitFor([&] { return !client.messages("last").empty(); }, 10s));
    const std::vector<std::pair<std::string, const Bytes*>> expected = {
        {"bigdown", &large}, {"biggestdown", &largest}, {"plain", &small},
        {"signed", &small},  {"encrypted", &medium},    {"encryptedbig", &large}};
    for (const auto& e : expected) {
        const auto got = client.messages(e.first);
        ASSERT_EQ(got.size(), 1u) << e.first;
        EXPECT_EQ(got[0].payload, *e.second) << e.first;
    }
    EXPECT_TRUE(client.messages("connect").empty());
    EXPECT_EQ(client.connectedCount(), 1);
}

// Any frame restarts both timers: while the server keeps talking, no ping goes out and the link lives.
TEST(ControlChannel, AnyReceivedFrameRestartsBothTimers)
{
    FakeControlServer server;
    server.SetFault(Fault::Silent, 1);
    auto settings = fastSettings();
    settings.pingIntervalMs = 250;
    settings.watchdogMs = 500;
    Client client(settings);
    client.connectTo(server);
    const int connection = awaitConnect(server);
    ASSERT_NE(connection, 0);
    const auto start = Clock::now();
    while (Clock::now() - start < 1500ms) {
        ASSERT_TRUE(server.Send(connection, "noise", {}, 0));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(server.Messages("ping").empty());
    EXPECT_EQ(client.disconnectedCount(), 0);
    EXPECT_GT(client.messages("noise").size(), 20u);
    // Quiet again: pings resume, and with nobody answering the watchdog strikes.
    EXPECT_TRUE(server.WaitUntil([&] { return !server.Messages("ping").empty(); }, 2s));
    EXPECT_TRUE(testenv::waitFor([&] { return client.disconnectedCount() >= 1; }, 3s));
}

TEST(ControlChannel, SendDuringReconnectStormsIsSafe)
{
    FakeControlServer server;
    server.SetFault(Fault::CloseAfterFrames, 25, 2);
    auto settings = fastSettings();
    settings.maxReconnects = 1000;
    Client client(settings);
    client.connectTo(server);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&, t] {
            int i = 0;
            while (!stop)
                client.channel->Send("chatter", pattern(static_cast<size_t>(10 + (i++ % 3) * 20000), static_cast<unsigned>(t)));
        });
    }
    const bool calmed = server.WaitUntil([&] { return server.Accepted() > 25 && !server.LiveConnections().empty(); }, 10s);
    stop = true;
    for (auto& sender : senders)
        sender.join();
    ASSERT_TRUE(calmed);
    ASSERT_TRUE(testenv::waitFor([&] { return client.channel->IsConnected(); }));
    const int connection = server.LiveConnections().back();
    ASSERT_TRUE(server.Send(connection, "after", {7}, 0));
    EXPECT_TRUE(testenv::waitFor([&] { return !client.messages("after").empty(); }));
}

// Frames sent from other threads while a link comes up go out after its "connect" and in the order they
// were sent, never before "connect" or ahead of frames that waited for it.
TEST(ControlChannel, FramesSentWhileTheLinkComesUpFollowConnectInOrder)
{
    FakeControlServer server;
    Client client;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (uint32_t n = 0; !stop; ++n) {
            client.channel->Send("seq", {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                         static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)});
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    constexpr size_t kLinks = 25;
    bool linked = true;
    for (size_t i = 1; i <= kLinks && linked; ++i) {
        client.connectTo(server);
        linked = awaitConnect(server, i) != 0 && testenv::waitFor([&] { return client.channel->IsConnected(); });
        std::this_thread::sleep_for(2ms);
        client.channel->Stop();
    }
    stop = true;
    sender.join();
    ASSERT_TRUE(linked);

    for (const auto& info : server.Connects()) {
        const auto messages = messagesOn(server, info.connection);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0].command, "connect") << "connection " << info.connection;
        int64_t last = -1;
        for (const auto& m : messages) {
            if (m.command != "seq" || m.payload.size() != 4)
                continue;
            const int64_t n = m.payload[0] | (m.payload[1] << 8) | (m.payload[2] << 16) |
                              (static_cast<int64_t>(m.payload[3]) << 24);
            EXPECT_GT(n, last) << "connection " << info.connection;
            last = n;
        }
    }
}

struct FaultCase
{
    const char* name;
    Fault fault;
    int frames;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControlChannelFault : public ::testing::TestWithParam<FaultCase>
{
};

// Every fault of the server ends in a clean link: "connect" on a later connection, the link alive, and
// commands pushed by the server arriving.
TEST_P(ControlChannelFault, EndsInACleanReconnect)
{
    FakeControlServer server;
    server.SetFault(GetParam().fault, 1, GetParam().frames);
    Client client;
    client.connectTo(server);
    // The fault hits the first connection only; the first "connect" on any later one is the clean link.
    int connection = 0;
    ASSERT_TRUE(server.WaitUntil(
        [&] {
            for (const auto& info : server.Connects()) {
                if (info.connection >= 2) {
                    connection = info.connection;
                    return true;
                }
            }
            return false;
        },
        5s));
    ASSERT_TRUE(server.WaitUntil(
        [&] {
            const auto pings = server.Messages("ping");
            return !pings.empty() && pings.back().connection == connection;
        },
        3s));
    EXPECT_TRUE(testenv::waitFor([&] { return client.channel->IsConnected(); }));
    ASSERT_TRUE(server.Send(connection, "pushed", {9, 9}, 2));
    ASSERT_TRUE(testenv::waitFor([&] { return !client.messages("pushed").empty(); }));
    EXPECT_EQ(client.messages("pushed")[0].payload, (Bytes{9, 9}));

    if (GetParam().fault == Fault::BadParts) {
        // Only the good long frame gets through the broken parts.
        ASSERT_EQ(client.messages("bigpush").size(), 1u);
        const Bytes payload = client.messages("bigpush")[0].payload;
        ASSERT_EQ(payload.size(), FakeControlServer::kBigPushPayload);
        for (size_t i = 0; i < payload.size(); ++i)
            ASSERT_EQ(payload[i], static_cast<unsigned char>(i * 7 + 3)) << i;
        EXPECT_TRUE(client.messages("badparts").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ControlChannelFault,
    ::testing::Values(FaultCase{"Silent", Fault::Silent, 0},
                      FaultCase{"CloseAfterHandshake", Fault::CloseAfterHandshake, 0},
                      FaultCase{"CloseAfterFrames", Fault::CloseAfterFrames, 3},
                      FaultCase{"NoTlsHandshake", Fault::NoTlsHandshake, 0},
                      FaultCase{"GarbageFrames", Fault::GarbageFrames, 0},
                      FaultCase{"BadParts", Fault::BadParts, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The real timings: a ping every 2000 ms, the watchdog 12000 ms after the last frame, the reconnect after a
// 2000 ms pause.
TEST(ControlChannel, SlowRealTimings)
{
    FakeControlServer server;
    server.SetFault(Fault::Silent, 1);
    Client client{ControlChannelSettings()};
    const Clock::time_point asked = Clock::now();
    client.connectTo(server);
    ASSERT_NE(awaitConnect(server, 1), 0);
    ASSERT_NE(awaitConnect(server, 2, 20s), 0);
    const auto connects = server.Connects();
    std::vector<FakeControlServer::Message> pings;
    for (const auto& m : messagesOn(server, connects[0].connection)) {
        if (m.command == "ping")
            pings.push_back(m);
    }
    ASSERT_GE(pings.size(), 5u);
    EXPECT_GE(msBetween(connects[0].time, pings[0].time), 1900);
    for (size_t i = 1; i < pings.size(); ++i) {
        const long gap = msBetween(pings[i - 1].time, pings[i].time);
        EXPECT_GE(gap, 1900) << i;
        EXPECT_LT(gap, 2600) << i;
    }
    ASSERT_GE(client.disconnectedCount(), 1);
    EXPECT_GE(msBetween(asked, client.disconnectedAt().at(0)), 11900);
    EXPECT_LT(msBetween(client.connectedAt().at(0), client.disconnectedAt().at(0)), 13000);
    const long pause = msBetween(client.disconnectedAt().at(0), connects[1].time);
    EXPECT_GE(pause, 1900);
    EXPECT_LT(pause, 3000);
}

// A handler that throws still gives its entry back: destroying the channel afterwards returns at once.
TEST(ControlChannel, ThrowingHandlerDoesNotHoldUpDestruction)
{
    FakeControlServer server;
    Client client;
    std::atomic<int> thrown{0};
    client.channel->message.connect([&](std::string, Bytes) {
        ++thrown;
        throw std::runtime_error("handler failed");
    });
    client.channel->connected.connect([&] {
        ++thrown;
        throw std::runtime_error("connected handler failed");
    });
    client.connectTo(server);
    const int connection = awaitConnect(server);
    ASSERT_NE(0, connection);
    ASSERT_TRUE(server.WaitUntil([&] { return thrown.load() >= 1; }, 5000ms));
    ASSERT_TRUE(server.Send(connection, "devicechanged", Bytes{'{', '}'}));
    ASSERT_TRUE(server.WaitUntil([&] { return thrown.load() >= 2; }, 5000ms));

    auto destroyed = std::async(std::launch::async, [&] { client.channel.reset(); });
    EXPECT_EQ(std::future_status::ready, destroyed.wait_for(std::chrono::seconds(5)));
    if (destroyed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::_Exit(1);  // a hung destructor would hold the test program forever
}
