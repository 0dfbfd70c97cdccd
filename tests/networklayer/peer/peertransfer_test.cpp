// Files moving between peers over loopback: real PeerData on both ends, or one end played by hand (RawPeer)
// where the exact packets matter.
#include "peertransfertesting.h"

#include "peer/datatask.h"
#include "peer/peerdata.h"
#include "peer/peerpacket.h"
#include "peertestnode.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace peertransfertest;
using namespace std::chrono_literals;

// Both devices download from each other at once, files of edge sizes; both use channels from 101 up.
TEST(PeerTransfer, FilesOfEdgeSizesMoveBothWays)
{
    PeerTestNode a("SPnodeA1");
    PeerTestNode b("SPnodeB1");
    const std::string shareA = TestDir("shareA"), shareB = TestDir("shareB");
    const std::string dlA = TestDir("dlA"), dlB = TestDir("dlB");
    a.pdc.SetSharedRoots({shareA});
    b.pdc.SetSharedRoots({shareB});

    const std::vector<std::size_t> sizes = {0, 1, kChunk - 1, kChunk, 2 * kChunk, 3 * kChunk + 777, (1u << 20) + 3};
    std::map<std::string, std::string> expected;  // complete path -> content
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        const std::string fromB = PatternBytes(sizes[i], static_cast<uint32_t>(i + 1));
        const std::string fromA = PatternBytes(sizes[i], static_cast<uint32_t>(i + 100));
        WriteWholeFile(shareB + "/" + name, fromB);
        WriteWholeFile(shareA + "/" + name, fromA);
        a.pdc.AddDataTask(PeerTestNode::MakeTask(name, {{b.id, shareB + "/" + name}}, dlA + "/" + name + ".transfer",
                                                 "A:" + name, sizes[i]));
        b.pdc.AddDataTask(PeerTestNode::MakeTask(name, {{a.id, shareA + "/" + name}}, dlB + "/" + name + ".transfer",
                                                 "B:" + name, sizes[i]));
        expected[dlA + "/" + name + ".transfer"] = fromB;
        expected[dlB + "/" + name + ".transfer"] = fromA;
    }

    LinkPeers(a.pcc, a.id, b.pcc, b.id);
    const int n = static_cast<int>(sizes.size());
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, n));
    ASSERT_TRUE(b.handler.WaitCount(Event::Completed, n));
    EXPECT_EQ(a.handler.Count(Event::Error), 0);
    EXPECT_EQ(b.handler.Count(Event::Error), 0);
    for (const auto& file : expected)
    {
        EXPECT_TRUE(fs::exists(file.first)) << file.first;  // an empty download leaves an empty file too
        EXPECT_TRUE(ReadWholeFile(file.first) == file.second) << file.first;
    }

    // One fresh channel per request, from 101 on.
    EXPECT_EQ(a.pdc.GetPeer(b.id, false)->ChannelCounter(), 100 + n);
    EXPECT_EQ(b.pdc.GetPeer(a.id, false)->ChannelCounter(), 100 + n);

    // Progress: reported for every file with data, never past its end, last report before completion.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string path = "A:f" + std::to_string(i);
        int64_t last = -1;
        for (const Event& event : a.handler.Events()) {
            if (event.type == Event::Progress && event.path == path) {
                EXPECT_GT(event.position, last);
                last = event.position;
            }
        }
        if (sizes[i] == 0) {
            EXPECT_EQ(last, -1);
        } else {
            EXPECT_TRUE(last > 0 && last <= static_cast<int64_t>(sizes[i])) << path;
        }
    }
    ASSERT_TRUE(testenv::waitFor([&] {
        return (a.pdc.GetPeer(b.id, false)->GetState() & PeerData::TRANSFERRING) == 0 &&
               (b.pdc.GetPeer(a.id, false)->GetState() & PeerData::TRANSFERRING) == 0;
    }));
    EXPECT_EQ(a.pdc.GetPeer(b.id, false)->UploadCount(), 0);
    std::vector<std::string> downloading;
    EXPECT_EQ(a.pdc.GetDownloadingNodes(downloading), 0);
}

