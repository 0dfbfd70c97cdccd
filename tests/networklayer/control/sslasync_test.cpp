/*
 * Drives an SSLAsync client against a FakeControlServer on loopback and checks the framing the
 * client writes and accepts. Each outgoing message must leave either as one 0x00-led record, or as
 * 'o'-led parts of 16343 bytes followed by a 0x00 tail. Incoming records are reassembled or
 * dropped case by case. Link wraps the client and copies every callback into its fields under one
 * mutex, waking any waiter, so each test waits on Link and on the server's record and message
 * lists with timeouts. Further tests cover sends queued before the connection is up, error
 * reporting and teardown, and senders on several threads.
 */
#include "fakecontrolserver.h"
#include "control/sslasync.h"
#include "rawsocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

namespace {

// Deterministic filler: byte i mixes the index, its high bits and the seed, so two messages of one
// size with different seeds differ and the receiver's copy can be compared against a rebuilt one.
Bytes pattern(size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
    return bytes;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A whole-message record is one 0x00 lead byte then the message, so a 5-byte message gives a
// 6-byte record.
Bytes zeroRecord(const Bytes& message)
{
    Bytes record(message.size() + 1, 0x00);
    std::copy(message.begin(), message.end(), record.begin() + 1);
    return record;
}

// Takes length message bytes starting at offset as the payload of a part record that claims the
// given total; the caller keeps offset + length within message.
Bytes part(uint64_t total, uint64_t offset, const Bytes& message, size_t length)
{
    return FakeControlServer::PartRecord(total, offset, message.data() + offset, length);
}

// An SSLAsync with its callbacks recorded.
struct Link
{
    // One onReceiveData call: the payload bytes, plus the skip they started at, so tests can check
    // which path delivered them.
    struct Delivery
    {
        Bytes bytes;
        int skip;
    };

    SSLAsync link;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> received;
    // Counts of onError and onConnected calls, read under mutex or inside waitFor predicates,
    // which run with it held.
    int errors = 0;
    int connected = 0;

    Link()
    {
        // The callback gets the record buffer and the payload's offset within it; only size bytes
        // after skip are kept, so a 0x00 record's lead byte is left out.
        link.onReceiveData = [this](unsigned char* data, int size, int skip, Connection*) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({Bytes(data + skip, data + skip + size), skip});
            changed.notify_all();
        };
        // Every failure these tests provoke is expected to arrive with reconnect set.
        link.onError = [this](const boost::system::error_code&, const bool& reconnect) {
            EXPECT_TRUE(reconnect);
            std::lock_guard<std::mutex> lock(mutex);
            ++errors;
            changed.notify_all();
        };
        link.onConnected.connect([this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++connected;
            changed.notify_all();
        });
    }

    // The predicate runs with mutex held, so it may read received, errors and connected directly;
    // returns false if it still fails when the timeout ends.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = 5000ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(); });
    }

    // Connects and returns the server's id of this connection (0 on failure).
    int connectTo(const FakeControlServer& server)
    {
        const int before = server.Handshakes();
        if (!link.ConnectAsync(server.Host(), server.Port()) || !waitFor([this] { return connected > 0; }))
            return 0;
        // The client may finish its side of the handshake before the server has.
        if (!server.WaitUntil([&] { return server.Handshakes() > before; }, 5s))
            return 0;
        // The newest live connection is taken as this client's; the tests here connect one client
        // at a time.
        const auto live = server.LiveConnections();
        return live.empty() ? 0 : live.back();
    }

    // Returns a copy so the caller can inspect it without the lock while the callback goes on
    // appending.
    std::vector<Delivery> deliveries() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
};

