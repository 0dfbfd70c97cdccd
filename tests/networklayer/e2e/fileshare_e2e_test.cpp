// Two devices share a file through the fake cloud, each one its own process: the fakecloud program, and two
// peernode programs with their own HOME, working folder (udserver.txt, ccserver.txt) and an ephemeral peer
// port. Alice publishes her workgroup folder; Bob finds her file in the relayed index, links through the
// fake and downloads it; then a download is cut by killing Alice and resumes from the partial file once she
// is back.

#include "childprocess.h"
#include "e2eprocesses.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kBinDir = e2e::binDir();
constexpr uint64_t kBigSize = 50ull * 1024 * 1024;

std::string md5(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

uint64_t fileSize(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

using e2e::makeDir;
using e2e::words;
using e2e::writeFile;

struct FileShareEndToEnd : ::testing::Test
{
    std::string root = makeDir(testenv::testDir() + "/share");
    e2e::FakeCloudProcess cloud;
    std::unique_ptr<ChildProcess> alice;
    std::unique_ptr<ChildProcess> bob;

    void SetUp() override
    {
        ASSERT_EQ("", cloud.Start(root, e2e::kAliceBobTeamSeed));
        for (const std::string name : {"alice", "bob"}) {
            // The control address padded and with a Windows line end: the clients read it trimmed.
            e2e::prepareClientFolders(root + "/" + name, cloud.UserData() + "\n", " " + cloud.Control() + "\r\n");
        }
    }

    void TearDown() override
    {
        if (HasFailure()) {
            e2e::printChildOutput({{"alice", alice.get()}, {"bob", bob.get()}});
            std::cerr << "(logs in " << root << ")" << std::endl;
        }
        for (const auto& code : e2e::quitChildren({{"alice", alice.get()}, {"bob", bob.get()}}, 20s))
            EXPECT_EQ(0, code.second) << code.first;
        alice.reset();
        bob.reset();
        if (cloud) {
            EXPECT_EQ(0, cloud.Stop());
        }
    }

    std::unique_ptr<ChildProcess> startNode(const std::string& name, const std::string& password, bool share)
    {
        const std::string home = root + "/" + name;
        ChildProcess::Options options = e2e::clientOptions(home);
        options.args = {"--login", name + "@example.com", "--password", password};
        if (share)
            options.args.insert(options.args.end(), {"--share", home + "/work/Team"});
        std::unique_ptr<ChildProcess> node(new ChildProcess(kBinDir + "/peernode/peernode", options));
        EXPECT_TRUE(node->Started());
        EXPECT_TRUE(node->WaitPrefix("started ", 30s)) << name << " did not start";
        return node;
    }
};

TEST_F(FileShareEndToEnd, DownloadThroughTheFakeCloudThenResumeAfterTheUploaderDied)
{
    // Alice's workgroup folder: a 50 MB file of pseudo-random bytes and a small one.
    const std::string team = makeDir(root + "/alice/work/" + "Team");
    std::string big(kBigSize, '\0');
    std::mt19937_64 random(20240607);
    for (size_t i = 0; i + 8 <= big.size(); i += 8) {
        const uint64_t value = random();
        std::memcpy(&big[i], &value, 8);
    }
    writeFile(team + "/big.bin", big);
    writeFile(team + "/notes.txt", "shared notes\n");
    const std::string bigMd5 = md5(big);
    big.clear();
    big.shrink_to_fit();

    alice = startNode("alice", "alicepw", true);
    bob = startNode("bob", "bobpw", false);
    ASSERT_FALSE(HasFailure());
    std::string line;
    ASSERT_TRUE(alice->WaitPrefix("started ", 1s, &line));
    const std::string aliceNode = words(line)[1];

    // Bob learns of Alice's files from the relayed (or requested) index.
    size_t at = 0;
    ASSERT_TRUE(bob->WaitLine(
        [&](const std::string& l) { return l.rfind("file " + aliceNode + " ", 0) == 0 && l.find("/big.bin ") != std::string::npos; },
        30s, &line, 0, &at));
    std::vector<std::string> file = words(line);
    ASSERT_EQ(5u, file.size());
    const std::string remotePath = file[2];
    EXPECT_EQ(std::to_string(kBigSize), file[3]);
    EXPECT_EQ(bigMd5, file[4]);

    // A whole download.
    const std::string first = root + "/bob/work/Team/big.bin";
    ASSERT_TRUE(bob->WriteLine("download " + aliceNode + " " + remotePath + " " + file[3] + " Team/big.bin"));
    ASSERT_TRUE(bob->WaitPrefix("completed " + first + " ", 40s, &line)) << "first download did not complete";
    EXPECT_EQ(bigMd5, words(line)[2]);
    EXPECT_EQ(kBigSize, fileSize(first));

    // The same file again, held at 8 MB on Bob's side while Alice is killed.
    const std::string second = root + "/bob/work/Team/again.bin";
    const std::string part = root + "/bob/work/.download/again.bin.transfer";
    ASSERT_TRUE(bob->WriteLine("pause 8388608"));
    ASSERT_TRUE(bob->WriteLine("download " + aliceNode + " " + remotePath + " " + file[3] + " Team/again.bin"));
    ASSERT_TRUE(bob->WaitPrefix("paused " + second + " ", 30s, &line));
    alice->Kill(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, alice->Wait(10s));
    alice.reset();
    ASSERT_TRUE(bob->WriteLine("resume"));
    ASSERT_TRUE(bob->WaitPrefix("error " + second + " ", 30s)) << "the cut download was not reported";
    const uint64_t partial = fileSize(part);
    EXPECT_GE(partial, 8388608u);
    EXPECT_LT(partial, kBigSize);

    // Alice comes back (same device, new peer port); her index reaches Bob again.
    const size_t beforeRestart = bob->Lines().size();
    alice = startNode("alice", "alicepw", true);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice->WaitPrefix("started " + aliceNode + " ", 1s)) << "Alice came back as another device";
    ASSERT_TRUE(bob->WaitPrefix("indexend " + aliceNode, 30s, nullptr, beforeRestart));

    // The download asks from the end of the partial file and completes it.
    const size_t beforeResume = bob->Lines().size();
    ASSERT_TRUE(bob->WriteLine("download " + aliceNode + " " + remotePath + " " + file[3] + " Team/again.bin"));
    ASSERT_TRUE(bob->WaitPrefix("queued " + second + " ", 5s, &line, beforeResume));
    EXPECT_EQ(std::to_string(partial), words(line)[2]);
    ASSERT_TRUE(bob->WaitPrefix("progress " + second + " ", 30s, &line, beforeResume));
    const uint64_t firstPosition = std::stoull(words(line)[2]);
    EXPECT_GT(firstPosition, partial);
    EXPECT_LE(firstPosition, partial + 16334);
    ASSERT_TRUE(bob->WaitPrefix("completed " + second + " ", 40s, &line, beforeResume)) << "resumed download did not complete";
    EXPECT_EQ(bigMd5, words(line)[2]);
    EXPECT_EQ(kBigSize, fileSize(second));
}

// Batches of small files, queued in one call or call by call, as the automatic download hands them over: every
// file arrives with its content over the one link asked for, and no link record ever drops the connection.
TEST_F(FileShareEndToEnd, BatchesOfSmallFilesArriveOverOneLink)
{
    const std::string team = makeDir(root + "/alice/work/Team");
    struct Set
    {
        std::string prefix;
        int count;
    };
    const std::vector<Set> sets = {{"a", 2}, {"b", 300}, {"d", 10000}};
    std::map<std::string, std::string> md5s;  // prefix + index -> md5
    for (const Set& set : sets) {
        for (int i = 0; i < set.count; ++i) {
            const std::string name = set.prefix + std::to_string(i);
            const std::string content = name + ":" + std::string(static_cast<std::size_t>(4096 - name.size() - 1), static_cast<char>('a' + i % 26));
            writeFile(team + "/" + name, content);
            md5s[name] = md5(content);
        }
    }
    alice = startNode("alice", "alicepw", true);
    bob = startNode("bob", "bobpw", false);
    ASSERT_FALSE(HasFailure());
    std::string line;
    ASSERT_TRUE(alice->WaitPrefix("started ", 1s, &line));
    const std::string aliceNode = words(line)[1];
    ASSERT_TRUE(bob->WaitPrefix("connected", 30s));

    struct Case
    {
        std::string prefix;
        int count;
        int perCall;
    };
    int round = 0;
    for (const Case& c : {Case{"a", 2, 2}, Case{"b", 300, 300}, Case{"b", 300, 1}, Case{"d", 10000, 10000},
                          Case{"d", 10000, 250}}) {
        SCOPED_TRACE(std::to_string(c.count) + " files, " + std::to_string(c.perCall) + " a call");
        const std::string destDir = "Round" + std::to_string(++round);
        const std::string completed = "completed " + root + "/bob/work/" + destDir + "/";
        const std::size_t from = bob->Lines().size();
        ASSERT_TRUE(bob->WriteLine("downloadmany " + aliceNode + " " + team + " " + c.prefix + " " + std::to_string(c.count) +
                                   " 4096 " + std::to_string(c.perCall) + " " + destDir));
        int done = 0;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < deadline) {
            lines = bob->Lines();
            done = 0;
            for (std::size_t i = from; i < lines.size(); ++i)
                done += lines[i].rfind(completed, 0) == 0 ? 1 : 0;
            if (done == c.count)
                break;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(done, c.count);
        for (std::size_t i = from; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].rfind("error ", 0), 0u) << lines[i];
            if (lines[i].rfind(completed, 0) != 0)
                continue;
            const std::vector<std::string> fields = words(lines[i]);
            ASSERT_EQ(fields.size(), 3u);
            const std::string name = fields[1].substr(fields[1].rfind('/') + 1);
            EXPECT_EQ(md5s[name], fields[2]) << name;
        }
    }
    // One link request for all of it, and no working connection dropped.
    const std::string logs = root + "/bob/work/logs";
    int linkRequests = 0;
    bool dropped = false;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        const std::string text = testenv::readFile(entry.path().string());
        for (std::size_t at = text.find("send LinkNodeRequest"); at != std::string::npos;
             at = text.find("send LinkNodeRequest", at + 1))
            ++linkRequests;
        dropped = dropped || text.find("DROP the old one") != std::string::npos;
    }
    EXPECT_EQ(linkRequests, 1);
    EXPECT_FALSE(dropped);
}

TEST(FakeCloudProgram, RefusesASeedLineItCannotUse)
{
    const std::string seed = testenv::testDir() + "/bad-seed.txt";
    writeFile(seed, "user a@example.com pw A A\ngroup nobody@example.com Team\n");
    ChildProcess::Options options;
    options.args = {"--seed", seed};
    options.stderrFile = testenv::testDir() + "/bad-seed.err";
    ChildProcess cloud(kBinDir + "/fakecloud/fakecloud", options);
    ASSERT_TRUE(cloud.Started());
    EXPECT_EQ(2, cloud.Wait(10s));
    EXPECT_TRUE(cloud.Lines().empty());
    EXPECT_NE(std::string::npos, testenv::readFile(options.stderrFile).find("line 2: no user nobody@example.com"));
}

}  // namespace