// A download asks from the size of its partial file and appends the rest after the local bytes.
TEST(PeerTransfer, ResumesFromThePartialFile)
{
    PeerTestNode a("SPnodeA2");
    PeerTestNode b("SPnodeB2");
    const std::string share = TestDir("share"), dl = TestDir("dl");
    b.pdc.SetSharedRoots({share});
    const std::string remote = PatternBytes(3 * kChunk + 5, 7);
    WriteWholeFile(share + "/big.bin", remote);
    const std::string local = "LOCAL-PART-";  // deliberately not the remote's first bytes
    WriteWholeFile(dl + "/big.transfer", local);

    a.pdc.AddDataTask(PeerTestNode::MakeTask("big", {{b.id, share + "/big.bin"}}, dl + "/big.transfer", "A:big",
                                             remote.size()));
    LinkPeers(a.pcc, a.id, b.pcc, b.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, 1));
    EXPECT_TRUE(ReadWholeFile(dl + "/big.transfer") == local + remote.substr(local.size()));
    EXPECT_EQ(a.handler.Count(Event::Error), 0);
}

// What an uploader answers, packet by packet: data chunks then packet_complete, packet_complete alone for an
// empty file, exactly one packet_error (and no upload) for anything it may not or cannot serve.
TEST(PeerTransfer, UploaderAnswersEveryRequestWithTheRightPackets)
{
    PeerTestNode b("SPnodeB3");
    RawPeer raw("SPraw3");
    const std::string share = TestDir("share"), outside = TestDir("outside");
    b.pdc.SetSharedRoots({share});
    const std::string exact = PatternBytes(2 * kChunk, 3);
    WriteWholeFile(share + "/exact.bin", exact);
    WriteWholeFile(share + "/empty.bin", "");
    WriteWholeFile(share + "/tail.bin", "0123456789");
    WriteWholeFile(outside + "/secret.txt", "secret");
    fs::create_symlink(outside + "/secret.txt", share + "/escape");

    LinkPeers(raw.pcc, raw.id, b.pcc, b.id);
    ASSERT_TRUE(raw.WaitConnected());
    struct Case
    {
        int channel;
        std::string path;
        uint64_t position;
        std::vector<std::pair<int, std::string>> packets;  // kind, payload
    };
    const std::vector<Case> cases = {
        {201, share + "/exact.bin", 0,
         {{peerpacket::kData, exact.substr(0, kChunk)}, {peerpacket::kData, exact.substr(kChunk)}, {peerpacket::kComplete, ""}}},
        {202, share + "/empty.bin", 0, {{peerpacket::kComplete, ""}}},
        {203, share + "/tail.bin", 6, {{peerpacket::kData, "6789"}, {peerpacket::kComplete, ""}}},
        {204, share + "/tail.bin", 99, {{peerpacket::kComplete, ""}}},
        {205, share + "/missing.bin", 0, {{peerpacket::kError, ""}}},
        {206, outside + "/secret.txt", 0, {{peerpacket::kError, ""}}},
        {207, share + "/escape", 0, {{peerpacket::kError, ""}}},
        {208, share, 0, {{peerpacket::kError, ""}}},
        {209, share + "/../outside/secret.txt", 0, {{peerpacket::kError, ""}}},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(raw.SendRequest(c.channel, c.path, c.position));
    ASSERT_TRUE(raw.WaitFor([&](const std::vector<Packet>& packets) {
        for (const Case& c : cases) {
            if (!Ends(packets, c.channel))
                return false;
        }
        return true;
    }));
    std::this_thread::sleep_for(50ms);  // nothing more may follow
    const std::vector<Packet> packets = raw.Packets();
    for (const Case& c : cases) {
        const std::vector<Packet> got = OnChannel(packets, c.channel);
        ASSERT_EQ(got.size(), c.packets.size()) << c.path;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.packets[i].first) << c.path << " #" << i;
            EXPECT_TRUE(Text(got[i].payload) == c.packets[i].second) << c.path << " #" << i;
        }
    }
    // The malformed and the bad-channel request get their error too; none leaves an upload behind.
    ASSERT_TRUE(raw.Send(peerpacket::kRequest, 210, {3, 0, 'a'}));
    ASSERT_TRUE(raw.SendRequest(-5, share + "/tail.bin", 0));
    ASSERT_TRUE(raw.WaitFor([](const std::vector<Packet>& p) { return Ends(p, 210) && Ends(p, -5); }));
    EXPECT_EQ(OnChannel(raw.Packets(), 210).size(), 1u);
    ASSERT_TRUE(testenv::waitFor([&] { return b.pdc.GetPeer(raw.id, false)->UploadCount() == 0; }));
    EXPECT_EQ(b.pdc.GetPeer(raw.id, false)->GetState() & PeerData::UPLOADING, 0u);
}

