/*
 * Exercises TcpConnection and TcpServer against raw loopback sockets. The tests cover how sends
 * are cut into length-prefixed chunks, the order of concurrent sends and of sends made from a
 * handler, how framed reads are reassembled however the bytes arrive, and failure on bad prefixes
 * or cut streams. They also cover connect state rules, resending after a reconnect, teardown from
 * the connection's own thread, and server accepts, including running out of descriptors and
 * destruction with completions still queued. Helpers build a connected outgoing pair, collect
 * delivered messages and errors, and drain the AsyncWorker so that deferred jobs have run before a
 * test's stack objects go away.
 */
#include "asyncworker.h"
#include "log/logger.h"
#include "rawsocket.h"
#include "peer/tcpconnection.h"
#include "peer/tcpserver.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/filesystem.hpp>
#include <boost/system/system_error.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Everything handed to the worker so far (Destroy jobs, deletions) has run.
void DrainWorker()
{
    // The lambda captures the promise by reference; this frame stays alive because wait() does not
    // return before set_value has been called.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    AsyncWorker::Instance()->Post([&done] { done.set_value(); });
    finished.wait();
}

// Deterministic bytes that vary with position and seed, so a reordered, dropped or duplicated
// slice shows up as a mismatch. The i >> 8 term shifts each 256-byte block so the sequence does
// not repeat every 256 bytes. Example: i = 0 with seed 1 gives 7, and i = 1 gives 138.
std::string Pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131u + seed * 7u + (i >> 8)) & 0xffu);
    return bytes;
}

// Points into the string's own storage, so the pointer holds only while the string lives
// unchanged; this matters for sends made with copy false.
const unsigned char* Bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Collects what a connection delivers; after each message the next framed read is asked for from inside the
// callback, the way the peer layer reads packets.
class Inbox
{
public:
    // Arms the first framed read with a header of TcpConnection::kHeaderBytes, and each delivery
    // re-arms the next read from inside the callback. A null buffer with size 0 lets the
    // connection read into its own storage.
    void Attach(Connection& conn, unsigned char* buffer = nullptr, int bufferSize = 0)
    {
        Connection* c = &conn;
        // Captures this and the raw connection pointer, so both must stay alive for as long as
        // reads can still complete.
        conn.SetDataCallback([this, c, buffer, bufferSize](unsigned char* data, int size, int, Connection*) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Copies the bytes at once, because data points into a buffer that the next read
                // fills again.
                m_messages.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
            }
            c->StartRead(0, 0, TcpConnection::kHeaderBytes, buffer, bufferSize);
        });
        conn.StartRead(0, 0, TcpConnection::kHeaderBytes, buffer, bufferSize);
    }

    // Returns a copy taken under the lock, so callers can compare or index it while deliveries go
    // on on the connection's thread.
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

    // Succeeds once at least count messages have arrived, so an exact check still has to compare
    // Messages() afterwards.
    bool WaitCount(std::size_t count, std::chrono::milliseconds timeout = 5000ms)
    {
        return testenv::waitFor([&] { return Messages().size() >= count; }, timeout);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

struct ErrorLog
{
    // Records each OnError report with its established flag, which the tests expect true when the
    // link had been up (framing errors, peer closes) and false for a connect that never succeeded.
    void Watch(Connection& conn)
    {
        conn.OnError.connect([this](Connection*, const boost::system::error_code& error, bool established) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(error);
            establishedFlags.push_back(established);
        });
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors.size();
    }

    std::mutex mutex;
    std::vector<boost::system::error_code> errors;
    // Parallel to errors: entry k belongs to error k. Tests read it without the lock, and only
    // after waiting on Count.
    std::vector<bool> establishedFlags;
};

// An outgoing connection to a raw listener, connected, with the raw end accepted.
struct OutgoingPair
{
    // Builds the pair synchronously: connect to a fresh loopback listener, accept the raw end,
    // then wait for exactly one OnReady so the connection is in kConnected before the test sends.
    // headerSize 4 frames messages with a length prefix, 0 sends and reads the raw stream, and
    // autoRead arms reading at connect time.
    explicit OutgoingPair(int headerSize, bool autoRead = false)
    {
        conn = TcpConnection::Create(nullptr, true, TcpConnection::kDisconnected);
        conn->OnReady.connect([this](Connection*) { ++ready; });
        errors.Watch(*conn);
        EXPECT_TRUE(conn->ConnectAsync("127.0.0.1", std::to_string(listener.Port()), headerSize, autoRead));
        peer = listener.Accept(5000);
        EXPECT_TRUE(peer.Valid());
        EXPECT_TRUE(testenv::waitFor([this] { return ready.load() == 1; }));
        EXPECT_EQ(conn->State(), TcpConnection::kConnected);
    }
    // Teardown order is Disconnect, Dispose, drop the last reference, then drain the worker.
    // Draining lets any job queued by these calls run before members such as errors, whose slot
    // captures this, are destroyed.
    ~OutgoingPair()
    {
        conn->Disconnect();
        conn->Dispose();
        conn.reset();
        DrainWorker();
    }

