// Peer transfers at their limits: progress of files past 4 GiB, several requests in flight, concurrent
// uploads, data past the announced size, the per-node upload cap and one request per remote file.
#include "peertransfertesting.h"

#include "peer/datatask.h"
#include "log/logger.h"
#include "log/nodelogname.h"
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
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace peertransfertest;
using namespace std::chrono_literals;

// Resuming a partial file of 3 GB: the request asks from its end, and progress is counted in whole 64-bit
// numbers whether the announced size is exact, larger or unknown.
TEST(PeerTransfer, ProgressOfAResumedMultiGigabyteFile)
{
    testenv::useLogDir();
    PeerTestNode a("SPnodeA11");
    RawPeer raw("SPraw11");
    const std::string dl = TestDir("dl");
    const uint64_t partial = 3ull << 30;
    const std::vector<uint64_t> announced = {partial + 10, 4 * partial, 0};
    std::vector<DataTask*> tasks;
    for (std::size_t i = 0; i < announced.size(); ++i) {
        const std::string part = dl + "/" + std::to_string(i) + ".transfer";
        WriteWholeFile(part, "");
        fs::resize_file(part, partial);  // sparse: no disk space used
        tasks.push_back(PeerTestNode::MakeTask(std::to_string(i), {{raw.id, "/remote/" + std::to_string(i)}}, part,
                                               "A:" + std::to_string(i), announced[i]));
    }
    std::mutex mutex;
    std::vector<Request> requests;
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind != peerpacket::kRequest)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(ParsedRequest(packet));
        }
        raw.Send(peerpacket::kData, packet.channel, Bytes("0123456789"));
        raw.Send(peerpacket::kComplete, packet.channel);
    });
    a.pdc.AddDataTasks(tasks);
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, static_cast<int>(announced.size()), 20s));
    EXPECT_EQ(a.handler.Count(Event::Error), 0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(requests.size(), announced.size());
        for (const Request& request : requests)
            EXPECT_EQ(request.position, partial);
    }
    for (std::size_t i = 0; i < announced.size(); ++i) {
        int64_t last = -1;
        for (const Event& event : a.handler.Events()) {
            if (event.type == Event::Progress && event.path == "A:" + std::to_string(i))
                last = event.position;
        }
        EXPECT_EQ(last, static_cast<int64_t>(partial + 10)) << i;
        EXPECT_EQ(fs::file_size(dl + "/" + std::to_string(i) + ".transfer"), partial + 10);
    }
    LogRegistry::GetLogger(NodeLogChannel(raw.id))->Flush();
    const std::string log = testenv::logFile(NodeLogChannel(raw.id));
    EXPECT_NE(log.find("Download PROGRESS: 100%"), std::string::npos);
    EXPECT_NE(log.find("Download PROGRESS: 20%"), std::string::npos);  // 3 GB of 12 GB
}

