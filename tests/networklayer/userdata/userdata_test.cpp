/*
 * Runs UserDataController end to end against FakeUserDataService, backed by FakeCloudState.
 * RecordingHandler queues each callback as an Event along with the thread that made it, and Expect
 * pops them in order. Tests then compare the requests the fake recorded: command, session,
 * payload, and whether the request was framed. Queued FakeFault values shape the next replies
 * (broken framing, stalls, oversized value counts). HeldNameService holds name lookups to test
 * whole-call deadlines, abandoned lookups and replies outliving their session. Failures are
 * reported as code -10 with FailureText.
 */
#include "fakeuserdataexchange.h"
#include "fakeuserdataservice.h"
#include "heldnameservice.h"
#include "userdata/iuserdataeventhandler.h"
#include "userdata/userdatamanager.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A handler callback flattened: code and text come from the arguments or from the UserData result
// and message. thread records who called, so tests can tell the worker thread from the caller's.
struct Event
{
    std::string op;
    int code = 0;
    std::string text;
    bool flag = false;
    UserData user;
    std::thread::id thread;
};

// Callbacks may arrive on controller worker threads, so the queue is guarded by a mutex and read
// in arrival order.
class RecordingHandler : public IUserDataEventHandler
{
public:
    // Blocks until an event is queued or the timeout passes. It returns the oldest event, or
    // nullopt so tests can assert that nothing was reported.
    std::optional<Event> Next(milliseconds timeout = milliseconds(10000))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this]() { return !events_.empty(); }))
            return std::nullopt;
        Event event = events_.front();
        events_.pop_front();
        return event;
    }
    bool Empty()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.empty();
    }

    // flag carries whether the device is known.
    void OnCheckDevice(const int code, const bool known) override { Push("OnCheckDevice", code, "", known); }
    void OnUnusedReply(const std::string& text) override { Push("OnUnusedReply", 0, text); }
    void OnUpdateContacts(std::string json) override { Push("OnUpdateContacts", 0, json); }
    void OnUpdateDevices(std::string json) override { Push("OnUpdateDevices", 0, json); }
    void OnGetGroupUsers(int code, const std::string& text) override { Push("OnGetGroupUsers", code, text); }
    void OnGetUserData(UserData& user) override { PushUser("OnGetUserData", user); }
    void OnLogin(UserData& user) override { PushUser("OnLogin", user); }
    // flag carries whether the session was to be closed.
    void OnLogout(const bool& closeSession) override { Push("OnLogout", 0, "", closeSession); }
    void OnSetDevice(int code, const std::string& text) override { Push("OnSetDevice", code, text); }
    void OnSetGroup(int code, const std::string& text) override { Push("OnSetGroup", code, text); }
    void OnSendInvitation(int code, const std::string& text) override { Push("OnSendInvitation", code, text); }
    void OnSetUserContact(int code, const std::string& text) override { Push("OnSetUserContact", code, text); }
    void OnSetUserGroup(int code, const std::string& text) override { Push("OnSetUserGroup", code, text); }
    void OnRegisterUser(UserData& user) override { PushUser("OnRegisterUser", user); }
    void OnRemoveDevice(int code, const std::string& text) override { Push("OnRemoveDevice", code, text); }

private:
    void Push(const std::string& op, int code, const std::string& text, bool flag = false)
    {
        Event event;
        event.op = op;
        event.code = code;
        event.text = text;
        event.flag = flag;
        event.thread = std::this_thread::get_id();
        Add(std::move(event));
    }
    // The whole UserData is copied, so tests can inspect its fields after the handler has
    // returned.
    void PushUser(const std::string& op, const UserData& user)
    {
        Event event;
        event.op = op;
        event.code = user.result;
        event.text = user.message;
        event.user = user;
        event.thread = std::this_thread::get_id();
        Add(std::move(event));
    }
    // Notifies after releasing the lock, so a woken Next can take it at once.
    void Add(Event event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(event));
        }
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
};

// read_json throws on malformed text, which fails the test with an exception rather than a silent
// empty tree.
boost::property_tree::ptree tree(const std::string& json)
{
    boost::property_tree::ptree out;
    std::istringstream stream(json);
    boost::property_tree::read_json(stream, out);
    return out;
}

// A reply body with the given error code, an empty message and data, used with FakeFault::Reply to
// replace what the fake would answer.
std::string envelope(int code, const std::string& data)
{
    return FakeEnvelope{code, "", data}.Text();
}

// Alice (owner of "Docs", with Bob a member) is logged in on her laptop; Bob asked Alice to be a contact.
class UserDataTest : public ::testing::Test
{
protected:
    // Tracing is switched off so tests start without trace output. Alice's laptop has class 1 and
    // type 100, the same values the controller is built with. Bob is a member of Docs with status
    // 2 and has contact status 1 towards Alice.
    void SetUp() override
    {
        UserDataController::SetTraceOutput({});
        ASSERT_TRUE(fake.Start());
        alice = cloud.AddUser("alice@example.org", "secret", "Alice", "Smith", "https://a.example/alice.png");
        bob = cloud.AddUser("bob@example.org", "hunter2", "Bob", "Jones");
        carol = cloud.AddUser("carol@example.org", "pw", "Carol", "White");
        laptop = cloud.AddDevice(alice, "Laptop", 1, 100);
        phone = cloud.AddDevice(alice, "Phone", 3, 300);
        session = cloud.OpenSession(alice, laptop);
        docs = cloud.AddGroup(alice, "Docs");
        cloud.SetMembership(docs, bob, 2);
        cloud.SetContact(bob, alice, 1);
    }
    void TearDown() override { UserDataController::SetTraceOutput({}); }

