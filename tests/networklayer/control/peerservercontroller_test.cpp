/*
 * Runs PeerServerController against an in-process fake control server, and pairs of controllers
 * through a fake cloud router. The checks cover what goes out as commands, what reaches the event
 * handlers and what is logged. Events implements both handler interfaces, turning each callback
 * into a text line under a mutex so tests can wait from another thread for a line with a given
 * prefix. Before building a controller, each test writes ccserver.txt in the current folder to
 * point it at the fake server, and clears its handlers before destroying it. RouterPair builds two
 * cloud users with a shared folder, one sharing and one downloading, and settings tune relink
 * timing to exercise retries and giving up.
 */
#include "control/controlframe.h"
#include "peer/datatask.h"
#include "fakecloudrouter.h"
#include "fakecontrolserver.h"
#include "peer/ipeerdataeventhandler.h"
#include "control/ipeerservereventhandler.h"
#include "logcapture.h"
#include "log/nodelogname.h"
#include "peer/peerdatacontroller.h"
#include "control/peerservercontroller.h"
#include "control/servercommandpayload.h"
#include "testenv.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <future>
#include <stdexcept>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// Records events as lines.
class Events : public IPeerServerEventHandler, public IPeerDataEventHandler
{
public:
    // May be called from controller threads; notify_all wakes every Wait, which then rechecks all
    // lines.
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    // Returns true once any recorded line starts with prefix, including lines recorded before the
    // call, or false after the timeout.
    bool Wait(const std::string& prefix, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const std::string& l : lines_) {
                // rfind(prefix, 0) == 0 is a starts-with test.
                if (l.rfind(prefix, 0) == 0)
                    return true;
            }
            return false;
        });
    }
    int Count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& l : lines_)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

    void OnServerConnected() override { Add("connected"); }
    void OnServerDisconnected() override { Add("disconnected"); }
    void OnNodeStatusChanged(Bytes d) override { Add("nodestatus " + std::string(d.begin(), d.end())); }
    void OnNodeStatus(unsigned long long, std::string, bool) override { Add("nodestatus-user"); }
    void OnServerText(std::string) override { Add("text"); }
    void OnGetIndex(unsigned long long id, const std::string& name, const char* data, unsigned long long size) override
    {
        // Records "index <id> <name> <data>", for example "index 7 SPpeer01 abc".
        Add("index " + std::to_string(id) + " " + name + " " + std::string(data ? data : "", size));
    }
    void OnDeviceChanged(Bytes d) override { Add("device " + std::string(d.begin(), d.end())); }
    void OnUserContactChanged(Bytes) override { Add("contact"); }
    void OnGroupChanged(Bytes) override { Add("group"); }
    void OnUserGroupChanged(Bytes) override { Add("usergroup"); }
    void OnGetTimeLine(unsigned long long id, unsigned char type, Bytes m) override
    {
        Add("timeline " + std::to_string(id) + " " + std::to_string(type) + " " + std::string(m.begin(), m.end()));
    }
    void OnDataTaskProgress(const std::string& path, const int64_t& pos) override
    {
        Add("progress " + path + " " + std::to_string(pos));
    }
    void OnDataTaskCompleted(const std::string& path) override { Add("completed " + path); }
    void OnDataTaskError(const std::string& path, const std::string& error) override { Add("error " + path + " " + error); }
    void OnPeerDisconnected(const std::string& peer, const bool& relink) override
    {
        // relink is shown as 1 or 0, so "peerdisconnected X 0" means no relink was asked for.
        Add("peerdisconnected " + peer + (relink ? " 1" : " 0"));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The peer listener uses port 0 so that a free port is bound, which is why PeerPort is nonzero.
// The 300 ms connect timeout is what the silent-peer link test waits out.
PeerServerSettings loopbackSettings()
{
    PeerServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = "1";  // nothing listens there: tests name their server in ccserver.txt
    settings.peer.listenAddress = "127.0.0.1";
    settings.peer.port = 0;
    settings.peer.tcpConnectTimeoutMs = 300;
    settings.channel.debugOutput = [](const std::string&) {};
    return settings;
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Same layout as WriteField: a 2-byte little-endian length, then the bytes. For example,
// "SPpeer01" becomes 0x08, 0x00 followed by 8 characters.
Bytes field(const std::string& s)
{
    Bytes out{static_cast<unsigned char>(s.size() & 0xFF), static_cast<unsigned char>(s.size() >> 8)};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Builds a heap DataTask with placeholder paths under /nowhere; each source pair is an owner node
// name and the file's path on that node.
DataTask* task(const std::string& id, std::vector<std::pair<std::string, std::string>> sources)
{
    DataTask* t = new DataTask;
    t->id = id;
    t->completePath = "/nowhere/" + id;
    t->destinationPath = "/nowhere/.download/" + id + ".transfer";
    for (auto& s : sources)
        t->sources.push_back(s);
    return t;
}

struct PeerServerControllerTest : ::testing::Test
{
    // Declared before psc, so psc is destroyed first even when TearDown is skipped.
    FakeControlServer server;
    Events events;
    std::unique_ptr<PeerServerController> psc;
    LogCapture& travex = LogCapture::Of("travex");
    LogCapture& netlayer = LogCapture::Of("netlayer");

    void SetUp() override
    {
        travex.Clear();
        netlayer.Clear();
        // The spaces and CRLF around host and port check that the file's contents are trimmed.
        writeFile("ccserver.txt", " " + server.Host() + " : " + server.Port() + " \r\n");
        psc.reset(new PeerServerController(&events, &events, loopbackSettings()));
    }

    void TearDown() override
    {
        // Handlers are cleared before the reset, so callbacks made while the controller shuts down
        // do not reach events.
        if (psc)
            psc->ClearEventHandlers();
        psc.reset();
    }

    bool startAndConnect(const std::string& device = "SPdevice1")
    {
        // The connected event alone does not mean the server has registered the device, and pushTo
        // needs FindConnection, hence the second wait.
        return psc->Start("session-1", device) && events.Wait("connected") &&
               server.WaitUntil([&] { return server.FindConnection(device) != 0; }, 5s);
    }

    int pushTo(const std::string& device, const std::string& command, const Bytes& payload)
    {
        // Gives 0 when the send fails, as for a device the server has no connection for.
        return server.Send(server.FindConnection(device), command, payload) ? 1 : 0;
    }
};

TEST_F(PeerServerControllerTest, StartAndStopRules)
{
    // Stop before any Start returns false.
    EXPECT_FALSE(psc->Stop());
    ASSERT_TRUE(startAndConnect("SPdevice1"));
    EXPECT_EQ("SPdevice1", psc->NodeId());
    // A second Start while running is refused and keeps the first id.
    EXPECT_FALSE(psc->Start("session-1", "SPother"));
    EXPECT_EQ("SPdevice1", psc->NodeId());
    // ccserver.txt, trimmed, named the server; "connect" carries the device hash and the bound peer port.
    EXPECT_TRUE(travex.Contains(" [ControlChannel]: alternative addres file found! address:127.0.0.1:" + server.Port()));
    ASSERT_EQ(1u, server.Connects().size());
    EXPECT_EQ("SPdevice1", server.Connects()[0].nodeName);
    EXPECT_NE(0, psc->PeerPort());
    EXPECT_EQ(psc->PeerPort(), server.Connects()[0].peerPort);
    EXPECT_EQ("SPdevice1", psc->PeerConnections().Identity());

    EXPECT_TRUE(psc->Stop());
    EXPECT_TRUE(events.Wait("disconnected"));
    // A second Stop after a successful one returns false.
    EXPECT_FALSE(psc->Stop());
    EXPECT_FALSE(psc->IsStarted());

    // An empty device hash keeps the id of the earlier start; the channel gets the hash as given.
    ASSERT_TRUE(psc->Start("session-1", ""));
    EXPECT_EQ("SPdevice1", psc->NodeId());
    EXPECT_TRUE(psc->Stop());

    // A new controller without a device hash makes an "SP" id of 8 characters.
    psc.reset(new PeerServerController(&events, &events, loopbackSettings()));
    ASSERT_TRUE(psc->Start("session-1", ""));
    const std::string made = psc->NodeId();
    EXPECT_EQ(8u, made.size());
    EXPECT_EQ("SP", made.substr(0, 2));
    EXPECT_EQ(made, psc->PeerConnections().Identity());
}

TEST_F(PeerServerControllerTest, StartAfterAFailedStartWorks)
{
    // Without a current folder the override file cannot be located: Start fails and logs it.
    char home[4096];
    // The folder is created, entered and then removed, so the current folder no longer exists when
    // Start runs.
    ASSERT_NE(nullptr, getcwd(home, sizeof home));
    const std::string gone = std::string(home) + "/gone";
    ASSERT_EQ(0, mkdir(gone.c_str(), 0755));
    ASSERT_EQ(0, chdir(gone.c_str()));
    ASSERT_EQ(0, rmdir(gone.c_str()));
    EXPECT_FALSE(psc->Start("session-1", "SPdevice1"));
    EXPECT_TRUE(travex.Contains("PeerServerController Start exception! exception:"));
    EXPECT_FALSE(psc->IsStarted());
    EXPECT_FALSE(psc->Stop());

    // Once back in a real folder, the same controller starts normally, so the failed Start left it
    // startable.
    ASSERT_EQ(0, chdir(home));
    EXPECT_TRUE(startAndConnect("SPdevice1"));
}

TEST_F(PeerServerControllerTest, RequestsGoOutAsTheirCommands)
{
    ASSERT_TRUE(startAndConnect());
    psc->GetIndex(1, 0x1122334455667788ull);
    psc->GetTimeLine(9, 25, 10);
    psc->SetTimeLine(9, "{\"msg\":\"hi\"}");
    const std::string index = "\x00\x00\x00\x02xy";
    psc->SetIndex(false, 2, 3, index.data(), index.size(), true);
    psc->Link("SPpeer001", 1);
    // Refused whole, never cut.
    psc->SetTimeLine(9, std::string(70000, 'm'));
    // The 70000-byte timeline is refused rather than sent, so the test waits only for link, the
    // last request actually sent, before reading the others.
    ASSERT_TRUE(server.WaitUntil([&] { return server.Messages("link").size() == 1; }, 5s));

    std::string error;
    Bytes expected;
    // Each payload must equal what the public payload builder makes from the same arguments.
    EXPECT_EQ(GetIndexPayload(1, 0x1122334455667788ull), server.Messages("getindex").at(0).payload);
    EXPECT_EQ(GetTimeLinePayload(9, 25, 10), server.Messages("gettimeline").at(0).payload);
    ASSERT_TRUE(SetTimeLinePayload(9, "{\"msg\":\"hi\"}", expected, error));
    ASSERT_EQ(1u, server.Messages("settimeline").size());
    EXPECT_EQ(expected, server.Messages("settimeline")[0].payload);
    ASSERT_TRUE(SetIndexPayload(false, 2, 3, index.data(), index.size(), true, expected, error));
    EXPECT_EQ(expected, server.Messages("setindex").at(0).payload);
    // The expected link carries the loopback address and this controller's own bound peer port.
    ASSERT_TRUE(LinkPayload("SPpeer001", "127.0.0.1", psc->PeerPort(), 1, expected, error));
    EXPECT_EQ(expected, server.Messages("link").at(0).payload);
    EXPECT_TRUE(travex.Contains("PSC::SetTimeLine: timeline message of 70000 bytes"));
    EXPECT_EQ("session-1", server.Messages("link").at(0).session);
}

TEST_F(PeerServerControllerTest, ServerCommandsReachTheHandler)
{
    ASSERT_TRUE(startAndConnect());
    const std::string json = "{\"deviceHash\":\"x\"}";
    pushTo("SPdevice1", "devicechanged", Bytes(json.begin(), json.end()));
    // Length 8 and then 7 as an 8-byte little-endian number; then the name field, length 8 with
    // size 3, and the raw "abc", giving "index 7 SPpeer01 abc".
    Bytes getIndex{8, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    for (Bytes part : {field("SPpeer01"), Bytes{8, 0, 3, 0, 0, 0, 0, 0, 0, 0}, Bytes{'a', 'b', 'c'}})
        getIndex.insert(getIndex.end(), part.begin(), part.end());
    pushTo("SPdevice1", "getindex", getIndex);
    pushTo("SPdevice1", "whoknows", Bytes{1});
    ASSERT_TRUE(events.Wait("device " + json));
    ASSERT_TRUE(events.Wait("index 7 SPpeer01 abc"));
    // An unknown command is only logged.
    ASSERT_TRUE(server.WaitUntil([&] { return travex.Contains("Unsupported message: Command: \"whoknows\""); }, 5s));

    // Cleared handlers are not called any more.
    psc->ClearEventHandlers();
    pushTo("SPdevice1", "devicechanged", Bytes(json.begin(), json.end()));
    pushTo("SPdevice1", "whoknows2", Bytes{1});
    // Waiting for the log line of whoknows2, sent after the second devicechanged, gives that
    // devicechanged time to be handled before the count.
    ASSERT_TRUE(server.WaitUntil([&] { return travex.Contains("\"whoknows2\""); }, 5s));
    EXPECT_EQ(1, events.Count("device "));
}

TEST_F(PeerServerControllerTest, ReceiveDataLinksEachOwnerOnceWhileItLinks)
{
    LogCapture& nodeLog = LogCapture::Of(NodeLogChannel("SPnodeAA"));
    ASSERT_TRUE(startAndConnect());
    // The null entry is skipped, and links go out once per distinct owner: AA for a and b, then BB
    // and CC for c, 3 in all.
    psc->ReceiveData({task("a", {{"SPnodeAA", "/p/a"}}), task("b", {{"SPnodeAA", "/p/b"}}), nullptr,
                      task("c", {{"SPnodeBB", "/p/c"}, {"SPnodeCC", "/q/c"}})});
    ASSERT_TRUE(server.WaitUntil([&] { return server.Messages("link").size() == 3; }, 5s));
    std::vector<std::string> linked;
    for (const auto& message : server.Messages("link")) {
        CommandPayloadReader reader(message.payload);
        std::string peer;
        uint64_t type = 0;
        ASSERT_TRUE(reader.Text(peer));
        // A link payload is the peer name and two fields skipped here, then a 2-byte link type,
        // which is 1 for a first request.
        ASSERT_TRUE(reader.Skip() && reader.Skip() && reader.Number(type, 2));
        EXPECT_EQ(1u, type);
        linked.push_back(peer);
    }
    EXPECT_EQ((std::vector<std::string>{"SPnodeAA", "SPnodeBB", "SPnodeCC"}), linked);
    EXPECT_TRUE(netlayer.Contains("ReceiveData START!  3 tasks:"));
    EXPECT_TRUE(netlayer.Contains("ReceiveData: 3owners: "));
    // a, b and c wait in the queue until their links complete.
    EXPECT_EQ(3u, psc->PeerDataTasks().QueuedCount());

    // While those links are pending, later tasks for the same owners only join the queue.
    psc->ReceiveData({task("d", {{"SPnodeAA", "/p/d"}}), task("e", {{"SPnodeCC", "/p/e"}})});
    psc->ReceiveData({task("f", {{"SPnodeAA", "/p/f"}})});
    // 300 ms gives any unwanted extra link request time to reach the server.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(3u, server.Messages("link").size());
    // 3 earlier tasks plus d, e and f make 6.
    EXPECT_EQ(6u, psc->PeerDataTasks().QueuedCount());
    EXPECT_TRUE(nodeLog.Contains("PSC::ReceiveData: link pending -> tasks queued"));
}

TEST_F(PeerServerControllerTest, LinkRecordsFromTheServer)
{
    ASSERT_TRUE(startAndConnect());
    // No peer name: logged and dropped.
    pushTo("SPdevice1", "link", FakeCloudRouter::LinkRecord("", "127.0.0.1", 4545, 1));
    ASSERT_TRUE(server.WaitUntil([&] { return netlayer.Contains("PSC::OnLinkHandler: m_peerName is EMPTY!"); }, 5s));

    // Unreachable: the peer is disconnected.
    LogCapture& unreachable = LogCapture::Of(NodeLogChannel("SPgone01"));
    // Address "-1" with port 0 takes the unreachable path for that node.
    pushTo("SPdevice1", "link", FakeCloudRouter::LinkRecord("SPgone01", "-1", 0, 1));
    ASSERT_TRUE(server.WaitUntil([&] { return unreachable.Contains("PSC::connectionUnreachableHandler"); }, 5s));
    EXPECT_TRUE(unreachable.Contains(" PSC::OnLinkHandler: IP: -1:0"));
    EXPECT_TRUE(unreachable.Contains("    - connection: type: 1 link: true  PEERSSTATE: Connecting"));

    // A direct link whose peer never answers times out and asks the server for the second kind of link.
    boost::asio::io_context io;
    // The acceptor listens, but io is never run, so nothing accepts or answers and the 300 ms
    // connect timeout fires.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    silent.listen(0);
    LogCapture& slow = LogCapture::Of(NodeLogChannel("SPslow001"));
    pushTo("SPdevice1", "link", FakeCloudRouter::LinkRecord("SPslow001", "127.0.0.1", silent.local_endpoint().port(), 1));
    ASSERT_TRUE(server.WaitUntil([&] { return server.Messages("link").size() == 1; }, 5s));
    EXPECT_TRUE(slow.Contains("PSC::connectionTimeoutHandler"));
    const Bytes request = server.Messages("link")[0].payload;
    CommandPayloadReader reader(request);
    std::string peer;
    uint64_t type = 0;
    ASSERT_TRUE(reader.Text(peer) && reader.Skip() && reader.Skip() && reader.Number(type, 2));
    EXPECT_EQ("SPslow001", peer);
    // After the timeout, the controller asks for link type 2 for the same peer.
    EXPECT_EQ(2u, type);
}

// A control server that sends link commands for thousands of distinct nodes that never connect: no peer
// record is kept for them, and their log files do not stay open.
TEST_F(PeerServerControllerTest, LinkCommandsForThousandsOfUnreachableNodesKeepDescriptorsBounded)
{
    const std::string logDir = testenv::useLogDir();
    ASSERT_TRUE(startAndConnect());
    // Counts entries of /proc/self/fd, the open descriptors of this process on Linux.
    auto openDescriptors = [] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        {
            (void)entry;
            ++count;
        }
        return count;
    };
    const int before = openDescriptors();
    const int links = 3000;
    for (int i = 0; i < links; ++i)
        pushTo("SPdevice1", "link", FakeCloudRouter::LinkRecord("SPun" + std::to_string(i), "-1", 0, 1));
    LogCapture& last = LogCapture::Of(NodeLogChannel("SPun" + std::to_string(links - 1)));
    // The 60 s wait covers 3000 records; the last node's unreachable line shows the loop has been
    // worked through.
    ASSERT_TRUE(server.WaitUntil([&] { return last.Contains("PSC::connectionUnreachableHandler"); }, 60s));
    const int after = openDescriptors();
    std::cout << "[ figures  ] descriptors: before " << before << ", after " << links << " links " << after
              << "; log files open " << LogRegistry::OpenFiles() << std::endl;
    // Descriptor growth may not exceed the log files still open plus 4.
    EXPECT_LE(after - before, LogRegistry::OpenFiles() + 4);
    EXPECT_LE(LogRegistry::OpenFiles(), 32);
    // No peer record remains for an unreachable node.
    EXPECT_FALSE(psc->PeerDataTasks().GetPeer("SPun0", false));
    // A node's file closed meanwhile is reopened by its next line, which is appended.
    ILog* first = LogRegistry::GetLogger(NodeLogChannel("SPun0"));
    first->Info("later line");
    first->Flush();
    const std::string text = testenv::readFile(logDir + "/" + NodeLogChannel("SPun0") + ".log");
    EXPECT_NE(text.find("PSC::connectionUnreachableHandler"), std::string::npos);
    EXPECT_NE(text.find("later line"), std::string::npos);
}

// Two devices in one process, each with its own controller, linked through the fake cloud.
struct RouterPair
{
    // router takes server and cloud by reference; both are declared earlier, so they are built
    // first.
    explicit RouterPair(PeerServerSettings settings = loopbackSettings()) : router(server, cloud)
    {
        // Password hashing for these users runs a single iteration.
        cloud.SetPasswordIterations(1);
        const auto ann = cloud.AddUser("ann@example.com", "pw", "Ann", "A");
        const auto ben = cloud.AddUser("ben@example.com", "pw", "Ben", "B");
        const auto team = cloud.AddGroup(ann, "Team");
        cloud.SetMembership(team, ben, 2);
        annDevice = cloud.AddDevice(ann, "ann-pc", 1, 1);
        benDevice = cloud.AddDevice(ben, "ben-pc", 1, 1);
        annSession = cloud.OpenSession(ann, annDevice);
        benSession = cloud.OpenSession(ben, benDevice);
        // Plain host:port with no spaces, unlike the fixture's trimmed form.
        writeFile("ccserver.txt", server.Host() + ":" + server.Port());
        char path[4096];
        // Falls back to "." if getcwd fails.
        cwd = getcwd(path, sizeof path) != nullptr ? path : ".";
        shared = cwd + "/Team";
        mkdir(shared.c_str(), 0755);
        mkdir((cwd + "/.download").c_str(), 0755);
        annPsc.reset(new PeerServerController(&annEvents, &annEvents, settings));
        benPsc.reset(new PeerServerController(&benEvents, &benEvents, settings));
        // Only Ann's controller shares the Team folder; Ben downloads from her.
        annPsc->SetSharedRoots({shared});
    }
    ~RouterPair()
    {
        // Handlers are cleared first; the controllers, declared last, are then destroyed before
        // the Events they point to.
        annPsc->ClearEventHandlers();
        benPsc->ClearEventHandlers();
    }

    bool StartAnn() { return annPsc->Start(annSession, annDevice); }
    bool StartBen() { return benPsc->Start(benSession, benDevice); }

    // A download of Ann's shared file name into Ben's download folder.
    DataTask* Download(const std::string& name, std::size_t size, const std::string& source)
    {
        // The source path is the file inside Ann's shared folder, and the download lands under
        // cwd.
        DataTask* t = task(name, {{source, shared + "/" + name}});
        t->destinationPath = cwd + "/.download/" + name + ".transfer";
        t->completePath = cwd + "/done/" + name;
        t->totalSize = size;
        return t;
    }

    int LinksFrom(const std::string& device)
    {
        // Counts link requests that arrived on this device's server connection.
        const int connection = server.FindConnection(device);
        int count = 0;
        for (const auto& message : server.Messages("link"))
            count += message.connection == connection ? 1 : 0;
        return count;
    }

    FakeCloudState cloud;
    FakeControlServer server;
    FakeCloudRouter router;
    std::string annDevice, benDevice, annSession, benSession, cwd, shared;
    Events annEvents, benEvents;
    std::unique_ptr<PeerServerController> annPsc, benPsc;
};

// Two controllers in one process share a file through the fake cloud.
TEST(PeerServerControllerPair, DownloadThroughTheRouter)
{
    RouterPair pair;
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content += std::to_string(i) + ",";
    writeFile(pair.shared + "/data.txt", content);
    ASSERT_TRUE(pair.StartAnn());
    ASSERT_TRUE(pair.StartBen());
    // Both devices must be registered with the router before a link between them can be routed.
    ASSERT_TRUE(pair.server.WaitUntil([&] { return pair.router.Online().size() == 2; }, 5s));

    pair.benPsc->ReceiveData({pair.Download("data.txt", content.size(), pair.annDevice)});
    // The completion event names completePath, but the data is read back from destinationPath.
    ASSERT_TRUE(pair.benEvents.Wait("completed " + pair.cwd + "/done/data.txt", 20s));
    std::ifstream in(pair.cwd + "/.download/data.txt.transfer", std::ios::binary);
    EXPECT_EQ(content, std::string(std::istreambuf_iterator<char>(in), {}));
}

// Downloads queued at once or call by call, small files or many: all arrive over one link request, and no
// link record ever drops the working connection.
TEST(PeerServerControllerPair, QueuedDownloadsArriveOverOneLink)
{
    struct Case
    {
        int files;
        int perCall;
    };
    // Each case uses a fresh RouterPair, so link counts and logs do not carry over.
    for (const Case c : {Case{2, 2}, Case{2, 1}, Case{300, 300}, Case{300, 1}, Case{10000, 10000}, Case{10000, 250}}) {
        SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.perCall) + " a call");
        LogCapture& netlayer = LogCapture::Of("netlayer");
        netlayer.Clear();
        // A loaded machine can take longer than the short test time-out to link; a time-out would relink and
        // count as a second request, which this test is not about.
        PeerServerSettings settings = loopbackSettings();
        // 10 s keeps a slow link from timing out and relinking, which would add a second link
        // request.
        settings.peer.tcpConnectTimeoutMs = 10000;
        RouterPair pair(settings);
        std::vector<std::string> contents;
        for (int i = 0; i < c.files; ++i) {
            // Sizes vary with i % 7; for example, file 9 gets 2 × 300 = 600 extra bytes.
            contents.push_back("file " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 300, 'x'));
            writeFile(pair.shared + "/f" + std::to_string(i), contents.back());
        }
        ASSERT_TRUE(pair.StartAnn());
        ASSERT_TRUE(pair.StartBen());
        ASSERT_TRUE(pair.server.WaitUntil([&] { return pair.router.Online().size() == 2; }, 5s));

        std::vector<DataTask*> batch;
        for (int i = 0; i < c.files; ++i) {
            batch.push_back(pair.Download("f" + std::to_string(i), contents[static_cast<std::size_t>(i)].size(),
                                          pair.annDevice));
            // Sends the batch when it is full or at the last file; for example, 10000 files at 250
            // a call make 40 calls.
            if (static_cast<int>(batch.size()) == c.perCall || i + 1 == c.files) {
                pair.benPsc->ReceiveData(batch);
                batch.clear();
            }
        }
        ASSERT_TRUE(testenv::waitFor([&] { return pair.benEvents.Count("completed ") == c.files; }, 120s))
            << pair.benEvents.Count("completed ") << " of " << c.files;
        EXPECT_EQ(0, pair.benEvents.Count("error "));
        for (int i = 0; i < c.files; ++i) {
            const std::string path = pair.cwd + "/.download/f" + std::to_string(i) + ".transfer";
            ASSERT_EQ(contents[static_cast<std::size_t>(i)], testenv::readFile(path)) << path;
        }
        // Exactly one link request from Ben, however the downloads were split.
        EXPECT_EQ(1, pair.LinksFrom(pair.benDevice));
        EXPECT_FALSE(netlayer.Contains("DROP the old one"));
    }
}