// A downloader that also receives data it did not ask for on a channel that the uploader uses for its own
// upload: each stray packet draws a packet_cancel, and the upload on that channel goes on untouched (a
// cancel's send completion must not start a second reader on the upload's buffer).
TEST(PeerTransfer, StrayDataIsCancelledWithoutDisturbingUploads)
{
    PeerTestNode b("SPnodeB4");
    RawPeer raw("SPraw4");
    const std::string share = TestDir("share");
    b.pdc.SetSharedRoots({share});
    const std::string file = PatternBytes(300 * kChunk + 11, 4);
    WriteWholeFile(share + "/f.bin", file);

    LinkPeers(raw.pcc, raw.id, b.pcc, b.id);
    ASSERT_TRUE(raw.WaitConnected());
    std::atomic<bool> strayed{false};
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind == peerpacket::kData && !strayed.exchange(true)) {
            for (int i = 0; i < 3; ++i)
                raw.Send(peerpacket::kData, 101, Bytes("STRAY"));
        }
    });
    ASSERT_TRUE(raw.SendRequest(101, share + "/f.bin", 0));
    ASSERT_TRUE(raw.WaitFor([](const std::vector<Packet>& p) { return Ends(p, 101); }));
    std::this_thread::sleep_for(50ms);
    std::string received;
    int completes = 0, cancels = 0;
    for (const Packet& packet : raw.Packets()) {
        if (packet.kind == peerpacket::kData)
            received += Text(packet.payload);
        completes += packet.kind == peerpacket::kComplete ? 1 : 0;
        cancels += packet.kind == peerpacket::kCancel && packet.channel == 101 ? 1 : 0;
    }
    EXPECT_EQ(cancels, 3);
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(received.size(), file.size());
    EXPECT_TRUE(received == file);
}