    // The 1 and 100 appear as deviceClass and deviceType in the setdevice and login payloads.
    // deadline bounds each request.
    std::unique_ptr<UserDataController> MakeController(milliseconds deadline = milliseconds(2000))
    {
        return std::make_unique<UserDataController>(fake.Host(), fake.PortText(), &handler, 1, 100, deadline);
    }
    // SetCredentials only stores the session and device; the no-connection test shows it opens no
    // connection.
    std::unique_ptr<UserDataController> LoggedIn(milliseconds deadline = milliseconds(2000))
    {
        auto controller = MakeController(deadline);
        controller->SetCredentials(session, laptop);
        return controller;
    }
    // On timeout it records a failure and returns an empty Event, so the checks that follow fail
    // instead of crashing.
    Event Expect(const std::string& op)
    {
        const std::optional<Event> event = handler.Next();
        if (!event) {
            ADD_FAILURE() << "no " << op;
            return Event();
        }
        EXPECT_EQ(event->op, op);
        return *event;
    }
    // The unframed requests are the second steps of login and registration, which carry the
    // password hash.
    std::vector<FakeUserDataRequest> Unframed()
    {
        std::vector<FakeUserDataRequest> out;
        for (const FakeUserDataRequest& r : fake.Requests())
            if (!r.framed)
                out.push_back(r);
        return out;
    }

    FakeCloudState cloud;
    FakeUserDataService fake{cloud};
    RecordingHandler handler;
    std::uint64_t alice = 0, bob = 0, carol = 0, docs = 0;
    std::string laptop, phone, session;
};

