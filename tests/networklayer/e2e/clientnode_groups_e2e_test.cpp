// Two real clients share a workgroup end to end, each its own process with its own home, against the
// fakecloud program: Ann creates a workgroup and invites Ben, her contact, whose client accepts at once, Ann
// drops three files (one large) that Ben's client fetches by itself, Ben writes on the timeline, Ben turns
// automatic download off and fetches Ann's next file only when he asks, and Ann removes Ben, whose client
// drops the workgroup.
// Each step is announced on standard error; on a failure both clients' output follows.

#include "childprocess.h"
#include "e2eprocesses.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The binaries are found once, when the file is loaded, and each client is started from the
// clientnode folder under it.
const std::string kBinDir = e2e::binDir();
using e2e::makeDir;
using e2e::words;
using e2e::writeFile;

// This is true for any kind of entry, including a folder, so it also tells whether a workgroup
// folder is there or gone.
bool exists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

// These markers are on standard error, so they sit beside the output dumped by TearDown and show
// which step failed.
void step(const std::string& text)
{
    std::cerr << "[ step ] " << text << std::endl;
}

struct WorkgroupEndToEnd : ::testing::Test
{
    // makeDir returns the path it made, so each fixture gets this as its root; each client's home
    // and work folders are under root/<name>.
    std::string root = makeDir(testenv::testDir() + "/groups-e2e");
    e2e::FakeCloudProcess cloud;
    std::unique_ptr<ChildProcess> ann, ben;
    std::string annId, benId;

    void SetUp() override
    {
        // The seed gives two users, made contacts of each other, so the invitation goes to a known
        // contact; an empty string from Start means success.
        ASSERT_EQ("", cloud.Start(root,
                                  "iterations 10\n"
                                  "user ann@example.com annpw Ann Archer\n"
                                  "user ben@example.com benpw Ben Baker\n"
                                  "contact ann@example.com ben@example.com\n"));
        // The user ids come from the running fake cloud and are not fixed, so the member,
        // memberleft and timeline lines are matched against these values.
        ASSERT_TRUE(cloud.Word("user ann@example.com ", 2, &annId));
        ASSERT_TRUE(cloud.Word("user ben@example.com ", 2, &benId));
        // Both clients' folders are prepared before either one starts.
        for (const std::string name : {"ann", "ben"})
            e2e::prepareClientFolders(root + "/" + name, cloud);
    }

    void TearDown() override
    {
        // Child output is printed only on failure, so passing runs stay quiet.
        if (HasFailure()) {
            e2e::printChildOutput({{"ann", ann.get()}, {"ben", ben.get()}});
            std::cerr << "(logs in " << root << "/ann/home/Trav.ex/.data/logs and the same under ben)" << std::endl;
        }
        // Each pair is a child's name and its exit code; on a bad exit only the last 4000
        // characters of its stderr are shown.
        for (const auto& code : e2e::quitChildren({{"ann", ann.get()}, {"ben", ben.get()}}, 30s)) {
            EXPECT_EQ(0, code.second) << code.first << " did not end cleanly";
            if (code.second != 0) {
                const std::string err = testenv::readFile(root + "/" + code.first + "/work/stderr.txt");
                // For example, a 10000-character stderr prints from offset 6000; a shorter one
                // prints in full from offset 0.
                std::cerr << "---- " << code.first << " stderr (end):\n"
                          << err.substr(err.size() > 4000 ? err.size() - 4000 : 0) << std::endl;
            }
        }
        // Both clients are released before the cloud is stopped, so the cloud is still running
        // while they quit.
        ann.reset();
        ben.reset();
        if (cloud) {
            EXPECT_EQ(0, cloud.Stop());
        }
    }

