/*
 * Drives FakeCloudRouter through real ControlChannel clients. Four devices connect to a
 * FakeControlServer as users of a FakeCloudState, and the tests check which devices receive which
 * commands: node status, index relay and storage, timeline pages, link records, pushed events and
 * refusal of malformed payloads. Each Device collects what it receives under a mutex, and tests
 * block on WaitCount until enough messages of a command have arrived. They call Clear between
 * phases so counts restart, and sleep briefly before asserting that an inbox is still empty, since
 * absence cannot be waited for.
 */
#include "control/controlchannel.h"
#include "fakecloudrouter.h"
#include "fakecloudstate.h"
#include "fakecontrolserver.h"
#include "qcompresslayout.h"
#include "control/servercommandpayload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// One delivered message and its arrival time, stamped on the channel's delivery thread.
struct Received
{
    std::string command;
    Bytes payload;
    std::chrono::steady_clock::time_point time;
};

// One device on the control channel, collecting what the fake sends it.
class Device
{
public:
    // peerPort is the port the router reports for this device in link records, e.g. a1 is created
    // with 5001 and b1 receives 5001 as the passive port. The message handler runs on the
    // channel's own thread, so it locks and notifies. Connect comes last so the handler is
    // installed before anything can arrive.
    Device(FakeControlServer& server, const std::string& session, const std::string& hash, uint16_t peerPort)
        : hash_(hash)
    {
        ControlChannelSettings settings;
        settings.peerPort = peerPort;
        settings.debugOutput = [](const std::string&) {};
        channel_.reset(new ControlChannel(nullptr, settings));
        channel_->message.connect([this](std::string command, Bytes payload) {
            std::lock_guard<std::mutex> lock(mutex_);
            inbox_.push_back({command, payload, std::chrono::steady_clock::now()});
            changed_.notify_all();
        });
        channel_->Connect(session, hash, server.Host(), server.Port());
    }

    // The channel goes first: until it is gone it may still deliver into the inbox.
    ~Device() { channel_.reset(); }

    void Send(const std::string& command, const Bytes& payload) { channel_->Send(command, payload); }
    void Stop() { channel_->Stop(); }
    const std::string& Hash() const { return hash_; }

    // Returns a filtered copy taken under the lock, so callers can iterate while the channel keeps
    // appending.
    std::vector<Received> Inbox(const std::string& command) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Received> found;
        for (const Received& r : inbox_) {
            if (r.command == command)
                found.push_back(r);
        }
        return found;
    }

    // Counts matching messages each time the predicate is checked and succeeds at "at least
    // count". It returns false when the timeout passes first. Counts include everything since the
    // last Clear, not only what arrived during this call.
    bool WaitCount(const std::string& command, size_t count, std::chrono::milliseconds timeout = 5s) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            size_t n = 0;
            for (const Received& r : inbox_)
                n += r.command == command;
            return n >= count;
        });
    }

    // Later WaitCount calls then count only messages that arrive after this point.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inbox_.clear();
    }

private:
    std::string hash_;
    std::unique_ptr<ControlChannel> channel_;
    // Mutable so the const Inbox and WaitCount can still lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Received> inbox_;
};

// Payload bytes as a string, so tests can search them for JSON fragments.
std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A JSON index with a single directory entry named after the group. The router matches that name
// against the sender's workgroups: "Team" reaches b1, while "Elsewhere" reaches only the sender's
// own devices.
std::string indexText(const std::string& group)
{
    return "{\n    \"Data\": {\n        \"" + group +
           "\": {\n            \"isDir\": \"true\",\n            \"childrens\": \"\"\n        }\n    }\n}\n";
}

// Wraps already compressed index bytes in a setindex payload. Full indexes set the flag that is
// left clear for updates. A build failure is recorded by EXPECT_TRUE, and the possibly empty
// output is still returned.
Bytes setIndex(bool isUpdate, const Bytes& compressed)
{
    Bytes out;
    std::string error;
    EXPECT_TRUE(SetIndexPayload(isUpdate, 2, 3, reinterpret_cast<const char*>(compressed.data()), compressed.size(),
                                !isUpdate, out, error));
    return out;
}

