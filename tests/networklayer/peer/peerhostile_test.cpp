// A hostile local client against a node's peer port, with the real controllers: floods of connections,
// sockets that never name themselves, and a downloader that asks for thousands of channels and never reads.
// Threads, memory and descriptors are read from /proc/self, so each figure covers the whole node.
#include "logcapture.h"
#include "peer/peerpacket.h"
#include "peertestnode.h"
#include "rawsocket.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Event = RecordingDataHandler::Event;

namespace {

struct ProcStatus
{
    long threads = 0;
    long rssKb = 0;
};

ProcStatus ReadStatus()
{
    ProcStatus status;
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key)
    {
        if (key == "Threads:")
            in >> status.threads;
        else if (key == "VmRSS:")
            in >> status.rssKb;
        std::getline(in, key);
    }
    return status;
}

int OpenDescriptors()
{
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count - 1;  // the listing's own descriptor
}

// Samples the process while a test runs and keeps the highest figures.
class Peaks
{
public:
    Peaks() : m_thread([this] {
        while (!m_stop.load())
        {
            const ProcStatus now = ReadStatus();
            const int fds = OpenDescriptors();
            m_threads = std::max(m_threads.load(), now.threads);
            m_rssKb = std::max(m_rssKb.load(), now.rssKb);
            m_fds = std::max(m_fds.load(), fds);
            std::this_thread::sleep_for(2ms);
        }
    })
    {
    }
    ~Peaks() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long Threads() const { return m_threads.load(); }
    long RssKb() const { return m_rssKb.load(); }
    int Fds() const { return m_fds.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_threads{0};
    std::atomic<long> m_rssKb{0};
    std::atomic<int> m_fds{0};
    std::thread m_thread;
};

std::string TestDir(const std::string& sub)
{
    const std::string path = testenv::testDir() + "/" + sub;
    fs::create_directories(path);
    return path;
}

std::string Packet(int kind, int channel, const std::vector<unsigned char>& payload = {})
{
    std::vector<unsigned char> packet(peerpacket::kHeaderSize);
    peerpacket::WriteHeader(packet.data(), kind, channel);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return rawsock::Framed(std::string(packet.begin(), packet.end()));
}

void Report(const std::string& what, long before, long peak, long after)
{
    std::cout << "[ figures  ] " << what << ": before " << before << ", peak " << peak << ", after " << after
              << std::endl;
}

// A raw peer linked to the node as an expected `name`: the name, the node's id and the connected packet are
// exchanged. An invalid socket when any step fails.
rawsock::Socket LinkRawPeer(PeerTestNode& node, const std::string& name, int receiveWindow = 0)
{
    rawsock::Socket peer = rawsock::Socket::Connect(node.Port(), receiveWindow);
    const bool linked = peer.Valid() && peer.SendAll(rawsock::Framed(name)) &&
                        peer.Read(4 + node.id.size(), 3000) == rawsock::Framed(node.id) &&
                        peer.SendAll(Packet(peerpacket::kConnected, peerpacket::kConnected));
    return linked ? std::move(peer) : rawsock::Socket();
}

}  // namespace

// 2,000 connections opened and closed as fast as one client can while a real peer links and downloads: the
// download completes, and the node gains neither threads nor memory per stranger.
TEST(PeerHostile, ConnectFloodKeepsThreadsAndMemoryFlatWhileARealPeerDownloads)
{
    testenv::useLogDir();
    PeerTestNode a("SPfloodA");
    PeerTestNode b("SPfloodB");
    const std::string share = TestDir("share"), dl = TestDir("dl");
    a.pdc.SetSharedRoots({share});
    const std::string content = PatternBytes(4u << 20, 7);
    WriteWholeFile(share + "/big", content);
    b.pdc.AddDataTask(PeerTestNode::MakeTask("big", {{a.id, share + "/big"}}, dl + "/big.transfer", "B:big",
                                             content.size()));

    const ProcStatus before = ReadStatus();
    const int fdsBefore = OpenDescriptors();
    Peaks peaks;
    std::atomic<int> connected{0};
    std::thread flood([&] {
        for (int i = 0; i < 2000; ++i)
        {
            rawsock::Socket s = rawsock::Socket::Connect(a.Port());
            if (s.Valid())
                ++connected;
        }  // each closes as it goes out of scope
    });
    std::this_thread::sleep_for(20ms);
    LinkPeers(b.pcc, b.id, a.pcc, a.id);
    flood.join();
    ASSERT_TRUE(b.handler.WaitCount(Event::Completed, 1, 30s));
    EXPECT_TRUE(ReadWholeFile(dl + "/big.transfer") == content);
    EXPECT_EQ(connected.load(), 2000);
    // The strangers' sockets go as they close; give the node a moment to see the last ones.
    EXPECT_TRUE(testenv::waitFor([&] { return OpenDescriptors() <= fdsBefore + 24; }, 5s)) << OpenDescriptors();
    peaks.Stop();
    const ProcStatus after = ReadStatus();
    Report("threads", before.threads, peaks.Threads(), after.threads);
    Report("VmRSS kB", before.rssKb, peaks.RssKb(), after.rssKb);
    Report("descriptors", fdsBefore, peaks.Fds(), OpenDescriptors());
    // The link itself adds a connection thread on each side and the shared timer thread.
    EXPECT_LE(peaks.Threads() - before.threads, 8);
    EXPECT_LE(after.threads - before.threads, 8);
    EXPECT_LE(peaks.RssKb() - before.rssKb, 48 * 1024);
    EXPECT_LE(after.rssKb - before.rssKb, 32 * 1024);
}