// Each posted request: its command, session field and payload bytes, and the reply reaching its operation.
TEST_F(UserDataTest, EveryRequestSendsItsBytesAndReportsItsReply)
{
    auto controller = LoggedIn();
    // Group id as text: the expected getgroupusers payload and part of the invitation and
    // setusergroup bodies.
    const std::string ids = std::to_string(docs);
    struct Case
    {
        const char* name;
        std::function<void(UserDataController&)> post;
        std::string command;
        std::string payload;
        std::string op;
        std::function<void(const Event&)> check;
    } cases[] = {
        {"checkdevice", [&](UserDataController& c) { c.CheckDevice(laptop); }, "checkdevice", laptop,
         "OnCheckDevice", [](const Event& e) { EXPECT_EQ(e.code, 0); EXPECT_TRUE(e.flag); }},
        {"getgroupusers", [&](UserDataController& c) { c.GetGroupUsers(docs); }, "getgroupusers", ids,
         "OnGetGroupUsers",
         [&](const Event& e) {
             ASSERT_EQ(e.code, 0);
             const auto t = tree(e.text);
             EXPECT_EQ(t.get<std::uint64_t>("groupId"), docs);
             std::vector<std::uint64_t> users;
             for (const auto& user : t.get_child("users")) {
                 users.push_back(user.second.get<std::uint64_t>("userId"));
                 EXPECT_EQ(user.second.get<int>("statusId"), 2);
             }
             // The owner Alice and the member Bob, both listed with status 2.
             EXPECT_EQ(users, (std::vector<std::uint64_t>{alice, bob}));
         }},
        {"getuserdata", [](UserDataController& c) { c.GetUserData(); }, "getuserdata", "", "OnGetUserData",
         [&](const Event& e) {
             EXPECT_EQ(e.code, 0);
             EXPECT_EQ(e.user.userId, alice);
             EXPECT_EQ(e.user.login, "alice@example.org");
             EXPECT_EQ(e.user.sessionHash, session);
             EXPECT_EQ(e.user.deviceHash, laptop);
             // Two devices (laptop and phone) and one contact (Bob). This case comes before
             // removedevice and setusergroup, which change both counts.
             EXPECT_EQ(tree(e.user.devices).size(), 2u);
             EXPECT_EQ(tree(e.user.contacts).size(), 1u);
             EXPECT_EQ(tree(e.user.groups).begin()->second.get<std::string>("groupName"), "Docs");
         }},
        {"inviteuser", [&](UserDataController& c) { c.SendInvitationAsync("carol@example.org", "hi", docs); },
         "inviteuser", "{\"contactEmail\":\"carol@example.org\", \"message\":\"hi\",\"groupId\": " + ids + "}",
         "OnSendInvitation",
         [&](const Event& e) {
             ASSERT_EQ(e.code, 0);
             const auto t = tree(e.text);
             EXPECT_EQ(t.get<std::uint64_t>("userContactData.userId"), carol);
             EXPECT_EQ(t.get<std::string>("userGroupData.groupName"), "Docs");
             EXPECT_EQ(t.get<std::uint64_t>("userGroupData.ownerId"), alice);
         }},
        {"setdevice (own device)", [](UserDataController& c) { c.SetDevice("Work laptop", ""); }, "setdevice",
         "{\"deviceHash\":\"" + laptop + "\",\"deviceName\":\"Work laptop\",\"deviceClass\":\"1\",\"deviceType\":\"100\"}",
         "OnSetDevice",
         [&](const Event& e) {
             ASSERT_EQ(e.code, 0);
             EXPECT_EQ(tree(e.text).get<std::string>("deviceName"), "Work laptop");
             EXPECT_EQ(tree(e.text).get<bool>("isActive"), true);
             EXPECT_EQ(cloud.Device(laptop)->deviceName, "Work laptop");
         }},
        {"removedevice", [&](UserDataController& c) { c.RemoveDevice(phone); }, "removedevice",
         "{\"deviceHash\":\"" + phone + "\"}", "OnRemoveDevice",
         [&](const Event& e) {
             ASSERT_EQ(e.code, 0);
             EXPECT_EQ(tree(e.text).get<bool>("isActive"), false);
             EXPECT_FALSE(cloud.Device(phone)->active);
         }},
        {"setgroup", [](UserDataController& c) { c.SetGroup("Team", 0, 2); }, "setgroup",
         "{\"groupId\":\"0\", \"groupName\":\"Team\", \"statusId\":\" 2 \"}", "OnSetGroup",
         [&](const Event& e) {
             ASSERT_EQ(e.code, 0);
             const auto t = tree(e.text);
             EXPECT_EQ(t.get<int>("statusId"), 2);
             EXPECT_EQ(t.get<std::string>("groupName"), "Team");
             EXPECT_EQ(cloud.Group(t.get<std::uint64_t>("groupId"))->ownerId, alice);
         }},
        {"setusercontact", [&](UserDataController& c) { c.SetUserContact(bob, 2); }, "setusercontact",
         "{\"contactId\":\"" + std::to_string(bob) + "\",\"statusId\":\"2\"}", "OnSetUserContact",
         [&](const Event& e) {
             ASSERT_EQ(e.code, 0);
             EXPECT_EQ(tree(e.text).get<std::uint64_t>("userId"), bob);
             EXPECT_EQ(cloud.Contact(alice, bob)->statusId, 2);
         }},
        {"setusergroup", [&](UserDataController& c) { c.SetUserGroup(docs, bob, 0); }, "setusergroup",
         "{\"groupId\":\"" + ids + "\", \"userId\":\"" + std::to_string(bob) + "\", \"statusId\":\"0\"}",
         "OnSetUserGroup",
         [&](const Event& e) {
             ASSERT_EQ(e.code, 0);
             EXPECT_EQ(tree(e.text).get<std::uint64_t>("ownerId"), alice);
             EXPECT_FALSE(cloud.Membership(docs, bob));
         }},
    };
    // The cases share one controller and cloud, so their order matters: later cases see the
    // changes earlier ones made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearRequests();
        c.post(*controller);
        const Event event = Expect(c.op);
        // Asynchronous requests report from a worker thread, never from the test thread that
        // posted them.
        EXPECT_NE(event.thread, std::this_thread::get_id());
        c.check(event);
        const auto requests = fake.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].framed);
        EXPECT_EQ(requests[0].command, c.command);
        EXPECT_EQ(requests[0].session, session);
        EXPECT_EQ(requests[0].payload, c.payload);
        // Every framed request carries a ten-character frame id.
        EXPECT_EQ(requests[0].frameId.size(), 10u);
    }
}

TEST_F(UserDataTest, ValuesAreEscapedSoTheyCannotRewriteABody)
{
    auto controller = LoggedIn();
    // A quote, a backslash and a newline, each of which must be escaped in the JSON body.
    const std::string name = "Bob's \"box\" \\ 1\n";
    controller->SetDevice(name, laptop);
    Expect("OnSetDevice");
    // A name that tries to close the string and set its own status.
    const std::string group = "x\", \"statusId\":\"0";
    controller->SetGroup(group, 0, 2);
    const Event created = Expect("OnSetGroup");

    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].payload, "{\"deviceHash\":\"" + laptop +
                                       "\",\"deviceName\":\"Bob's \\\"box\\\" \\\\ 1\\n\",\"deviceClass\":\"1\","
                                       "\"deviceType\":\"100\"}");
    EXPECT_EQ(cloud.Device(laptop)->deviceName, name);
    // The injected name stays inside the groupName string, so the group is created with status 2
    // and the whole name stored verbatim.
    EXPECT_EQ(requests[1].payload, "{\"groupId\":\"0\", \"groupName\":\"x\\\", \\\"statusId\\\":\\\"0\", "
                                   "\"statusId\":\" 2 \"}");
    ASSERT_EQ(created.code, 0);
    EXPECT_EQ(cloud.Group(tree(created.text).get<std::uint64_t>("groupId"))->groupName, group);
}