// A downloader keeps the configured number of requests outstanding, each on its own channel, and never
// more; answers in any order complete the right files, and a freed request is taken by the next file.
TEST(PeerTransfer, SeveralRequestsInFlightOnDistinctChannels)
{
    PeerDataSettings settings;
    settings.maxRequestsInFlight = 4;
    PeerTestNode a("SPnodeA12", settings);
    RawPeer raw("SPraw12");
    const std::string dl = TestDir("dl");
    const int files = 10;
    std::map<std::string, std::string> content;  // remote path -> bytes
    std::vector<DataTask*> tasks;
    for (int i = 0; i < files; ++i) {
        const std::string remote = "/remote/" + std::to_string(i);
        content[remote] = PatternBytes(static_cast<std::size_t>(i) * 5000 + 1, static_cast<uint32_t>(i + 40));
        tasks.push_back(PeerTestNode::MakeTask("t" + std::to_string(i), {{raw.id, remote}},
                                               dl + "/" + std::to_string(i) + ".transfer", "A:" + std::to_string(i),
                                               content[remote].size()));
    }
    std::mutex mutex;
    std::vector<Request> pending;
    std::set<int> channels;
    std::size_t most = 0;
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind != peerpacket::kRequest)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(ParsedRequest(packet));
        channels.insert(packet.channel);
        most = std::max(most, pending.size());
    });
    a.pdc.AddDataTasks(tasks);
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    int answered = 0;
    while (answered < files) {
        std::vector<Request> batch;
        ASSERT_TRUE(testenv::waitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return pending.size() == std::min<std::size_t>(4, static_cast<std::size_t>(files - answered));
        })) << answered;
        std::this_thread::sleep_for(30ms);  // no fifth request may follow
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch.swap(pending);
        }
        // Newest first, the files' packets interleaved.
        std::vector<std::size_t> sent(batch.size(), 0);
        for (bool more = true; more;) {
            more = false;
            for (std::size_t k = batch.size(); k-- > 0;) {
                const std::string& bytes = content[batch[k].path];
                if (sent[k] >= bytes.size())
                    continue;
                const std::size_t n = std::min<std::size_t>(kChunk / 2, bytes.size() - sent[k]);
                raw.Send(peerpacket::kData, batch[k].channel, Bytes(bytes.substr(sent[k], n)));
                sent[k] += n;
                more = true;
            }
        }
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            raw.Send(peerpacket::kComplete, it->channel);
        ASSERT_TRUE(a.handler.WaitCount(Event::Completed, answered + static_cast<int>(batch.size())));
        answered += static_cast<int>(batch.size());
    }
    EXPECT_EQ(most, 4u);
    EXPECT_EQ(channels.size(), static_cast<std::size_t>(files));
    EXPECT_EQ(a.handler.Count(Event::Error), 0);
    for (int i = 0; i < files; ++i)
        EXPECT_TRUE(ReadWholeFile(dl + "/" + std::to_string(i) + ".transfer") == content["/remote/" + std::to_string(i)]) << i;
    ASSERT_TRUE(testenv::waitFor([&] { return (a.pdc.GetPeer(raw.id, false)->GetState() & PeerData::DOWNLOADING) == 0; }));
    EXPECT_EQ(a.pdc.GetPeer(raw.id, false)->DownloadCount(), 0);
}

// The uploader serves many channels of one node side by side, each from its own position, the same file on
// two channels included; a downloader that asks one file at a time (as every peer may) is served the same way.
TEST(PeerTransfer, UploaderServesConcurrentChannelsOfOneNode)
{
    PeerTestNode b("SPnodeB13");
    RawPeer raw("SPraw13");
    const std::string share = TestDir("share");
    b.pdc.SetSharedRoots({share});
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(PatternBytes(static_cast<std::size_t>(i) * 7 * kChunk + 123, static_cast<uint32_t>(i + 60)));
        WriteWholeFile(share + "/" + std::to_string(i), files.back());
    }
    LinkPeers(raw.pcc, raw.id, b.pcc, b.id);
    ASSERT_TRUE(raw.WaitConnected());
    struct Ask
    {
        int channel;
        int file;
        uint64_t position;
    };
    const std::vector<Ask> asks = {{101, 0, 0}, {102, 1, 0}, {103, 2, 0},        {104, 3, 0},
                                   {105, 4, 0}, {106, 5, 0}, {107, 5, 3 * kChunk + 1}, {108, 4, 17}};
    for (const Ask& ask : asks)
        ASSERT_TRUE(raw.SendRequest(ask.channel, share + "/" + std::to_string(ask.file), ask.position));
    ASSERT_TRUE(raw.WaitFor([&](const std::vector<Packet>& packets) {
        for (const Ask& ask : asks) {
            if (!Ends(packets, ask.channel))
                return false;
        }
        return true;
    }, 20s));
    const std::vector<Packet> packets = raw.Packets();
    for (const Ask& ask : asks) {
        std::string received;
        int completes = 0;
        for (const Packet& packet : OnChannel(packets, ask.channel)) {
            if (packet.kind == peerpacket::kData)
                received += Text(packet.payload);
            completes += packet.kind == peerpacket::kComplete ? 1 : 0;
        }
        EXPECT_EQ(completes, 1) << ask.channel;
        EXPECT_TRUE(received == files[static_cast<std::size_t>(ask.file)].substr(ask.position)) << ask.channel;
    }
    // Interleaved: the channels' data packets were not sent one file after the other.
    std::vector<int> order;
    for (const Packet& packet : packets) {
        if (packet.kind == peerpacket::kData && (order.empty() || order.back() != packet.channel))
            order.push_back(packet.channel);
    }
    EXPECT_GT(order.size(), asks.size());
    ASSERT_TRUE(testenv::waitFor([&] { return b.pdc.GetPeer(raw.id, false)->UploadCount() == 0; }));
    EXPECT_EQ(b.pdc.GetPeer(raw.id, false)->GetState() & PeerData::TRANSFERRING, 0u);
}