// A link request naming the peer's device hash, with a loopback address, port 0 and the given
// type.
Bytes linkRequest(const std::string& peer, uint16_t type)
{
    Bytes out;
    std::string error;
    EXPECT_TRUE(LinkPayload(peer, "127.0.0.1", 0, type, out, error));
    return out;
}

// Users A (two devices) and B share workgroup "Team"; C is a stranger.
struct FakeCloudRouterTest : ::testing::Test
{
    FakeCloudState cloud;
    FakeControlServer server;
    std::unique_ptr<FakeCloudRouter> router;
    // Ids of the three users and the workgroup, filled in by SetUp.
    uint64_t a = 0, b = 0, c = 0, team = 0;
    std::unique_ptr<Device> a1, a2, b1, c1;

    // A single password iteration keeps account setup cheap. Bob joins Team with membership status
    // 2. Each device gets its own peer port, 5001 to 5004. The final wait only guarantees that the
    // router sees all four online; status messages may still be on their way.
    void SetUp() override
    {
        cloud.SetPasswordIterations(1);
        a = cloud.AddUser("a@example.com", "pw", "Ann", "A");
        b = cloud.AddUser("b@example.com", "pw", "Bob", "B");
        c = cloud.AddUser("c@example.com", "pw", "Cid", "C");
        team = cloud.AddGroup(a, "Team");
        cloud.SetMembership(team, b, 2);
        router.reset(new FakeCloudRouter(server, cloud));
        a1 = connect(a, 5001);
        a2 = connect(a, 5002);
        b1 = connect(b, 5003);
        c1 = connect(c, 5004);
        ASSERT_TRUE(server.WaitUntil([this] { return router->Online().size() == 4; }, 5s));
    }

    // Devices are reset before the router so their channels close while it still exists; server
    // and cloud outlive both as members destroyed after TearDown.
    void TearDown() override
    {
        a1.reset();
        a2.reset();
        b1.reset();
        c1.reset();
        router.reset();
    }

    // The device is named "dev" plus its port, e.g. "dev5002", which the devicechanged payload
    // later echoes. A session is opened for that device hash before connecting.
    std::unique_ptr<Device> connect(uint64_t user, uint16_t port)
    {
        const std::string hash = cloud.AddDevice(user, "dev" + std::to_string(port), 1, 1);
        return std::unique_ptr<Device>(new Device(server, cloud.OpenSession(user, hash), hash, port));
    }

    // Fixed order a1, a2, b1, c1, used to clear every inbox between phases.
    std::vector<Device*> all() { return {a1.get(), a2.get(), b1.get(), c1.get()}; }
};

TEST_F(FakeCloudRouterTest, NodeStatusFollowsConnectAndDisconnect)
{
    // Related devices hear of each other; the stranger hears of nobody and nobody of him.
    ASSERT_TRUE(b1->WaitCount("nodestatuschange", 2));
    // Gives any misrouted status messages time to reach c1 before its empty inbox is taken as
    // proof.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(c1->Inbox("nodestatuschange").empty());
    // b1 waited for two messages, one for each of a's devices; both carry online status "9" and
    // neither mentions c1.
    for (const Received& r : b1->Inbox("nodestatuschange")) {
        EXPECT_NE(std::string::npos, text(r.payload).find("\"status\":\"9\""));
        EXPECT_EQ(std::string::npos, text(r.payload).find(c1->Hash()));
    }
    for (Device* d : all())
        d->Clear();

    // Stopping a2 must notify its related devices: b1 through the shared workgroup and a1 as the
    // same user's other device.
    a2->Stop();
    ASSERT_TRUE(b1->WaitCount("nodestatuschange", 1));
    ASSERT_TRUE(a1->WaitCount("nodestatuschange", 1));
    // The inbox was cleared, so the first status message here is the offline notice for a2.
    const std::string offline = text(b1->Inbox("nodestatuschange")[0].payload);
    EXPECT_NE(std::string::npos, offline.find("\"deviceHash\":\"" + a2->Hash() + "\""));
    EXPECT_NE(std::string::npos, offline.find("\"status\":\"0\""));
    EXPECT_FALSE(router->IsOnline(a2->Hash()));
    EXPECT_TRUE(c1->Inbox("nodestatuschange").empty());
}