TEST_F(UserDataTest, CheckDeviceReportsUnknownOnlyForMinus401)
{
    // A short 500 ms deadline keeps the refused-connection case quick.
    auto controller = MakeController(milliseconds(500));
    struct Case
    {
        const char* name;
        std::string hash;
        std::optional<FakeFault> fault;
        int code;
        bool known;
    } cases[] = {
        {"known", laptop, std::nullopt, 0, true},
        {"unknown", "0123456789abcdef", std::nullopt, -401, false},
        {"other error code", "", std::nullopt, fakecodes::kBadRequest, true},
        {"no service", laptop, FakeFault::On(FakeFaultKind::Refuse), -10, true},
    };
    // Only -401 means an unknown device. Other server codes and a failed connection (-10) leave
    // the device treated as known.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault)
            fake.AddFault(*c.fault);
        controller->CheckDevice(c.hash);
        const Event event = Expect("OnCheckDevice");
        EXPECT_EQ(event.code, c.code);
        EXPECT_EQ(event.flag, c.known);
    }
}

TEST_F(UserDataTest, RequestsThatCannotBeSentReportFailureWithoutConnecting)
{
    auto controller = MakeController();
    // No credentials are set yet, so the request fails locally with -10.
    controller->GetUserData();
    const Event noSession = Expect("OnGetUserData");
    EXPECT_EQ(noSession.code, -10);
    EXPECT_EQ(noSession.text, UserDataController::FailureText());

    controller->SetCredentials(session, laptop);
    // Zero ids are refused before sending; the connection count below stays 0 for every case.
    struct Case
    {
        const char* name;
        std::function<void(UserDataController&)> post;
        std::string op;
    } cases[] = {
        {"contact 0", [](UserDataController& c) { c.SetUserContact(0, 2); }, "OnSetUserContact"},
        {"group 0", [&](UserDataController& c) { c.SetUserGroup(0, bob, 1); }, "OnSetUserGroup"},
        {"user 0", [&](UserDataController& c) { c.SetUserGroup(docs, 0, 1); }, "OnSetUserGroup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.post(*controller);
        const Event event = Expect(c.op);
        EXPECT_EQ(event.code, -10);
        EXPECT_EQ(event.text, UserDataController::FailureText());
    }
    EXPECT_EQ(fake.ConnectionCount(), 0);
}

TEST_F(UserDataTest, ServerErrorsPassThroughWithTheFailureText)
{
    auto controller = MakeController();
    controller->SetCredentials("expired-session", laptop);
    controller->GetUserData();
    // The server's code and message come through, and the user record keeps the session hash the
    // request was made with.
    const Event restore = Expect("OnGetUserData");
    EXPECT_EQ(restore.code, fakecodes::kInvalidSession);
    EXPECT_EQ(restore.text, "Invalid session");
    EXPECT_EQ(restore.user.sessionHash, "expired-session");

    controller->SetCredentials(session, laptop);
    controller->SetGroup("Nope", 999, 0);
    const Event group = Expect("OnSetGroup");
    EXPECT_EQ(group.code, fakecodes::kNotFound);
    // For setgroup the server's code passes through, but the text is the controller's FailureText.
    EXPECT_EQ(group.text, UserDataController::FailureText());
}

TEST_F(UserDataTest, LoginExchangeSendsTheHashOfTheHandedOutSalt)
{
    auto controller = MakeController();
    controller->LoginAsync("alice@example.org", "secret", laptop);
    const Event event = Expect("OnLogin");
    ASSERT_EQ(event.code, 0) << event.text;
    EXPECT_EQ(event.user.userId, alice);
    EXPECT_EQ(event.user.firstName, "Alice");
    EXPECT_EQ(event.user.avatarLink, "https://a.example/alice.png");
    EXPECT_EQ(event.user.deviceHash, laptop);
    EXPECT_EQ(event.user.deviceName, "Laptop");
    EXPECT_EQ(event.user.currentVersionNr, "1.5.0");
    ASSERT_FALSE(event.user.sessionHash.empty());
    // The handed-out session hash is non-empty and at most 32 characters, and the cloud maps it
    // back to Alice.
    EXPECT_LE(event.user.sessionHash.size(), 32u);
    EXPECT_EQ(cloud.Session(event.user.sessionHash)->userId, alice);

    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].framed);
    EXPECT_EQ(requests[0].command, "login");
    EXPECT_EQ(requests[0].session, "");
    EXPECT_EQ(requests[0].payload, "alice@example.org");
    const FakeUser stored = *cloud.User(alice);
    EXPECT_FALSE(requests[1].framed);
    // The second, unframed step sends the password hashed with the salt and iteration count stored
    // for Alice, together with the device fields.
    EXPECT_EQ(requests[1].payload, "{\"passwordHash\":\"" +
                                       FakeCloudState::PasswordHash("secret", stored.salt, stored.iterations) +
                                       "\",\"deviceHash\":\"" + laptop +
                                       "\",\"deviceClass\":\"1\",\"deviceType\":\"100\"}");

    // A wrong password is the server's refusal; an unknown login ends after the first step.
    controller->LoginAsync("alice@example.org", "wrong", laptop);
    const Event wrong = Expect("OnLogin");
    EXPECT_EQ(wrong.code, fakecodes::kWrongCredentials);
    EXPECT_EQ(wrong.text, "Wrong login or password");
    fake.ClearRequests();
    controller->LoginAsync("nobody@example.org", "secret", laptop);
    EXPECT_EQ(Expect("OnLogin").code, fakecodes::kWrongCredentials);
    // An unknown login is refused at the first step, so no password step follows.
    EXPECT_EQ(fake.Requests().size(), 1u);

    // The synchronous check calls no handler.
    EXPECT_TRUE(controller->Login("alice@example.org", "secret", laptop));
    EXPECT_FALSE(controller->Login("alice@example.org", "wrong", laptop));
    EXPECT_TRUE(handler.Empty());
}

