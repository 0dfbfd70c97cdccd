// The real application core end to end, each side its own process: the fakecloud program, a peernode
// (Alice, the network layer alone, sharing her workgroup folder) and a clientnode (Bob, the whole core
// without a window). Bob's file model learns Alice's files, his automatic check downloads them into his
// workgroup folder, and timeline messages go both ways.

#include "childprocess.h"
#include "e2eprocesses.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kBinDir = e2e::binDir();
using e2e::makeDir;
using e2e::words;
using e2e::writeFile;

struct ClientNodeEndToEnd : ::testing::Test
{
    std::string root = makeDir(testenv::testDir() + "/e2e");
    e2e::FakeCloudProcess cloud;
    std::unique_ptr<ChildProcess> alice, bob;
    std::string teamId;

    void SetUp() override
    {
        ASSERT_EQ("", cloud.Start(root, e2e::kAliceBobTeamSeed));
        ASSERT_TRUE(cloud.Word("group Team ", 2, &teamId));
        for (const std::string name : {"alice", "bob"})
            e2e::prepareClientFolders(root + "/" + name, cloud);
    }

    void TearDown() override
    {
        if (HasFailure()) {
            e2e::printChildOutput({{"alice", alice.get()}, {"bob", bob.get()}});
            std::cerr << "(logs in " << root << ")" << std::endl;
        }
        for (const auto& code : e2e::quitChildren({{"alice", alice.get()}, {"bob", bob.get()}}, 30s))
            EXPECT_EQ(0, code.second) << code.first;
        alice.reset();
        bob.reset();
        if (cloud) {
            EXPECT_EQ(0, cloud.Stop());
        }
    }

    ChildProcess::Options nodeOptions(const std::string& name) { return e2e::clientOptions(root + "/" + name); }
};

TEST_F(ClientNodeEndToEnd, TheCoreReceivesAPeersFilesAndTimelineMessages)
{
    const std::string team = makeDir(root + "/alice/work/Team");
    const std::string notes = "notes shared by Alice\n";
    std::string picture(300000, '\0');
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>((i * 131) ^ (i >> 7));
    writeFile(team + "/notes.txt", notes);
    writeFile(team + "/picture.bin", picture);

    ChildProcess::Options aliceOptions = nodeOptions("alice");
    aliceOptions.args = {"--login", "alice@example.com", "--password", "alicepw", "--share", team};
    alice.reset(new ChildProcess(kBinDir + "/peernode/peernode", aliceOptions));
    ASSERT_TRUE(alice->Started());
    std::string line;
    ASSERT_TRUE(alice->WaitPrefix("started ", 30s, &line));
    const std::string aliceNode = words(line)[1];

    ChildProcess::Options bobOptions = nodeOptions("bob");
    bobOptions.args = {"--init-wait-ms", "300", "--check-ms", "500"};
    bob.reset(new ChildProcess(kBinDir + "/clientnode/clientnode", bobOptions));
    ASSERT_TRUE(bob->Started());
    ASSERT_TRUE(bob->WaitPrefix("ready", 20s));
    ASSERT_TRUE(bob->WriteLine("login bob@example.com bobpw"));
    ASSERT_TRUE(bob->WaitPrefix("systemready ", 30s, &line));
    ASSERT_TRUE(bob->WaitPrefix("group " + teamId + " Team", 5s));
    const std::string bobNode = words(line)[1];
    EXPECT_NE(aliceNode, bobNode);

    // Alice's index reaches Bob (asked for when Team is selected; sent again here in case the request
    // went out before her index was stored), and his file model takes her files.
    ASSERT_TRUE(bob->WriteLine("select Team"));
    ASSERT_TRUE(alice->WriteLine("publish"));
    const std::string bobTeam = root + "/bob/home/Trav.ex/Team/";
    ASSERT_TRUE(bob->WaitPrefix("file Team " + bobTeam + "notes.txt " + std::to_string(notes.size()) + " 0 " + aliceNode,
                                30s));
    ASSERT_TRUE(bob->WaitPrefix("file Team " + bobTeam + "picture.bin ", 30s));

    // The automatic check fetches both into the workgroup folder.
    ASSERT_TRUE(e2e::waitDownloadNotices(*bob, "Team", {"notes.txt", "picture.bin"}, 60s));
    EXPECT_EQ(notes, testenv::readFile(bobTeam + "notes.txt"));
    EXPECT_EQ(picture, testenv::readFile(bobTeam + "picture.bin"));
    struct stat info{};
    EXPECT_NE(0, stat((root + "/bob/home/Trav.ex/.download/[Team]___notes.txt.transfer").c_str(), &info));

    // Timeline: Bob writes, Alice receives; Alice writes, Bob receives.
    ASSERT_TRUE(bob->WriteLine("say Team hello from bob"));
    ASSERT_TRUE(alice->WaitLine(
        [&](const std::string& l) { return l.rfind("timeline " + teamId + " 0 ", 0) == 0 && l.find("hello from bob") != std::string::npos; },
        20s));
    ASSERT_TRUE(alice->WriteLine("settimeline " + teamId +
                                 " {\"userId\": \"1\", \"name\": \"Alice Archer\", \"time\": \"2026-12-12T10:00:00Z\", "
                                 "\"msg\": \"hello from alice\"}"));
    ASSERT_TRUE(bob->WaitPrefix("timeline " + teamId + " 0 1 hello from alice", 20s));
}

}  // namespace
