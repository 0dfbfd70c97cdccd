// Throughput of a peer link (framed TcpConnection to an accepted TcpConnection, one message in flight as the
// uploader sends them) against a plain blocking loopback socket copy of 16 KiB messages, same volume, same run.
//
//   peerlink_bench [MiB [raw|link]]      (default 1024 MiB, both, three rounds)

#include "asyncworker.h"
#include "peer/tcpconnection.h"
#include "peer/tcpserver.h"

#include <boost/asio/executor_work_guard.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Blocking loopback copy: a writer sends 16 KiB messages, a reader receives each one whole.
double RawCopy(uint64_t totalBytes)
{
    // Messages are 16 KiB, so the byte count actually moved is a whole number of messages.
    constexpr std::size_t kMessage = 16384;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Binding with port 0 lets the kernel choose a free port, and getsockname writes that port
    // back into address, which the writer thread then dials.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        std::perror("listener");
        std::exit(1);
    }
    // Any remainder below one message is dropped; 1 MiB plus 100 bytes gives 64 messages,
    // 1,048,576 bytes.
    const uint64_t messages = totalBytes / kMessage;
    // The clock starts before the writer thread exists, so thread start and connect are inside the
    // measured time.
    const auto start = Clock::now();
    // The writer captures address and messages by reference; both are fully set before the thread
    // starts and are not changed afterwards.
    std::thread writer([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            std::exit(1);
        std::vector<char> message(kMessage, 'r');
        for (uint64_t i = 0; i < messages; ++i)
        {
            std::size_t sent = 0;
            while (sent < kMessage)
            {
                // send may take only part of the buffer, so the loop resumes at the first unsent
                // byte until the whole message is out.
                const ssize_t n = ::send(fd, message.data() + sent, kMessage - sent, 0);
                if (n <= 0)
                    std::exit(1);
                sent += static_cast<std::size_t>(n);
            }
        }
        ::close(fd);
    });
    // The backlog of 1 is enough because exactly one writer connects; accept blocks until it does.
    const int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> message(kMessage);
    uint64_t checksum = 0;
    for (uint64_t i = 0; i < messages; ++i)
    {
        std::size_t got = 0;
        while (got < kMessage)
        {
            // recv may return less than asked, so each message is gathered in pieces until all 16
            // KiB are in.
            const ssize_t n = ::recv(fd, message.data() + got, kMessage - got, 0);
            if (n <= 0)
                std::exit(1);
            got += static_cast<std::size_t>(n);
        }
        // One byte per message is read, at a position moving with i, so every received buffer is
        // actually used.
        checksum += static_cast<unsigned char>(message[i % kMessage]);
    }
    // Time is taken as soon as the last message is in, before joining the writer and closing
    // sockets.
    const double seconds = Seconds(start);
    writer.join();
    ::close(fd);
    ::close(listener);
    // Printing only when the sum is zero keeps it observable without extra output; with 'r' bytes
    // it is zero only when no messages were sent.
    if (checksum == 0)
        std::printf("(checksum 0)\n");
    // The rate divides bytes actually copied, not totalBytes, by elapsed seconds.
    return static_cast<double>(messages * kMessage) / seconds;
}