    rawsock::Listener listener;
    std::shared_ptr<TcpConnection> conn;
    rawsock::Socket peer;
    std::atomic<int> ready{0};
    ErrorLog errors;
};

class TcpLinkTest : public ::testing::Test
{
protected:
    // Sends each test's log output to the log directory once per suite, so NetLog can read the
    // netlayer log file.
    static void SetUpTestSuite() { testenv::useLogDir(); }

    // Whole text of the netlayer log, read fresh on each call.
    static std::string NetLog() { return testenv::logFile("netlayer"); }
};

}  // namespace

// Sends one message per case and checks the exact bytes on the raw socket. With a 4-byte header
// each chunk carries at most 16339 payload bytes, so each write is at most 4 + 16339 = 16343
// bytes. Example: 40000 bytes split as 16339 + 16339 + 7322 under three prefixes, 40012 bytes on
// the wire.
TEST_F(TcpLinkTest, MessagesAreCutIntoWritesOfAtMost16343Bytes)
{
    struct Case
    {
        int header;
        std::size_t size;
        std::vector<std::size_t> chunks;  // length prefixes on the wire (none without a header)
    };
    const std::vector<Case> cases = {
        {4, 1, {1}},
        {4, 16339, {16339}},
        {4, 16340, {16339, 1}},
        {4, 40000, {16339, 16339, 7322}},
        {0, 16343, {}},
        {0, 16344, {}},
    };
    unsigned seed = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE("header " + std::to_string(c.header) + ", size " + std::to_string(c.size));
        OutgoingPair pair(c.header);
        const std::string message = Pattern(c.size, ++seed);
        std::string expected;
        // Without a header the stream carries the message bytes alone, and chunks stays empty
        // whatever the size.
        if (c.header == 0)
        {
            expected = message;
        }
        else
        {
            std::size_t offset = 0;
            for (std::size_t chunk : c.chunks)
            {
                expected += rawsock::LengthPrefix(static_cast<unsigned>(chunk)) + message.substr(offset, chunk);
                offset += chunk;
            }
            // Guards the table itself: the listed chunk sizes must add up to the message size.
            ASSERT_EQ(offset, c.size);
        }
        std::atomic<int> completions{0};
        std::atomic<std::size_t> completedLength{0};
        // copy false: written straight from the caller's bytes, which stay alive until the completion.
        ASSERT_TRUE(pair.conn->SendAsync(
            Bytes(message), static_cast<int>(message.size()),
            [&](const boost::system::error_code& error, std::size_t length) {
                EXPECT_FALSE(error);
                completedLength = length;
                ++completions;
            },
            0, false, false));
        // Reads exactly the expected byte count; Silent(30) below then checks that nothing
        // follows, such as a duplicate chunk or a stray prefix.
        EXPECT_EQ(pair.peer.Read(expected.size(), 5000), expected);
        ASSERT_TRUE(testenv::waitFor([&] { return completions.load() == 1; }));
        // The completion reports the message length, not the wire length with its prefixes: 40000,
        // not 40012.
        EXPECT_EQ(completedLength.load(), c.size);
        EXPECT_TRUE(pair.peer.Silent(30));
    }
}

// Argument order of SendAsync as used here: data, length, completion, offset, copy flag, immediate
// flag. The test checks the return value before and after the connection exists.
TEST_F(TcpLinkTest, EmptySendsNeverReachTheSocketAndEarlySendsWaitForTheConnection)
{
    rawsock::Listener listener;
    auto conn = TcpConnection::Create(nullptr, true, TcpConnection::kDisconnected);
    const std::string early = "early";
    // An immediate send is refused while not connected, whereas the queued send below is accepted
    // and held until the connection comes up.
    EXPECT_FALSE(conn->SendAsync(Bytes(early), 5, nullptr, 0, true, true));  // immediate, not connected
    std::atomic<bool> earlyDone{false};
    EXPECT_TRUE(conn->SendAsync(
        Bytes(early), 5, [&](const boost::system::error_code&, std::size_t) { earlyDone = true; }, 0, true, false));

    ASSERT_TRUE(conn->ConnectAsync("127.0.0.1", std::to_string(listener.Port()), 4, false));
    rawsock::Socket peer = listener.Accept(5000);
    ASSERT_TRUE(peer.Valid());
    // 9 bytes: a 4-byte prefix plus the 5 bytes of the queued early message, delivered once
    // connected.
    EXPECT_EQ(peer.Read(9, 5000), rawsock::Framed("early"));
    ASSERT_TRUE(testenv::waitFor([&] { return earlyDone.load(); }));

    // A zero-length queued send is accepted but writes nothing, and a zero-length immediate send
    // is refused; Silent below would catch an empty frame on the wire.
    EXPECT_TRUE(conn->SendAsync(Bytes(early), 0, nullptr, 0, true, false));  // queued: dropped
    EXPECT_FALSE(conn->SendAsync(Bytes(early), 0, nullptr, 0, true, true));
    const std::string digits = "0123456789";
    // Offset 6 with length 4 takes digits 6 to 9 of the ten, framed as 8 bytes on the wire.
    EXPECT_TRUE(conn->SendAsync(Bytes(digits), 4, nullptr, 6, true, true));  // from the offset on
    EXPECT_EQ(peer.Read(8, 5000), rawsock::Framed("6789"));
    EXPECT_TRUE(peer.Silent(30));

    conn->Disconnect();
    conn->Dispose();
    conn.reset();
    DrainWorker();
}

