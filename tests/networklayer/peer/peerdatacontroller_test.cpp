// The download queue, the peer map, the state dump and the peer-lost handling, without a network.
#include "peer/datatask.h"
#include "log/logger.h"
#include "peer/peerdatacontroller.h"
#include "peertestnode.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

using Event = RecordingDataHandler::Event;

namespace {

// Builds a task with its download and complete paths taken from the id; by default it has one
// source, node "N1".
DataTask* Task(const std::string& id, std::vector<std::pair<std::string, std::string>> sources = {{"N1", "/r/f"}})
{
    return PeerTestNode::MakeTask(id, sources, "/dl/" + id + ".transfer", "/complete/" + id, 100);
}

}  // namespace

TEST(PeerDataController, QueueReplacesSameIdAndTakesSmallestIdOfTheNode)
{
    RecordingDataHandler handler;
    PeerDataController pdc(nullptr, &handler);

    DataTask* first = Task("b");
    EXPECT_TRUE(pdc.AddDataTask(first));
    // Adding the very pointer that is already queued returns false.
    EXPECT_FALSE(pdc.AddDataTask(first));  // the very same pointer: nothing changes, nothing freed
    DataTask* replacement = Task("b", {{"N2", "/r/other"}});
    // A different task with a queued id returns false as well and takes the first task's place.
    EXPECT_FALSE(pdc.AddDataTask(replacement));  // replaces (and frees) the first; ASan catches a double free
    EXPECT_EQ(pdc.QueuedCount(), 1u);

    // The result counts only new ids: "c" and "a" are new and "b" replaces the one already queued,
    // so 2.
    EXPECT_EQ(pdc.AddDataTasks({Task("c", {{"N1", "/x"}, {"N2", "/y"}}), Task("a", {{"N1", "/z"}}), Task("b")}), 2);
    EXPECT_EQ(pdc.QueuedCount(), 3u);

    // A node that no task names gets null, and the queue stays as it was.
    EXPECT_EQ(pdc.TakeTaskForNode("nobody"), nullptr);
    EXPECT_EQ(pdc.QueuedCount(), 3u);

    // Takes the smallest id among the tasks that have a source on the node, removes it from the
    // queue and passes ownership to the caller, who deletes it.
    DataTask* taken = pdc.TakeTaskForNode("N1");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->id, "a");
    delete taken;
    // "b" was replaced by the task whose only source is N2, so the smallest id for N2 is "c".
    taken = pdc.TakeTaskForNode("N2");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->id, "c");
    EXPECT_EQ(taken->sources.size(), 2u);  // the source list stays whole
    delete taken;
    EXPECT_EQ(pdc.QueuedCount(), 1u);
}

TEST(PeerDataController, RemoveCountsQueuedIdsOnly)
{
    RecordingDataHandler handler;
    PeerDataController pdc(nullptr, &handler);
    pdc.AddDataTasks({Task("a"), Task("b"), Task("c")});
    // Only "a" and "c" are queued; the unknown "zzz" and the empty id add nothing to the count.
    EXPECT_EQ(pdc.RemoveDataTasks({"a", "zzz", "c", ""}), 2);
    EXPECT_EQ(pdc.QueuedCount(), 1u);
    EXPECT_TRUE(pdc.IsQueued("b"));
    // Removing an id that is already gone counts 0.
    EXPECT_EQ(pdc.RemoveDataTasks({"a"}), 0);
}