// Frame sizes our sender must produce for a message: 'o' parts of 16343 bytes while 16343 or more message
// bytes remain, then a 0x00 frame with the rest.
std::vector<size_t> expectedRecordSizes(size_t size)
{
    std::vector<size_t> sizes;
    size_t remaining = size;
    // Each part carries 16326 message bytes in a 16343-byte record, so 17 bytes of every part are
    // header. For 32657 bytes, one part leaves 16331, below 16343, so a 16332-byte tail follows;
    // for 16343 bytes, one part leaves 17 and an 18-byte tail follows.
    while (remaining >= 16343) {
        sizes.push_back(16343);
        remaining -= 16326;
    }
    // The tail is the rest plus its 0x00 lead byte; 16342 bytes therefore still fit in one
    // 16343-byte whole record.
    sizes.push_back(remaining + 1);
    return sizes;
}

}  // namespace

TEST(SSLAsync, SendsAWholeFrameOrPartsEndingInATail)
{
    FakeControlServer server;
    Link client;
    ASSERT_NE(client.connectTo(server), 0);
    EXPECT_EQ(client.link.GetLocalIP(), "127.0.0.1");

    // Sizes straddle the split: 16342 is the largest single record, 16343 the smallest split,
    // 16326 * 2 + 5 ends in a tail shorter than a part, and the last two need many parts.
    const size_t sizes[] = {1, 16342, 16343, 16326 * 2 + 5, 100000, 2097213};
    unsigned seed = 0;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        // The server keeps its lists for the whole test, so counts taken before the send limit the
        // checks to this message's records.
        const size_t recordsBefore = server.Records().size();
        const size_t messagesBefore = server.Messages().size();
        const Bytes message = pattern(size, ++seed);
        std::atomic<uint64_t> completed{0};
        ASSERT_TRUE(client.link.SendAsync(message.data(), message.size(), true,
                                          [&](const boost::system::error_code& ec, uint64_t total) {
                                              EXPECT_FALSE(ec);
                                              // The callback reports the total bytes sent; it is
                                              // checked only after the server has the message,
                                              // with its own wait, as it may come later.
                                              completed = total;
                                          }));
        ASSERT_TRUE(server.WaitUntil([&] { return server.Messages().size() > messagesBefore; }, 10s));
        EXPECT_EQ(server.Messages().back().bytes, message);

        const auto records = server.Records();
        std::vector<size_t> got;
        std::string leads;
        for (size_t i = recordsBefore; i < records.size(); ++i) {
            // Records the server sent are skipped; only what the client wrote counts.
            if (records[i].fromClient) {
                got.push_back(records[i].bytes.size());
                // Lead bytes become a string such as "oo0", so the whole sequence compares in one
                // assertion.
                leads += records[i].bytes[0] == 0x00 ? '0' : static_cast<char>(records[i].bytes[0]);
            }
        }
        EXPECT_EQ(got, expectedRecordSizes(size));
        EXPECT_EQ(leads, std::string(got.size() - 1, 'o') + "0");
        EXPECT_TRUE(server.WaitUntil([&] { return completed == size; }, 2s));
    }
}

