#include "childprocess.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A test talks to helper programs that may die under it; a line to one that is gone must come back as false,
// not end the test program with SIGPIPE before it can report anything.
TEST(ChildProcess, WritingToAChildThatExitedFails)
{
    ChildProcess child("/bin/true", ChildProcess::Options());
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(0, child.Wait(10s));
    EXPECT_FALSE(child.WriteLine("quit"));
    EXPECT_FALSE(child.WriteLine("quit"));
}

}  // namespace