// A link that fails (the source is offline) is asked for again with a growing pause while downloads wait,
// and the downloads complete once the source is back.
TEST(PeerServerControllerPair, FailedLinkIsRetriedUntilThePeerComesBack)
{
    PeerServerSettings settings = loopbackSettings();
    // Retries start at 100 ms and are capped at 400 ms, with up to 50 attempts while Ann is
    // offline.
    settings.relink.firstDelayMs = 100;
    settings.relink.maxDelayMs = 400;
    settings.relink.maxAttempts = 50;
    RouterPair pair(settings);
    writeFile(pair.shared + "/a.txt", "alpha");
    writeFile(pair.shared + "/b.txt", "bravo");
    ASSERT_TRUE(pair.StartBen());
    ASSERT_TRUE(pair.server.WaitUntil([&] { return pair.router.Online().size() == 1; }, 5s));
    pair.benPsc->ReceiveData({pair.Download("a.txt", 5, pair.annDevice), pair.Download("b.txt", 5, pair.annDevice)});
    // At least three link requests: the first one and retries while Ann is offline.
    ASSERT_TRUE(pair.server.WaitUntil([&] { return pair.LinksFrom(pair.benDevice) >= 3; }, 10s));
    EXPECT_EQ(0, pair.benEvents.Count("completed "));
    EXPECT_EQ(0, pair.benEvents.Count("error "));

    ASSERT_TRUE(pair.StartAnn());
    ASSERT_TRUE(testenv::waitFor([&] { return pair.benEvents.Count("completed ") == 2; }, 20s));
    EXPECT_EQ("alpha", testenv::readFile(pair.cwd + "/.download/a.txt.transfer"));
    EXPECT_EQ("bravo", testenv::readFile(pair.cwd + "/.download/b.txt.transfer"));
    EXPECT_EQ(0, pair.benEvents.Count("error "));
    // Linked: no further attempts go out.
    const int links = pair.LinksFrom(pair.benDevice);
    std::this_thread::sleep_for(600ms);
    // 600 ms is longer than the 400 ms maximum delay, so a pending retry would have shown up.
    EXPECT_EQ(links, pair.LinksFrom(pair.benDevice));
}