// Asked again on a channel that is still sending, the uploader moves that one chain to the new position.
TEST(PeerTransfer, RepeatedRequestOnBusyChannelReseeksOneChain)
{
    PeerTestNode b("SPnodeB5");
    RawPeer raw("SPraw5");
    const std::string share = TestDir("share");
    b.pdc.SetSharedRoots({share});
    const std::string file = PatternBytes(400 * kChunk, 5);
    WriteWholeFile(share + "/f.bin", file);
    WriteWholeFile(share + "/other.bin", "other");

    LinkPeers(raw.pcc, raw.id, b.pcc, b.id);
    ASSERT_TRUE(raw.WaitConnected());
    std::atomic<int> seen{0};
    const std::string path = share + "/f.bin";
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind == peerpacket::kData && ++seen == 2) {
            raw.SendRequest(301, path, 0);                 // same file: re-seek
            raw.SendRequest(301, share + "/other.bin", 0);  // another file on the busy channel: refused
        }
    });
    ASSERT_TRUE(raw.SendRequest(301, path, 0));
    ASSERT_TRUE(raw.WaitFor([](const std::vector<Packet>& p) {
        int ends = 0;
        for (const Packet& packet : p)
            ends += packet.kind == peerpacket::kComplete ? 1 : 0;
        return ends >= 1;
    }));
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> chunks;
    int completes = 0, errors = 0;
    for (const Packet& packet : OnChannel(raw.Packets(), 301)) {
        if (packet.kind == peerpacket::kData)
            chunks.push_back(Text(packet.payload));
        completes += packet.kind == peerpacket::kComplete ? 1 : 0;
        errors += packet.kind == peerpacket::kError ? 1 : 0;
    }
    EXPECT_EQ(errors, 1);
    // One chain: the chunks are the file from 0 up to the re-seek, then the whole file again, once.
    std::size_t restart = 0;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        if (chunks[i] == file.substr(0, kChunk)) {
            restart = i;
            break;
        }
    }
    ASSERT_GT(restart, 0u);
    std::string head, tail;
    for (std::size_t i = 0; i < restart; ++i)
        head += chunks[i];
    for (std::size_t i = restart; i < chunks.size(); ++i)
        tail += chunks[i];
    EXPECT_TRUE(head == file.substr(0, head.size()));
    EXPECT_EQ(tail.size(), file.size());
    EXPECT_TRUE(tail == file);
    EXPECT_EQ(completes, 1);
}

// A stalled download is requested once more on a fresh channel; data still arriving for the old channel
// is cancelled and never written, and the new stream completes the file.
TEST(PeerTransfer, StalledDownloadIsRequestedAgainOnFreshChannel)
{
    PeerDataSettings settings;
    settings.activityIntervalMs = 300;
    PeerTestNode a("SPnodeA6", settings);
    RawPeer raw("SPraw6");
    const std::string dl = TestDir("dl");
    const std::string file = PatternBytes(3 * kChunk + 100, 6);

    std::mutex mutex;
    std::vector<Request> requests;
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind != peerpacket::kRequest)
            return;
        const Request request = ParsedRequest(packet);
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request);
        if (requests.size() == 1) {
            // Two chunks, then silence.
            raw.Send(peerpacket::kData, request.channel, Bytes(file.substr(0, kChunk)));
            raw.Send(peerpacket::kData, request.channel, Bytes(file.substr(kChunk, kChunk)));
        } else if (requests.size() == 2) {
            raw.Send(peerpacket::kData, requests[0].channel, Bytes("STALE DATA OF THE OLD STREAM"));
            raw.Send(peerpacket::kComplete, requests[0].channel);  // an old completion is ignored too
            raw.Send(peerpacket::kData, request.channel, Bytes(file.substr(request.position, kChunk)));
            raw.Send(peerpacket::kData, request.channel, Bytes(file.substr(request.position + kChunk)));
            raw.Send(peerpacket::kComplete, request.channel);
        }
    });
    a.pdc.AddDataTask(PeerTestNode::MakeTask("t", {{raw.id, "/remote/f"}}, dl + "/f.transfer", "A:f", file.size()));
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, 1));

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].channel, 101);
    EXPECT_EQ(requests[0].position, 0u);
    EXPECT_EQ(requests[0].path, "/remote/f");
    EXPECT_EQ(requests[1].channel, 102);
    EXPECT_EQ(requests[1].position, static_cast<uint64_t>(2 * kChunk));
    EXPECT_TRUE(ReadWholeFile(dl + "/f.transfer") == file);
    EXPECT_TRUE(raw.WaitFor([](const std::vector<Packet>& packets) {
        for (const Packet& packet : packets) {
            if (packet.kind == peerpacket::kCancel && packet.channel == 101)
                return true;
        }
        return false;
    }));
    EXPECT_EQ(a.handler.Count(Event::Error), 0);
}