// Four threads each queue 150 messages of 8 to 40007 bytes, and the raw end parses the whole
// expected byte count chunk by chunk. Each message's first 8 bytes hold its thread and index. This
// lets the parser tell which message a first chunk starts and how many bytes must follow before
// another message may begin.
TEST_F(TcpLinkTest, ConcurrentSendsLeaveInCallOrderWithoutInterleavingChunks)
{
    OutgoingPair pair(4);
    constexpr int kThreads = 4;
    constexpr int kMessages = 150;
    // Sizes up to 40,000 bytes, so many messages span several chunks.
    auto sizeOf = [](int thread, int index) {
        // Example: thread 0, index 1 gives 8 + 7919 = 7927 bytes, one chunk; thread 1, index 0
        // gives 8 + 104729 % 40000 = 24737 bytes, two chunks.
        return static_cast<std::size_t>(8 + (index * 7919 + thread * 104729) % 40000);
    };
    auto messageOf = [&](int thread, int index) {
        std::string message = Pattern(sizeOf(thread, index), static_cast<unsigned>(thread * 1000 + index));
        // Overwrites the first 8 pattern bytes with thread and index in host byte order; every
        // size is at least 8, so they always fit.
        std::memcpy(&message[0], &thread, 4);
        std::memcpy(&message[4], &index, 4);
        return message;
    };

    std::atomic<int> completions{0};
    std::size_t wireBytes = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kMessages; ++i)
            wireBytes += sizeOf(t, i) + 4 * ((sizeOf(t, i) + 16338) / 16339);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
    {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kMessages; ++i)
            {
                const std::string message = messageOf(t, i);
                // copy true: the message string is destroyed at the end of each iteration,
                // possibly before the write happens.
                pair.conn->SendAsync(
                    Bytes(message), static_cast<int>(message.size()),
                    [&](const boost::system::error_code& error, std::size_t) {
                        EXPECT_FALSE(error);
                        ++completions;
                    },
                    0, true, false);
            }
        });
    }
    // Reading runs while the senders may still be queuing; the 20 s limit bounds the wait if fewer
    // bytes arrive.
    const std::string wire = pair.peer.Read(wireBytes, 20000);
    for (auto& sender : senders)
        sender.join();
    ASSERT_EQ(wire.size(), wireBytes);

    std::vector<int> next(kThreads, 0);
    std::size_t pos = 0;
    int messages = 0;
    while (pos < wire.size())
    {
        // The first chunk of a message names it; its other chunks must follow at once.
        int thread = -1, index = -1;
        std::string assembled;
        std::size_t expectedSize = 0;
        do
        {
            ASSERT_LE(pos + 4, wire.size());
            uint32_t chunk = 0;
            // Prefixes are little-endian: byte b supplies bits 8b to 8b + 7 of the length.
            for (int b = 0; b < 4; ++b)
                chunk |= static_cast<uint32_t>(static_cast<unsigned char>(wire[pos + b])) << (8 * b);
            // A prefix above 16339 breaks the chunk rule; the next assertion keeps a corrupt
            // prefix from reaching past the end of the wire.
            ASSERT_LE(chunk, 16339u);
            ASSERT_LE(pos + 4 + chunk, wire.size());
            assembled.append(wire, pos + 4, chunk);
            pos += 4 + chunk;
            if (thread < 0)
            {
                std::memcpy(&thread, assembled.data(), 4);
                std::memcpy(&index, assembled.data() + 4, 4);
                ASSERT_GE(thread, 0);
                ASSERT_LT(thread, kThreads);
                // The first chunk names the message and so fixes how many bytes its remaining
                // chunks must bring. A chunk of another message arriving in between would be
                // assembled into this one and fail the comparison below.
                expectedSize = sizeOf(thread, index);
            }
        } while (assembled.size() < expectedSize);
        // Messages of one sender must keep their call order; messages of different senders may
        // only interleave whole.
        ASSERT_EQ(index, next[thread]) << "message of sender " << thread << " out of order";
        ASSERT_EQ(assembled, messageOf(thread, index));
        ++next[thread];
        ++messages;
    }
    EXPECT_EQ(messages, kThreads * kMessages);
    EXPECT_TRUE(testenv::waitFor([&] { return completions.load() == kThreads * kMessages; }));
}

