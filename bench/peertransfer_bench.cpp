// Peer transfer speed against a plain loopback socket copy of the same files, measured in the same run.
//
//   peertransfer_bench [big-MiB=1024] [small-files=10000] [small-KiB=4] [work-dir=/tmp/peertransfer_bench] [rounds=3]
//
// Every run is repeated for the given rounds, the kinds taking turns, and the median of each is reported;
// written files are removed and synced to disk before each run, so write-back of one run does not land on
// the next.
// The sending side of every run is a child process (this program started again in a sender mode), so CPU
// seconds and peak memory are reported for each side. Runs:
//   socket16k  one file read, sent and written in messages of the peer protocol's size (16,339 bytes with a
//              4-byte length), blocking sockets, TCP_NODELAY
//   socketbig  the same file with 1 MiB reads and writes
//   peer       two PeerData endpoints (downloader here, uploader in the child) over loopback TCP
// and the same for the small files (socket16k: one message per file; peer: one download task per file),
// plus for the small files:
//   controllers  two PeerServerControllers as the application runs them (uploader in the child), linked
//                through the fake control server and router in this process, logging into files; every
//                file queued in one ReceiveData call before any link exists, so the time includes linking.
//                Its time to first byte runs from that call to the first progress report (for socket16k,
//                from the go signal to the first message).
#include "peer/connectiondata.h"
#include "peer/datatask.h"
#include "peer/ipeerdataeventhandler.h"
#include "peer/peerconnectioncontroller.h"
#include "peer/peerdatacontroller.h"
#include "peer/peerdata.h"
#include "peertestnode.h"
#include "fakecloudrouter.h"
#include "fakecloudstate.h"
#include "fakecontrolserver.h"
#include "control/ipeerservereventhandler.h"
#include "log/logger.h"
#include "control/peerservercontroller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The environment is passed unchanged to spawned children through posix_spawn.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPayload = 16334;            // file bytes in one peer data packet
// 16,339 bytes: 5 header bytes ahead of the payload.
constexpr int kMessage = 5 + kPayload;     // a data packet
constexpr std::size_t kBig = 1u << 20;     // large writes
// The uploader side uses this name as its identity and the downloader names it as the peer, and
// the reverse for the second name.
const char* const kUploaderId = "SPbenchUp";
const char* const kDownloaderId = "SPbenchDn";

// errno is printed as it stands, and the process exits with status 2, which Reap treats as a
// failed child.
[[noreturn]] void Die(const std::string& what)
{
    std::cerr << "peertransfer_bench: " << what << ": " << std::strerror(errno) << std::endl;
    std::exit(2);
}