TEST(SSLAsync, PutsReceivedPartsBackTogetherByTheRules)
{
    const Bytes m20000 = pattern(20000, 1);
    const Bytes other = pattern(20000, 2);
    const Bytes m40000 = pattern(40000, 3);
    const Bytes wrong40000 = pattern(40000, 5);
    const Bytes m16343 = pattern(16343, 4);
    const Bytes tail17(m16343.end() - 17, m16343.end());
    // A part header with the total's eight bytes set to 0x7F and ten payload bytes; the client
    // must hand up nothing for it and raise no error.
    Bytes huge{'o'};
    huge.resize(17 + 10);
    for (int i = 0; i < 8; ++i)
        huge[1 + i] = 0x7F;  // total of about 9e18 bytes

    struct Case
    {
        const char* name;
        std::vector<Bytes> records;
        std::vector<Bytes> expected;
    };
    // Each case lists the records the server sends and the messages the client must hand up, in
    // order; an empty list means everything is dropped.
    const std::vector<Case> cases = {
        {"whole message", {zeroRecord(text("hello"))}, {text("hello")}},
        {"two parts", {part(20000, 0, m20000, 16326), part(20000, 16326, m20000, 3674)}, {m20000}},
        {"part without its first part", {part(20000, 16326, m20000, 3674), zeroRecord(text("after"))}, {text("after")}},
        {"part shorter than its header", {Bytes{'o', 1, 2, 3}, zeroRecord(text("x"))}, {text("x")}},
        {"total over the cap", {huge}, {}},
        {"overlapping and misplaced parts are skipped",
         {part(40000, 0, m40000, 16326), part(40000, 8000, wrong40000, 16326), part(40000, 16326, m40000, 16326),
          part(40000, 16326, wrong40000, 16326), part(40000, 32652, m40000, 7348)},
         {m40000}},
        {"a new first part replaces the pending one",
         {part(20000, 0, other, 16326), part(20000, 0, m20000, 16326), part(20000, 16326, m20000, 3674)},
         {m20000}},
        {"our own tail completes a long message", {part(16343, 0, m16343, 16326), zeroRecord(tail17)}, {m16343}},
        {"a part running past its total drops the message",
         {part(20000, 0, m20000, 16326), FakeControlServer::PartRecord(20000, 16326, m40000.data(), 16326),
          part(20000, 16326, m20000, 3674)},
         {}},
        {"a short message between parts stands alone",
         {part(20000, 0, m20000, 16326), zeroRecord(text("ping")), part(20000, 16326, m20000, 3674)},
         {text("ping"), m20000}},
    };

    // One server serves all cases, but each case gets a fresh Link, so no half-built message
    // carries over.
    FakeControlServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link client;
        const int connection = client.connectTo(server);
        ASSERT_NE(connection, 0);
        for (const auto& record : c.records)
            ASSERT_TRUE(server.SendRecord(connection, record));
        // END closes each case: records are handled in order, so once END is delivered, every
        // earlier record has been dealt with.
        const Bytes end = text("END");
        ASSERT_TRUE(server.SendRecord(connection, zeroRecord(end)));
        ASSERT_TRUE(client.waitFor([&] { return !client.received.empty() && client.received.back().bytes == end; }));
        auto got = client.deliveries();
        got.pop_back();
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, c.expected[i]) << "message " << i;
            // Messages of up to 16342 bytes come straight from a 0x00 record with skip 1; longer
            // ones are reassembled and handed up with skip 0, m16343 included even though a 0x00
            // tail completed it.
            EXPECT_EQ(got[i].skip, c.expected[i].size() > 16342 ? 0 : 1) << "message " << i;
        }
        EXPECT_EQ(client.errors, 0);
    }
}

TEST(SSLAsync, RecordsQueuedWhileConnectingGoOutOnceConnected)
{
    FakeControlServer server;
    Link client;
    // The sends follow ConnectAsync at once, before any handshake can finish, so they must be
    // queued and then written in order once connected.
    ASSERT_TRUE(client.link.ConnectAsync(server.Host(), server.Port()));
    const Bytes first = text("first"), second = pattern(30000, 9), third = text("third");
    for (const Bytes* message : {&first, &second, &third})
        ASSERT_TRUE(client.link.SendAsync(message->data(), message->size(), true));
    EXPECT_EQ(client.link.GetState(), SSLAsync::Connecting);
    ASSERT_TRUE(server.WaitUntil([&] { return server.Messages().size() == 3; }, 5s));
    const auto messages = server.Messages();
    EXPECT_EQ(messages[0].bytes, first);
    EXPECT_EQ(messages[1].bytes, second);
    EXPECT_EQ(messages[2].bytes, third);
    // A zero-length send is refused.
    EXPECT_FALSE(client.link.SendAsync(first.data(), 0, true));
}