// Answers sent from inside the connection's own handler (the first at once, the ones queued behind it
// gathered into one write) leave framed and in order, each completion called once; a large answer among them
// still goes whole.
TEST_F(TcpLinkTest, AnswersSentFromTheHandlerLeaveInOrderWhenGathered)
{
    OutgoingPair pair(4);
    constexpr int kRequests = 200;
    std::atomic<int> completions{0};
    TcpConnection* conn = pair.conn.get();
    auto answerOf = [](int request, int part) {
        // Part 1 of every 50th request is 20000 bytes and spans two chunks, 16339 + 3661; all
        // other answers are 5 to 7 bytes.
        const std::size_t size = (request % 50 == 0 && part == 1) ? 20000 : static_cast<std::size_t>(5 + part);
        std::string answer = Pattern(size, static_cast<unsigned>(request * 3 + part));
        // The first three bytes carry the request number (low byte, then high byte) and the part,
        // so a misordered answer differs from the expected stream.
        answer[0] = static_cast<char>(request & 0xff);
        answer[1] = static_cast<char>(request >> 8);
        answer[2] = static_cast<char>(part);
        return answer;
    };
    conn->SetDataCallback([&, conn](unsigned char* data, int size, int, Connection*) {
        // Each request is 2 bytes holding the request number little-endian; 200 requests fit.
        ASSERT_EQ(size, 2);
        const int request = data[0] | (data[1] << 8);
        for (int part = 0; part < 3; ++part) {
            const std::string answer = answerOf(request, part);
            conn->SendAsync(Bytes(answer), static_cast<int>(answer.size()),
                            [&](const boost::system::error_code& error, std::size_t) {
                                EXPECT_FALSE(error);
                                ++completions;
                            },
                            0, true, false);
        }
        // Re-arms the framed read only after all three answers are queued, so every answer to one
        // request is queued before the next request is read.
        conn->StartRead(0, 0, 4, nullptr, 0);
    });
    conn->StartRead(0, 0, 4, nullptr, 0);
    std::string requests;
    std::string expected;
    for (int r = 0; r < kRequests; ++r) {
        // All requests go out in one SendAll, so several may arrive in one read and their answers
        // queue up behind each other.
        requests += rawsock::LengthPrefix(2) + std::string{static_cast<char>(r & 0xff), static_cast<char>(r >> 8)};
        for (int part = 0; part < 3; ++part) {
            const std::string answer = answerOf(r, part);
            // The expected stream frames each answer on its own in 16339-byte chunks, in request
            // order and then part order; gathering must not merge answers into one frame.
            for (std::size_t offset = 0; offset < answer.size(); offset += 16339) {
                const std::size_t chunk = std::min<std::size_t>(16339, answer.size() - offset);
                expected += rawsock::LengthPrefix(static_cast<unsigned>(chunk)) + answer.substr(offset, chunk);
            }
        }
    }
    ASSERT_TRUE(pair.peer.SendAll(requests));
    const std::string wire = pair.peer.Read(expected.size(), 20000);
    ASSERT_EQ(wire.size(), expected.size());
    EXPECT_TRUE(wire == expected);
    EXPECT_TRUE(testenv::waitFor([&] { return completions.load() == 3 * kRequests; }));
    EXPECT_TRUE(pair.peer.Silent(30));
    EXPECT_EQ(pair.errors.Count(), 0u);
}