TEST_F(UserDataTest, RegistrationStoresAHashThatLogsInLater)
{
    auto controller = MakeController();
    // The password contains a quote, which must survive both the hash and a later login.
    controller->RegisterUserAsync("dave@example.org", "p\"ss", "Dave", "O'Brien", "", "");
    const Event event = Expect("OnRegisterUser");
    ASSERT_EQ(event.code, 0) << event.text;
    EXPECT_EQ(event.user.login, "dave@example.org");

    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, "registeruser");
    EXPECT_EQ(requests[0].session, "");
    // The first step carries no password; the hash goes in the unframed second step.
    EXPECT_EQ(requests[0].payload,
              "{\"login\":\"dave@example.org\",\"firstName\":\"Dave\",\"lastName\":\"O'Brien\",\"avatarLink\":\"\"}");
    EXPECT_FALSE(requests[1].framed);
    EXPECT_EQ(requests[1].command, "registeruser");

    EXPECT_TRUE(controller->Login("dave@example.org", "p\"ss", ""));
    EXPECT_FALSE(controller->Login("dave@example.org", "pss", ""));

    fake.ClearRequests();
    controller->RegisterUserAsync("dave@example.org", "other", "D", "O", "", "");
    EXPECT_EQ(Expect("OnRegisterUser").code, fakecodes::kLoginTaken);
    // A taken login is refused at the first step, so no password hash is sent.
    EXPECT_TRUE(Unframed().empty());
}

TEST_F(UserDataTest, UnusableSaltOrIterationsEndTheLoginBeforeTheHash)
{
    auto controller = MakeController();
    // Each data value lacks a usable salt or iteration count: missing, empty, zero, negative,
    // non-numeric, fractional, too large, or an object instead of a string.
    const char* datas[] = {
        "{\"iterations\":\"1000\"}",
        "{\"salt\":\"abc\"}",
        "{\"salt\":\"\",\"iterations\":\"1000\"}",
        "{\"salt\":\"abc\",\"iterations\":\"0\"}",
        "{\"salt\":\"abc\",\"iterations\":\"-5\"}",
        "{\"salt\":\"abc\",\"iterations\":\"many\"}",
        "{\"salt\":\"abc\",\"iterations\":\"12.5\"}",
        "{\"salt\":\"abc\",\"iterations\":\"999999999999\"}",
        "{\"salt\":\"abc\",\"iterations\":{\"n\":\"1\"}}",
    };
    for (const char* data : datas) {
        SCOPED_TRACE(data);
        fake.AddFault(FakeFault::Reply("login", envelope(0, data)));
        controller->LoginAsync("alice@example.org", "secret", laptop);
        const Event event = Expect("OnLogin");
        EXPECT_EQ(event.code, -10);
        EXPECT_EQ(event.text, UserDataController::FailureText());
    }
    fake.AddFault(FakeFault::Reply("registeruser", envelope(0, "{\"salt\":\"abc\"}")));
    controller->RegisterUserAsync("erin@example.org", "pw", "Erin", "E", "", "");
    EXPECT_EQ(Expect("OnRegisterUser").code, -10);
    // No failed case ever reached the password step.
    EXPECT_TRUE(Unframed().empty());
}

