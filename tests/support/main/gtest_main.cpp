#include "testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Every test, and every repetition of it, starts in an empty folder of its own, so no test sees files an
// earlier one (or its own earlier run under --gtest_repeat) left behind, whatever the order.
class FreshFolderPerTest : public ::testing::EmptyTestEventListener
{
public:
    void OnTestIterationStart(const ::testing::UnitTest&, int iteration) override { m_iteration = iteration; }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::string name = std::string(info.test_suite_name()) + "." + info.name() + "." + std::to_string(m_iteration);
        for (char& c : name) {
            if (c == '/')
                c = '_';
        }
        if (!testenv::enterTestDir(name)) {
            std::cerr << "cannot make the folder of test " << name << std::endl;
            std::abort();
        }
    }

private:
    int m_iteration = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    testenv::isolate();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFolderPerTest);
    return RUN_ALL_TESTS();
}