TEST_F(TcpLinkTest, EachReadDeliversExactlyOneMessageHoweverTheBytesArrive)
{
    // 16339 bytes is the largest payload one framed message may carry, so it is still delivered;
    // 16340 is refused in the bad-prefix test below.
    const std::string large = Pattern(16339, 3);
    const std::vector<std::string> expected = {"one", "two", large, "three"};
    // Into the connection's own buffer, and into a caller's buffer.
    for (int bufferSize : {0, 20000})
    {
        SCOPED_TRACE("buffer " + std::to_string(bufferSize));
        OutgoingPair pair(4);
        std::vector<unsigned char> buffer(static_cast<std::size_t>(bufferSize));
        Inbox inbox;
        inbox.Attach(*pair.conn, bufferSize > 0 ? buffer.data() : nullptr, bufferSize);

        // Several messages in one write, an empty one among them (skipped), then one trickling in byte by byte.
        ASSERT_TRUE(pair.peer.SendAll(rawsock::Framed("one") + rawsock::LengthPrefix(0) + rawsock::Framed("two") +
                                      rawsock::Framed(large)));
        for (char byte : rawsock::Framed("three"))
        {
            ASSERT_TRUE(pair.peer.SendAll(std::string(1, byte)));
            // Sleeping between single bytes makes the prefix and body arrive split over many
            // reads.
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(inbox.WaitCount(expected.size()));
        EXPECT_TRUE(pair.peer.Silent(30));
        EXPECT_EQ(inbox.Messages(), expected);
        EXPECT_EQ(pair.errors.Count(), 0u);
    }
}

TEST_F(TcpLinkTest, UnframedAutoReadDeliversTheStreamAsItComes)
{
    OutgoingPair pair(0, true);
    std::mutex mutex;
    std::string received;
    // No framing: each callback gets whatever the socket delivered, so the test appends and
    // compares the total instead of counting deliveries.
    pair.conn->SetDataCallback([&](unsigned char* data, int size, int, Connection*) {
        std::lock_guard<std::mutex> lock(mutex);
        received.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    });
    // Auto-read was armed at connect time; the callback set afterwards receives the data.
    const std::string stream = Pattern(50000, 9);
    // 50000 bytes arrive as a plain stream and may be delivered in any number of pieces; only
    // their concatenation is checked.
    ASSERT_TRUE(pair.peer.SendAll(stream));
    ASSERT_TRUE(testenv::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size() >= stream.size();
    }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, stream);
}

TEST_F(TcpLinkTest, BadLengthPrefixesAndCutStreamsFailTheConnection)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool peerCloses;
        int bufferSize;
        bool weClose;  // a framing error closes our end at once
    };
    // Three framing faults and two cut streams. 16340 is one byte over the limit; 101 bytes exceed
    // a 100-byte caller buffer though they are under 16339; 0xffffffff is refused from the prefix
    // alone. In the cut cases the prefix promises 50 bytes and only 10 come, or only 2 of the 4
    // prefix bytes come, before the raw end closes.
    const std::vector<Case> cases = {
        {"prefix above the largest message", rawsock::LengthPrefix(16340) + std::string(16340, 'x'), false, 0, true},
        {"prefix above the caller's buffer", rawsock::Framed(std::string(101, 'y')), false, 100, true},
        {"prefix of four gigabytes", rawsock::LengthPrefix(0xffffffffu), false, 0, true},
        {"peer closes mid-message", rawsock::LengthPrefix(50) + std::string(10, 'z'), true, 0, false},
        {"peer closes mid-prefix", std::string("\x05\x00", 2), true, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OutgoingPair pair(4);
        std::vector<unsigned char> buffer(static_cast<std::size_t>(c.bufferSize));
        Inbox inbox;
        inbox.Attach(*pair.conn, c.bufferSize > 0 ? buffer.data() : nullptr, c.bufferSize);
        // A valid message goes first so the test can check that delivery stops exactly at the
        // fault.
        ASSERT_TRUE(pair.peer.SendAll(rawsock::Framed("ok") + c.bytes));
        if (c.peerCloses)
            pair.peer.Close();
        ASSERT_TRUE(testenv::waitFor([&] { return pair.errors.Count() == 1; }));
        // The fault came on a link that was up, so the report says established true, unlike the
        // failed connect in the next test.
        EXPECT_TRUE(pair.errors.establishedFlags[0]);
        EXPECT_EQ(pair.conn->State(), TcpConnection::kFailed);
        // What came before the fault was delivered; nothing of the faulty message was.
        EXPECT_EQ(inbox.Messages(), std::vector<std::string>{"ok"});
        if (c.weClose)
        {
            EXPECT_TRUE(pair.peer.WaitClosed(2000));
        }
        // Waiting a little longer shows the fault is reported once, not again when the socket
        // closes.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(pair.errors.Count(), 1u);
    }
    // The log names both the offending prefix and the limit; only the first case produces this
    // line.
    EXPECT_NE(NetLog().find("TcpConnection: protocol error: length prefix 16340 exceeds 16339 bytes"),
              std::string::npos);
}

