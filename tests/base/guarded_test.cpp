#include "base/guarded.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

struct Counters {
    int increments { 0 };
    std::vector<int> order;
};

// Every change made through with() is whole: no increment is lost and the
// two fields changed together never disagree (the sanitizer tree would
// also flag a race).
TEST(Guarded, ChangesFromManyThreadsAreEachWhole)
{
    Guarded<Counters> counters;
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                counters.with([&](Counters& held) {
                    ++held.increments;
                    held.order.push_back(t);
                });
        });
    for (auto& thread : threads)
        thread.join();
    const Counters seen = counters.copy();
    EXPECT_EQ(seen.increments, kThreads * kEach);
    EXPECT_EQ(seen.order.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(Guarded, ReadsAndReplacesUnderTheLock)
{
    const auto readOnly = [](const Guarded<std::string>& name) {
        return name.with([](const std::string& held) { return held.size(); });
    };
    Guarded<std::string> name(std::in_place, "Kam1");
    EXPECT_EQ(readOnly(name), 4u);
    name.set("Kamera 12");
    EXPECT_EQ(name.copy(), "Kamera 12");
    EXPECT_EQ(readOnly(name), 9u);
}

}
}