// Silent sockets up to more than the cap of unnamed connections never keep a real peer out, and the default
// grace period closes them soon.
TEST(PeerHostile, IdleUnnamedConnectionsDoNotKeepARealPeerOut)
{
    testenv::useLogDir();
    PeerTestNode a("SPidleA");
    PeerTestNode b("SPidleB");
    std::vector<rawsock::Socket> idle;
    for (int i = 0; i < 40; ++i)
    {
        idle.push_back(rawsock::Socket::Connect(a.Port()));
        ASSERT_TRUE(idle.back().Valid());
    }
    std::this_thread::sleep_for(100ms);  // all accepted and waiting
    LinkPeers(b.pcc, b.id, a.pcc, a.id);
    EXPECT_TRUE(testenv::waitFor([&] { return a.pcc.GetConnection(b.id) && b.pcc.GetConnection(a.id); }, 5s));
    for (rawsock::Socket& s : idle)
        EXPECT_TRUE(s.WaitClosed(5000));
    EXPECT_TRUE(a.pcc.GetConnection(b.id));
}

// A downloader that asks for 5,000 channels and never reads what it is sent holds a bounded number of the
// uploader's files open: requests beyond the cap are refused, and once the running uploads have sat idle
// long enough the oldest make way for new requests, one for one.
TEST(PeerHostile, SlowReaderAskingForThousandsOfChannelsHoldsFewFiles)
{
    testenv::useLogDir();
    PeerDataSettings settings;
    settings.uploadIdleMs = 2000;
    PeerTestNode a("SPslowA", settings);
    const std::string share = TestDir("share");
    a.pdc.SetSharedRoots({share});
    WriteWholeFile(share + "/f", PatternBytes(2u << 20, 3));
    // The node's log outlives a test (a repeated run appends to it): read only what this run wrote.
    const std::size_t logMark = testenv::logFile("SPslowX").size();
    auto slowLog = [&] {
        const std::string text = testenv::logFile("SPslowX");
        return text.size() >= logMark ? text.substr(logMark) : text;  // a log moved aside starts anew
    };
    ExpectPeer(a.pcc, "SPslowX");
    const int fdsBefore = OpenDescriptors();
    rawsock::Socket slow = LinkRawPeer(a, "SPslowX");
    ASSERT_TRUE(slow.Valid());
    std::string burst;
    for (int channel = 1; channel <= 5000; ++channel)
    {
        const std::vector<unsigned char> request = peerpacket::BuildRequest(channel, share + "/f", 0);
        ASSERT_FALSE(request.empty());
        burst += rawsock::Framed(std::string(request.begin(), request.end()));
    }
    Peaks peaks;
    ASSERT_TRUE(slow.SendAll(burst));
    // Every request has been read once the refusals are logged for the last channel.
    EXPECT_TRUE(testenv::waitFor([&] { return slowLog().find("channel: 5000") != std::string::npos; },
                                 20s));
    EXPECT_EQ(slowLog().find("ends for channel"), std::string::npos);  // none idle long enough yet

    std::this_thread::sleep_for(std::chrono::milliseconds(settings.uploadIdleMs + 200));
    std::string more;
    for (int channel = 5001; channel <= 5100; ++channel)
    {
        const std::vector<unsigned char> request = peerpacket::BuildRequest(channel, share + "/f", 0);
        more += rawsock::Framed(std::string(request.begin(), request.end()));
    }
    ASSERT_TRUE(slow.SendAll(more));
    // The 64 idle ones make way for the first 64 new requests; the uploads those started are not idle yet.
    EXPECT_TRUE(testenv::waitFor(
        [&] { return slowLog().find("request refused! channel: 5100") != std::string::npos; }, 20s));
    const std::string log = slowLog();
    EXPECT_NE(log.find(") ends for channel: 5001"), std::string::npos);
    EXPECT_NE(log.find(") ends for channel: 5064"), std::string::npos);
    EXPECT_EQ(log.find(") ends for channel: 5065"), std::string::npos);
    EXPECT_NE(log.find("request refused! channel: 5065"), std::string::npos);
    peaks.Stop();
    Report("descriptors", fdsBefore, peaks.Fds(), OpenDescriptors());
    EXPECT_LE(peaks.Fds() - fdsBefore, PeerDataSettings().maxUploadsPerNode + 8);
}