// Partial writes continue from the first unwritten byte; EINTR retries, and any other error or a
// zero return ends the program.
void WriteAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Die("write");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// false at end of stream before the first byte
bool ReadAll(int fd, void* data, std::size_t size)
{
    // A stream ending after part of the requested bytes is treated as fatal rather than reported
    // as false.
    char* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Die("read");
        if (n == 0) {
            if (got == 0)
                return false;
            Die("short read");
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void NoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

int Listen(unsigned short& port)
{
    // SOCK_CLOEXEC keeps spawned children from inheriting the listener.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 on loopback lets the system pick; getsockname then reports the chosen port to the
    // caller through port.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0)
        Die("listen");
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

int Connect(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Connection failure ends the process; a connected socket always gets TCP_NODELAY.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        Die("connect");
    NoDelay(fd);
    return fd;
}

std::string SmallName(int i)
{
    char name[32];
    // Names are zero-padded to five digits, e.g. 42 gives "s00042.bin", so sender and receiver
    // agree on the name for each index.
    std::snprintf(name, sizeof(name), "s%05d.bin", i);
    return name;
}

// ------------------------------------------------------------------------------------------ child modes

// socket sender: waits for one byte, then sends. mode "16k" and "big" send <file>; "small" sends <count> files
// of <dir> as one message each.
int SocketSender(const std::string& mode, unsigned short port, const std::string& path, int count)
{
    // The sender dials first and then blocks until the parent's go byte, so its connect time stays
    // outside the measurement.
    const int sock = Connect(port);
    char go = 0;
    if (!ReadAll(sock, &go, 1))
        Die("no go");
    // Message modes need room for the 4-byte length, the 5 header bytes and one full payload:
    // 16,343 bytes.
    std::vector<char> buffer(mode == "big" ? kBig : static_cast<std::size_t>(4 + kMessage));
    if (mode == "small") {
        for (int i = 0; i < count; ++i) {
            const int fd = ::open((path + "/" + SmallName(i)).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                Die("open small");
            // The payload is read straight to offset 9, after the length and the 5 header bytes,
            // so no copy is needed.
            const ssize_t n = ::read(fd, buffer.data() + 9, kPayload);
            ::close(fd);
            if (n < 0)
                Die("read small");
            // The length counts the header and payload but not itself; a 4 KiB file gives 4,101,
            // and 4,105 bytes are written. An empty file still gives 5, so it cannot be taken for
            // the end marker.
            const uint32_t length = static_cast<uint32_t>(5 + n);
            std::memcpy(buffer.data(), &length, 4);
            std::memset(buffer.data() + 4, 1, 5);
            WriteAll(sock, buffer.data(), static_cast<std::size_t>(4 + 5 + n));
        }
        // A zero length marks the end of the file list for the receiver.
        const uint32_t end = 0;
        WriteAll(sock, &end, 4);
    } else {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Die("open big");
        for (;;) {
            if (mode == "big") {
                // Big mode sends raw file bytes with no framing; the receiver stops at end of
                // stream.
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                WriteAll(sock, buffer.data(), static_cast<std::size_t>(n));
            } else {
                const ssize_t n = ::read(fd, buffer.data() + 9, kPayload);
                if (n <= 0)
                    break;
                const uint32_t length = static_cast<uint32_t>(5 + n);
                std::memcpy(buffer.data(), &length, 4);
                std::memset(buffer.data() + 4, 1, 5);
                WriteAll(sock, buffer.data(), static_cast<std::size_t>(4 + 5 + n));
            }
        }
        ::close(fd);
    }
    ::shutdown(sock, SHUT_WR);
    ReadAll(sock, &go, 1);  // the receiver closes when it has written everything
    ::close(sock);
    return 0;
}

// peer uploader: serves <share>, expects the downloader to dial; prints its port, runs until stdin closes.
int PeerUploader(const std::string& share)
{
    // PeerTestNode supplies the pdc and pcc members used here.
    PeerTestNode node(kUploaderId);
    node.pdc.SetSharedRoots({share});
    auto passive = std::make_unique<ConnectionData>();
    passive->m_peerName = kDownloaderId;
    passive->m_address = "127.0.0.1";
    passive->m_port = "0";
    passive->m_connectionType = 0;
    // The connection is set up passive, with port "0" and type 0, and then waits for the
    // downloader to dial in.
    node.pcc.InitializeConnection(std::move(passive));
    // The parent parses the number after "PORT " from this line.
    std::cout << "PORT " << node.Port() << std::endl;
    std::string line;
    // Input is ignored; end of input comes when Reap closes the pipe, and that ends the process.
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// Server events are of no interest here.
class QuietServerHandler : public IPeerServerEventHandler
{
public:
    void OnServerConnected() override {}
    void OnServerDisconnected() override {}
    void OnNodeStatusChanged(std::vector<unsigned char>) override {}
    void OnNodeStatus(unsigned long long, std::string, bool) override {}
    void OnServerText(std::string) override {}
    void OnGetIndex(unsigned long long, const std::string&, const char*, unsigned long long) override {}
    void OnDeviceChanged(std::vector<unsigned char>) override {}
    void OnUserContactChanged(std::vector<unsigned char>) override {}
    void OnGroupChanged(std::vector<unsigned char>) override {}
    void OnUserGroupChanged(std::vector<unsigned char>) override {}
    void OnGetTimeLine(unsigned long long, unsigned char, std::vector<unsigned char>) override {}
};

// All data events are dropped; the uploader's own progress is not measured.
class QuietDataHandler : public IPeerDataEventHandler
{
public:
    void OnDataTaskProgress(const std::string&, const int64_t&) override {}
    void OnDataTaskCompleted(const std::string&) override {}
    void OnDataTaskError(const std::string&, const std::string&) override {}
    void OnPeerDisconnected(const std::string&, const bool&) override {}
};

PeerServerSettings ControllerSettings(const std::string& host, const std::string& port, const std::string& workDir)
{
    PeerServerSettings settings;
    settings.host = host;
    settings.port = port;
    settings.overrideFile = workDir + "/no-ccserver.txt";  // never there: the endpoint above holds
    settings.peer.listenAddress = "127.0.0.1";
    settings.peer.port = 0;
    // Channel debug text is discarded so it does not mix into the benchmark output.
    settings.channel.debugOutput = [](const std::string&) {};
    return settings;
}

// controllers uploader: a PeerServerController serving <share> through the control server at <host> <port>
// as <device>; prints READY once started, runs until stdin closes.
int ControllerUploader(const std::string& share, const std::string& host, const std::string& port,
                       const std::string& session, const std::string& device, const std::string& logDir)
{
    fs::create_directories(logDir);
    // Log files go to this child's own directory, apart from the downloader's.
    LogRegistry::SetLogDir(logDir);
    QuietServerHandler serverHandler;
    QuietDataHandler dataHandler;
    PeerServerController psc(&dataHandler, &serverHandler, ControllerSettings(host, port, logDir));
    psc.SetSharedRoots({share});
    // Exit code 3 makes Reap in the parent report a failed child.
    if (!psc.Start(session, device))
        return 3;
    // The parent waits for this line before starting the downloader.
    std::cout << "READY" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    // Handlers are detached before Stop, since both handler objects live on this stack.
    psc.ClearEventHandlers();
    psc.Stop();
    return 0;
}

// ------------------------------------------------------------------------------------------ parent

// Counts completions and errors; wakes the waiting thread only when the count is reached.
class CountingHandler : public IPeerDataEventHandler
{
public:
    void OnDataTaskProgress(const std::string&, const int64_t&) override
    {
        // exchange lets only the first progress report record its time, even across threads.
        if (!m_progressed.exchange(true))
            m_firstProgress = Clock::now();
    }
    void OnDataTaskCompleted(const std::string&) override { Count(); }
    void OnDataTaskError(const std::string&, const std::string&) override
    {
        // An error counts toward the target as well, so Wait returns; callers check Errors
        // afterwards.
        ++m_errors;
        Count();
    }
    void OnPeerDisconnected(const std::string&, const bool&) override {}

    // Must be called before any task starts, because it resets the counters and sets the target.
    void Expect(int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_target = count;
        m_done = 0;
        m_errors = 0;
        m_progressed = false;
    }
    // Seconds from start to the first progress report (-1 when there was none).
    double FirstProgress(Clock::time_point start) const
    {
        // The result is -1 when no progress report has been seen.
        return m_progressed ? std::chrono::duration<double>(m_firstProgress - start).count() : -1;
    }
    bool Wait(std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns false when the timeout passes first; the predicate also covers completion before
        // the wait begins.
        return m_changed.wait_for(lock, timeout, [&] { return m_done >= m_target; });
    }
    int Errors() const { return m_errors; }

private:
    void Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The notify fires only on reaching the target exactly; later counts need no wakeup
        // because the predicate uses >=.
        if (++m_done == m_target)
            m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_target = 0;
    int m_done = 0;
    std::atomic<int> m_errors{0};
    std::atomic<bool> m_progressed{false};
    Clock::time_point m_firstProgress;  // written once, before m_progressed is seen set
};

struct Child
{
    pid_t pid = -1;
    FILE* out = nullptr;  // the child's standard output
    int in = -1;          // the child's standard input
};

Child Spawn(const std::vector<std::string>& args)
{
    // toChild feeds the child's stdin; fromChild carries its stdout.
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 to 0 and 1 yields
    // descriptors without close-on-exec, so those two survive the exec.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        Die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Child child;
    // The child runs this same program again; args[0] is passed as its argv[0], and stderr is
    // inherited.
    if (posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0)
        Die("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    child.in = toChild[1];
    child.out = ::fdopen(fromChild[0], "r");
    return child;
}

struct Usage
{
    double cpu = 0;   // user + system seconds
    // Taken from ru_maxrss, which Linux reports in KiB.
    long peakKb = 0;  // peak resident set
};

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Usage Reap(Child& child)
{
    // Closing stdin first lets the uploader modes leave their read loop and exit, so wait4 does
    // not block forever.
    if (child.in >= 0)
        ::close(child.in);
    child.in = -1;
    int status = 0;
    rusage usage{};
    ::wait4(child.pid, &status, 0, &usage);
    if (child.out != nullptr)
        std::fclose(child.out);
    child.out = nullptr;
    // A child that crashed or exited non-zero ends the benchmark with status 2.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "peertransfer_bench: child failed" << std::endl;
        std::exit(2);
    }
    return {Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss};
}

// Covers every thread of this process, so library threads count toward the receiver's CPU.
double SelfCpu()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Peak resident set since the last reset.
void ResetPeak()
{
    // On Linux, writing 5 to clear_refs resets the VmHWM high-water mark that PeakKb reads.
    std::ofstream("/proc/self/clear_refs") << "5";
}

long PeakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // atol skips the spaces after "VmHWM:" and stops at " kB", giving KiB; 0 is returned if
        // the line is absent.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

struct Result
{
    std::string name;
    double seconds = 0;
    double firstByte = -1;  // seconds to the first byte received, where measured
    uint64_t bytes = 0;
    int files = 0;
    Usage receiver;
    Usage sender;
};

void Print(const Result& r, const Result* baseline)
{
    // Throughput is in decimal MB (1e6 bytes), not MiB.
    const double mbps = static_cast<double>(r.bytes) / 1e6 / r.seconds;
    std::printf("  %-10s %8.3f s %9.1f MB/s %9.0f files/s  cpu recv %6.2f s send %6.2f s  peak recv %7.1f MiB send %7.1f MiB",
                r.name.c_str(), r.seconds, mbps, r.files / r.seconds, r.receiver.cpu, r.sender.cpu,
                r.receiver.peakKb / 1024.0, r.sender.peakKb / 1024.0);
    if (r.firstByte >= 0)
        std::printf("  first byte %.1f ms", r.firstByte * 1000);
    if (baseline != nullptr)
        std::printf("  ratio %.2f", baseline->seconds / r.seconds);
    std::printf("\n");
}

// The receiving side of a plain socket copy.
Result SocketCopy(const std::string& self, const std::string& mode, const std::string& source, const std::string& destDir,
                  int count, uint64_t bytes)
{
    unsigned short port = 0;
    double smallFirstByte = -1;
    const int listener = Listen(port);
    // The sender gets the listening port and the path; in the small mode the path is a directory
    // and count gives the file count.
    Child child = Spawn({self, "--socket-send", mode, std::to_string(port), source, std::to_string(count)});
    const int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0)
        Die("accept");
    ::close(listener);
    NoDelay(sock);
    // The peak reset and CPU snapshot come after accept and spawn, so only the transfer is charged
    // to the receiver.
    ResetPeak();
    const double cpu0 = SelfCpu();
    const auto t0 = Clock::now();
    // The timer starts just before the go byte, which releases the blocked sender.
    WriteAll(sock, "g", 1);
    // The receive buffer skips the 4-byte prefix, which is read into length separately.
    std::vector<char> buffer(mode == "big" ? kBig : static_cast<std::size_t>(kMessage));
    if (mode == "small") {
        double firstByte = -1;
        for (int i = 0;; ++i) {
            uint32_t length = 0;
            // End of stream or the zero-length marker ends the file list.
            if (!ReadAll(sock, &length, 4) || length == 0)
                break;
            // First byte is timed when the first length prefix arrives.
            if (firstByte < 0)
                firstByte = std::chrono::duration<double>(Clock::now() - t0).count();
            ReadAll(sock, buffer.data(), length);
            const int fd = ::open((destDir + "/" + SmallName(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // The 5 header bytes are skipped, so only file bytes are written.
            WriteAll(fd, buffer.data() + 5, length - 5);
            ::close(fd);
        }
        smallFirstByte = firstByte;
    } else {
        const int fd = ::open((destDir + "/big.copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (;;) {
            if (mode == "big") {
                // Big mode reads to end of stream, which arrives once the sender shuts down its
                // write side.
                const ssize_t n = ::read(sock, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                WriteAll(fd, buffer.data(), static_cast<std::size_t>(n));
            } else {
                uint32_t length = 0;
                if (!ReadAll(sock, &length, 4))
                    break;
                ReadAll(sock, buffer.data(), length);
                WriteAll(fd, buffer.data() + 5, length - 5);
            }
        }
        ::close(fd);
    }
    Result r;
    // Time stops before the socket closes; closing it is what releases the sender's final read.
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.receiver = {SelfCpu() - cpu0, PeakKb()};
    r.firstByte = smallFirstByte;
    ::close(sock);
    // The sender has already sent everything, so waiting for it adds nothing to the measured time.
    r.sender = Reap(child);
    r.name = mode == "big" ? "socketbig" : "socket16k";
    r.bytes = bytes;
    r.files = count;
    return r;
}

Result PeerCopy(const std::string& self, const std::string& share, const std::string& destDir,
                const std::vector<std::string>& names, uint64_t bytes)
{
    Child child = Spawn({self, "--peer-upload", share});
    char line[64] = {};
    if (std::fgets(line, sizeof(line), child.out) == nullptr)
        Die("uploader port");
    // Skips the 5 characters of "PORT " in the uploader's first line.
    const int port = std::atoi(line + 5);

    CountingHandler handler;
    PeerConnectionController pcc(LoopbackPeerSettings());
    pcc.SetIdentity(kDownloaderId);
    PeerDataController pdc(&pcc, &handler);
    // Each ready connection is handed to the data controller so it can carry transfers.
    pcc.OnConnectionReady.connect([&pdc](Connection* conn) { pdc.ActivateNode(conn); });
    auto active = std::make_unique<ConnectionData>();
    active->m_peerName = kUploaderId;
    active->m_address = "127.0.0.1";
    active->m_port = std::to_string(port);
    active->m_connectionType = 1;
    // Type 1 marks the connection as active: it dials the port the uploader printed.
    pcc.InitializeConnection(std::move(active));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::shared_ptr<PeerData> peer;
    // Polls every millisecond, for up to 10 s, until the uploader's PeerData shows the CONNECTED
    // bit; linking stays outside the timed part.
    while (Clock::now() < deadline) {
        peer = pdc.GetPeer(kUploaderId, false);
        if (peer && (peer->GetState() & PeerData::CONNECTED) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!peer || (peer->GetState() & PeerData::CONNECTED) == 0)
        Die("peer link");

    std::vector<DataTask*> tasks;
    for (const std::string& name : names) {
        std::error_code ignored;
        const uint64_t size = fs::file_size(share + "/" + name, ignored);
        // Each task names the uploader's copy as its source, a .transfer path and a final path; a
        // missing file leaves size 0 through the ignored error.
        tasks.push_back(PeerTestNode::MakeTask(name, {{kUploaderId, share + "/" + name}}, destDir + "/" + name + ".transfer",
                                               destDir + "/" + name, size));
    }
    // The target is set before the tasks are added, so no early completion is missed.
    handler.Expect(static_cast<int>(names.size()));
    ResetPeak();
    const double cpu0 = SelfCpu();
    const auto t0 = Clock::now();
    pdc.AddDataTasks(tasks);
    // Transfers are started explicitly, inside the timed part.
    peer->StartIfIdle();
    const int n = static_cast<int>(names.size());
    if (!handler.Wait(std::chrono::seconds(600)))
        Die("peer transfer did not complete");
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.receiver = {SelfCpu() - cpu0, PeakKb()};
    if (handler.Errors() != 0)
        Die("peer transfer reported errors");
    // The slot is removed before Shutdown so no connection is activated during teardown.
    pcc.OnConnectionReady.disconnect_all_slots();
    pdc.Shutdown();
    r.sender = Reap(child);
    r.name = "peer";
    r.bytes = bytes;
    r.files = n;
    return r;
}

Result ControllerCopy(const std::string& self, const std::string& share, const std::string& destDir,
                      const std::string& work, const std::vector<std::string>& names, uint64_t bytes)
{
    FakeCloudState cloud;
    // All users, the group membership and both devices live in this process's fake state; the
    // router serves them through the fake control server.
    cloud.SetPasswordIterations(1);
    const auto up = cloud.AddUser("up@example.com", "pw", "Up", "Loader");
    const auto down = cloud.AddUser("down@example.com", "pw", "Down", "Loader");
    const auto team = cloud.AddGroup(up, "Team");
    cloud.SetMembership(team, down, 2);
    const std::string upDevice = cloud.AddDevice(up, "up-pc", 1, 1);
    const std::string downDevice = cloud.AddDevice(down, "down-pc", 1, 1);
    FakeControlServer server;
    FakeCloudRouter router(server, cloud);

    const std::string logs = work + "/logs";
    fs::remove_all(logs);
    // The uploader gets the control server's address and a session opened for the up user and
    // device.
    Child child = Spawn({self, "--controller-upload", share, server.Host(), server.Port(),
                         cloud.OpenSession(up, upDevice), upDevice, logs + "/up"});
    char line[64] = {};
    // Anything other than a line starting with READY means the uploader failed to start.
    if (std::fgets(line, sizeof(line), child.out) == nullptr || std::string(line).rfind("READY", 0) != 0)
        Die("controller uploader");

    fs::create_directories(logs + "/down");
    LogRegistry::SetLogDir(logs + "/down");
    CountingHandler handler;
    QuietServerHandler serverHandler;
    auto psc = std::make_unique<PeerServerController>(&handler, &serverHandler,
                                                      ControllerSettings(server.Host(), server.Port(), work));
    // This process's controller logs in as the second user and device; being in the group shared
    // with the uploader's user gives it access to the uploader.
    if (!psc->Start(cloud.OpenSession(down, downDevice), downDevice))
        Die("controller start");
    // Both controllers must be online at the router before any task is queued.
    if (!server.WaitUntil([&] { return router.Online().size() == 2; }, std::chrono::seconds(10)))
        Die("controllers online");

    std::vector<DataTask*> tasks;
    for (const std::string& name : names) {
        std::error_code ignored;
        const uint64_t size = fs::file_size(share + "/" + name, ignored);
        // Sources are keyed by the uploader's device id, since the controllers address peers by
        // device.
        tasks.push_back(PeerTestNode::MakeTask(name, {{upDevice, share + "/" + name}}, destDir + "/" + name + ".transfer",
                                               destDir + "/" + name, size));
    }
    handler.Expect(static_cast<int>(names.size()));
    ResetPeak();
    const double cpu0 = SelfCpu();
    // The timer starts before ReceiveData and no link exists yet, so linking counts toward the
    // time and the first byte.
    const auto t0 = Clock::now();
    psc->ReceiveData(tasks);
    if (!handler.Wait(std::chrono::seconds(600)))
        Die("controller transfer did not complete");
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.firstByte = handler.FirstProgress(t0);
    r.receiver = {SelfCpu() - cpu0, PeakKb()};
    if (handler.Errors() != 0)
        Die("controller transfer reported errors");
    // Handlers are detached before the controller is destroyed, then the uploader is reaped.
    psc->ClearEventHandlers();
    psc.reset();
    r.sender = Reap(child);
    r.name = "controllers";
    r.bytes = bytes;
    r.files = static_cast<int>(names.size());
    return r;
}

bool SameContent(const std::string& a, const std::string& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(kBig), q(kBig);
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        // Differing chunk counts or bytes mean different content, including files of different
        // lengths.
        if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0)
            return false;
        // Both streams ended on the same read with equal data, so the files match; two empty files
        // match on the first pass.
        if (x.gcount() == 0)
            return true;
    }
}

void WarmCache(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(kBig);
    // The loop runs once more for a final partial chunk, then ends at gcount 0; this loads the
    // file into the page cache before any timing.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

void MakeFile(const std::string& path, uint64_t size, uint32_t seed)
{
    std::error_code ignored;
    // A file of the right size from an earlier run is reused without checking its content.
    if (fs::exists(path, ignored) && fs::file_size(path, ignored) == size)
        return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The block is the size rounded up to whole words, at most 1 MiB; a 5-byte file gets 2 words
    // and only 5 bytes are written.
    std::vector<uint32_t> block(static_cast<std::size_t>((std::min<uint64_t>(size, kBig) + 3) / 4));
    // Xorshift stays at zero once it reaches it, so the seed is forced odd and never zero.
    uint32_t x = seed | 1u;
    for (uint64_t left = size; left > 0;) {
        // Every block is generated fresh, so the data never repeats from one block to the next.
        for (uint32_t& word : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            word = x;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, block.size() * 4));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

void Clean(const std::string& dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::sync();
}

Result Median(std::vector<Result> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    // Sorted by time, the middle run is kept whole, so its CPU and memory figures come from the
    // same run; with two rounds this picks the slower.
    return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Child modes are chosen by flag and exact argument count; anything else runs the benchmark
    // itself.
    if (argc >= 2 && std::string(argv[1]) == "--socket-send" && argc == 6)
        return SocketSender(argv[2], static_cast<unsigned short>(std::atoi(argv[3])), argv[4], std::atoi(argv[5]));
    if (argc >= 2 && std::string(argv[1]) == "--peer-upload" && argc == 3)
        return PeerUploader(argv[2]);
    if (argc >= 2 && std::string(argv[1]) == "--controller-upload" && argc == 8)
        return ControllerUploader(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);

    const uint64_t bigMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int smallCount = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int smallKiB = argc > 3 ? std::atoi(argv[3]) : 4;
    const std::string work = argc > 4 ? argv[4] : "/tmp/peertransfer_bench";
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
    // Children are started from /proc/self/exe, and this path is their argv[0].
    const std::string self = "/proc/self/exe";
    const std::string share = work + "/share", dest = work + "/dest";
    fs::create_directories(share);

    // Sizes are in MiB, so 1024 gives 1,073,741,824 bytes.
    const uint64_t bigBytes = bigMiB << 20;
    std::printf("peertransfer_bench: %llu MiB file, %d files of %d KiB, in %s\n",
                static_cast<unsigned long long>(bigMiB), smallCount, smallKiB, work.c_str());
    MakeFile(share + "/big.bin", bigBytes, 12345);
    std::vector<std::string> smallNames;
    for (int i = 0; i < smallCount; ++i) {
        smallNames.push_back(SmallName(i));
        MakeFile(share + "/" + SmallName(i), static_cast<uint64_t>(smallKiB) << 10, static_cast<uint32_t>(i + 7));
    }
    WarmCache(share + "/big.bin");
    for (const std::string& name : smallNames)
        WarmCache(share + "/" + name);

    std::vector<Result> socket16kRuns, socketBigRuns, peerBigRuns, socketSmallRuns, peerSmallRuns, controllerRuns;
    // With the defaults, 10,000 files of 4 KiB make 40,960,000 bytes.
    const uint64_t smallBytes = static_cast<uint64_t>(smallCount) * (static_cast<uint64_t>(smallKiB) << 10);
    for (int round = 0; round < rounds; ++round) {
        // Every run starts with an empty, synced destination.
        Clean(dest);
        socket16kRuns.push_back(SocketCopy(self, "16k", share + "/big.bin", dest, 1, bigBytes));
        Clean(dest);
        socketBigRuns.push_back(SocketCopy(self, "big", share + "/big.bin", dest, 1, bigBytes));
        Clean(dest);
        peerBigRuns.push_back(PeerCopy(self, share, dest, {"big.bin"}, bigBytes));
        // Content is checked only in the first round, against the .transfer path given to the
        // task.
        if (round == 0 && !SameContent(share + "/big.bin", dest + "/big.bin.transfer"))
            Die("peer copy differs");
        Clean(dest);
        socketSmallRuns.push_back(SocketCopy(self, "small", share, dest, smallCount, smallBytes));
        Clean(dest);
        peerSmallRuns.push_back(PeerCopy(self, share, dest, smallNames, smallBytes));
        Clean(dest);
        controllerRuns.push_back(ControllerCopy(self, share, dest, work, smallNames, smallBytes));
        if (round == 0) {
            for (const std::string& name : smallNames) {
                if (!SameContent(share + "/" + name, dest + "/" + name + ".transfer"))
                    Die("controller copy differs: " + name);
            }
        }
    }
    // The destination is emptied at the end so the copies do not stay on disk.
    Clean(dest);

    const Result socket16k = Median(socket16kRuns), socketBig = Median(socketBigRuns), peerBig = Median(peerBigRuns);
    const Result socketSmall = Median(socketSmallRuns), peerSmall = Median(peerSmallRuns);
    const Result controllers = Median(controllerRuns);
    std::printf("one file (median of %d):\n", rounds);
    Print(socket16k, nullptr);
    Print(socketBig, nullptr);
    Print(peerBig, &socket16k);
    std::printf("  peer against socketbig: ratio %.2f\n", socketBig.seconds / peerBig.seconds);
    std::printf("%d small files (median of %d):\n", smallCount, rounds);
    Print(socketSmall, nullptr);
    Print(peerSmall, &socketSmall);
    Print(controllers, &socketSmall);

    // Ratios are socket time over peer time, so the 0.70 target means the peer run takes at most
    // about 1.43 times as long.
    std::printf("RESULT big: peer/socket16k %.2f (target 0.70), peer/socketbig %.2f; small: peer/socket16k %.2f\n",
                socket16k.seconds / peerBig.seconds, socketBig.seconds / peerBig.seconds,
                socketSmall.seconds / peerSmall.seconds);
    std::printf("RESULT small through the controllers: files/s ratio %.2f (target 0.50), first byte %.1f ms, "
                "peak memory downloader %.1f MiB, uploader %.1f MiB (target under 50)\n",
                socketSmall.seconds / controllers.seconds, controllers.firstByte * 1000,
                controllers.receiver.peakKb / 1024.0, controllers.sender.peakKb / 1024.0);
    return 0;
}