// Sources that never come back: after the last attempt for a node, the downloads only it held fail with the
// designed text and the core hears that the node is given up; a download with another source waits for that
// one, and fails once it is given up too.
TEST(PeerServerControllerPair, PeerGoneForGoodFailsItsSingleSourceDownloads)
{
    PeerServerSettings settings = loopbackSettings();
    settings.relink.firstDelayMs = 50;
    settings.relink.maxDelayMs = 100;
    settings.relink.maxAttempts = 3;
    RouterPair pair(settings);
    ASSERT_TRUE(pair.StartBen());
    ASSERT_TRUE(pair.server.WaitUntil([&] { return pair.router.Online().size() == 1; }, 5s));
    DataTask* both = pair.Download("both.txt", 5, pair.annDevice);
    // both.txt gets a second source that never comes online.
    both->sources.push_back({"SPelsewhere", "/x/both.txt"});
    pair.benPsc->ReceiveData({pair.Download("only.txt", 5, pair.annDevice), both});
    // The trailing 0 means the node is given up without a relink.
    ASSERT_TRUE(pair.benEvents.Wait("peerdisconnected " + pair.annDevice + " 0", 10s));
    ASSERT_TRUE(pair.benEvents.Wait("peerdisconnected SPelsewhere 0", 10s));
    const std::string text = " Peer disconnected - task remove before start!";
    EXPECT_EQ(1, pair.benEvents.Count("error " + pair.cwd + "/done/only.txt" + text));
    EXPECT_EQ(1, pair.benEvents.Count("error " + pair.cwd + "/done/both.txt" + text));
    EXPECT_EQ(2, pair.benEvents.Count("error "));
    // Per node the first request and three attempts, then nothing more.
    std::this_thread::sleep_for(300ms);
    // 2 nodes × (1 first request + 3 attempts) = 8 link requests.
    EXPECT_EQ(8, pair.LinksFrom(pair.benDevice));
    // Both downloads failed, so nothing is left in the queue.
    EXPECT_EQ(0u, pair.benPsc->PeerDataTasks().QueuedCount());
    // Nothing is left for either node to do: their peer records are released.
    EXPECT_TRUE(testenv::waitFor([&] {
        return !pair.benPsc->PeerDataTasks().GetPeer(pair.annDevice, false) &&
               !pair.benPsc->PeerDataTasks().GetPeer("SPelsewhere", false);
    }));
}

