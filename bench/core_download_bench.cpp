// A peer's files downloaded through the whole application core (clientnode: QTravexSystem with its models,
// the automatic download check, the move into the workgroup folder with its MD5 check) against the same
// files downloaded by the network layer alone (peernode to peernode), measured in the same run.
//
//   core_download_bench [big-MiB=1024] [small-files=10000] [small-KiB=4] [work-dir=/tmp/core_download_bench]
//
// Each set (one big file; many small files) runs twice with fresh processes: fakecloud + Alice (peernode,
// sharing the set) + Bob as a peernode, then as a clientnode. Timed from the moment Bob knows the files
// (the last "file" line of the index) to the last completion. The peernode baseline hashes each
// completed file after it arrived, to print its MD5; the core checks each against the index's MD5, hashing
// it while it arrives. The MD5 of the big file alone is timed too: what the check would add as a second
// read.
#include "benchprocess.h"
#include "childprocess.h"
#include "e2eprocesses.h"

#include "downloadcompletion.h"

#include <QCoreApplication>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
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

void writeRandomFile(const std::string& path, uint64_t size, uint64_t seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t written = 0; written < size;) {
        for (auto& v : block)
            v = random();
        const uint64_t n = std::min<uint64_t>(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

struct Run
{
    double seconds = -1;
};

class Scenario
{
public:
    Scenario(std::string root, std::vector<std::pair<std::string, uint64_t>> files)
        : m_root(std::move(root)), m_files(std::move(files))
    {
    }

    bool prepare()
    {
        fs::remove_all(m_root);
        fs::create_directories(m_root + "/share/Team");
        uint64_t seed = 1;
        for (const auto& file : m_files) {
            fs::create_directories(fs::path(m_root + "/share/Team/" + file.first).parent_path());
            writeRandomFile(m_root + "/share/Team/" + file.first, file.second, seed++);
        }
        return true;
    }

    // Bob as a peernode: one "download" per file.
    Run baseline() { return run(false); }
    // Bob as a clientnode: the automatic check fetches them.
    Run core() { return run(true); }

private:
    ChildProcess::Options nodeOptions(const std::string& dir)
    {
        fs::remove_all(dir);
        e2e::prepareClientFolders(dir, m_userData + "\n", m_control + "\n");
        return e2e::clientOptions(dir);
    }

    Run run(bool withCore)
    {
        std::cerr << m_root << (withCore ? ": clientnode" : ": peernode") << std::endl;
        Run result;
        e2e::FakeCloudProcess cloud;
        const std::string error = cloud.Start(m_root, e2e::kAliceBobTeamSeed);
        if (!error.empty()) {
            std::cerr << error << std::endl;
            return result;
        }
        m_userData = cloud.UserData();
        m_control = cloud.Control();
        std::string line;

        ChildProcess::Options aliceOptions = nodeOptions(m_root + "/alice");
        aliceOptions.args = {"--login", "alice@example.com", "--password", "alicepw", "--share", m_root + "/share/Team"};
        ChildProcess alice(kBinDir + "/peernode/peernode", aliceOptions);
        if (!alice.WaitPrefix("started ", 60s, &line))
            return result;
        const std::string aliceNode = words(line)[1];

        const std::string bobDir = m_root + (withCore ? "/bobcore" : "/bobpeer");
        ChildProcess::Options bobOptions = nodeOptions(bobDir);
        std::unique_ptr<ChildProcess> bob;
        Clock::time_point start;
        if (withCore) {
            // Completed downloads are told after a pause of 100 ms (not the designed 2 s), which the time
            // then includes.
            bobOptions.args = {"--init-wait-ms", "300", "--check-ms", "100", "--notice-ms", "100"};
            bob.reset(new ChildProcess(kBinDir + "/clientnode/clientnode", bobOptions));
            if (!bob->WaitPrefix("ready", 20s) || !bob->WriteLine("login bob@example.com bobpw") ||
                !bob->WaitPrefix("systemready ", 60s) || !bob->WriteLine("select Team") || !alice.WriteLine("publish"))
                return result;
            if (!bench::waitCount(*bob, "file Team ", m_files.size(), 600s))
                return result;
            std::vector<std::string> names;
            for (const auto& file : m_files)
                names.push_back(file.first);
            start = Clock::now();
            if (!e2e::waitDownloadNotices(*bob, "Team", names, 3600s))
                return result;
            for (const std::string& l : bob->Lines()) {
                if (l.rfind("notify 6 ", 0) == 0 && l.find("download completed!") == std::string::npos &&
                    l.find(" files downloaded to Team") == std::string::npos) {
                    std::cerr << "core: " << l << std::endl;
                    return result;
                }
            }
        } else {
            bobOptions.args = {"--login", "bob@example.com", "--password", "bobpw"};
            bob.reset(new ChildProcess(kBinDir + "/peernode/peernode", bobOptions));
            if (!bob->WaitPrefix("started ", 60s) || !alice.WriteLine("publish") ||
                !bob->WaitPrefix("indexend " + aliceNode, 600s))
                return result;
            start = Clock::now();
            int asked = 0;
            std::ofstream list(bobDir + "/downloads.txt");
            for (const std::string& l : bob->Lines()) {
                const auto w = words(l);
                if (w.size() == 5 && w[0] == "file" && w[1] == aliceNode) {
                    const std::string relative = w[2].substr(w[2].find("/Team/") + 1);
                    list << aliceNode << " " << w[2] << " " << w[3] << " " << relative << "\n";
                    ++asked;
                }
            }
            list.close();
            // All at once, as the core's download check hands them over.
            bob->WriteLine("downloadlist " + bobDir + "/downloads.txt");
            std::cerr << "  " << asked << " downloads asked" << std::endl;
            if (asked == 0) {
                for (const std::string& l : bob->Lines())
                    std::cerr << "    " << l.substr(0, 200) << std::endl;
            }
            if (!bench::waitCount(*bob, "completed ", m_files.size(), 3600s))
                return result;
        }
        result.seconds = bench::secondsSince(start);
        bob->WriteLine("quit");
        bob->Wait(120s);
        alice.WriteLine("quit");
        alice.Wait(60s);
        cloud.Stop();
        return result;
    }

    std::string m_root;
    std::vector<std::pair<std::string, uint64_t>> m_files;
    std::string m_userData, m_control;
};

void report(const char* name, const Run& baseline, const Run& core)
{
    if (baseline.seconds <= 0 || core.seconds <= 0) {
        std::cout << name << ": FAILED (baseline " << baseline.seconds << " s, core " << core.seconds << " s)\n";
        return;
    }
    std::printf("%-12s peernode %8.2f s   clientnode %8.2f s   core/peernode %.3f\n", name, baseline.seconds,
                core.seconds, core.seconds / baseline.seconds);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const uint64_t bigMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int smallFiles = argc > 2 ? std::atoi(argv[2]) : 10000;
    const uint64_t smallKiB = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4;
    const std::string work = argc > 4 ? argv[4] : "/tmp/core_download_bench";

    Scenario big(work + "/big", {{"big.bin", bigMiB << 20}});
    big.prepare();
    const Run bigBase = big.baseline();
    const Run bigCore = big.core();

    // The MD5 check's share: one hash of the received big file.
    const auto hashStart = Clock::now();
    const QString md5 = DownloadCompletion::md5OfFile(QString::fromStdString(work + "/big/bobcore/home/Trav.ex/Team/big.bin"));
    const double hashSeconds = bench::secondsSince(hashStart);

    std::vector<std::pair<std::string, uint64_t>> smallSet;
    for (int i = 0; i < smallFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.bin", i);
        smallSet.emplace_back(name, smallKiB << 10);
    }
    Scenario small(work + "/small", smallSet);
    small.prepare();
    const Run smallBase = small.baseline();
    const Run smallCore = small.core();

    std::cout << "core_download_bench: " << bigMiB << " MiB file; " << smallFiles << " files of " << smallKiB
              << " KiB\n";
    report("big file", bigBase, bigCore);
    report("small files", smallBase, smallCore);
    if (bigCore.seconds > 0)
        std::printf("MD5 of the big file as a second read: %.2f s = %.3f of the core's download time (%s)\n",
                    hashSeconds, hashSeconds / bigCore.seconds, md5.isEmpty() ? "not readable" : "read");
    fs::remove_all(work);
    return 0;
}
