// A first sync of many small files between two real cores without screens, against the network layer
// alone moving the same files, measured in the same run.
//
//   first_sync [--files N=20000] [--kib K=4] [--settle-s S=20] [--work-dir DIR=/tmp/first_sync]
//
// Core run: fakecloud, Alice and Bob as clientnodes (QTravexSystem with its local data, remote data and
// models; the designed download-check delays), both in workgroup Team. Once both are up, N files of K KiB
// are saved into Alice's Team folder (see writeFiles); the clock runs from the first write
// until Bob's Team folder holds every file at its full size. S seconds later each core reports what it
// did (full index texts and change messages sent, full index parses, the longest lateness of a 10 ms
// timer on its GUI thread); its resident memory when the files start, its peak and its final one are read
// from /proc.
// Baseline: the same files shared by one peernode and fetched by another (one download task per file,
// all queued at once), from the moment the sharing node publishes its index to the last completion.
#include "benchprocess.h"
#include "childprocess.h"
#include "e2eprocesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kBinDir = e2e::binDir();
using e2e::words;

struct Settings
{
    int files = 20000;
    int kib = 4;
    int settleSeconds = 20;
    std::string work = "/tmp/first_sync";
};

std::string fileName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "note %05d.txt", i);
    return name;
}

std::string fileContent(int i, size_t size)
{
    std::mt19937_64 random(uint64_t(i) + 1);
    std::string content(size, '\0');
    for (size_t at = 0; at < size; at += 8) {
        const uint64_t v = random();
        for (size_t b = 0; b < 8 && at + b < size; ++b)
            content[at + b] = char('a' + (v >> (b * 8)) % 26);
    }
    return content;
}

// Each file is written under a hidden name and then renamed, as many programs save: it appears whole. (A
// file that is seen empty, its writer held up between creating and writing it, is indexed empty and
// fetched as such; the download is refused and waits for the next check, which would time this run.)
void writeFiles(const std::string& folder, const Settings& s)
{
    for (int i = 0; i < s.files; ++i) {
        const std::string hidden = folder + "/.saving";
        {
            std::ofstream out(hidden, std::ios::binary | std::ios::trunc);
            out << fileContent(i, size_t(s.kib) << 10);
        }
        std::rename(hidden.c_str(), (folder + "/" + fileName(i)).c_str());
    }
}

// Regular files of the folder at their full size (hidden ones are part files or the program's own).
int completeFiles(const std::string& folder, off_t size)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    int n = 0;
    while (const dirent* item = ::readdir(dir)) {
        if (item->d_name[0] == '.')
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == size)
            ++n;
    }
    ::closedir(dir);
    return n;
}

int sameContent(const std::string& folder, const Settings& s)
{
    int same = 0;
    for (int i = 0; i < s.files; ++i) {
        std::ifstream in(folder + "/" + fileName(i), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        same += text.str() == fileContent(i, size_t(s.kib) << 10);
    }
    return same;
}

struct Memory
{
    long rssKiB = -1;
    long peakKiB = -1;
};

Memory memoryOf(int pid)
{
    Memory m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            m.rssKiB = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            m.peakKiB = std::atol(line.c_str() + 6);
    }
    return m;
}

struct Side
{
    long startKiB = -1;  // resident when the files start coming
    Memory memory;
    long fullPublished = -1, changePublished = -1, fullParses = -1, maxLagMs = -1;
};

struct CoreRun
{
    double seconds = -1;
    int intact = -1;
    Side alice, bob;
};

struct BaseRun
{
    double seconds = -1;
    Memory alice, bob;
};

class FirstSync
{
public:
    explicit FirstSync(Settings settings)
        : m_s(std::move(settings))
    {
    }

