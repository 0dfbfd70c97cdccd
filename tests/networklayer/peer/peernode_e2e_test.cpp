// The helper programs as a person meets them: --help, errors in the arguments, a workgroup folder given by a
// relative path, file names with blanks, and a second node whose peer port is taken.

#include "childprocess.h"
#include "commandwords.h"
#include "e2eprocesses.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Both programs live in their own subfolder of the build's binary folder, and both paths are built
// once for the whole file.
const std::string kBinDir = e2e::binDir();
const std::string kFakeCloud = kBinDir + "/fakecloud/fakecloud";
const std::string kPeerNode = kBinDir + "/peernode/peernode";

using e2e::makeDir;
using e2e::writeFile;

// Rebuilds one text from the captured output lines, each followed by a newline, so an expected
// phrase can be found with find(); an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Splits one output line into words with commandwords::Split, which keeps a quoted word such as a
// file name with blanks whole; a line it rejects is a non-fatal failure naming the line, and
// whatever was filled in is still returned.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> w;
    EXPECT_TRUE(commandwords::Split(line, w)) << line;
    return w;
}

// Each case starts one program with only its arguments and closes its input at once, then checks
// the exit code (0 for help, 2 for every argument error), phrases on standard output and a phrase
// in standard error.
TEST(HelperPrograms, HelpTellsEverythingAndBadArgumentsSayWhatIsWrong)
{
    const std::string dir = testenv::testDir();
    // The readable seed file lets the "--endpoints nofolder" case get past the seed check; the
    // expected messages show relative names resolved against dir.
    writeFile(dir + "/seed.txt", "user a@example.com pw A A\n");
    struct Case
    {
        std::string program;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> out;  // each in standard output
        std::string err;               // in standard error
    };
    // A case with an empty out list checks nothing on standard output.
    const std::vector<Case> cases = {
        {kFakeCloud, {"--help"}, 0, {"--seed FILE", "Seed file", "user LOGIN PASSWORD", "Example:", "ready"}, ""},
        {kPeerNode,
         {"--help"},
         0,
         {"--share FOLDER", "download NODE REMOTEPATH SIZE DEST", "settimeline", "published GROUP BYTES",
          "notpublished", "completed DEST MD5", "double quotes"},
         ""},
        {kFakeCloud, {}, 2, {}, "no seed file"},
        {kFakeCloud, {"--seed"}, 2, {}, "missing value after --seed"},
        {kFakeCloud, {"--seed", "missing.txt"}, 2, {}, "cannot read the seed file " + dir + "/missing.txt"},
        {kFakeCloud, {"--seed", "seed.txt", "--endpoints", "nofolder"}, 2, {}, "endpoints folder " + dir + "/nofolder"},
        {kPeerNode, {"--login", "a@example.com"}, 2, {}, "no password"},
        {kPeerNode, {"--password", "pw"}, 2, {}, "no login"},
        {kPeerNode, {"--login", "a", "--password", "pw", "--share", "nofolder"}, 2, {},
         "shared folder " + dir + "/nofolder does not exist"},
        {kPeerNode, {"--login", "a", "--password", "pw", "--colour", "red"}, 2, {}, "unknown argument --colour"},
    };
    // number is read by SCOPED_TRACE before it is incremented in the stderr file name, so each
    // case's trace and its own stderr file carry the same index.
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " case " + std::to_string(number));
        ChildProcess::Options options;
        options.args = c.args;
        options.stderrFile = dir + "/stderr" + std::to_string(number++) + ".txt";
        ChildProcess child(c.program, options);
        ASSERT_TRUE(child.Started());
        // With input closed, a program that reads commands sees end of input instead of waiting
        // until the timeout.
        child.CloseInput();
        EXPECT_EQ(c.exitCode, child.Wait(20s));
        // The output is read on another thread: wait for its end, not only the program's.
        EXPECT_FALSE(child.WaitLine([](const std::string&) { return false; }, 20s));
        // Only after the output thread has ended does Lines() hold every line the program wrote.
        const std::string out = joined(child.Lines());
        for (const std::string& text : c.out)
            EXPECT_NE(std::string::npos, out.find(text)) << text;
        const std::string err = testenv::readFile(options.stderrFile);
        // An empty expected error means standard error must be exactly empty, not merely free of
        // some phrase.
        if (c.err.empty())
            EXPECT_EQ("", err);
        else
            EXPECT_NE(std::string::npos, err.find(c.err)) << err;
    }
}