// A source that never sends: one task reset, then the link is reset with the task back in the queue.
TEST(PeerTransfer, SilentSourceEndsInLinkResetWithTaskRequeued)
{
    PeerDataSettings settings;
    settings.activityIntervalMs = 100;
    PeerTestNode a("SPnodeA7", settings);
    RawPeer raw("SPraw7");
    const std::string dl = TestDir("dl");
    a.pdc.AddDataTask(PeerTestNode::MakeTask("t", {{raw.id, "/remote/f"}}, dl + "/f.transfer", "A:f", 10));
    std::atomic<bool> requested{false};
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind == peerpacket::kRequest)
            requested = true;
    });
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(testenv::waitFor([&] { return requested.load(); }));
    // A running download is not stopped by a removal, but it counts.
    EXPECT_EQ(a.pdc.RemoveDataTasks({"t"}), 1);
    EXPECT_EQ(a.pdc.GetPeer(raw.id, false)->CurrentDownloadId(), "t");
    ASSERT_TRUE(a.handler.WaitCount(Event::Disconnected, 1));
    const std::vector<Event> events = a.handler.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].path, raw.id);
    EXPECT_TRUE(events[0].relink);
    EXPECT_TRUE(a.pdc.IsQueued("t"));
    std::vector<int> requestChannels;
    for (const Packet& packet : raw.Packets()) {
        if (packet.kind == peerpacket::kRequest)
            requestChannels.push_back(packet.channel);
    }
    EXPECT_EQ(requestChannels, (std::vector<int>{101, 102}));
    EXPECT_EQ(a.pdc.GetPeer(raw.id, false)->GetState(), 0u);
}

// packet_error: a task with another source goes back to the queue without this node; the last source's
// error reaches the core once and the task is gone; an error for another channel changes nothing.
TEST(PeerTransfer, ErrorPacketRequeuesOrFails)
{
    PeerTestNode a("SPnodeA8");
    RawPeer raw("SPraw8");
    const std::string dl = TestDir("dl");
    std::atomic<int> requests{0};
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind != peerpacket::kRequest)
            return;
        switch (++requests) {
        case 1:  // "a-ok": a stray error first, then the file
            raw.Send(peerpacket::kError, packet.channel + 50);
            raw.Send(peerpacket::kData, packet.channel, Bytes("x"));
            raw.Send(peerpacket::kComplete, packet.channel);
            break;
        default:  // "b-two", "c-only"
            raw.Send(peerpacket::kError, packet.channel);
            break;
        }
    });
    a.pdc.AddDataTasks({PeerTestNode::MakeTask("a-ok", {{raw.id, "/f1"}}, dl + "/1.transfer", "A:1", 1),
                        PeerTestNode::MakeTask("b-two", {{raw.id, "/f2"}, {"SPelsewhere", "/f2"}}, dl + "/2.transfer",
                                               "A:2", 1),
                        PeerTestNode::MakeTask("c-only", {{raw.id, "/f3"}}, dl + "/3.transfer", "A:3", 1)});
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Error, 1));
    std::this_thread::sleep_for(50ms);
    const std::vector<Event> events = a.handler.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, Event::Progress);
    EXPECT_EQ(events[1].type, Event::Completed);
    EXPECT_EQ(events[1].path, "A:1");
    EXPECT_EQ(events[2].type, Event::Error);
    EXPECT_EQ(events[2].path, "A:3");
    EXPECT_EQ(events[2].error, "Requested file probably doesn't exist on remote side");
    EXPECT_EQ(a.pdc.QueuedCount(), 1u);
    DataTask* requeued = a.pdc.TakeTaskForNode("SPelsewhere");
    ASSERT_NE(requeued, nullptr);
    EXPECT_EQ(requeued->id, "b-two");
    EXPECT_EQ(requeued->sources, (std::vector<std::pair<std::string, std::string>>{{"SPelsewhere", "/f2"}}));
    EXPECT_EQ(requeued->status, 0);
    delete requeued;
    EXPECT_EQ(a.pdc.GetPeer(raw.id, false)->GetState() & PeerData::DOWNLOADING, 0u);
}