// A peer that sends more than the announced size: the download is cancelled and reported as failed, nothing
// past the size is written, and it is never reported as complete; the next download of the node goes on.
TEST(PeerTransfer, DataPastTheAnnouncedSizeIsRefused)
{
    PeerDataSettings settings;
    settings.maxRequestsInFlight = 1;
    PeerTestNode a("SPnodeA14", settings);
    RawPeer raw("SPraw14");
    const std::string dl = TestDir("dl");
    const std::string big = PatternBytes(2 * kChunk, 14);
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind != peerpacket::kRequest)
            return;
        const Request request = ParsedRequest(packet);
        if (request.path == "/ok") {
            raw.Send(peerpacket::kData, packet.channel, Bytes("fine"));
        } else {
            // 32 KiB whatever was asked for.
            raw.Send(peerpacket::kData, packet.channel, Bytes(big.substr(0, kChunk)));
            raw.Send(peerpacket::kData, packet.channel, Bytes(big.substr(kChunk)));
        }
        raw.Send(peerpacket::kComplete, packet.channel);
    });
    // An empty file of the index: its size 0 is known, so any data at all is too much.
    DataTask* empty = PeerTestNode::MakeTask("4-empty", {{raw.id, "/empty"}}, dl + "/empty.transfer", "A:empty", 0);
    empty->sizeKnown = true;
    a.pdc.AddDataTasks({PeerTestNode::MakeTask("1-tiny", {{raw.id, "/tiny"}}, dl + "/tiny.transfer", "A:tiny", 10),
                        PeerTestNode::MakeTask("2-half", {{raw.id, "/half"}}, dl + "/half.transfer", "A:half", kChunk + 5),
                        PeerTestNode::MakeTask("3-ok", {{raw.id, "/ok"}}, dl + "/ok.transfer", "A:ok", 4), empty});
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, 1));
    ASSERT_TRUE(a.handler.WaitCount(Event::Error, 3));
    std::this_thread::sleep_for(50ms);
    for (const Event& event : a.handler.Events()) {
        if (event.type == Event::Completed) {
            EXPECT_EQ(event.path, "A:ok");
        }
        if (event.type == Event::Error) {
            EXPECT_EQ(event.error, "Peer sent more data than the file holds");
        }
    }
    EXPECT_EQ(a.handler.Count(Event::Completed), 1);
    EXPECT_EQ(fs::exists(dl + "/tiny.transfer") ? fs::file_size(dl + "/tiny.transfer") : 0u, 0u);
    EXPECT_EQ(fs::file_size(dl + "/half.transfer"), static_cast<std::uintmax_t>(kChunk));
    EXPECT_EQ(ReadWholeFile(dl + "/ok.transfer"), "fine");
    EXPECT_EQ(fs::exists(dl + "/empty.transfer") ? fs::file_size(dl + "/empty.transfer") : 0u, 0u);
    EXPECT_TRUE(raw.WaitFor([](const std::vector<Packet>& packets) {
        int cancels = 0;
        for (const Packet& packet : packets)
            cancels += packet.kind == peerpacket::kCancel ? 1 : 0;
        return cancels >= 3;
    }));
}

