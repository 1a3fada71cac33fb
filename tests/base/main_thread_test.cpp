#include "base/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace vistrel {
namespace {

TEST(MainThread, IsTheThreadTheProcessStartedOn)
{
    EXPECT_TRUE(IsMainThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = IsMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(MainThreadDeathTest, AnotherThreadStopsTheProcessNamingThePlace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { AssertMainThread(); }).join(), "runs on the main thread only");
}

}
}
