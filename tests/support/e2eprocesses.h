#pragma once

#include "childprocess.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What the end-to-end tests and benchmarks share when they run the helper programs as their own processes:
// the fakecloud started from seed text, each client's home and working folder, and the children's output
// when something went wrong.
namespace e2e {

// The folder the helper programs are built in.
std::string binDir();

std::vector<std::string> words(const std::string& line);
void writeFile(const std::string& path, const std::string& content);
// Made when missing; the path back, for chaining.
std::string makeDir(const std::string& path);

// Alice and Bob, contacts of each other, both in Alice's workgroup Team.
extern const char* const kAliceBobTeamSeed;

class FakeCloudProcess
{
public:
    // Writes the seed text to root/seed.txt, starts fakecloud on it (standard error in root/fakecloud.err) and
    // reads its "ready", "userdata" and "control" lines. Empty when all went well, else what failed.
    std::string Start(const std::string& root, const std::string& seed);
    // Word `index` of the first output line starting with prefix, waiting up to a second for it.
    bool Word(const std::string& prefix, size_t index, std::string* word);
    // Whether a process was started at all.
    explicit operator bool() const { return m_process != nullptr; }
    // SIGTERM, then its exit code (-1 when it did not end within the time).
    int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    const std::string& UserData() const { return m_userData; }
    const std::string& Control() const { return m_control; }

private:
    std::unique_ptr<ChildProcess> m_process;
    std::string m_userData, m_control;
};

// dir, dir/home and dir/work, with the server files the clients read from their working folder, written as
// given.
void prepareClientFolders(const std::string& dir, const std::string& userDataText, const std::string& controlText);
// The same with the fakecloud's addresses, one line each.
void prepareClientFolders(const std::string& dir, const FakeCloudProcess& cloud);

// A client started in dir/work with dir/home as its home and an ephemeral peer port.
ChildProcess::Options clientOptions(const std::string& dir);

using NamedChildren = std::vector<std::pair<std::string, ChildProcess*>>;

// Waits until the notifications a clientnode printed account for these files downloaded into `group`: a
// "notify 6 <b>NAME</b> download completed!" line for one of them, "notify 6 N files downloaded to GROUP" for
// N of them (downloads that end together are told in one line).
bool waitDownloadNotices(ChildProcess& client, const std::string& group, const std::vector<std::string>& names,
                         std::chrono::milliseconds timeout);

// Every output line of each child that was started, for a failed test's log.
void printChildOutput(const NamedChildren& children);
// Asks each started child to quit, one after the other; its name and exit code.
std::vector<std::pair<std::string, int>> quitChildren(const NamedChildren& children,
                                                      std::chrono::milliseconds timeout);

}  // namespace e2e
