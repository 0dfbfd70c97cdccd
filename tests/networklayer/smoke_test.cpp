/*
 * Checks that the test environment's HOME lies inside its private root.
 */
#include "testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(TestEnvironment, HomeIsPrivate)
{
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(home.rfind(testenv::root(), 0), 0u);
}