TEST_F(FakeCloudRouterTest, IndexesAreRelayedStoredAndAnswered)
{
    // QCompressLayout output is what the router stores and relays byte for byte.
    const Bytes index = QCompressLayout(indexText("Team"));
    a1->Send("setindex", setIndex(false, index));

    // Relayed as "getindex" to the member's device and the user's other device, never back.
    ASSERT_TRUE(b1->WaitCount("getindex", 1));
    ASSERT_TRUE(a2->WaitCount("getindex", 1));
    // The parsed index points into its payload, which must outlive it.
    GetIndexCommand relayed;
    std::string error;
    const Bytes first = b1->Inbox("getindex")[0].payload;
    ASSERT_TRUE(ParseGetIndex(first, relayed, error));
    EXPECT_EQ(a, relayed.nodeId);
    EXPECT_EQ(a1->Hash(), relayed.nodeName);
    // The relayed data must equal the compressed bytes exactly, not a decompressed form.
    EXPECT_EQ(index, Bytes(relayed.data, relayed.data + relayed.size));
    // Stored indexes are keyed by workgroup and sending device hash.
    EXPECT_EQ(index, router->StoredIndex(team, a1->Hash()));

    // A change message is relayed but not stored.
    const Bytes update = QCompressLayout("{\"Data\":{\"Team\":{}},\"Update\":\"true\"}");
    a1->Send("setindex", setIndex(true, update));
    ASSERT_TRUE(b1->WaitCount("getindex", 2));
    // After the update has been relayed, the stored index is still the first full one.
    EXPECT_EQ(index, router->StoredIndex(team, a1->Hash()));

    // "getindex" is answered from the stored full indexes.
    b1->Clear();
    // b1's inbox was cleared, so the one getindex it now waits for is the router's answer rather
    // than a relay.
    b1->Send("getindex", GetIndexPayload(1, team));
    ASSERT_TRUE(b1->WaitCount("getindex", 1));
    const Bytes answer = b1->Inbox("getindex")[0].payload;
    ASSERT_TRUE(ParseGetIndex(answer, relayed, error));
    EXPECT_EQ(a1->Hash(), relayed.nodeName);
    EXPECT_EQ(index, Bytes(relayed.data, relayed.data + relayed.size));

    // The stranger is not a member: no answer, and a1 never hears its own index.
    c1->Send("getindex", GetIndexPayload(1, team));
    // Gives a wrongly routed answer time to arrive before the empty inboxes are checked.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(c1->Inbox("getindex").empty());
    EXPECT_TRUE(a1->Inbox("getindex").empty());

    // An index of a workgroup the sender is not in reaches only his own devices.
    c1->Clear();
    b1->Clear();
    a1->Send("setindex", setIndex(false, QCompressLayout(indexText("Elsewhere"))));
    // a2 was never cleared, so three getindex messages here are the full index, the update and
    // this "Elsewhere" index.
    ASSERT_TRUE(a2->WaitCount("getindex", 3));
    // Waiting on a2 does not cover b1, so b1 gets extra time before its inbox is checked for
    // absence.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(b1->Inbox("getindex").empty());
}