// A node may run only so many uploads at once: requests beyond get packet_error, and the uploads running
// hold no more files than that.
TEST(PeerTransfer, UploadsPerNodeAreCapped)
{
    PeerDataSettings settings;
    settings.maxUploadsPerNode = 3;
    PeerTestNode b("SPnodeB15", settings);
    RawPeer raw("SPraw15");
    const std::string share = TestDir("share");
    b.pdc.SetSharedRoots({share});
    WriteWholeFile(share + "/big.bin", PatternBytes(16u << 20, 15));
    LinkPeers(raw.pcc, raw.id, b.pcc, b.id);
    ASSERT_TRUE(raw.WaitConnected());
    std::atomic<int> most{0};
    std::atomic<bool> watching{true};
    // The node's record for the peer exists only while it has a link or work: read it through a check.
    auto uploads = [&] {
        const std::shared_ptr<PeerData> peer = b.pdc.GetPeer(raw.id, false);
        return peer ? peer->UploadCount() : 0;
    };
    std::thread watcher([&] {
        while (watching) {
            const int now = uploads();
            if (now > most)
                most = now;
            std::this_thread::yield();
        }
    });
    for (int channel = 101; channel <= 110; ++channel)
        ASSERT_TRUE(raw.SendRequest(channel, share + "/big.bin", 0));
    ASSERT_TRUE(raw.WaitFor([](const std::vector<Packet>& packets) {
        for (int channel = 101; channel <= 110; ++channel) {
            if (!Ends(packets, channel))
                return false;
        }
        return true;
    }, 30s));
    watching = false;
    watcher.join();
    int completes = 0, errors = 0;
    for (const Packet& packet : raw.Packets()) {
        completes += packet.kind == peerpacket::kComplete ? 1 : 0;
        errors += packet.kind == peerpacket::kError ? 1 : 0;
    }
    // Each request ends once; an upload done before the last requests came frees its place.
    EXPECT_EQ(completes + errors, 10);
    EXPECT_GE(errors, 5);
    EXPECT_LE(most.load(), 3);
    ASSERT_TRUE(testenv::waitFor([&] { return uploads() == 0; }));
    // Once they are done, the node may ask again.
    ASSERT_TRUE(raw.SendRequest(111, share + "/big.bin", 0));
    ASSERT_TRUE(raw.WaitFor([](const std::vector<Packet>& p) { return Ends(p, 111); }, 30s));
    EXPECT_EQ(OnChannel(raw.Packets(), 111).back().kind, peerpacket::kComplete);
}

// Two downloads of the same remote file are never in flight together (an uploader may keep one read position
// per path); the second is asked for once the first is done.
TEST(PeerTransfer, SameRemoteFileIsNotRequestedTwiceAtOnce)
{
    PeerTestNode a("SPnodeA16");
    RawPeer raw("SPraw16");
    const std::string dl = TestDir("dl");
    std::mutex mutex;
    std::vector<Request> pending;
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind != peerpacket::kRequest)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(ParsedRequest(packet));
    });
    a.pdc.AddDataTasks({PeerTestNode::MakeTask("1", {{raw.id, "/same"}}, dl + "/1.transfer", "A:1", 4),
                        PeerTestNode::MakeTask("2", {{raw.id, "/same"}}, dl + "/2.transfer", "A:2", 4)});
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(testenv::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !pending.empty();
    }, 20s));
    std::this_thread::sleep_for(50ms);
    Request first;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(pending.size(), 1u);
        first = pending[0];
    }
    raw.Send(peerpacket::kData, first.channel, Bytes("same"));
    raw.Send(peerpacket::kComplete, first.channel);
    ASSERT_TRUE(testenv::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return pending.size() == 2;
    }));
    Request second;
    {
        std::lock_guard<std::mutex> lock(mutex);
        second = pending[1];
    }
    EXPECT_EQ(second.path, "/same");
    EXPECT_NE(second.channel, first.channel);
    raw.Send(peerpacket::kData, second.channel, Bytes("same"));
    raw.Send(peerpacket::kComplete, second.channel);
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, 2));
    EXPECT_EQ(ReadWholeFile(dl + "/1.transfer"), "same");
    EXPECT_EQ(ReadWholeFile(dl + "/2.transfer"), "same");
}