    CoreRun core()
    {
        CoreRun result;
        const std::string root = m_s.work + "/core";
        fs::remove_all(root);
        fs::create_directories(root);
        e2e::FakeCloudProcess cloud;
        if (!started(cloud, root))
            return result;
        std::unique_ptr<ChildProcess> alice(startClient(root, "alice", cloud));
        std::unique_ptr<ChildProcess> bob(startClient(root, "bob", cloud));
        const e2e::NamedChildren children{{"alice", alice.get()}, {"bob", bob.get()}};
        if (!login(*alice, "alice@example.com alicepw") || !login(*bob, "bob@example.com bobpw")) {
            e2e::printChildOutput(children);
            return result;
        }
        // Both have sent and received their (empty) indexes before the files come.
        std::this_thread::sleep_for(3s);
        alice->WriteLine("stats reset");
        bob->WriteLine("stats reset");

        result.alice.startKiB = memoryOf(alice->Pid()).rssKiB;
        result.bob.startKiB = memoryOf(bob->Pid()).rssKiB;
        const std::string aliceTeam = root + "/alice/home/Trav.ex/Team";
        const std::string bobTeam = root + "/bob/home/Trav.ex/Team";
        std::cerr << "core: writing " << m_s.files << " files into Alice's Team folder" << std::endl;
        const auto start = Clock::now();
        writeFiles(aliceTeam, m_s);
        std::cerr << "core: written after " << bench::secondsSince(start) << " s" << std::endl;
        const off_t size = off_t(m_s.kib) << 10;
        int have = 0;
        int shown = -1;
        const auto deadline = start + 900s;
        while ((have = completeFiles(bobTeam, size)) < m_s.files && Clock::now() < deadline &&
               alice->Wait(0ms) == -1 && bob->Wait(0ms) == -1) {
            if (have / 1000 != shown) {
                shown = have / 1000;
                std::cerr << "core: Bob has " << have << " after " << bench::secondsSince(start) << " s" << std::endl;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (have < m_s.files) {
            std::cerr << "core: Bob has only " << have << " files" << std::endl;
            e2e::printChildOutput(children);
            return result;
        }
        result.seconds = bench::secondsSince(start);
        std::cerr << "core: Bob has them all after " << result.seconds << " s; settling " << m_s.settleSeconds
                  << " s" << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(m_s.settleSeconds));
        side(*alice, result.alice);
        side(*bob, result.bob);
        result.intact = sameContent(bobTeam, m_s);
        e2e::quitChildren(children, 120s);
        cloud.Stop();
        return result;
    }

    BaseRun baseline()
    {
        BaseRun result;
        const std::string root = m_s.work + "/base";
        fs::remove_all(root);
        fs::create_directories(root + "/share/Team");
        writeFiles(root + "/share/Team", m_s);
        e2e::FakeCloudProcess cloud;
        if (!started(cloud, root))
            return result;
        std::string line;
        ChildProcess::Options aliceOptions = nodeOptions(root, "alice", cloud);
        aliceOptions.args = {"--login", "alice@example.com", "--password", "alicepw", "--share", root + "/share/Team"};
        ChildProcess alice(kBinDir + "/peernode/peernode", aliceOptions);
        if (!alice.WaitPrefix("started ", 300s, &line))
            return result;
        const std::string aliceNode = words(line)[1];
        ChildProcess::Options bobOptions = nodeOptions(root, "bob", cloud);
        bobOptions.args = {"--login", "bob@example.com", "--password", "bobpw"};
        ChildProcess bob(kBinDir + "/peernode/peernode", bobOptions);
        if (!bob.WaitPrefix("started ", 60s))
            return result;
        std::this_thread::sleep_for(1s);
        size_t from = bob.Lines().size();
        const auto start = Clock::now();
        size_t at = 0;
        if (!alice.WriteLine("publish") || !bob.WaitPrefix("indexend " + aliceNode, 300s, nullptr, from, &at))
            return result;
        const std::string listFile = root + "/bob/downloads.txt";
        std::ofstream list(listFile);
        int asked = 0;
        const std::vector<std::string> lines = bob.Lines();
        for (size_t i = from; i < at; ++i) {
            // file NODE REMOTEPATH SIZE MD5; the path is quoted when it holds a blank.
            const std::string& l = lines[i];
            if (l.rfind("file " + aliceNode + " ", 0) != 0)
                continue;
            const std::string rest = l.substr(6 + aliceNode.size());
            const size_t name = rest.rfind("/note ");
            if (name == std::string::npos)
                continue;
            const size_t end = rest.find("\" ");
            if (end == std::string::npos || end < name)
                continue;
            const std::string quoted = rest.substr(0, end + 1);
            const std::string dest = root + "/bob/work/Team/" + rest.substr(name + 1, end - name - 1);
            list << aliceNode << " " << quoted << " " << (size_t(m_s.kib) << 10) << " \"" << dest << "\"\n";
            ++asked;
        }
        list.close();
        fs::create_directories(root + "/bob/work/Team");
        from = bob.Lines().size();
        bob.WriteLine("downloadlist " + listFile);
        if (!bench::waitCount(bob, "completed ", size_t(m_s.files), 900s)) {
            std::cerr << "baseline: " << asked << " asked, " << bench::countPrefix(bob, "completed ") << " completed"
                      << std::endl;
            e2e::printChildOutput({{"alice", &alice}, {"bob", &bob}});
            return result;
        }
        result.seconds = bench::secondsSince(start);
        result.alice = memoryOf(alice.Pid());
        result.bob = memoryOf(bob.Pid());
        e2e::quitChildren({{"bob", &bob}, {"alice", &alice}}, 60s);
        cloud.Stop();
        return result;
    }

private:
    static bool started(e2e::FakeCloudProcess& cloud, const std::string& root)
    {
        const std::string error = cloud.Start(root, e2e::kAliceBobTeamSeed);
        if (!error.empty())
            std::cerr << error << std::endl;
        return error.empty();
    }

    static ChildProcess::Options nodeOptions(const std::string& root, const std::string& name,
                                             const e2e::FakeCloudProcess& cloud)
    {
        e2e::prepareClientFolders(root + "/" + name, cloud);
        return e2e::clientOptions(root + "/" + name);
    }

    static ChildProcess* startClient(const std::string& root, const std::string& name,
                                     const e2e::FakeCloudProcess& cloud)
    {
        ChildProcess::Options options = nodeOptions(root, name, cloud);
        // The designed timings, except the log-in's settling wait; no line per index entry.
        options.args = {"--init-wait-ms", "300", "--file-lines", "0"};
        return new ChildProcess(kBinDir + "/clientnode/clientnode", options);
    }

    static bool login(ChildProcess& client, const std::string& credentials)
    {
        return client.WaitPrefix("ready", 20s) && client.WriteLine("login " + credentials) &&
               client.WaitPrefix("systemready ", 60s) && client.WaitLine(
                   [](const std::string& l) { return l.rfind("group ", 0) == 0 && l.find(" Team") != std::string::npos; },
                   10s) &&
               client.WriteLine("select Team");
    }

    static void side(ChildProcess& client, Side& s)
    {
        s.memory = memoryOf(client.Pid());
        const size_t from = client.Lines().size();
        std::string line;
        if (!client.WriteLine("stats") || !client.WaitPrefix("stats ", 20s, &line, from))
            return;
        const std::vector<std::string> w = words(line);
        if (w.size() == 5) {
            s.fullPublished = std::atol(w[1].c_str());
            s.changePublished = std::atol(w[2].c_str());
            s.fullParses = std::atol(w[3].c_str());
            s.maxLagMs = std::atol(w[4].c_str());
        }
    }

    Settings m_s;
};

double mib(long kib)
{
    return kib < 0 ? -1 : double(kib) / 1024.0;
}

void printSide(const char* name, const Side& s)
{
    std::printf("  %-6s %10ld %10ld %10ld %10.1f %10.1f %10.1f %10ld\n", name, s.fullPublished, s.changePublished,
                s.fullParses, mib(s.startKiB), mib(s.memory.peakKiB), mib(s.memory.rssKiB), s.maxLagMs);
}

bool intArgument(const char* text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 10000000)
        return false;
    out = int(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = hasValue;
        if (ok && arg == "--files")
            ok = intArgument(argv[i + 1], s.files) && s.files > 0;
        else if (ok && arg == "--kib")
            ok = intArgument(argv[i + 1], s.kib) && s.kib > 0;
        else if (ok && arg == "--settle-s")
            ok = intArgument(argv[i + 1], s.settleSeconds);
        else if (ok && arg == "--work-dir")
            s.work = argv[i + 1];
        else
            ok = false;
        if (!ok) {
            std::cerr << "usage: first_sync [--files N] [--kib K] [--settle-s S] [--work-dir DIR]" << std::endl;
            return 2;
        }
    }
    FirstSync bench(s);
    const BaseRun base = bench.baseline();
    const CoreRun core = bench.core();