TEST_F(FakeCloudRouterTest, TimelineIsStoredRelayedAndAlwaysAnswered)
{
    Bytes payload;
    std::string error;
    // Three messages in order, so the oldest is "first" and the newest is "third".
    for (const std::string message : {"first", "second", "third"}) {
        ASSERT_TRUE(SetTimeLinePayload(team, "{\"msg\":\"" + message + "\"}", payload, error));
        a1->Send("settimeline", payload);
    }
    ASSERT_TRUE(b1->WaitCount("gettimeline", 3));
    GetTimeLineCommand page;
    // Each relay carries only its own message as a one-element JSON array of strings, with type 0.
    ASSERT_TRUE(ParseGetTimeLine(b1->Inbox("gettimeline")[0].payload, page, error));
    EXPECT_EQ(team, page.groupId);
    EXPECT_EQ(0, page.type);
    EXPECT_EQ("[\"{\\\"msg\\\":\\\"first\\\"}\"]", text(page.messages));
    ASSERT_TRUE(a2->WaitCount("gettimeline", 3));
    // The sender's device receives none of its own timeline relays.
    EXPECT_TRUE(a1->Inbox("gettimeline").empty());

    // Pages count from the newest message.
    b1->Clear();
    // Asked with 1, the answer has type 1 and leaves out the newest message, "third", listing the
    // rest newest first.
    b1->Send("gettimeline", GetTimeLinePayload(team, 1, 10));
    ASSERT_TRUE(b1->WaitCount("gettimeline", 1));
    ASSERT_TRUE(ParseGetTimeLine(b1->Inbox("gettimeline")[0].payload, page, error));
    EXPECT_EQ(1, page.type);
    EXPECT_EQ("[\"{\\\"msg\\\":\\\"second\\\"}\",\"{\\\"msg\\\":\\\"first\\\"}\"]", text(page.messages));

    // Nothing to give is still an answer.
    b1->Send("gettimeline", GetTimeLinePayload(team, 3, 10));
    c1->Send("gettimeline", GetTimeLinePayload(team, 0, 10));
    // b1 already holds the previous answer, so a count of 2 means the empty page arrived. c1 is
    // not a member and is still answered, with an empty list.
    ASSERT_TRUE(b1->WaitCount("gettimeline", 2));
    ASSERT_TRUE(c1->WaitCount("gettimeline", 1));
    ASSERT_TRUE(ParseGetTimeLine(c1->Inbox("gettimeline")[0].payload, page, error));
    EXPECT_EQ("[]", text(page.messages));
    // The three stored messages are unaffected by paging or by the stranger's request.
    EXPECT_EQ(3u, router->Timeline(team).size());
}

TEST_F(FakeCloudRouterTest, LinkSendsThePassiveRecordFirst)
{
    // a1 asks to link with b1 using type 1; the router answers both sides.
    a1->Send("link", linkRequest(b1->Hash(), 1));
    ASSERT_TRUE(a1->WaitCount("link", 1));
    ASSERT_TRUE(b1->WaitCount("link", 1));
    LinkCommand passive, active;
    std::string error;
    ASSERT_TRUE(ParseLink(b1->Inbox("link")[0].payload, passive, error));
    ASSERT_TRUE(ParseLink(a1->Inbox("link")[0].payload, active, error));
    // The passive side, b1, learns the requester's hash with type 0 and a1's peer port 5001. The
    // active side, a1, learns b1's hash with type 1 and port 5003.
    EXPECT_EQ(a1->Hash(), passive.peerName);
    EXPECT_EQ(0, passive.connectionType);
    EXPECT_EQ("127.0.0.1", passive.address);
    EXPECT_EQ(5001, passive.port);
    EXPECT_EQ(b1->Hash(), active.peerName);
    EXPECT_EQ(1, active.connectionType);
    EXPECT_EQ("127.0.0.1", active.address);
    EXPECT_EQ(5003, active.port);
    // Order and gap as the server wrote them (delivery may lag on the client side).
    auto written = [this](const std::string& hash) {
        const int connection = server.FindConnection(hash);
        for (const auto& record : server.Records()) {
            const std::string bytes(record.bytes.begin(), record.bytes.end());
            if (!record.fromClient && record.connection == connection && bytes.find("fakecloud") != std::string::npos)
                return record.time;
        }
        return FakeControlServer::Clock::time_point();
    };
    // A record is noted once its write has completed, which may be after the client has read it.
    const FakeControlServer::Clock::time_point none;
    ASSERT_TRUE(server.WaitUntil([&] { return written(a1->Hash()) != none && written(b1->Hash()) != none; }, 5s));
    // The active record to a1 must be written at least 30 ms after the passive record to b1.
    EXPECT_GE(written(a1->Hash()) - written(b1->Hash()), 30ms);

    // Offline, unrelated and second-kind links are unreachable for the requester alone.
    a1->Clear();
    b1->Clear();
    const std::string offline = a2->Hash();
    a2->Stop();
    // Waiting until the router has dropped a2 makes the offline request deterministic rather than
    // a race with the disconnect.
    ASSERT_TRUE(server.WaitUntil([&] { return !router->IsOnline(offline); }, 5s));
    a1->Send("link", linkRequest(offline, 1));
    a1->Send("link", linkRequest(c1->Hash(), 1));
    a1->Send("link", linkRequest(b1->Hash(), 2));
    // Each of the three requests gets exactly one answer to a1: the offline peer, the unrelated
    // peer and the type-2 link.
    ASSERT_TRUE(a1->WaitCount("link", 3));
    for (const Received& r : a1->Inbox("link")) {
        ASSERT_TRUE(ParseLink(r.payload, active, error));
        EXPECT_EQ("-1", active.address);
    }
    // The peers would have received passive records had any link been granted, so they are given
    // time before their inboxes are checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(b1->Inbox("link").empty());
    EXPECT_TRUE(c1->Inbox("link").empty());
}

