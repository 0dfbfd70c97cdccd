/*
 * Runs the helper programs as child processes and talks to them through their output lines.
 * FakeCloudProcess writes a seed file, starts fakecloud, waits for its ready line and then reads
 * the userdata and control address lines. prepareClientFolders writes those addresses into a
 * client's working folder, and clientOptions starts each client there with its own home.
 * waitDownloadNotices, printChildOutput and quitChildren act on the ChildProcess pointers the
 * caller passes in, skipping null entries.
 */
#include "e2eprocesses.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

const char* const kAliceBobTeamSeed = "iterations 10\n"
                                     "user alice@example.com alicepw Alice Archer\n"
                                     "user bob@example.com bobpw Bob Baker\n"
                                     "group alice@example.com Team\n"
                                     "member Team bob@example.com\n"
                                     "contact alice@example.com bob@example.com\n";

std::string binDir()
{
    return std::string(TRAVEX_BINARY_DIR) + "/tests/support";
}

// Splits on any whitespace and gives quotes no meaning, unlike commandwords::Split, so a quoted
// word comes back as several words that keep their quote marks.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string makeDir(const std::string& path)
{
    ::mkdir(path.c_str(), 0755);
    // mkdir's result is not checked: an existing folder passes, and only the last level is made,
    // so the parent must already exist.
    return path;
}

std::string FakeCloudProcess::Start(const std::string& root, const std::string& seed)
{
    writeFile(root + "/seed.txt", seed);
    ChildProcess::Options options;
    options.args = {"--seed", root + "/seed.txt"};
    options.stderrFile = root + "/fakecloud.err";
    m_process.reset(new ChildProcess(binDir() + "/fakecloud/fakecloud", options));
    if (!m_process->Started())
        return "fakecloud did not start";
    // Up to twenty seconds for the ready line. The two address lines after it get a second each
    // through Word.
    if (!m_process->WaitPrefix("ready", 20s))
        return "fakecloud never said ready (see " + options.stderrFile + ")";
    if (!Word("userdata ", 1, &m_userData))
        return "fakecloud gave no userdata address";
    if (!Word("control ", 1, &m_control))
        return "fakecloud gave no control address";
    return {};
}

bool FakeCloudProcess::Word(const std::string& prefix, size_t index, std::string* word)
{
    std::string line;
    // Without a started process nothing is found. Otherwise the line is split on whitespace, so
    // with prefix "userdata " index 1 is the address that follows.
    if (!m_process || !m_process->WaitPrefix(prefix, 1s, &line))
        return false;
    const std::vector<std::string> w = words(line);
    if (index >= w.size())
        return false;
    *word = w[index];
    return true;
}

int FakeCloudProcess::Stop(std::chrono::milliseconds timeout)
{
    if (!m_process)
        return -1;
    m_process->Kill(SIGTERM);
    return m_process->Wait(timeout);
}

void prepareClientFolders(const std::string& dir, const std::string& userDataText, const std::string& controlText)
{
    makeDir(dir);
    makeDir(dir + "/home");
    makeDir(dir + "/work");
    writeFile(dir + "/work/udserver.txt", userDataText);
    writeFile(dir + "/work/ccserver.txt", controlText);
}

void prepareClientFolders(const std::string& dir, const FakeCloudProcess& cloud)
{
    prepareClientFolders(dir, cloud.UserData() + "\n", cloud.Control() + "\n");
}

ChildProcess::Options clientOptions(const std::string& dir)
{
    ChildProcess::Options options;
    options.workdir = dir + "/work";
    // Each client gets its own HOME and XDG folders under dir/home, so clients started with
    // different dirs keep separate settings and application folders.
    options.env = {{"HOME", dir + "/home"},
                   {"XDG_CONFIG_HOME", dir + "/home/.config"},
                   {"XDG_DATA_HOME", dir + "/home/.local/share"},
                   {"TRAVEX_PEER_PORT", "0"},
                   {"QT_QPA_PLATFORM", "offscreen"}};
    options.stderrFile = dir + "/work/stderr.txt";
    return options;
}

bool waitDownloadNotices(ChildProcess& client, const std::string& group, const std::vector<std::string>& names,
                         std::chrono::milliseconds timeout)
{
    // For group Team this is " files downloaded to Team". A summary line's count sits between
    // "notify 6 " (9 characters) and this tail.
    const std::string many = " files downloaded to " + group;
    // A multiset: a name given twice is told twice.
    std::unordered_multiset<std::string> single;
    for (const std::string& name : names)
        single.insert("notify 6 <b>" + name + "</b> download completed!");
    size_t told = 0;
    // Each line is looked at once, in order.
    const auto count = [&](const std::string& line) {
        told += single.count(line);
        // The size check leaves room for at least one character of count. "notify 6 1,204 files
        // downloaded to Team" gives "1,204", which becomes 1204 once the commas are removed.
        if (line.rfind("notify 6 ", 0) == 0 && line.size() > many.size() + 9 &&
            line.compare(line.size() - many.size(), many.size(), many) == 0) {
            std::string number = line.substr(9, line.size() - many.size() - 9);
            number.erase(std::remove(number.begin(), number.end(), ','), number.end());
            told += std::strtoul(number.c_str(), nullptr, 10);
        }
        // told adds up across lines, so notices spread over several lines count together. With no
        // names, the first line looked at already ends the wait.
        return told >= names.size();
    };
    return client.WaitLine(count, timeout);
}

void printChildOutput(const NamedChildren& children)
{
    for (const auto& entry : children) {
        if (!entry.second)
            continue;
        std::cerr << "---- " << entry.first << " output:\n";
        for (const std::string& l : entry.second->Lines())
            std::cerr << "  " << l.substr(0, 300) << "\n";
        // A child that died says why on its standard error (a sanitizer report, an abort message).
        std::ifstream errors(entry.second->StderrFile());
        std::vector<std::string> tail;
        // Keeps at most the last 60 lines: each line past that drops the oldest. Each line is cut
        // to 300 characters, like the output lines.
        for (std::string l; std::getline(errors, l);) {
            tail.push_back(l.substr(0, 300));
            if (tail.size() > 60)
                tail.erase(tail.begin());
        }
        if (!tail.empty()) {
            std::cerr << "---- " << entry.first << " standard error (last lines):\n";
            for (const std::string& l : tail)
                std::cerr << "  " << l << "\n";
        }
    }
}

std::vector<std::pair<std::string, int>> quitChildren(const NamedChildren& children,
                                                      std::chrono::milliseconds timeout)
{
    std::vector<std::pair<std::string, int>> codes;
    for (const auto& entry : children) {
        if (!entry.second)
            continue;
        // Each child is waited for before the next one is asked to quit, so the call can take up
        // to the timeout once per child.
        entry.second->WriteLine("quit");
        codes.emplace_back(entry.first, entry.second->Wait(timeout));
    }
    return codes;
}

}  // namespace e2e