// Quitting while a large download runs, with event handlers that throw: both controllers go away promptly.
TEST(PeerServerControllerPair, QuitWhileALargeDownloadRunsAndHandlersThrow)
{
    struct Throwing : Events
    {
        // Records the line first, so Wait and Count still see it, then throws.
        void OnDataTaskProgress(const std::string& path, const int64_t& pos) override
        {
            Events::OnDataTaskProgress(path, pos);
            throw std::runtime_error("progress handler failed");
        }
        void OnServerConnected() override
        {
            Events::OnServerConnected();
            throw std::runtime_error("connected handler failed");
        }
    };
    for (const bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "throwing handlers" : "quiet handlers");
        RouterPair pair;
        Throwing thrower;
        if (throwing)
            pair.benPsc->SetEventHandlers(&thrower, &thrower);
        Events& ben = throwing ? static_cast<Events&>(thrower) : pair.benEvents;
        // 64 MiB, made sparse by seeking to size − 1 and writing a single byte.
        const std::size_t size = 64u << 20;
        {
            std::ofstream out(pair.shared + "/big.bin", std::ios::binary);
            out.seekp(static_cast<std::streamoff>(size - 1));
            out.put('x');
        }
        ASSERT_TRUE(pair.StartAnn());
        ASSERT_TRUE(pair.StartBen());
        ASSERT_TRUE(pair.server.WaitUntil([&] { return pair.router.Online().size() == 2; }, 5s));
        pair.benPsc->ReceiveData({pair.Download("big.bin", size, pair.annDevice)});
        // A progress line shows the transfer is under way before quitting.
        ASSERT_TRUE(ben.Wait("progress ", 20s));

        // Quitting runs on another thread, so a hang shows up as a timeout rather than blocking
        // the test.
        auto quit = std::async(std::launch::async, [&] {
            pair.benPsc->ClearEventHandlers();
            pair.benPsc.reset();
            pair.annPsc->ClearEventHandlers();
            pair.annPsc.reset();
        });
        EXPECT_EQ(std::future_status::ready, quit.wait_for(10s));
        if (quit.wait_for(0s) != std::future_status::ready)
            std::_Exit(1);  // a hung quit would hold the test program forever
        EXPECT_EQ(0, ben.Count("completed "));
        // New controllers replace the destroyed ones, because RouterPair's destructor calls
        // ClearEventHandlers on both.
        pair.annPsc.reset(new PeerServerController(&pair.annEvents, &pair.annEvents, loopbackSettings()));
        pair.benPsc.reset(new PeerServerController(&pair.benEvents, &pair.benEvents, loopbackSettings()));
    }
}

}  // namespace
