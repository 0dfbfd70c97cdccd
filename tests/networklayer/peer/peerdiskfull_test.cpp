// A disk that takes no more: every download stops where it is and keeps its part file, and the same tasks
// given again once there is room resume from those files and complete. The full disk is a write fault of
// the part-file writer.
#include "peertransfertesting.h"

#include "peer/datatask.h"
#include "peer/peerdata.h"
#include "peer/peerdownloads.h"
#include "peertestnode.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace peertransfertest;
using namespace std::chrono_literals;

namespace {

// Fails the writes of one part file with ENOSPC once another download has written, and counts the bytes
// written per path. That other download is slowed down, so it is still running when the disk fills.
class FullDisk
{
public:
    std::atomic<bool> spaceFreed{false};
    std::string failing;  // the part file whose write finds the disk full
    std::string after;    // ... once this one has written something

    PeerFiles::WriteFault Fault()
    {
        return [this](const std::string& path, int count) {
            if (!spaceFreed && path == after)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!spaceFreed && path == failing && m_written[after] > 0)
                return ENOSPC;
            m_written[path] += count;
            return 0;
        };
    }

private:
    std::mutex m_mutex;
    std::map<std::string, long long> m_written;
};

long long SizeOf(const std::string& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

}  // namespace

// Downloads from two nodes, two at a time from one of them, a third waiting in the queue. The first write
// the disk refuses stops them all: the running ones of that node at once, the queued one without being
// asked for, the other node's at its next packet. Each reports the pause once, none grows afterwards, each
// part file holds a true beginning of its file; given again with room on the disk, all four complete.
TEST(PeerDiskFull, AFullDiskPausesEveryDownloadAndTheyResumeFromTheirParts)
{
    FullDisk disk;
    PeerDataSettings settings;
    settings.maxRequestsInFlight = 2;
    settings.partWriteFault = disk.Fault();
    PeerTestNode a("DFnodeA1", settings);
    PeerTestNode b("DFnodeB1");
    PeerTestNode c("DFnodeC1");
    const std::string shareB = TestDir("shareB"), shareC = TestDir("shareC"), dl = TestDir("dl");
    b.pdc.SetSharedRoots({shareB});
    c.pdc.SetSharedRoots({shareC});

    struct File
    {
        std::string id;
        PeerTestNode* from;
        std::string share;
        std::size_t size;
    };
    const std::vector<File> files = {{"a-first", &b, shareB, 8u << 20},
                                     {"b-second", &b, shareB, 8u << 20},
                                     {"c-queued", &b, shareB, 3 * kChunk + 1},
                                     {"d-other-node", &c, shareC, 8u << 20}};
    std::map<std::string, std::string> content;
    const auto task = [&](const File& file) {
        return PeerTestNode::MakeTask(file.id, {{file.from->id, file.share + "/" + file.id}},
                                      dl + "/" + file.id + ".transfer", "A:" + file.id, file.size);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        content[files[i].id] = PatternBytes(files[i].size, static_cast<uint32_t>(i + 11));
        WriteWholeFile(files[i].share + "/" + files[i].id, content[files[i].id]);
    }
    disk.failing = dl + "/a-first.transfer";
    disk.after = dl + "/d-other-node.transfer";
    for (const File& file : files)
        a.pdc.AddDataTask(task(file));

    LinkPeers(a.pcc, a.id, c.pcc, c.id);
    ASSERT_TRUE(a.handler.WaitFor([](const std::vector<Event>& events) {
        for (const Event& e : events) {
            if (e.type == Event::Progress && e.path == "A:d-other-node")
                return true;
        }
        return false;
    }));
    LinkPeers(a.pcc, a.id, b.pcc, b.id);
    ASSERT_TRUE(a.handler.WaitCount(Event::Error, 4));

    std::map<std::string, long long> parts;
    for (const File& file : files)
        parts[file.id] = SizeOf(dl + "/" + file.id + ".transfer");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(a.handler.Count(Event::Completed), 0);
    EXPECT_EQ(a.handler.Count(Event::Error), 4);
    for (const Event& event : a.handler.Events()) {
        if (event.type == Event::Error) {
            EXPECT_EQ(event.error, PeerDownloads::kDiskFull) << event.path;
        }
    }
    for (const File& file : files) {
        EXPECT_EQ(a.handler.Count(Event::Error, "A:" + file.id), 1) << file.id;
        const std::string part = dl + "/" + file.id + ".transfer";
        // Stopped where they were: nothing more arrives in their files.
        EXPECT_EQ(SizeOf(part), parts[file.id]) << file.id;
        const std::string held = ReadWholeFile(part);
        EXPECT_LT(held.size(), file.size) << file.id;
        EXPECT_TRUE(held == content[file.id].substr(0, held.size())) << file.id;
    }
    EXPECT_FALSE(fs::exists(dl + "/c-queued.transfer"));  // never asked for
    EXPECT_EQ(a.pdc.QueuedCount(), 0u);
    std::vector<std::string> downloading;
    EXPECT_EQ(a.pdc.GetDownloadingNodes(downloading), 0);

    // Room again: the same tasks, given back, continue from their part files.
    disk.spaceFreed = true;
    for (const File& file : files)
        a.pdc.AddDataTask(task(file));
    a.pdc.RestartIdlePeers();
    ASSERT_TRUE(a.handler.WaitCount(Event::Completed, 4, 30s));
    EXPECT_EQ(a.handler.Count(Event::Error), 4);
    for (const File& file : files)
        EXPECT_TRUE(ReadWholeFile(dl + "/" + file.id + ".transfer") == content[file.id]) << file.id;
}
