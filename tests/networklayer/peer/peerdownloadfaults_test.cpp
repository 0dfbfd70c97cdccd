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