    std::unique_ptr<ChildProcess> startClient(const std::string& name, const std::string& password)
    {
        ChildProcess::Options options = e2e::clientOptions(root + "/" + name);
        // These are short intervals in milliseconds, so polling and publishing happen often enough
        // for the waits below.
        options.args = {"--init-wait-ms", "300", "--check-ms", "500", "--publish-ms", "300"};
        std::unique_ptr<ChildProcess> node(new ChildProcess(kBinDir + "/clientnode/clientnode", options));
        // These use EXPECT and not ASSERT, so a failed start still returns the node; the caller
        // then stops on HasFailure().
        EXPECT_TRUE(node->Started());
        EXPECT_TRUE(node->WaitPrefix("ready", 20s));
        EXPECT_TRUE(node->WriteLine("login " + name + "@example.com " + password));
        EXPECT_TRUE(node->WaitPrefix("systemready ", 30s));
        return node;
    }

    // This checks every line the node has printed so far for the text anywhere in the line, not
    // only at the start.
    static bool hasLine(const ChildProcess& node, const std::string& needle)
    {
        for (const std::string& l : node.Lines())
            if (l.find(needle) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(WorkgroupEndToEnd, TwoClientsShareAWorkgroup)
{
    step("Ann and Ben log in");
    ann = startClient("ann", "annpw");
    ben = startClient("ben", "benpw");
    ASSERT_FALSE(HasFailure());

    step("Ann creates the workgroup Share");
    std::string line;
    ASSERT_TRUE(ann->WriteLine("creategroup Share"));
    // rfind(x, 0) == 0 is a prefix test, so this matches "groupadded <id> 1 Share".
    ASSERT_TRUE(ann->WaitLine([](const std::string& l) { return l.rfind("groupadded ", 0) == 0 && l.find(" 1 Share") != std::string::npos; },
                              20s, &line));
    // The second word of that line is the group id, and every later step matches on it.
    const std::string shareId = words(line)[1];

    step("Ann invites Ben, her contact; Ben's client is told and accepts it at once");
    ASSERT_TRUE(ann->WriteLine("invite ben@example.com Share"));
    ASSERT_TRUE(ben->WaitPrefix("notify 2 Ann Archer invited you to group Share", 20s));
    // Listed first as an invitation, active once the acceptance is answered (both may fall in one look).
    ASSERT_TRUE(ben->WaitLine([&](const std::string& l) {
        return l == "groupactive " + shareId + " Share" || l == "groupadded " + shareId + " 1 Share";
    }, 20s));
    // The trailing slash lets file names be appended directly; it is removed again for the trash
    // Path check.
    const std::string benShare = root + "/ben/home/Trav.ex/Share/";
    EXPECT_TRUE(exists(benShare));
    ASSERT_TRUE(ann->WaitPrefix("notify 1 <b>Ben Baker</b> added to group \"Share\"", 20s));
    ASSERT_TRUE(ann->WaitPrefix("member " + shareId + " " + benId, 5s));
    // No reply is awaited after this command.
    ASSERT_TRUE(ben->WriteLine("select Share"));

    step("Ann drops three files, one of 20 MiB, onto Share; Ben's client fetches them by itself");
    const std::string sources = makeDir(root + "/ann/sources");
    const std::string notes = "notes for the team\n";
    const std::string table = "a;b;c\n1;2;3\n";
    std::string big(20 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeFile(sources + "/notes.txt", notes);
    writeFile(sources + "/table.csv", table);
    writeFile(sources + "/big.bin", big);
    ASSERT_TRUE(ann->WriteLine("addfiles Share " + sources + "/notes.txt " + sources + "/table.csv " + sources + "/big.bin"));
    ASSERT_TRUE(e2e::waitDownloadNotices(*ben, "Share", {"notes.txt", "table.csv", "big.bin"}, 120s));
    EXPECT_EQ(notes, testenv::readFile(benShare + "notes.txt"));
    EXPECT_EQ(table, testenv::readFile(benShare + "table.csv"));
    // A plain == inside EXPECT_TRUE keeps gtest from printing two 20 MiB strings when they differ.
    EXPECT_TRUE(testenv::readFile(benShare + "big.bin") == big);
    // The prefix "timeline <id> 0 <annId> " ties the timeline entry to Ann, who added the files.
    ASSERT_TRUE(ben->WaitLine([&](const std::string& l) {
        return l.rfind("timeline " + shareId + " 0 " + annId + " ", 0) == 0 && l.find("added 3 files.") != std::string::npos;
    }, 20s));

    step("Ben writes on the timeline; Ann reads it");
    ASSERT_TRUE(ben->WriteLine("say Share hello from ben"));
    ASSERT_TRUE(ann->WaitLine([&](const std::string& l) {
        return l.rfind("timeline " + shareId + " 0 " + benId + " ", 0) == 0 && l.find("hello from ben") != std::string::npos;
    }, 20s));

    step("Ben turns automatic download off; Ann's next file waits until Ben asks for it");
    ASSERT_TRUE(ben->WriteLine("sync Share off"));
    ASSERT_TRUE(ben->WaitPrefix("sync Share no", 5s));
    writeFile(sources + "/later.txt", "later\n");
    ASSERT_TRUE(ann->WriteLine("addfiles Share " + sources + "/later.txt"));
    // Ben's client lists the new file, but with sync off it must not fetch it: there is no
    // completion notice within 3 seconds and no file on disk.
    ASSERT_TRUE(ben->WaitPrefix("file Share " + benShare + "later.txt ", 30s));
    EXPECT_FALSE(ben->WaitPrefix("notify 6 <b>later.txt</b> download completed!", 3s));
    EXPECT_FALSE(exists(benShare + "later.txt"));
    ASSERT_TRUE(ben->WriteLine("download Share later.txt"));
    ASSERT_TRUE(ben->WaitPrefix("notify 6 <b>later.txt</b> download completed!", 60s));
    EXPECT_EQ("later\n", testenv::readFile(benShare + "later.txt"));

    step("Ann removes Ben from Share; Ben's client drops the workgroup and moves its folder to his trash");
    ASSERT_TRUE(ann->WriteLine("removemember Share " + benId));
    ASSERT_TRUE(ann->WaitPrefix("notify 1 You removed <b>Ben Baker</b> from group \"Share\"", 20s));
    ASSERT_TRUE(ann->WaitPrefix("memberleft " + shareId + " " + benId, 5s));
    ASSERT_TRUE(ben->WaitPrefix("groupremoved " + shareId, 20s));
    ASSERT_TRUE(ben->WaitPrefix("notify 1 <b>Ann Archer</b> removed you from group \"Share\"", 5s));
    // The folder is removed asynchronously, so this polls for up to 20 seconds.
    ASSERT_TRUE(testenv::waitFor([&] { return !exists(benShare); }, 20s));
    // His copies may be the only ones he has: they can come back from the trash.
    ASSERT_TRUE(ben->WaitPrefix("notify 0 The files of group \"Share\" were moved to the trash.", 5s));
    // This is the desktop trash layout: contents go under files/, and each entry has a .trashinfo
    // under info/ whose Path= line holds the original location.
    const std::string benTrash = root + "/ben/home/.local/share/Trash/";
    EXPECT_EQ("later\n", testenv::readFile(benTrash + "files/Share/later.txt"));
    EXPECT_TRUE(testenv::readFile(benTrash + "files/Share/big.bin") == big);
    const std::string benShareFolder = benShare.substr(0, benShare.size() - 1);
    EXPECT_NE(std::string::npos, testenv::readFile(benTrash + "info/Share.trashinfo").find("Path=" + benShareFolder));
    // Removing Ben leaves Ann's own copy unchanged.
    EXPECT_TRUE(testenv::readFile(root + "/ann/home/Trav.ex/Share/big.bin") == big);
    // Any line containing "bad " in either client's output fails the test.
    EXPECT_FALSE(hasLine(*ann, "bad "));
    EXPECT_FALSE(hasLine(*ben, "bad "));
}

}  // namespace
