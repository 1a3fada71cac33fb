#include "platform/capture_thread.h"

#include <atomic>
#include <gtest/gtest.h>

namespace vistrel {
namespace {

// The body asks at once whether it runs on the capture thread (a sink that
// stops its graph from inside its first frame); it must never be told no
// because the thread object was not yet assigned.
TEST(CaptureThread, BodyKnowsItsOwnThreadFromItsFirstInstruction)
{
    for (int run = 0; run < 200; ++run) {
        CaptureThread thread;
        std::atomic<int> answer { -1 };
        ASSERT_TRUE(thread.start([&] { answer.store(thread.isOwnThread() ? 1 : 0); }));
        thread.stop();
        ASSERT_EQ(answer.load(), 1) << "run " << run;
    }
}

}
}
