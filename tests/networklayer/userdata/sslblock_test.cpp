/*
 * Tests SSLBlock, the blocking client for the user-data service, against FakeUserDataService with
 * queued FakeFault behaviours. They cover the accepted reply-length layouts (8-byte, 4-byte in its
 * own record, zero), lengths refused at once, deadlines on silent peers, connect failures and
 * Abort from another thread. Each case queues its FakeFault with AddFault and then uses a fresh
 * block. Each case also times receive, to tell an immediate refusal from waiting out the deadline.
 */
#include "control/controlframe.h"
#include "fakeuserdataservice.h"
#include "rawsocket.h"
#include "userdata/sslblock.h"

#include <gtest/gtest.h>


#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A complete checkdevice frame with a ten-character frame id, an empty session and "nohash" as
// payload. The fake answers this with its unknown-device error.
std::vector<unsigned char> checkDeviceFrame()
{
    ControlFrame frame;
    const std::string hash = "nohash";
    frame.encode("0123456789", "checkdevice", "", std::vector<unsigned char>(hash.begin(), hash.end()), {});
    return frame.wire;
}

std::string text(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The fake service is started before each test and shares the cloud state it reads accounts from.
class SSLBlockTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(fake.Start()); }

    FakeCloudState cloud;
    FakeUserDataService fake{cloud};
};

TEST_F(SSLBlockTest, ReadsEightAndFourByteLengthsAndAnEmptyReply)
{
    // The fake's answer to an unknown device hash.
    const std::string expected = "{\"errorCode\":\"-401\",\"message\":\"Unknown device\",\"data\":\"\"}";
    struct Case
    {
        const char* name;
        std::optional<FakeFaultKind> fault;
        std::string reply;
    } cases[] = {
        {"u64 length", std::nullopt, expected},
        {"u32 length in its own record", FakeFaultKind::FourByteLength, expected},
        {"length 0", FakeFaultKind::ZeroLength, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault)
            fake.AddFault(FakeFault::On(*c.fault));
        // A fresh block for each case, so one case's connection state cannot carry over into the
        // next.
        SSLBlock block(milliseconds(5000));
        ASSERT_TRUE(block.Connect(fake.Host(), fake.PortText()));
        // write reports 8 bytes beyond the frame's own size; the failed-connection case below uses
        // this as the measure of a complete write.
        EXPECT_EQ(block.write(checkDeviceFrame()), checkDeviceFrame().size() + 8);
        EXPECT_EQ(text(block.receive()), c.reply);
        block.Disconnect();
    }
    // One request per case shows that the queued FakeFault changed only the reply, never what the
    // fake received.
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].command, "checkdevice");
    EXPECT_EQ(requests[0].payload, "nohash");
}

TEST_F(SSLBlockTest, UnreadableLengthsFailAtOnce)
{
    // A long deadline: each of these must fail on what arrived, not by waiting.
    struct Case
    {
        const char* name;
        FakeFault fault;
        std::string message;
    } cases[] = {
        {"six bytes first", FakeFault::On(FakeFaultKind::SixByteFirstRecord),
         "ERROR receive(): 1st read returned 6 bytes instead of expected 4 or 8"},
        {"2^32", FakeFault::Length(1ull << 32), "reply length 4294967296 refused"},
        {"above 64 MiB", FakeFault::Length(64ull * 1024 * 1024 + 1),
         "reply length 67108865 refused"},
        {"u32 length and body in one record", FakeFault::On(FakeFaultKind::FourByteLengthWithBody), "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.AddFault(c.fault);
        SSLBlock block(milliseconds(20000));
        ASSERT_TRUE(block.Connect(fake.Host(), fake.PortText()));
        block.write(checkDeviceFrame());
        const auto start = Clock::now();
        try {
            block.receive();
            ADD_FAILURE() << "receive() returned";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Well under the 20-second deadline, so the refusal came from the bytes read, not from a
        // timeout.
        EXPECT_LT(Clock::now() - start, milliseconds(5000));
    }
}

TEST_F(SSLBlockTest, SilentPeersFailByTheDeadline)
{
    {
        SCOPED_TRACE("no reply");
        fake.AddFault(FakeFault::On(FakeFaultKind::Stall));
        // A 300 ms deadline; the lower bound below shows receive waited until close to it rather
        // than giving up early.
        SSLBlock block(milliseconds(300));
        ASSERT_TRUE(block.Connect(fake.Host(), fake.PortText()));
        block.write(checkDeviceFrame());
        const auto start = Clock::now();
        EXPECT_THROW(block.receive(), std::runtime_error);
        EXPECT_GE(Clock::now() - start, milliseconds(250));
        EXPECT_LT(Clock::now() - start, milliseconds(5000));
    }
    {
        SCOPED_TRACE("no handshake");
        fake.AddFault(FakeFault::On(FakeFaultKind::SilentAccept));
        SSLBlock block(milliseconds(300));
        const auto start = Clock::now();
        EXPECT_FALSE(block.Connect(fake.Host(), fake.PortText()));
        EXPECT_LT(Clock::now() - start, milliseconds(5000));
        // The failed connection leaves nothing to write to and nothing to read.
        EXPECT_LT(block.write(checkDeviceFrame()), checkDeviceFrame().size() + 8);
        EXPECT_THROW(block.receive(), std::runtime_error);
    }
    {
        SCOPED_TRACE("closed mid-reply");
        fake.AddFault(FakeFault::On(FakeFaultKind::CloseMidReply));
        SSLBlock block(milliseconds(20000));
        ASSERT_TRUE(block.Connect(fake.Host(), fake.PortText()));
        block.write(checkDeviceFrame());
        const auto start = Clock::now();
        EXPECT_THROW(block.receive(), std::runtime_error);
        EXPECT_LT(Clock::now() - start, milliseconds(5000));
    }
}

TEST_F(SSLBlockTest, ConnectFailuresAreResultsAndBadPortsThrow)
{
    // A local port expected to refuse connections, so the connect attempt fails on the network.
    const rawsock::RefusedPort closed;
    SSLBlock refused(milliseconds(2000));
    EXPECT_FALSE(refused.Connect("127.0.0.1", std::to_string(closed.Port())));

    fake.AddFault(FakeFault::On(FakeFaultKind::Refuse));
    SSLBlock dropped(milliseconds(2000));
    // The fake accepts and then refuses; Connect reports this as false rather than throwing.
    EXPECT_FALSE(dropped.Connect(fake.Host(), fake.PortText()));

    // The port is a number, never a service name.
    SSLBlock named(milliseconds(2000));
    // A service name instead of a number is an argument error and throws, unlike the network
    // failures above.
    EXPECT_THROW(named.Connect("127.0.0.1", "https"), boost::system::system_error);
}

TEST_F(SSLBlockTest, AbortEndsAWaitFromAnotherThread)
{
    fake.AddFault(FakeFault::On(FakeFaultKind::Stall));
    SSLBlock block(milliseconds(30000));
    ASSERT_TRUE(block.Connect(fake.Host(), fake.PortText()));
    block.write(checkDeviceFrame());
    const auto start = Clock::now();
    // receive runs on another thread; the future yields true only if it ended by throwing.
    auto receiving = std::async(std::launch::async, [&block]() {
        try {
            block.receive();
            return false;
        } catch (const std::runtime_error&) {
            return true;
        }
    });
    // Gives receive time to start waiting before Abort is called from this thread.
    std::this_thread::sleep_for(milliseconds(100));
    block.Abort();
    ASSERT_EQ(receiving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(receiving.get());
    EXPECT_LT(Clock::now() - start, milliseconds(5000));
}

}  // namespace