TEST_F(TcpLinkTest, ConnectOnlyFromDisconnectedAndReportFailedConnects)
{
    auto conn = TcpConnection::Create(nullptr, true, TcpConnection::kDisconnected);
    ErrorLog errors;
    errors.Watch(*conn);
    std::atomic<int> ready{0};
    conn->OnReady.connect([&](Connection*) { ++ready; });

    // No address given and none stored.
    EXPECT_FALSE(conn->ConnectAsync("", "", 4, false));
    // The refused call leaves the state untouched.
    EXPECT_EQ(conn->State(), TcpConnection::kDisconnected);

    // A port that refuses connections: ConnectAsync accepts the call, then the failure arrives
    // asynchronously through OnError.
    const rawsock::RefusedPort closed;
    const unsigned short closedPort = closed.Port();
    ASSERT_TRUE(conn->ConnectAsync("127.0.0.1", std::to_string(closedPort), 4, false));
    ASSERT_TRUE(testenv::waitFor([&] { return errors.Count() == 1; }));
    // established false: the link never came up.
    EXPECT_FALSE(errors.establishedFlags[0]);
    EXPECT_EQ(conn->State(), TcpConnection::kFailed);
    // No new connect starts from kFailed; Disconnect brings the state back to kDisconnected first.
    EXPECT_FALSE(conn->ConnectAsync("127.0.0.1", std::to_string(closedPort), 4, false));

    conn->Disconnect();
    EXPECT_EQ(conn->State(), TcpConnection::kDisconnected);
    rawsock::Listener listener;
    ASSERT_TRUE(conn->ConnectAsync("127.0.0.1", std::to_string(listener.Port()), 4, false));
    rawsock::Socket peer = listener.Accept(5000);
    ASSERT_TRUE(testenv::waitFor([&] { return ready.load() == 1; }));
    EXPECT_TRUE(conn->IsOpen());
    // Connecting while connected is refused and keeps the live link.
    EXPECT_FALSE(conn->ConnectAsync("127.0.0.1", std::to_string(listener.Port()), 4, false));
    EXPECT_EQ(conn->State(), TcpConnection::kConnected);

    conn->Disconnect();
    EXPECT_FALSE(conn->IsOpen());
    // Disconnect closes the socket, which the raw end sees as a close.
    EXPECT_TRUE(peer.WaitClosed(2000));
    conn->Dispose();
    conn.reset();
    DrainWorker();
}

TEST_F(TcpLinkTest, MessageCutOffByADisconnectStartsOverOnTheNextLink)
{
    auto conn = TcpConnection::Create(nullptr, true, TcpConnection::kDisconnected);
    std::atomic<int> ready{0};
    conn->OnReady.connect([&](Connection*) { ++ready; });
    rawsock::Listener first;
    ASSERT_TRUE(conn->ConnectAsync("127.0.0.1", std::to_string(first.Port()), 4, false));
    rawsock::Socket stalled = first.Accept(5000);
    ASSERT_TRUE(testenv::waitFor([&] { return ready.load() == 1; }));

    // Far more than the socket buffers hold: the peer reads a little, so the message is stuck part-way.
    const std::string message = Pattern(16 * 1024 * 1024, 5);
    std::atomic<int> completions{0};
    // copy false: message lives until the end of the test, so the connection may read it directly
    // across the reconnect.
    ASSERT_TRUE(conn->SendAsync(
        Bytes(message), static_cast<int>(message.size()),
        [&](const boost::system::error_code& error, std::size_t) {
            EXPECT_FALSE(error);
            ++completions;
        },
        0, false, false));
    // Only 100 bytes are read, so with 16 MiB queued the write cannot finish before the
    // disconnect.
    EXPECT_EQ(stalled.Read(100, 5000).size(), 100u);
    std::this_thread::sleep_for(50ms);
    // The send is left pending, not failed: its completion expects no error and must fire once,
    // after the new link has carried the message.
    conn->Disconnect();

    rawsock::Listener second;
    ASSERT_TRUE(conn->ConnectAsync("127.0.0.1", std::to_string(second.Port()), 4, false));
    rawsock::Socket fresh = second.Accept(5000);
    ASSERT_TRUE(fresh.Valid());
    std::string expected;
    // The new link must carry the whole message from its first chunk; resuming mid-message would
    // send a body without its prefix and break the framing.
    for (std::size_t offset = 0; offset < message.size(); offset += 16339)
    {
        const std::size_t chunk = std::min<std::size_t>(16339, message.size() - offset);
        expected += rawsock::LengthPrefix(static_cast<unsigned>(chunk)) + message.substr(offset, chunk);
    }
    const std::string wire = fresh.Read(expected.size(), 20000);
    ASSERT_EQ(wire.size(), expected.size());
    EXPECT_TRUE(wire == expected) << "the new link does not carry the whole message from its start";
    EXPECT_TRUE(testenv::waitFor([&] { return completions.load() == 1; }));
    // A short wait then confirms the completion was not called a second time.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(completions.load(), 1);

    conn->Disconnect();
    conn->Dispose();
    conn.reset();
    DrainWorker();
}