TEST(SSLAsync, ReportsEachFailureOnceAndADisconnectNotAtAll)
{
    FakeControlServer server;
    {
        SCOPED_TRACE("server drops the link while writes are in flight");
        Link client;
        const int connection = client.connectTo(server);
        ASSERT_NE(connection, 0);
        const Bytes big = pattern(200000, 5);
        // Twenty 200000-byte sends keep writes pending when the server closes; all of them failing
        // must still produce a single onError.
        for (int i = 0; i < 20; ++i)
            client.link.SendAsync(big.data(), big.size(), true);
        ASSERT_TRUE(server.Close(connection));
        ASSERT_TRUE(client.waitFor([&] { return client.errors > 0; }));
        // The extra wait gives any second error report time to arrive before the count is checked.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(client.errors, 1);
        EXPECT_EQ(client.link.GetState(), SSLAsync::Failed);
        // After a failure, Disconnect still returns true and returns the link to Idle.
        EXPECT_TRUE(client.link.Disconnect());
        EXPECT_EQ(client.link.GetState(), SSLAsync::Idle);
    }
    {
        SCOPED_TRACE("nothing listening");
        // A port that refuses connections: the failure must come through onError once, with no
        // onConnected.
        const rawsock::RefusedPort closed;
        const std::string closedPort = std::to_string(closed.Port());
        Link client;
        ASSERT_TRUE(client.link.ConnectAsync("127.0.0.1", closedPort));
        ASSERT_TRUE(client.waitFor([&] { return client.errors > 0; }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(client.errors, 1);
        EXPECT_EQ(client.connected, 0);
    }
    {
        SCOPED_TRACE("our own disconnect");
        Link client;
        EXPECT_FALSE(client.link.Disconnect());  // idle: nothing to do
        ASSERT_NE(client.connectTo(server), 0);
        EXPECT_TRUE(client.link.Disconnect());
        EXPECT_EQ(client.link.GetState(), SSLAsync::Idle);
        EXPECT_FALSE(client.link.Disconnect());
        // A link connects only once: after Disconnect, a second ConnectAsync is refused, and the
        // disconnect itself raises no error.
        EXPECT_FALSE(client.link.ConnectAsync(server.Host(), server.Port()));  // a link connects once
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(client.errors, 0);
    }
    {
        SCOPED_TRACE("a port that is not a number");
        Link client;
        // A port that is not a number fails at once; the link stays Idle and has no local address.
        EXPECT_FALSE(client.link.ConnectAsync("127.0.0.1", "port"));
        EXPECT_EQ(client.link.GetState(), SSLAsync::Idle);
        EXPECT_EQ(client.link.GetLocalIP(), "");
    }
}

TEST(SSLAsync, SendQueueHoldsUpUnderManyThreads)
{
    FakeControlServer server;
    Link client;
    ASSERT_NE(client.connectTo(server), 0);
    // Four threads send 40 messages each; every third is over 20000 bytes and goes out in parts,
    // which must not mix with other threads' records.
    constexpr int kThreads = 4, kEach = 40;
    std::atomic<int> completions{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Bytes message = pattern(i % 3 == 0 ? 20000 + static_cast<size_t>(i) : 50u + static_cast<size_t>(i),
                                        static_cast<unsigned>(t * 1000 + i));
                // Bytes 0 and 1 tag the thread and index, both below 256, so the expected content
                // can be rebuilt from the received message alone.
                message[0] = static_cast<unsigned char>(t);
                message[1] = static_cast<unsigned char>(i);
                client.link.SendAsync(message.data(), message.size(), true,
                                      [&](const boost::system::error_code& ec, uint64_t) {
                                          if (!ec)
                                              ++completions;
                                      });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(server.WaitUntil([&] { return server.Messages().size() == kThreads * kEach; }, 20s));
    std::set<std::pair<int, int>> seen;
    for (const auto& message : server.Messages()) {
        const int t = message.bytes[0], i = message.bytes[1];
        Bytes expected = pattern(i % 3 == 0 ? 20000 + static_cast<size_t>(i) : 50u + static_cast<size_t>(i),
                                 static_cast<unsigned>(t * 1000 + i));
        expected[0] = static_cast<unsigned char>(t);
        expected[1] = static_cast<unsigned char>(i);
        EXPECT_EQ(message.bytes, expected);
        seen.insert({t, i});
    }
    // With exactly 160 messages received and 160 distinct tags, each message arrived exactly once.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_TRUE(server.WaitUntil([&] { return completions == kThreads * kEach; }, 5s));
}