TEST(PeerDataController, PeerMapAndDownloadingNodes)
{
    RecordingDataHandler handler;
    PeerDataController pdc(nullptr, &handler);
    std::vector<std::string> out{"kept"};
    // Nothing is cleared and nothing is added, and the result equals the vector's size.
    EXPECT_EQ(pdc.GetDownloadingNodes(out), 1);
    EXPECT_EQ(out, std::vector<std::string>{"kept"});

    EXPECT_EQ(pdc.GetPeer("A", false), nullptr);
    // Before a peer exists, its log is the default logger; creating the peer gives it a log of its
    // own.
    EXPECT_EQ(pdc.NodeLog("A"), LogRegistry::DefaultLogger());
    std::shared_ptr<PeerData> a = pdc.GetPeer("A", true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pdc.GetPeer("A", false), a);
    EXPECT_EQ(pdc.getOrCreateNode("A"), a);
    EXPECT_NE(pdc.NodeLog("A"), LogRegistry::DefaultLogger());
    std::shared_ptr<PeerData> b = pdc.getOrCreateNode("B");
    std::shared_ptr<PeerData> c = pdc.getOrCreateNode("C");

    // State changes take an old mask and a new mask of flags.
    a->ChangeState(0, PeerData::CONNECTED | PeerData::UPLOADING | PeerData::TRANSFERRING);
    b->ChangeState(0, PeerData::CONNECTED);
    c->ChangeState(0, PeerData::DOWNLOADING);
    out.clear();
    // A is counted for its TRANSFERRING flag and C for DOWNLOADING, while B, only CONNECTED, is
    // not; the order is A then C.
    EXPECT_EQ(pdc.GetDownloadingNodes(out), 2);
    EXPECT_EQ(out, (std::vector<std::string>{"A", "C"}));
    // No connection controller: the connected peers are visited, nothing can be sent.
    EXPECT_EQ(pdc.RestartIdlePeers(), 2);
    EXPECT_EQ(pdc.ActivateNode(nullptr), -1);
}

TEST(PeerDataController, StateDumpListsPeersAndTasks)
{
    RecordingDataHandler handler;
    PeerDataController pdc(nullptr, &handler);
    DataTask* task = Task("t1", {{"N1", "/r/f"}, {"N2", "/r/g"}});
    task->status = 1;
    task->error = 3;
    task->channel = 101;
    // 5 << 32 is 21474836480, which the dump prints in full.
    task->receivedSize = 5ull << 32;  // over 4 GiB
    task->position = 42;
    pdc.AddDataTask(task);
    pdc.GetPeer("N1", true);

    // The dump lists the nodes first and the tasks after them; the position and the size are
    // separated by "//", and each source gets a line of its own.
    EXPECT_EQ(pdc.printState(),
              "\n --- NODES  \n --- \n"
              "NODE KEY: N1\nPEER ID: N1\n    - downloading task: NULL\n    - uploading tasks cnt: 0"
              "\n    - LOCAL FILES count: DL/UPL: 0/0\n    - DL Counter/Input Channel: 100\n"
              "\n --- DATA TASKS \n --- \n"
              "DATA TASK KEY: t1\n - DataTask ID: t1\n    - STATUS\\ERROR\\CHANNEL: 1\\3\\101"
              "\n    - Destination Path: /dl/t1.transfer\n    - Complete Path: /complete/t1"
              "\n    - Current POS \\ Current Size: 42//21474836480"
              "\n    - SourceID: N1 Path: /r/f\n    - SourceID: N2 Path: /r/g");
}