TEST_F(TcpLinkTest, CallbackReplacedFromInsideItselfAndTeardownTwiceFromTheOwnThread)
{
    OutgoingPair pair(4);
    std::mutex mutex;
    std::vector<std::string> seen;
    TcpConnection* conn = pair.conn.get();
    // The replacement callback records each message and, on bye, tears the connection down from
    // inside its own callback.
    auto second = [&, conn](unsigned char* data, int size, int, Connection*) {
        const std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back("second:" + text);
        }
        if (text == "bye")
        {
            // The time-out road calls these twice; on the connection's own thread they must not block.
            conn->Disconnect();
            conn->Dispose();
            conn->Disconnect();
            conn->Dispose();
            return;
        }
        // Re-arms only when not tearing down, so the last frame, never, stays unread.
        conn->StartRead(0, 0, 4, nullptr, 0);
    };
    pair.conn->SetDataCallback([&, conn, second](unsigned char* data, int size, int, Connection*) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back("first:" + std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
        }
        conn->SetDataCallback(second);  // destroys the callback that is running
        std::string padding(4096, 'p');  // reuse the freed memory, so a dangling callback would show
        (void)padding;
        // Arming the next read after the swap makes the second message reach the new callback.
        conn->StartRead(0, 0, 4, nullptr, 0);
    });
    pair.conn->StartRead(0, 0, 4, nullptr, 0);
    ASSERT_TRUE(pair.peer.SendAll(rawsock::Framed("hello") + rawsock::Framed("again") + rawsock::Framed("bye") +
                                  rawsock::Framed("never")));
    // The raw end sees the close caused by bye, and never is not delivered, as the expected list
    // shows.
    EXPECT_TRUE(pair.peer.WaitClosed(3000));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{"first:hello", "second:again", "second:bye"}));
    }
    // Destroy twice from the test thread, after teardown inside the callback, must not report an
    // error.
    pair.conn->Destroy();
    pair.conn->Destroy();
    EXPECT_EQ(pair.errors.Count(), 0u);
}

TEST_F(TcpLinkTest, ServerAcceptsUntilStoppedAndRefusesASecondStartOrATakenPort)
{
    // The server runs on its own io_service, driven by one thread that the work guard keeps
    // running until the end.
    boost::asio::io_service io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });

    std::mutex mutex;
    std::vector<std::shared_ptr<TcpConnection>> accepted;
    {
        TcpServer server(&io);
        server.OnNewConnection.connect([&](std::shared_ptr<TcpConnection> conn) {
            std::lock_guard<std::mutex> lock(mutex);
            accepted.push_back(std::move(conn));
        });
        ASSERT_TRUE(server.Start(0, "127.0.0.1"));
        const unsigned short port = server.Port();
        ASSERT_NE(port, 0);
        // A second Start on a running server is refused.
        EXPECT_FALSE(server.Start(0, "127.0.0.1"));

        TcpServer rival(&io);
        try
        {
            // Binding a taken port makes Start throw a system_error instead of returning false;
            // the message names the bind step.
            rival.Start(port, "127.0.0.1");
            ADD_FAILURE() << "a second listener bound a taken port";
        }
        catch (const boost::system::system_error& e)
        {
            EXPECT_NE(std::string(e.what()).find("bind"), std::string::npos) << e.what();
        }
        // The failed Start leaves the rival not running.
        EXPECT_FALSE(rival.Running());

        rawsock::Socket client = rawsock::Socket::Connect(port);
        ASSERT_TRUE(client.Valid());
        ASSERT_TRUE(testenv::waitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return accepted.size() == 1;
        }));
        std::shared_ptr<TcpConnection> conn = accepted[0];
        EXPECT_EQ(conn->State(), TcpConnection::kConnected);
        // m_connectionType is 0 for a connection the server accepted.
        EXPECT_EQ(conn->m_connectionType.load(), 0);
        EXPECT_TRUE(conn->IsOpen());
        Inbox inbox;
        inbox.Attach(*conn);
        ASSERT_TRUE(client.SendAll(rawsock::Framed("to the server")));
        ASSERT_TRUE(inbox.WaitCount(1));
        EXPECT_EQ(inbox.Messages()[0], "to the server");

        server.Stop();
        // The second Stop has no effect, and afterwards the port no longer accepts connections.
        server.Stop();
        EXPECT_FALSE(server.Running());
        EXPECT_FALSE(rawsock::Socket::Connect(port).Valid());
        // The accepted connection is disconnected and disposed before the server leaves scope.
        conn->Disconnect();
        conn->Dispose();
    }
    // The last references are dropped before io_service stops, and the worker is drained
    // afterwards while io still exists.
    accepted.clear();
    work.reset();
    io.stop();
    runner.join();
    DrainWorker();
}