// The source asks for its own path of the file, and a path too long for one packet fails the task
// instead of being cut.
TEST(PeerTransfer, RequestUsesThisNodesPathAndRefusesOversizedPaths)
{
    PeerTestNode a("SPnodeA9");
    RawPeer raw("SPraw9");
    const std::string dl = TestDir("dl");
    a.pdc.AddDataTasks({PeerTestNode::MakeTask("1-long", {{raw.id, "/" + std::string(20000, 'x')}}, dl + "/1.transfer",
                                               "A:long", 1),
                        PeerTestNode::MakeTask("2-mine", {{"SPother", "/theirs"}, {raw.id, "/mine"}}, dl + "/2.transfer",
                                               "A:mine", 1)});
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Error, 1));
    ASSERT_TRUE(raw.WaitFor([](const std::vector<Packet>& p) {
        for (const Packet& packet : p) {
            if (packet.kind == peerpacket::kRequest)
                return true;
        }
        return false;
    }));
    EXPECT_EQ(a.handler.Events()[0].path, "A:long");
    std::vector<Request> requests;
    for (const Packet& packet : raw.Packets()) {
        if (packet.kind == peerpacket::kRequest)
            requests.push_back(ParsedRequest(packet));
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/mine");
}

// A downloader that goes away mid-upload: the uploader's chain ends and its upload is dropped cleanly,
// while a packet may still be in flight from the upload's buffer.
TEST(PeerTransfer, PeerLostMidTransferEndsBothSidesCleanly)
{
    PeerTestNode a("SPnodeA10");
    PeerTestNode b("SPnodeB10");
    const std::string share = TestDir("share"), dl = TestDir("dl");
    b.pdc.SetSharedRoots({share});
    WriteWholeFile(share + "/big.bin", PatternBytes(64u << 20, 10));
    a.pdc.AddDataTask(PeerTestNode::MakeTask("big", {{b.id, share + "/big.bin"}}, dl + "/big.transfer", "A:big",
                                             64u << 20));
    LinkPeers(a.pcc, a.id, b.pcc, b.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Progress, 1));
    a.pdc.GetPeer(b.id, false)->Disconnect();

    ASSERT_TRUE(a.handler.WaitCount(Event::Error, 1));
    for (const Event& event : a.handler.Events()) {
        if (event.type == Event::Error) {
            EXPECT_EQ(event.error, "Connection problem: all tasks suspended!");
        }
    }
    ASSERT_TRUE(testenv::waitFor([&] { return b.pdc.GetPeer(a.id, false)->UploadCount() == 0; }));
    EXPECT_EQ(a.handler.Count(Event::Completed), 0);
}

// The downloader vanishes mid-upload and nobody tells the uploader's PeerData: the failed or refused send
// itself ends the upload chain and frees the upload.
TEST(PeerTransfer, FailedSendEndsTheUploadByItself)
{
    PeerTestNode b("SPnodeB11");
    RawPeer raw("SPraw11");
    b.pcc.OnConnectionError.disconnect_all_slots();
    const std::string share = TestDir("share");
    b.pdc.SetSharedRoots({share});
    WriteWholeFile(share + "/big.bin", PatternBytes(64u << 20, 11));
    LinkPeers(raw.pcc, raw.id, b.pcc, b.id);
    ASSERT_TRUE(raw.WaitConnected());
    std::atomic<bool> dropped{false};
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind == peerpacket::kData && !dropped.exchange(true))
            raw.Drop();
    });
    ASSERT_TRUE(raw.SendRequest(101, share + "/big.bin", 0));
    ASSERT_TRUE(testenv::waitFor([&] { return dropped.load(); }));
    std::shared_ptr<PeerData> peer = b.pdc.GetPeer(raw.id, false);
    // The count falls a moment before the state says so.
    EXPECT_TRUE(testenv::waitFor([&] {
        return peer->UploadCount() == 0 && (peer->GetState() & (PeerData::UPLOADING | PeerData::TRANSFERRING)) == 0;
    })) << "uploads " << peer->UploadCount() << ", state " << peer->GetState();
}