TEST_F(UserDataTest, EveryBrokenReplyEndsInMinus10WithoutAHang)
{
    const milliseconds deadline(300);
    auto controller = LoggedIn(deadline);
    struct Case
    {
        const char* name;
        FakeFault fault;
    } cases[] = {
        {"refused", FakeFault::On(FakeFaultKind::Refuse)},
        {"silent handshake", FakeFault::On(FakeFaultKind::SilentAccept)},
        {"six-byte first record", FakeFault::On(FakeFaultKind::SixByteFirstRecord)},
        {"u32 length joined to its body", FakeFault::On(FakeFaultKind::FourByteLengthWithBody)},
        {"length 2^32", FakeFault::Length(1ull << 32)},
        {"zero length", FakeFault::On(FakeFaultKind::ZeroLength)},
        {"not JSON", FakeFault::On(FakeFaultKind::NonJsonBody)},
        {"JSON but no object", FakeFault::Reply("", "[1,2]")},
        // Deep enough to exhaust a worker's stack in a recursive reader.
        {"nested a million levels deep", FakeFault::Reply("", "{\"a\":" + std::string(1000000, '['))},
        {"closed mid-reply", FakeFault::On(FakeFaultKind::CloseMidReply)},
        {"stalled", FakeFault::On(FakeFaultKind::Stall)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.AddFault(c.fault);
        const auto start = Clock::now();
        controller->GetGroupUsers(docs);
        const Event event = Expect("OnGetGroupUsers");
        EXPECT_EQ(event.code, -10);
        EXPECT_EQ(event.text, UserDataController::FailureText());
        // With the 300 ms deadline each failure must come within 1900 ms, covering up to three
        // deadlines plus a second of slack.
        EXPECT_LT(Clock::now() - start, deadline * 3 + milliseconds(1000));
    }

    // A u32 length in a record of its own is a readable reply.
    fake.AddFault(FakeFault::On(FakeFaultKind::FourByteLength));
    controller->GetGroupUsers(docs);
    EXPECT_EQ(Expect("OnGetGroupUsers").code, 0);

    // The password step of a log-in fails the same way.
    for (FakeFaultKind kind : {FakeFaultKind::Stall, FakeFaultKind::CloseMidReply, FakeFaultKind::NonJsonBody}) {
        // The third argument aims the FakeFault at the unframed password step of login rather than
        // its first step.
        fake.AddFault(FakeFault::On(kind, "login", true));
        controller->LoginAsync("alice@example.org", "secret", laptop);
        const Event event = Expect("OnLogin");
        EXPECT_EQ(event.code, -10);
        EXPECT_EQ(event.text, UserDataController::FailureText());
    }
    fake.AddFault(FakeFault::On(FakeFaultKind::Stall, "login", true));
    // The synchronous login reports the stalled password step as false.
    EXPECT_FALSE(controller->Login("alice@example.org", "secret", laptop));
}

// A reply within the length cap can still hold millions of tiny values ("[[],[],..."), each of which costs
// a tree about a hundred bytes: the envelope, its data or a list of the user record holding more values than
// an account needs is refused before a tree is built of it.
TEST_F(UserDataTest, RepliesHoldingMoreValuesThanAnAccountNeedsAreRefused)
{
    auto controller = LoggedIn();
    std::string many = "[";
    // kMaxReplyValues copies of "[]," plus a closing "[]" give one value more than the cap inside
    // the outer list.
    for (std::size_t i = 0; i < UserDataController::kMaxReplyValues; ++i)
        many += "[],";
    many += "[]]";
    const std::string escapedData = "{\"groupId\":\"" + std::to_string(docs) + "\",\"users\":" + many + "}";
    struct Case
    {
        const char* name;
        std::string body;
    } cases[] = {
        {"envelope", "{\"errorCode\":\"0\",\"message\":\"\",\"data\":\"{}\",\"junk\":" + many + "}"},
        {"data", envelope(0, escapedData)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.AddFault(FakeFault::Reply("getgroupusers", c.body));
        controller->GetGroupUsers(docs);
        const Event event = Expect("OnGetGroupUsers");
        EXPECT_EQ(event.code, -10);
        EXPECT_TRUE(event.text == UserDataController::FailureText()) << event.text.size() << " bytes";
    }

    const std::string record = "{\"userId\":\"" + std::to_string(alice) + "\",\"sessionHash\":\"" + session +
                               "\",\"groups\":\"[]\",\"contacts\":\"" + many + "\"}";
    fake.AddFault(FakeFault::Reply("getuserdata", envelope(0, record)));
    controller->GetUserData();
    Event event = Expect("OnGetUserData");
    EXPECT_EQ(event.code, -10);
    // The oversized contact list is refused, so the reported user carries no contacts at all.
    EXPECT_TRUE(event.user.contacts.empty());

    // true places the oversized record in the password step's reply.
    fake.AddFault(FakeFault::Reply("login", envelope(0, record), true));
    controller->LoginAsync("alice@example.org", "secret", laptop);
    event = Expect("OnLogin");
    EXPECT_EQ(event.code, -10);
    EXPECT_TRUE(event.user.contacts.empty());

    // Lists of an ordinary size still arrive.
    controller->GetUserData();
    event = Expect("OnGetUserData");
    EXPECT_EQ(event.code, 0);
    EXPECT_FALSE(event.user.groups.empty());
}

TEST_F(UserDataTest, LogoutRunsOnTheCallerAndClosesTheSessionOnlyWhenAsked)
{
    auto controller = LoggedIn();
    controller->Logout(false);
    Event event = Expect("OnLogout");
    EXPECT_FALSE(event.flag);
    // Logout reports on the caller's thread, unlike the posted requests.
    EXPECT_EQ(event.thread, std::this_thread::get_id());
    EXPECT_TRUE(cloud.Session(session));

    controller->Logout(true);
    event = Expect("OnLogout");
    EXPECT_TRUE(event.flag);
    EXPECT_FALSE(cloud.Session(session));

    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, "logout");
    // The payload is "1" only when the session is to be closed, and the cloud drops the session
    // only then.
    EXPECT_EQ(requests[0].payload, "0");
    EXPECT_EQ(requests[1].payload, "1");
    EXPECT_EQ(requests[1].session, session);

    auto anonymous = MakeController();
    anonymous->Logout(true);
    EXPECT_TRUE(Expect("OnLogout").flag);
    // The count stays at the two logouts of the logged-in controller; the anonymous one reports
    // its logout without connecting.
    EXPECT_EQ(fake.ConnectionCount(), 2);
}

// The calls on the caller's thread end by their whole-call deadline, however long each step may take; the
// log-out says whether the service answered it, and takes a shorter budget when given one.
TEST_F(UserDataTest, CallsOnTheCallersThreadEndByTheirDeadline)
{
    // A 30-second limit per step but a 1.5-second budget for a whole call on the caller's thread.
    auto controller = std::make_unique<UserDataController>(fake.Host(), fake.PortText(), &handler, 1, 100,
                                                           milliseconds(30000), milliseconds(1500));
    controller->SetCredentials(session, laptop);
    struct Case
    {
        const char* name;
        FakeFault fault;
    } silent[] = {
        {"no handshake", FakeFault::On(FakeFaultKind::SilentAccept)},
        {"no answer to the password", FakeFault::On(FakeFaultKind::Stall, "login", true)},
    };
    for (const Case& c : silent) {
        SCOPED_TRACE(c.name);
        fake.AddFault(c.fault);
        const auto start = Clock::now();
        const UserData answer = controller->CheckLogin("alice@example.org", "secret", laptop);
        EXPECT_EQ(answer.result, UserDataController::kFailureCode);
        EXPECT_EQ(answer.message, UserDataController::FailureText());
        // Between 1400 and 5000 ms: the call used its 1.5-second budget rather than any step's
        // 30-second limit.
        EXPECT_GE(Clock::now() - start, milliseconds(1400));
        EXPECT_LT(Clock::now() - start, milliseconds(5000));
    }
    // Both queued FakeFault values are used up, so a normal login succeeds again.
    EXPECT_TRUE(controller->Login("alice@example.org", "secret", laptop));

    fake.AddFault(FakeFault::On(FakeFaultKind::Stall, "logout"));
    auto start = Clock::now();
    EXPECT_FALSE(controller->Logout(false));
    EXPECT_GE(Clock::now() - start, milliseconds(1400));
    EXPECT_LT(Clock::now() - start, milliseconds(5000));
    EXPECT_FALSE(Expect("OnLogout").flag);

    fake.AddFault(FakeFault::On(FakeFaultKind::Stall, "logout"));
    start = Clock::now();
    // A 100 ms budget given to Logout replaces the 1.5-second one for this call.
    EXPECT_FALSE(controller->Logout(false, milliseconds(100)));
    EXPECT_LT(Clock::now() - start, milliseconds(1200));
    Expect("OnLogout");

    // With no FakeFault queued, Logout returns true once the service has answered.
    EXPECT_TRUE(controller->Logout(false));
    Expect("OnLogout");
}

// A name service slower than the whole-call deadline: the calls on the caller's thread leave the lookup
// behind and fail by their deadline, and the lookups' late answers, given after the controller is gone (a
// real address of the service), are dropped: nothing connects and nothing is reported.
TEST_F(UserDataTest, CallsOnTheCallersThreadLeaveASlowNameLookupBehind)
{
    HeldNameService names;
    // The host name goes through the held name service, so every lookup waits until it is opened.
    auto controller = std::make_unique<UserDataController>("names.example", fake.PortText(), &handler, 1, 100,
                                                           milliseconds(30000), milliseconds(300), names.Resolver());
    controller->SetCredentials(session, laptop);

    const UserData answer = controller->CheckLogin("alice@example.org", "secret", laptop);
    EXPECT_EQ(answer.result, UserDataController::kFailureCode);
    EXPECT_EQ(answer.message, UserDataController::FailureText());
    EXPECT_FALSE(controller->Logout(true));
    EXPECT_TRUE(Expect("OnLogout").flag);
    // Neither call waited for a lookup to finish; both fail within the 300 ms whole-call budget.
    EXPECT_EQ(names.Answered(), 0) << "a call waited for the name service";
    EXPECT_TRUE(names.WaitEntered(2));
    EXPECT_EQ(names.Entered(), 2);

    // The controller is gone before the lookups answer; their late addresses must lead to no
    // connection and no callback.
    controller.reset();
    EXPECT_TRUE(names.OpenAndDrain());
    EXPECT_EQ(names.Answered(), 2);
    EXPECT_EQ(fake.ConnectionCount(), 0);
    EXPECT_FALSE(handler.Next(milliseconds(100)));
}

// A reply that comes back after the session it was asked in has ended, closed by a log-out or replaced by
// another account's log-in, is dropped: the group it created or the members it lists are that session's,
// not the one running now. Requests of the session now running are still reported.
TEST_F(UserDataTest, RepliesOfASessionThatHasEndedAreDropped)
{
    const std::string desk = cloud.AddDevice(bob, "Desk", 1, 100);
    const std::string bobSession = cloud.OpenSession(bob, desk);
    for (const bool logout : {true, false}) {
        SCOPED_TRACE(logout ? "logged out" : "another account logged in");
        // A fresh name service and controller for each case, so no held lookup carries over into
        // the next one.
        HeldNameService names;  // holds the request on its way until the session has ended
        auto controller = std::make_unique<UserDataController>(
            "names.example", fake.PortText(), &handler, 1, 100, milliseconds(30000), milliseconds(300), names.Resolver());
        controller->SetCredentials(session, laptop);
        fake.ClearRequests();
        // The name differs per case, so each case creates its own group.
        controller->SetGroup(logout ? "Late" : "Later", 0, 2);
        ASSERT_TRUE(names.WaitEntered(1));
        if (logout) {
            EXPECT_FALSE(controller->Logout(true));  // held as well: it fails by its deadline
            EXPECT_TRUE(Expect("OnLogout").flag);
        } else {
            controller->SetCredentials(bobSession, desk);
        }
        ASSERT_TRUE(names.OpenAndDrain());
        const auto start = Clock::now();
        // Polls for the setgroup sent with Alice's original session, showing the request itself
        // went out after the session ended.
        auto asked = [&] {
            for (const FakeUserDataRequest& r : fake.Requests())
                if (r.command == "setgroup" && r.session == session)
                    return true;
            return false;
        };
        while (!asked() && Clock::now() - start < milliseconds(5000))
            std::this_thread::sleep_for(milliseconds(10));
        ASSERT_TRUE(asked()) << "the request went out in the session it was made in";
        // Half a second without an event shows the late reply was dropped.
        const std::optional<Event> late = handler.Next(milliseconds(500));
        EXPECT_FALSE(late) << late->op << " " << late->text;

        if (!logout) {
            // After another account's login, a new request in Bob's session is still reported
            // normally.
            controller->GetGroupUsers(docs);
            const Event now = Expect("OnGetGroupUsers");
            EXPECT_EQ(now.code, 0);
        }
    }
}

TEST_F(UserDataTest, DestructionEndsARequestInFlightAndReportsNothing)
{
    auto controller = LoggedIn(milliseconds(30000));
    fake.AddFault(FakeFault::On(FakeFaultKind::Stall));
    controller->GetGroupUsers(docs);
    const auto waitStart = Clock::now();
    // Waits until the fake has received the request, so destruction happens while its reply is
    // stalled.
    while (fake.Requests().empty() && Clock::now() - waitStart < milliseconds(5000))
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(fake.Requests().size(), 1u);

    const auto start = Clock::now();
    controller.reset();
    // Destruction ends the wait well before the 30-second deadline, and no callback follows.
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
    EXPECT_FALSE(handler.Next(milliseconds(200)));
}

TEST_F(UserDataTest, TracesGoToTheTraceOutput)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    UserDataController::SetTraceOutput([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    auto controller = LoggedIn();
    // BaseRequest is synchronous and returns the parsed reply directly, without the handler.
    const ClientJResponse reply = controller->BaseRequest("getgroupusers", std::to_string(docs));
    EXPECT_EQ(reply.errorCode, 0);
    UserDataController::SetTraceOutput({});
    ASSERT_EQ(lines.size(), 2u);
    // One line for the outgoing command and payload, and one starting with the reply JSON.
    EXPECT_EQ(lines[0], "[SS:IN] command: getgroupusers\nJSON: \n " + std::to_string(docs));
    EXPECT_EQ(lines[1].rfind("[SS:OUT] \n{\"errorCode\":\"0\"", 0), 0u);
}

TEST(UserDataRecord, ResolveDataTakesEveryKeyAndRefusesBadUserIds)
{
    struct Case
    {
        std::string userId;
        std::uint64_t expected;
    } cases[] = {{"\"+12\"", 12}, {"\"12\"", 12}, {"12", 12}, {"\"abc\"", 5}, {"\"-5\"", 5}, {"\"12x\"", 5},
                 {"\"18446744073709551616\"", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userId);
        UserData user;
        user.userId = 5;
        user.ResolveData("{\"userId\":" + c.userId + ",\"login\":\"a@b\",\"contacts\":\"[{\\\"userId\\\":\\\"3\\\"}]\"," +
                         "\"currentVersionNr\":\"1.6.4\"}");
        EXPECT_EQ(user.userId, c.expected);
        // The other fields are taken whatever became of the userId.
        EXPECT_EQ(user.login, "a@b");
        EXPECT_EQ(user.contacts, "[{\"userId\":\"3\"}]");
        EXPECT_EQ(user.currentVersionNr, "1.6.4");
    }

    UserData kept;
    kept.firstName = "Ann";
    // Keys absent from the record leave their fields untouched, so firstName keeps "Ann"; result
    // is -10 after it.
    kept.ResolveData("{\"lastName\":\"Lee\"}");
    EXPECT_EQ(kept.firstName, "Ann");
    EXPECT_EQ(kept.lastName, "Lee");
    EXPECT_EQ(kept.result, -10);
}

}  // namespace