// A peer that keeps sending and never reads what it is answered: every packet it sends is answered (a cancel
// for data on no channel of ours), and those answers cannot pile up without end. The node drops the link
// once the answers waiting for the peer pass their cap, and its memory stays bounded meanwhile.
TEST(PeerHostile, PeerThatNeverReadsItsAnswersIsDropped)
{
    // No log folder: the node's lines (two per packet) would write a hundred times what is sent here.
    LogCapture& netlayer = LogCapture::Of("netlayer");
    netlayer.Clear();
    PeerTestNode a("SPdeafA");
    // A small receive window, so the answers fill the node's queue rather than this socket's buffer.
    ExpectPeer(a.pcc, "SPdeafX");
    rawsock::Socket deaf = LinkRawPeer(a, "SPdeafX", 4096);
    ASSERT_TRUE(deaf.Valid());
    const int fd = deaf.Fd();
    const timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    ASSERT_TRUE(testenv::waitFor([&] { return a.pcc.GetConnection("SPdeafX") != nullptr; }, 5s));

    std::string burst;
    for (int i = 0; i < 10000; ++i)
        burst += Packet(peerpacket::kData, 4321);
    const ProcStatus before = ReadStatus();
    Peaks peaks;
    bool dropped = false;
    int bursts = 0;
    for (; bursts < 400 && !dropped; ++bursts)
    {
        std::size_t sent = 0;
        while (sent < burst.size())
        {
            const ssize_t n = ::send(fd, burst.data() + sent, burst.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                dropped = errno == EPIPE || errno == ECONNRESET;
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    peaks.Stop();
    Report("VmRSS kB", before.rssKb, peaks.RssKb(), ReadStatus().rssKb);
    std::cout << "[ figures  ] bursts of 10,000 packets sent: " << bursts << std::endl;
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(testenv::waitFor([&] { return a.pcc.GetConnection("SPdeafX") == nullptr; }, 5s));
    // Without the cap the answers held 760 MB here; with it a few MB, some 45 in the sanitizer build, whose
    // quarantine keeps freed blocks for a while.
    EXPECT_LE(peaks.RssKb() - before.rssKb, 128 * 1024);
    EXPECT_EQ(netlayer.Count("messages wait for the peer, which reads none of them - connection failed"), 1);
}

// A peer that reads slowly and then breaks the framing: the node fails the link while a gathered write of
// its answers is still under way, and survives it (the write used to go on with the socket object freed).
TEST(PeerHostile, BrokenFramingWhileAnswersAreWrittenEndsOnlyTheLink)
{
    PeerTestNode a("SPbreakA");
    a.pdc.SetSharedRoots({TestDir("share")});
    LogCapture& netlayer = LogCapture::Of("netlayer");
    netlayer.Clear();
    std::string burst;
    for (int channel = 1; channel <= 3000; ++channel)
    {
        const std::vector<unsigned char> request = peerpacket::BuildRequest(channel, "/no/such/file", 0);
        burst += rawsock::Framed(std::string(request.begin(), request.end()));
    }
    const std::string broken("\xff\xff\xff\x7f", 4);  // a length prefix far past any message
    for (int round = 0; round < 20; ++round)
    {
        const std::string name = "SPbreakX" + std::to_string(round);
        ExpectPeer(a.pcc, name);
        rawsock::Socket peer = LinkRawPeer(a, name, 2048);
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(peer.SendAll(burst));
        // Reading a little lets the node's writes complete part by part while the break arrives.
        peer.Read(4096, 1 + round % 3);
        ASSERT_TRUE(peer.SendAll(broken));
        EXPECT_TRUE(peer.WaitClosed(5000)) << "round " << round;
    }
    EXPECT_EQ(netlayer.Count("length prefix 2147483647 exceeds"), 20);
}