// After a transfer the activity check keeps running; a connected node with nothing to do is dropped once
// more than the idle time has passed since its last received packet, and not before.
TEST(PeerTransfer, IdleNodeIsDisconnectedAfterItsSilence)
{
    PeerDataSettings settings;
    settings.activityIntervalMs = 40;
    settings.idleDisconnectMs = 400;
    PeerTestNode a("SPnodeA12", settings);
    RawPeer raw("SPraw12");
    const std::string dl = TestDir("dl");
    // Taken before the completion is sent: the last packet the node receives arrives after it.
    std::atomic<std::chrono::steady_clock::time_point> lastSent{std::chrono::steady_clock::time_point()};
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind == peerpacket::kRequest) {
            raw.Send(peerpacket::kData, packet.channel, Bytes("abc"));
            lastSent = std::chrono::steady_clock::now();
            raw.Send(peerpacket::kComplete, packet.channel);
        }
    });
    a.pdc.AddDataTask(PeerTestNode::MakeTask("t", {{raw.id, "/f"}}, dl + "/f.transfer", "A:f", 3));
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, 1));
    std::shared_ptr<PeerData> peer = a.pdc.GetPeer(raw.id, false);
    EXPECT_NE(peer->GetState() & PeerData::CONNECTED, 0u);
    ASSERT_TRUE(testenv::waitFor([&] { return (peer->GetState() & PeerData::CONNECTED) == 0; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - lastSent.load(), 400ms);
    EXPECT_EQ(a.pcc.GetConnection(raw.id), nullptr);
    EXPECT_EQ(a.handler.Count(Event::Disconnected), 0);
    // With nothing left to do, the node's record is released.
    EXPECT_TRUE(testenv::waitFor([&] { return !a.pdc.GetPeer(raw.id, false); }, 5s));
}

// Packets of unknown kinds are dropped without effect; packet_disconnected suspends everything: the running
// download fails, the state is reset and the connection dropped.
TEST(PeerTransfer, UnknownPacketsAreDroppedAndDisconnectedPacketSuspends)
{
    PeerTestNode a("SPnodeA13");
    RawPeer raw("SPraw13");
    const std::string dl = TestDir("dl");
    std::atomic<int> requests{0};
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind == peerpacket::kRequest)
            ++requests;
    });
    a.pdc.AddDataTask(PeerTestNode::MakeTask("t", {{raw.id, "/f"}}, dl + "/f.transfer", "A:f", 10));
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(testenv::waitFor([&] { return requests.load() == 1; }));
    std::shared_ptr<PeerData> peer = a.pdc.GetPeer(raw.id, false);

    raw.Send(5, 101, Bytes("five"));
    raw.Send(7, 101);
    raw.Send(peerpacket::kCancel, 4321);   // no such upload
    raw.Send(peerpacket::kData, 101, Bytes("ok"));
    ASSERT_TRUE(a.handler.WaitCount(Event::Progress, 1));
    EXPECT_EQ(peer->GetState() & (PeerData::CONNECTED | PeerData::DOWNLOADING),
              PeerData::CONNECTED | PeerData::DOWNLOADING);

    raw.Send(peerpacket::kDisconnected, 9);
    ASSERT_TRUE(a.handler.WaitCount(Event::Error, 1));
    const std::vector<Event> events = a.handler.Events();
    EXPECT_EQ(events.back().error, "Connection problem: all tasks suspended!");
    EXPECT_EQ(peer->GetState(), 0u);
    EXPECT_EQ(peer->CurrentDownloadId(), "");
    EXPECT_EQ(ReadWholeFile(dl + "/f.transfer"), "ok");  // the part file is kept, closed, for a later resume
    EXPECT_TRUE(testenv::waitFor([&] { return a.pcc.GetConnection(raw.id) == nullptr; }));
    EXPECT_EQ(requests.load(), 1);
}