    std::printf("first_sync: %d files of %d KiB into Alice's workgroup while both run\n", s.files, s.kib);
    if (base.seconds > 0)
        std::printf("network layer alone (peernode to peernode): %.2f s, peak RSS %.1f / %.1f MiB\n", base.seconds,
                    mib(base.alice.peakKiB), mib(base.bob.peakKiB));
    else
        std::printf("network layer alone: FAILED\n");
    if (core.seconds <= 0) {
        std::printf("cores: FAILED\n");
        return 1;
    }
    std::printf("Bob has every file after %.2f s (%d of %d intact)", core.seconds, core.intact, s.files);
    if (base.seconds > 0)
        std::printf("; core / network layer %.2f", core.seconds / base.seconds);
    std::printf("\n%d s later:\n", s.settleSeconds);
    std::printf("  %-6s %10s %10s %10s %10s %10s %10s %10s\n", "core", "full-pub", "changes", "full-parse",
                "start-MiB", "peak-MiB", "final-MiB", "gui-lag-ms");
    printSide("Alice", core.alice);
    printSide("Bob", core.bob);
    // Only what the runs made: the folder given may hold other things.
    fs::remove_all(s.work + "/core");
    fs::remove_all(s.work + "/base");
    std::error_code ignored;
    fs::remove(s.work, ignored);
    return 0;
}