// The peer link: 16,339-byte messages (the largest packet), each sent from the completion of the one before.
double PeerLinkCopy(uint64_t totalBytes)
{
    // The message size is the connection's maximum, so 1024 MiB gives 65,716 messages and leaves
    // 8,100 bytes unsent.
    constexpr int kMessage = TcpConnection::kMaxMessage;
    boost::asio::io_service io;
    // The guard keeps io.run from returning while no handler is queued, so the runner thread lives
    // until work.reset below.
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    TcpServer server(&io);

    // The accepted connection arrives on the io thread; the promise hands it to this thread.
    std::promise<std::shared_ptr<TcpConnection>> acceptedPromise;
    server.OnNewConnection.connect(
        [&](std::shared_ptr<TcpConnection> conn) { acceptedPromise.set_value(std::move(conn)); });
    // Port 0 leaves the choice of port to the system; the sender reads it back through
    // server.Port().
    server.Start(0, "127.0.0.1");

    const uint64_t messages = totalBytes / kMessage;
    std::mutex mutex;
    std::condition_variable finished;
    uint64_t received = 0;
    uint64_t checksum = 0;

    auto sender = TcpConnection::Create(nullptr, true, TcpConnection::kDisconnected);
    std::promise<void> ready;
    sender->OnReady.connect([&](Connection*) { ready.set_value(); });
    sender->ConnectAsync("127.0.0.1", std::to_string(server.Port()), TcpConnection::kHeaderBytes, false);
    // Both waits must finish before reading starts: the server side must exist and the sender must
    // report ready.
    std::shared_ptr<TcpConnection> receiver = acceptedPromise.get_future().get();
    ready.get_future().wait();

    TcpConnection* in = receiver.get();
    // Each call handles one whole message, then arms the next read, so at most one read is
    // outstanding.
    receiver->SetDataCallback([&, in](unsigned char* data, int size, int, Connection*) {
        bool done = false;
        {
            // received and checksum are shared with the waiting main thread, so both are changed
            // under the same mutex the wait uses.
            std::lock_guard<std::mutex> lock(mutex);
            checksum += data[size / 2];
            done = ++received == messages;
        }
        // The notify happens outside the lock; the predicate re-checks received under the mutex,
        // so no wakeup is lost.
        if (done)
            finished.notify_all();
        else
            in->StartRead(0, 0, TcpConnection::kHeaderBytes, nullptr, 0);
    });
    // The first read is armed before any send, so the first message already has a reader.
    receiver->StartRead(0, 0, TcpConnection::kHeaderBytes, nullptr, 0);

    std::vector<unsigned char> message(kMessage, 'p');
    std::atomic<uint64_t> sent{0};
    // A std::function is needed so the lambda can refer to itself: next captures itself by
    // reference and passes itself as the completion of the next send.
    std::function<void(const boost::system::error_code&, std::size_t)> next;
    TcpConnection* out = sender.get();
    // Each completion counts one finished send; with messages = 3 the initial send plus two more
    // from here make three, and the third completion returns.
    next = [&, out](const boost::system::error_code& error, std::size_t) {
        if (error || ++sent == messages)
            return;
        // The same buffer is reused for every send, which works because only one send is in flight
        // at a time.
        out->SendAsync(message.data(), kMessage, next, 0, false, false);
    };

    const auto start = Clock::now();
    sender->SendAsync(message.data(), kMessage, next, 0, false, false);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate guards against spurious wakeups and against the count being reached before
        // the wait begins.
        finished.wait(lock, [&] { return received == messages; });
    }
    const double seconds = Seconds(start);
    if (checksum == 0)
        std::printf("(checksum 0)\n");

    // Teardown order: connections are disconnected and disposed, references dropped, the server
    // stopped, and only then the guard released and the io_service stopped so the runner thread
    // can return.
    for (auto* conn : {sender.get(), receiver.get()})
    {
        conn->Disconnect();
        conn->Dispose();
    }
    sender.reset();
    receiver.reset();
    server.Stop();
    work.reset();
    io.stop();
    runner.join();
    // This blocks until the worker has run the posted task, so the next round does not start while
    // that worker is still busy with this one.
    std::promise<void> drained;
    AsyncWorker::Instance()->Post([&drained] { drained.set_value(); });
    drained.get_future().wait();
    return static_cast<double>(messages * kMessage) / seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    // A missing or non-numeric size gives 1024 MiB or 0 MiB respectively.
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const uint64_t total = mib * 1024 * 1024;
    constexpr double kMiB = 1024.0 * 1024.0;
    // "raw" or "link" runs that side alone once (for profiling).
    const std::string only = argc > 2 ? argv[2] : "";
    // Any other second argument, including none, runs the alternating rounds.
    if (only == "raw" || only == "link")
    {
        const double rate = only == "raw" ? RawCopy(total) : PeerLinkCopy(total);
        std::printf("%s: %.1f MiB/s\n", only.c_str(), rate / kMiB);
        return 0;
    }
    constexpr int kRounds = 3;
    // Alternating rounds; the median ratio is the figure, so one disturbed round does not decide it.
    std::vector<double> ratios;
    std::printf("loopback copy of %llu MiB, %d rounds\n", static_cast<unsigned long long>(mib), kRounds);
    for (int round = 0; round < kRounds; ++round)
    {
        const double raw = RawCopy(total);
        const double link = PeerLinkCopy(total);
        // A ratio above 1 means the peer link beat the raw copy in that round.
        ratios.push_back(link / raw);
        std::printf("  round %d: raw 16 KiB messages %8.1f MiB/s, peer link 16,339-byte messages %8.1f MiB/s, "
                    "ratio %.2f\n",
                    round + 1, raw / kMiB, link / kMiB, link / raw);
    }
    // With three rounds the median is the middle ratio, at index 1.
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio peer link / raw (median): %.2f\n", ratios[ratios.size() / 2]);
    return 0;
}
