// A node started with few descriptors (RLIMIT_NOFILE lowered for its process) under a hostile local client:
// strangers hold its peer port and flood it with connections until it runs out of descriptors. It logs the
// shortage, refuses what it cannot do, still serves a real peer once descriptors are free again, and quits
// cleanly when asked.

#include "childprocess.h"
#include "e2eprocesses.h"
#include "rawsocket.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kBinDir = e2e::binDir();
// Enough for the node's own threads, links and log files, with little room for strangers.
constexpr int kDescriptorLimit = 48;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// UBSan's reports in a child's standard error, but for the invalid-vptr ones a shortage of descriptors makes.
std::string undefinedBehaviourReports(const std::string& stderrFile)
{
    std::istringstream lines(readFile(stderrFile));
    std::string reports;
    std::string pending;
    for (std::string line; std::getline(lines, line);) {
        if (!pending.empty() && line.find("object has invalid vptr") == std::string::npos)
            reports += pending + "\n";
        pending = line.find("runtime error:") != std::string::npos ? line : std::string();
    }
    if (!pending.empty())
        reports += pending + "\n";
    return reports;
}

using e2e::makeDir;
using e2e::words;
using e2e::writeFile;

struct LowDescriptorLimit : ::testing::Test
{
    std::string root = makeDir(testenv::testDir() + "/lowfd");
    e2e::FakeCloudProcess cloud;
    std::unique_ptr<ChildProcess> alice;
    std::unique_ptr<ChildProcess> bob;

    void SetUp() override
    {
        ASSERT_EQ("", cloud.Start(root, e2e::kAliceBobTeamSeed));
        for (const std::string name : {"alice", "bob"})
            e2e::prepareClientFolders(root + "/" + name, cloud);
    }

    void TearDown() override
    {
        if (HasFailure())
            e2e::printChildOutput({{"alice", alice.get()}, {"bob", bob.get()}});
        e2e::quitChildren({{"alice", alice.get()}, {"bob", bob.get()}}, 20s);
        alice.reset();
        bob.reset();
        cloud.Stop();
    }

    // limit 0: the test's own limit.
    std::unique_ptr<ChildProcess> startNode(const std::string& name, const std::string& password, bool share,
                                            int limit)
    {
        const std::string home = root + "/" + name;
        ChildProcess::Options options = e2e::clientOptions(home);
        const std::string program = kBinDir + "/peernode/peernode";
        std::vector<std::string> args = {"--login", name + "@example.com", "--password", password};
        if (share)
            args.insert(args.end(), {"--share", home + "/work/Team"});
        std::string path = program;
        if (limit > 0) {
            // UBSan tells a readable vtable through a pipe; out of descriptors that check fails and a
            // virtual call it has not seen before is reported as an invalid vptr. In a sanitizer run the
            // limited node goes on after a report, and the test fails on any report but that one.
            if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
                options.env["UBSAN_OPTIONS"] = std::string(ubsan) + ":halt_on_error=0";
            // The limit is set in the child's own process before the node starts.
            path = "/bin/sh";
            options.args = {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"", program};
        }
        options.args.insert(options.args.end(), args.begin(), args.end());
        std::unique_ptr<ChildProcess> node(new ChildProcess(path, options));
        EXPECT_TRUE(node->Started());
        EXPECT_TRUE(node->WaitPrefix("started ", 30s)) << name << " did not start";
        return node;
    }
};

}  // namespace

TEST_F(LowDescriptorLimit, NodeOutOfDescriptorsRefusesLogsServesAndQuits)
{
    const std::string team = makeDir(root + "/alice/work/Team");
    std::string content;
    for (int i = 0; i < 20000; ++i)
        content += std::to_string(i) + ",";
    writeFile(team + "/notes.txt", content);

    alice = startNode("alice", "alicepw", true, kDescriptorLimit);
    bob = startNode("bob", "bobpw", false, 0);
    ASSERT_FALSE(HasFailure());
    std::string line;
    ASSERT_TRUE(alice->WaitPrefix("started ", 1s, &line));
    const std::string aliceNode = words(line)[1];
    const unsigned short alicePort = static_cast<unsigned short>(std::stoi(words(line)[2]));
    ASSERT_TRUE(bob->WaitLine(
        [&](const std::string& l) { return l.rfind("file " + aliceNode + " ", 0) == 0 && l.find("/notes.txt ") != std::string::npos; },
        30s, &line));
    const std::vector<std::string> file = words(line);

    // Strangers hold more sockets than the node has descriptors, while others connect and close.
    std::vector<rawsock::Socket> held;
    for (int i = 0; i < 3 * kDescriptorLimit; ++i)
        held.push_back(rawsock::Socket::Connect(alicePort));
    for (int i = 0; i < 1000; ++i)
        rawsock::Socket::Connect(alicePort);
    std::this_thread::sleep_for(300ms);
    held.clear();

    // The shortage was logged as an Error, and the node serves a real peer once it has descriptors again.
    ASSERT_TRUE(bob->WriteLine("download " + aliceNode + " " + file[2] + " " + file[3] + " Team/notes.txt"));
    EXPECT_TRUE(bob->WaitPrefix("completed " + root + "/bob/work/Team/notes.txt ", 30s)) << "download did not complete";
    EXPECT_TRUE(content == readFile(root + "/bob/work/Team/notes.txt"));
    const std::string log = readFile(root + "/alice/work/logs/netlayer.log");
    EXPECT_NE(log.find("Error TcpServer::handle_accept() error: Too many open files"), std::string::npos);

    // A prompt, clean quit.
    ASSERT_TRUE(alice->WriteLine("quit"));
    EXPECT_EQ(0, alice->Wait(10s));
    alice.reset();
    EXPECT_EQ("", undefinedBehaviourReports(root + "/alice/work/stderr.txt"));
}