// Runs one fakecloud for two users who share the group Team, and starts peernodes in separate
// homes (alice, bob, alice2); TearDown quits every node before stopping the cloud.
struct PeerNodeEndToEnd : ::testing::Test
{
    std::string root = testenv::testDir();
    std::unique_ptr<ChildProcess> cloud;
    std::vector<std::unique_ptr<ChildProcess>> nodes;

    void SetUp() override
    {
        writeFile(root + "/seed.txt",
                  "iterations 10\n"
                  "user alice@example.com alicepw Alice Archer\n"
                  "user bob@example.com bobpw Bob Baker\n"
                  "group alice@example.com Team\n"
                  "member Team bob@example.com\n");
        // alice2 is a second home for Alice's own account, used for the taken-port case.
        for (const std::string name : {"alice", "bob", "alice2"}) {
            makeDir(root + "/" + name);
            makeDir(root + "/" + name + "/work");
        }
        ChildProcess::Options options;
        // Relative paths, from the folder the test runs in.
        options.args = {"--seed", "seed.txt", "--endpoints", "alice/work"};
        options.stderrFile = root + "/fakecloud.err";
        // The cloud is started from the test folder, so its relative seed and endpoints paths
        // resolve there; it writes udserver.txt and ccserver.txt into alice/work.
        cloud.reset(new ChildProcess(kFakeCloud, options));
        ASSERT_TRUE(cloud->Started());
        // The endpoint files are read only after "ready".
        ASSERT_TRUE(cloud->WaitPrefix("ready", 20s));
        const std::string ud = testenv::readFile(root + "/alice/work/udserver.txt");
        const std::string cc = testenv::readFile(root + "/alice/work/ccserver.txt");
        // rfind(prefix, 0) == 0 is a starts-with test: each endpoint must be a loopback address
        // followed by a port.
        ASSERT_EQ(0u, ud.rfind("127.0.0.1:", 0)) << ud;
        ASSERT_EQ(0u, cc.rfind("127.0.0.1:", 0)) << cc;
        // Bob and alice2 get copies of Alice's endpoint files, so all three nodes reach the same
        // cloud.
        for (const std::string name : {"bob", "alice2"}) {
            writeFile(root + "/" + name + "/work/udserver.txt", ud);
            writeFile(root + "/" + name + "/work/ccserver.txt", cc);
        }
    }

    // A node's output is printed only when the test failed; the cloud is stopped with SIGTERM
    // after all nodes and must then exit with 0.
    void TearDown() override
    {
        for (auto& node : nodes) {
            if (HasFailure()) {
                std::cerr << "---- node output:\n" << joined(node->Lines());
            }
            // A node that already exited, such as alice2, is still sent quit and waited on;
            // neither result is checked.
            node->WriteLine("quit");
            node->Wait(20s);
        }
        nodes.clear();
        if (cloud) {
            cloud->Kill(SIGTERM);
            EXPECT_EQ(0, cloud->Wait(20s));
        }
    }