TEST_F(FakeCloudRouterTest, MalformedCommandsAreRefused)
{
    // Three payloads that do not parse as their commands; each is expected to land in the router's
    // Refused list.
    a1->Send("setindex", Bytes{2, 0, 0, 0, 1, 0, 2, 1, 0, 3, 2, 0, 1, 0, 8, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 'x'});
    a1->Send("link", Bytes{5, 0, 'a'});
    a1->Send("settimeline", Bytes{8, 0, 1});
    ASSERT_TRUE(server.WaitUntil([this] { return router->Refused().size() == 3; }, 5s));
    // The router goes on.
    a1->Send("gettimeline", GetTimeLinePayload(team, 0, 10));
    EXPECT_TRUE(a1->WaitCount("gettimeline", 1));
}

TEST_F(FakeCloudRouterTest, EventsArePushedOnRequest)
{
    // The returned counts match the recipients' online devices: a device change of a2 goes to user
    // a's two devices, and user b has only b1.
    EXPECT_EQ(2, router->PushDeviceChanged(a2->Hash()));
    EXPECT_EQ(1, router->PushContactChanged(b, a, 1));
    EXPECT_EQ(1, router->PushGroupChanged(b, team, 2));
    EXPECT_EQ(2, router->PushUserGroupChanged(a, team, b, 2));
    ASSERT_TRUE(a1->WaitCount("devicechanged", 1));
    ASSERT_TRUE(b1->WaitCount("contactchanged", 1));
    ASSERT_TRUE(b1->WaitCount("groupchanged", 1));
    ASSERT_TRUE(a2->WaitCount("usergroupchanged", 1));
    // The device change names a2's device hash and its "dev5002" name, and marks it active.
    EXPECT_EQ("{\"deviceHash\":\"" + a2->Hash() + "\",\"deviceName\":\"dev5002\",\"isActive\":\"true\"}",
              text(a1->Inbox("devicechanged")[0].payload));
    EXPECT_NE(std::string::npos, text(b1->Inbox("contactchanged")[0].payload).find("\"firstName\":\"Ann\""));
    EXPECT_NE(std::string::npos, text(b1->Inbox("groupchanged")[0].payload).find("\"groupName\":\"Team\""));
    EXPECT_NE(std::string::npos, text(a2->Inbox("usergroupchanged")[0].payload).find("\"userFirstName\":\"Bob\""));
    // c1 is unrelated to a, so it hears nothing of a's device change.
    EXPECT_TRUE(c1->Inbox("devicechanged").empty());
}

}  // namespace