namespace {

// Largest number among this process's open descriptors, read from /proc/self/fd; entries such as .
// and .. parse as 0, and the result is 0 if the directory cannot be opened.
int HighestOpenFd()
{
    int highest = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (dirent* item = readdir(dir))
            highest = std::max(highest, std::atoi(item->d_name));
        closedir(dir);
    }
    return highest;
}

// Whole content of an already open file: no descriptor is needed to read it.
std::string ReadOpenFile(int fd)
{
    // pread reads at an explicit offset, so the descriptor's file position is not used and each
    // call reads from the start; it stops at end of file or on error.
    std::string content;
    char buffer[65536];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof(buffer), offset)) > 0; offset += n)
        content.append(buffer, static_cast<std::size_t>(n));
    return content;
}

}  // namespace

TEST_F(TcpLinkTest, ListenerKeepsAcceptingAfterRunningOutOfFileDescriptors)
{
    boost::asio::io_service io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    TcpServerOptions options;
    // 20 ms back-off after a failed accept; the test waits for the log line that names it.
    options.resourceBackoffMs = 20;
    TcpServer server(&io, options);
    std::atomic<int> accepted{0};
    std::shared_ptr<TcpConnection> conn;
    server.OnNewConnection.connect([&](std::shared_ptr<TcpConnection> c) {
        conn = std::move(c);
        ++accepted;
    });
    ASSERT_TRUE(server.Start(0, "127.0.0.1"));
    NetLog();  // the log file is open before descriptors run out
    // One ordinary accept first: the sanitizers' checks of the accept path then need no descriptor of their own.
    rawsock::Socket warmUp = rawsock::Socket::Connect(server.Port());
    ASSERT_TRUE(testenv::waitFor([&] { return accepted.load() == 1; }));
    // A separate read descriptor on the log, opened before the limit drops, lets the test watch
    // for the back-off message while no new descriptor can be opened.
    const int logFd = ::open((testenv::root() + "/logs/netlayer.log").c_str(), O_RDONLY);
    ASSERT_GE(logFd, 0);

    // The client socket is also made beforehand, since connect needs no new descriptor.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit tight = original;
    // The soft limit is set 8 above the highest open descriptor, then the filler loop opens
    // /dev/null until open fails, leaving no descriptor free for accept.
    tight.rlim_cur = static_cast<rlim_t>(HighestOpenFd() + 8);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY))
        fillers.push_back(fd);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // The kernel has completed the handshake; accept() fails with EMFILE until descriptors are back.
    const bool sawShortage = testenv::waitFor(
        [logFd] { return ReadOpenFile(logFd).find("accepting again in 20 ms") != std::string::npos; }, 3000ms);
    // Descriptors and the previous limit are restored before any assertion, so a failed assertion
    // cannot leave the process without descriptors.
    for (int fd : fillers)
        ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(sawShortage);

    // A descriptor freed elsewhere in the process may have let the first accept through just to find no room
    // for the connection's own service (then it is closed); a second client is accepted either way.
    rawsock::Socket later = rawsock::Socket::Connect(server.Port());
    // A later connection must still be accepted, which shows the listener kept accepting after the
    // back-off.
    EXPECT_TRUE(later.Valid());
    // At least 2: the warm-up plus either the blocked client or the later one.
    EXPECT_TRUE(testenv::waitFor([&] { return accepted.load() >= 2; }));
    EXPECT_TRUE(server.Running());
    ::close(client);
    ::close(logFd);
    server.Stop();
    work.reset();
    io.stop();
    runner.join();
    // conn holds only the last accepted connection; assigning a new one released the one before.
    if (conn)
    {
        conn->Disconnect();
        conn->Dispose();
    }
    conn.reset();
    DrainWorker();
}

// Completions queued for a server that is already gone must find it gone, not touch freed memory.
TEST_F(TcpLinkTest, CompletionsQueuedForADestroyedServerDoNothing)
{
    boost::asio::io_service io;
    for (int round = 0; round < 20; ++round)
    {
        // Odd rounds poll once so the accept is started before the server is destroyed; even
        // rounds destroy it before anything has run.
        auto server = std::make_unique<TcpServer>(&io);
        ASSERT_TRUE(server->Start(0, "127.0.0.1"));
        if (round % 2 == 1)
        {
            io.poll();  // the accept is armed; its aborted completion is what stays queued
            io.restart();
        }
        // The server is destroyed while its completions are still queued; io.run then executes
        // them, and they must find the server gone.
        server.reset();
        io.run();  // runs whatever the server left behind
        // restart lets the same io_service run again in the next round after run returned for lack
        // of work.
        io.restart();
    }
}
