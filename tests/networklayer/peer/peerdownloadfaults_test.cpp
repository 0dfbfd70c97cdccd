// Sources that do not deliver what the index promised: a file ended short of its size, a source that takes
// the request and never sends.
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

namespace {

DataTask* IndexTask(const std::string& id, const std::vector<std::pair<std::string, std::string>>& sources,
                    const std::string& part, const std::string& complete, uint64_t size)
{
    DataTask* task = PeerTestNode::MakeTask(id, sources, part, complete, size);
    task->sizeKnown = true;
    return task;
}

}  // namespace

// packet_complete before the index's size was reached is no complete file: never reported as one. The bytes
// that came are kept for a resume; with another source the task goes there and ends whole, without one it
// fails. A file whose part already held every byte, or that arrives whole, still completes.
TEST(PeerDownloadFaults, FileEndedShortOfItsSizeIsNotComplete)
{
    PeerDataSettings settings;
    settings.maxRequestsInFlight = 1;
    PeerTestNode a("SPnodeA21", settings);
    PeerTestNode b("SPnodeB21");
    RawPeer raw("SPraw21");
    const std::string dl = TestDir("dl"), share = TestDir("share");
    b.pdc.SetSharedRoots({share});
    const std::string whole = "0123456789";
    WriteWholeFile(share + "/two.bin", whole);
    WriteWholeFile(dl + "/held.transfer", whole);

    // What the raw source sends for each path before its packet_complete.
    const std::map<std::string, std::string> answers = {
        {"/short", "0123"}, {"/nothing", ""}, {"/two", "01"}, {"/exact", whole}, {"/held", ""}};
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind != peerpacket::kRequest)
            return;
        const Request request = ParsedRequest(packet);
        const auto found = answers.find(request.path);
        if (found != answers.end() && !found->second.empty())
            raw.Send(peerpacket::kData, packet.channel, Bytes(found->second));
        raw.Send(peerpacket::kComplete, packet.channel);
    });
    a.pdc.AddDataTasks({IndexTask("1-short", {{raw.id, "/short"}}, dl + "/short.transfer", "A:short", 10),
                        IndexTask("2-nothing", {{raw.id, "/nothing"}}, dl + "/nothing.transfer", "A:nothing", 10),
                        IndexTask("3-two", {{raw.id, "/two"}, {b.id, share + "/two.bin"}}, dl + "/two.transfer",
                                  "A:two", 10),
                        IndexTask("4-exact", {{raw.id, "/exact"}}, dl + "/exact.transfer", "A:exact", 10),
                        IndexTask("5-held", {{raw.id, "/held"}}, dl + "/held.transfer", "A:held", 10)});
    LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
    ASSERT_TRUE(a.handler.WaitFor([](const std::vector<Event>& events) {
        int ended = 0;
        for (const Event& event : events)
            ended += event.type == Event::Completed || event.type == Event::Error ? 1 : 0;
        return ended >= 4;
    }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.handler.Count(Event::Completed, "A:exact"), 1);
    EXPECT_EQ(a.handler.Count(Event::Completed, "A:held"), 1);
    for (const char* path : {"A:short", "A:nothing", "A:two"})
        EXPECT_EQ(a.handler.Count(Event::Completed, path), 0) << path;
    EXPECT_EQ(a.handler.Count(Event::Error, "A:short"), 1);
    EXPECT_EQ(a.handler.Count(Event::Error, "A:nothing"), 1);
    EXPECT_EQ(a.handler.Count(Event::Error, "A:two"), 0);
    EXPECT_EQ(ReadWholeFile(dl + "/short.transfer"), "0123");
    EXPECT_EQ(ReadWholeFile(dl + "/held.transfer"), whole);
    ASSERT_TRUE(testenv::waitFor([&] { return a.pdc.IsQueued("3-two"); }));

    // The other source resumes from the two bytes that came and the file ends whole.
    LinkPeers(a.pcc, a.id, b.pcc, b.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, 3));
    EXPECT_EQ(a.handler.Count(Event::Completed, "A:two"), 1);
    EXPECT_EQ(ReadWholeFile(dl + "/two.transfer"), whole);
    EXPECT_EQ(a.handler.Count(Event::Error), 2);
}

// A source that takes every request for one file and never sends: each time the node is linked again (as
// the core does when told to relink) that download stalls anew. Only so many link resets are spent on it;
// then this node is given up for it, which fails here for want of another source, instead of being asked for
// again at every link without end. The node's other downloads still get a link and complete.
TEST(PeerDownloadFaults, SourceThatStallsAtEveryLinkIsGivenUp)
{
    PeerDataSettings settings;
    settings.activityIntervalMs = 100;
    settings.maxRequestsInFlight = 1;
    PeerTestNode a("SPnodeA22", settings);
    RawPeer raw("SPraw22");
    const std::string dl = TestDir("dl");
    std::atomic<int> stalledRequests{0};
    raw.OnPacket([&](const Packet& packet) {
        if (packet.kind != peerpacket::kRequest)
            return;
        if (ParsedRequest(packet).path == "/remote/f") {
            ++stalledRequests;
            return;
        }
        raw.Send(peerpacket::kData, packet.channel, Bytes("0123456789"));
        raw.Send(peerpacket::kComplete, packet.channel);
    });
    a.pdc.AddDataTasks({IndexTask("t", {{raw.id, "/remote/f"}}, dl + "/f.transfer", "A:f", 10),
                        IndexTask("u", {{raw.id, "/remote/g"}}, dl + "/g.transfer", "A:g", 10)});

    const int tries = 2 * settings.maxLinkResets + 2;
    int links = 0;
    bool failed = false;
    for (; links < tries; ++links) {
        // As the server links them again only after the old link is gone on both sides: a record for a
        // connection still being taken down would be dropped.
        ASSERT_TRUE(testenv::waitFor([&] {
            return a.pcc.GetConnection(raw.id) == nullptr && raw.pcc.GetConnection(a.id) == nullptr;
        })) << "link " << links;
        LinkPeers(a.pcc, a.id, raw.pcc, raw.id);
        const int resets = links + 1;
        ASSERT_TRUE(a.handler.WaitFor([&](const std::vector<Event>& events) {
            int relinks = 0;
            for (const Event& event : events) {
                if (event.type == Event::Completed)
                    return true;
                relinks += event.type == Event::Disconnected && event.relink ? 1 : 0;
            }
            return relinks >= resets;
        })) << "link " << links;
        if (a.handler.Count(Event::Completed) != 0)
            break;
        failed = failed || a.handler.Count(Event::Error) != 0;
        ASSERT_TRUE(testenv::waitFor([&] { return a.pdc.IsQueued("u"); }));
    }
    EXPECT_TRUE(failed);
    EXPECT_LE(links, settings.maxLinkResets + 1);
    ASSERT_EQ(a.handler.Count(Event::Error), 1);
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, 1));
    EXPECT_EQ(a.handler.Count(Event::Completed, "A:g"), 1);
    EXPECT_EQ(ReadWholeFile(dl + "/g.transfer"), "0123456789");
    for (const Event& event : a.handler.Events()) {
        if (event.type == Event::Error) {
            EXPECT_EQ(event.path, "A:f");
            EXPECT_EQ(event.error, "Requested file probably doesn't exist on remote side");
        }
    }
    EXPECT_FALSE(a.pdc.IsQueued("t"));
    EXPECT_GE(stalledRequests.load(), 2 * (settings.maxLinkResets + 1));
}