// A node whose link never completes is relinked twice, then given up: its single-source tasks fail, tasks
// with another source stay queued without it.
TEST(PeerDataController, LostNodeRelinksThenFailsOnlyItsSingleSourceTasks)
{
    // Asked to relink, the core links the node again; the server's answer puts the node back to connecting.
    struct RelinkingHandler : RecordingDataHandler
    {
        void OnPeerDisconnected(const std::string& peerName, const bool& relink) override
        {
            // Recording comes first, so every call is kept before the state is changed.
            RecordingDataHandler::OnPeerDisconnected(peerName, relink);
            // pdc is filled in only after the controller is built, so a call before that changes
            // nothing.
            if (relink && pdc != nullptr) {
                std::shared_ptr<PeerData> peer = pdc->GetPeer(peerName, false);
                peer->ChangeState(0, PeerData::CONNECTING | PeerData::WAITING);
                peer->RestartActivityTimer();
            }
        }
        PeerDataController* pdc = nullptr;
    };
    PeerDataSettings settings;
    // A short activity interval makes the timer give up within a few tens of milliseconds.
    settings.activityIntervalMs = 30;
    RelinkingHandler handler;
    PeerDataController pdc(nullptr, &handler, settings);
    handler.pdc = &pdc;
    pdc.AddDataTasks({Task("only-x", {{"X", "/a"}}), Task("x-and-y", {{"X", "/b"}, {"Y", "/b"}}),
                      Task("only-y", {{"Y", "/c"}})});

    std::shared_ptr<PeerData> x = pdc.GetPeer("X", true);
    x->ChangeState(0, PeerData::LINKING | PeerData::WAITING);
    // X is left in LINKING with no answer, so the activity timer sees a link that never completes.
    x->AttemptReset();

    ASSERT_TRUE(handler.WaitFor([](const std::vector<Event>& events) {
        return !events.empty() && events.back().type == Event::Disconnected && !events.back().relink;
    }));
    const std::vector<Event> events = handler.Events();
    // Two relinks, one error for the task that had only X as its source, and a last disconnect
    // that gives X up.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, Event::Disconnected);
    EXPECT_TRUE(events[0].relink);
    EXPECT_EQ(events[0].path, "X");
    EXPECT_EQ(events[1].type, Event::Disconnected);
    EXPECT_TRUE(events[1].relink);
    EXPECT_EQ(events[2].type, Event::Error);
    EXPECT_EQ(events[2].path, "/complete/only-x");
    EXPECT_EQ(events[2].error, "Peer disconnected - task remove before start!");
    EXPECT_EQ(events[3].path, "X");

    EXPECT_FALSE(pdc.IsQueued("only-x"));
    EXPECT_TRUE(pdc.IsQueued("only-y"));
    DataTask* shared = pdc.TakeTaskForNode("Y");  // ids in byte order: "only-y" before "x-and-y"
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->id, "only-y");
    delete shared;
    shared = pdc.TakeTaskForNode("Y");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->id, "x-and-y");
    // X was removed from the shared task's sources, so only Y remains.
    EXPECT_EQ(shared->sources, (std::vector<std::pair<std::string, std::string>>{{"Y", "/b"}}));
    delete shared;
    // The timer stopped after giving up: nothing more is reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(handler.Events().size(), 4u);
}

TEST(PeerDataController, ClearedHandlerIsNotCalled)
{
    PeerDataSettings settings;
    settings.activityIntervalMs = 20;
    RecordingDataHandler handler;
    PeerDataController pdc(nullptr, &handler, settings);
    std::shared_ptr<PeerData> x = pdc.GetPeer("X", true);
    x->ChangeState(0, PeerData::LINKING);
    x->AttemptReset();
    ASSERT_TRUE(handler.WaitCount(Event::Disconnected, 1));
    // After the handler is cleared, the next reset of X has nothing to report to.
    pdc.SetEventHandler(nullptr);
    const std::size_t seen = handler.Events().size();
    x->ChangeState(0, PeerData::LINKING);
    x->AttemptReset();
    // 120 ms is six 20 ms intervals.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(handler.Events().size(), seen);
}

// Ten thousand queued downloads must not cost a packet buffer each.
TEST(PeerDataController, LongQueueStaysSmall)
{
    RecordingDataHandler handler;
    PeerDataController pdc(nullptr, &handler);
    // mallinfo2 is from glibc: uordblks counts the bytes in use from the heap and hblkhd the bytes
    // held in mmapped blocks, so their sum measures memory in use.
    const struct mallinfo2 before = mallinfo2();
    std::vector<DataTask*> tasks;
    for (int i = 0; i < 10000; ++i)
        tasks.push_back(Task("task-" + std::to_string(i), {{"N1", "/shared/folder/file-" + std::to_string(i)}}));
    EXPECT_EQ(pdc.AddDataTasks(tasks), 10000);
    const struct mallinfo2 after = mallinfo2();
    const std::size_t grown = (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd);
    // About 1 KiB a task; a 1 MiB buffer each would be 10 GiB.
    EXPECT_LT(grown, 32u * 1024 * 1024);
    EXPECT_EQ(pdc.QueuedCount(), 10000u);
}