    // Each node runs in its own work folder, with HOME and XDG_CONFIG_HOME inside its own home,
    // and gets its peer port through TRAVEX_PEER_PORT; the returned reference stays valid because
    // nodes holds unique_ptrs.
    ChildProcess& startNode(const std::string& name, const std::string& login, const std::string& password,
                            const std::vector<std::string>& more, const std::string& peerPort)
    {
        ChildProcess::Options options;
        const std::string home = root + "/" + name;
        options.args = {"--login", login, "--password", password};
        options.args.insert(options.args.end(), more.begin(), more.end());
        options.workdir = home + "/work";
        options.env = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}, {"TRAVEX_PEER_PORT", peerPort}};
        options.stderrFile = home + "/stderr.txt";
        nodes.emplace_back(new ChildProcess(kPeerNode, options));
        // EXPECT rather than ASSERT, since ASSERT cannot return from a function with a result; a
        // node that failed to start is still returned.
        EXPECT_TRUE(nodes.back()->Started());
        return *nodes.back();
    }
};

TEST_F(PeerNodeEndToEnd, ARelativeShareServesFilesWithBlanksAndATakenPortIsAnError)
{
    // Alice shares this folder as the relative "Team/", which resolves against her work folder.
    const std::string team = makeDir(root + "/alice/work/Team");
    const std::string content = "notes with a blank in the name\n";
    writeFile(team + "/My notes.txt", content);

    ChildProcess& alice = startNode("alice", "alice@example.com", "alicepw", {"--share", "Team/"}, "0");
    std::string line;
    ASSERT_TRUE(alice.WaitPrefix("started ", 30s, &line));
    // "started NODE PORT": the second word is Alice's node id, the third her peer port, which
    // alice2 reuses later.
    const std::vector<std::string> started = split(line);
    ASSERT_EQ(3u, started.size());
    const std::string aliceNode = started[1];
    const std::string alicePort = started[2];
    ASSERT_TRUE(alice.WaitPrefix("published Team ", 30s));

    ChildProcess& bob = startNode("bob", "bob@example.com", "bobpw", {}, "0");
    ASSERT_TRUE(bob.WaitPrefix("started ", 30s));
    // A file line has five words: the node, then at index 2 the remote path, at 3 the size and at
    // 4 the value that the completed line must end with.
    ASSERT_TRUE(bob.WaitPrefix("file " + aliceNode + " ", 30s, &line));
    const std::vector<std::string> file = split(line);
    ASSERT_EQ(5u, file.size()) << line;
    // The index names the file by its absolute path, however the folder was given.
    EXPECT_EQ(team + "/My notes.txt", file[2]);
    EXPECT_EQ(std::to_string(content.size()), file[3]);

    const std::string dest = root + "/bob/work/Team/My copy.txt";
    // The remote path is quoted because of its blank; the destination is relative, and completion
    // names it as the absolute path under bob/work.
    ASSERT_TRUE(bob.WriteLine("download " + aliceNode + " " + commandwords::Quote(file[2]) + " " + file[3] +
                              " \"Team/My copy.txt\""));
    ASSERT_TRUE(bob.WaitPrefix("completed " + commandwords::Quote(dest) + " " + file[4], 30s));
    EXPECT_EQ(content, testenv::readFile(dest));

    // Bob shares nothing: asked to publish, he says he did not.
    ASSERT_TRUE(bob.WriteLine("publish"));
    ASSERT_TRUE(bob.WaitPrefix("notpublished \"\" nothing shared", 10s));
    // An unclosed quote must draw a "bad download" line that echoes the input, not a download.
    ASSERT_TRUE(bob.WriteLine("download " + aliceNode + " \"unclosed 1 x"));
    ASSERT_TRUE(bob.WaitPrefix("bad download " + aliceNode + " \"unclosed", 10s));

    // A second device of Alice's on the port her first one listens on: a visible error, not a silent node.
    ChildProcess& second = startNode("alice2", "alice@example.com", "alicepw", {}, alicePort);
    // A failed start exits with 1, unlike the 2 of argument errors.
    EXPECT_EQ(1, second.Wait(30s));
    // The node has already exited, so its output is complete and a short wait is enough.
    EXPECT_TRUE(second.WaitPrefix("startfailed listen " + alicePort, 1s));
    EXPECT_NE(std::string::npos,
              testenv::readFile(root + "/alice2/stderr.txt").find("cannot listen for peers on 127.0.0.1:" + alicePort));
}

}  // namespace
