// Host names looked up on a thread of their own: an answer in time is used, a wait ends at its deadline or
// when the exchange is aborted, and the lookups left behind are bounded.
#include "heldnameservice.h"
#include "testenv.h"
#include "userdata/hostlookup.h"
#include "userdata/sslblock.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>


#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace

TEST(HostLookup, AnAnswerInTimeIsUsedAndThePortIsANumber)
{
    HostLookup lookup;
    const HostLookup::Result found = lookup.Resolve("127.0.0.1", "4545", Clock::now() + milliseconds(5000));
    ASSERT_FALSE(found.error) << found.error.message();
    ASSERT_EQ(found.endpoints.size(), 1u);
    EXPECT_EQ(found.endpoints[0].address().to_string(), "127.0.0.1");
    EXPECT_EQ(found.endpoints[0].port(), 4545);
    EXPECT_TRUE(lookup.Resolve("127.0.0.1", "https", Clock::now() + milliseconds(5000)).error);
}

// The controller's destruction aborts its exchanges: one still waiting for the name service ends at once,
// and so does every later step of it.
TEST(HostLookup, AbortEndsAnExchangeWaitingForTheNameService)
{
    HeldNameService names;
    SSLBlock block(milliseconds(30000), Clock::time_point::max(), names.Resolver());
    auto connecting = std::async(std::launch::async, [&block]() {
        try {
            block.Connect("names.example", "1");
            return boost::system::error_code();
        } catch (const boost::system::system_error& e) {
            return e.code();
        }
    });
    ASSERT_TRUE(names.WaitEntered(1));
    block.Abort();
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(connecting.get(), boost::asio::error::operation_aborted);
    EXPECT_THROW(block.Connect("names.example", "1"), boost::system::system_error);
    EXPECT_EQ(names.Entered(), 1);
    EXPECT_TRUE(names.OpenAndDrain());
}

// A name service that never answers, asked again and again: the threads left waiting on it are capped; past
// the cap a lookup fails at once, and once the service answers again lookups work again.
TEST(HostLookup, LookupsLeftBehindAreCapped)
{
    HeldNameService names;
    for (int i = 0; i < HostLookup::kMaxInFlight; ++i) {
        HostLookup lookup(names.Resolver());
        EXPECT_EQ(lookup.Resolve("names.example", "1", Clock::now() + milliseconds(20)).error,
                  boost::asio::error::timed_out);
    }
    ASSERT_TRUE(names.WaitEntered(HostLookup::kMaxInFlight));
    EXPECT_EQ(HostLookup::InFlight(), HostLookup::kMaxInFlight);

    HostLookup beyond(names.Resolver());
    const auto start = Clock::now();
    EXPECT_EQ(beyond.Resolve("names.example", "1", Clock::now() + milliseconds(10000)).error,
              boost::asio::error::try_again);
    EXPECT_LT(Clock::now() - start, milliseconds(5000));
    EXPECT_EQ(names.Entered(), HostLookup::kMaxInFlight);

    ASSERT_TRUE(names.OpenAndDrain());
    HostLookup again(names.Resolver());
    const HostLookup::Result found = again.Resolve("names.example", "7", Clock::now() + milliseconds(10000));
    ASSERT_FALSE(found.error) << found.error.message();
    ASSERT_EQ(found.endpoints.size(), 1u);
    EXPECT_EQ(found.endpoints[0].port(), 7);
}

// A deadline already gone starts no lookup and takes no place among those left behind; a resolver that
// throws is a failed lookup, not the end of the program.
TEST(HostLookup, APassedDeadlineOrAThrowingResolverFailsTheLookupAlone)
{
    HeldNameService names;
    HostLookup late(names.Resolver());
    const int before = HostLookup::InFlight();
    EXPECT_EQ(late.Resolve("names.example", "1", Clock::now() - milliseconds(1)).error,
              boost::asio::error::timed_out);
    EXPECT_EQ(HostLookup::InFlight(), before);
    ASSERT_TRUE(names.OpenAndDrain());
    EXPECT_EQ(names.Entered(), 0);

    HostLookup throwing([](const std::string&, const std::string&) -> HostLookup::Result {
        throw std::runtime_error("no resolver");
    });
    EXPECT_EQ(throwing.Resolve("names.example", "1", Clock::now() + milliseconds(10000)).error,
              boost::asio::error::host_not_found);
    ASSERT_TRUE(testenv::waitFor([before]() { return HostLookup::InFlight() <= before; }));
}
