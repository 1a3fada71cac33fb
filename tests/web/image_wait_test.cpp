#include "web/image_wait.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ImageRequests::Picture PictureOf(uint8_t byte) { return std::make_shared<const std::vector<uint8_t>>(3, byte); }

class ImageRequestsTest : public ::testing::Test {
protected:
    // What the waiter gets when it looks without waiting.
    std::optional<ImageRequests::Picture> answered(ImageRequests::Wait& wait) { return wait.await(Clock::now(), m_stopping); }
    // The bytes it gets that way; none when it is not answered.
    std::vector<uint8_t> bytesAnswered(ImageRequests::Wait& wait)
    {
        const auto answer = answered(wait);
        return answer && *answer ? **answer : std::vector<uint8_t> {};
    }

    ImageRequests m_requests;
    std::atomic<bool> m_stopping { false };
};

TEST_F(ImageRequestsTest, EveryRequestOfANameGetsTheOnePictureMadeForIt)
{
    std::vector<std::unique_ptr<ImageRequests::Wait>> waits;
    for (const char* name : { "1x320x240x50.jpg", "1x320x240x50.jpg", "1x320x240x50.jpg", "1x96x64x1.wbmp" })
        waits.push_back(m_requests.ask(0, name));
    EXPECT_EQ(m_requests.waiters(0), 4);
    EXPECT_TRUE(m_requests.isWanted(0));
    EXPECT_FALSE(m_requests.isWanted(1)) << "each camera has its own";

    const std::vector<std::string> names = m_requests.take(0);
    EXPECT_EQ(names, (std::vector<std::string> { "1x320x240x50.jpg", "1x96x64x1.wbmp" }));
    EXPECT_FALSE(m_requests.isWanted(0));
    EXPECT_TRUE(m_requests.take(0).empty()) << "taken once";
    EXPECT_FALSE(answered(*waits[0])) << "not answered before the delivery";

    const auto jpeg = PictureOf(1);
    const auto wbmp = PictureOf(2);
    m_requests.deliver(0, "1x320x240x50.jpg", jpeg);
    m_requests.deliver(0, "1x96x64x1.wbmp", wbmp);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(answered(*waits[i]), jpeg) << "the same bytes, not a copy";
    EXPECT_EQ(answered(*waits[3]), wbmp);
    waits.clear();
    EXPECT_EQ(m_requests.waiters(0), 0);
}

// A picture being made is of a frame that is already here: it answers a
// request that comes meanwhile. One delivered before a request came does not.
TEST_F(ImageRequestsTest, ARequestIsAnsweredByThePictureOfAFrameAfterIt)
{
    const auto first = m_requests.ask(0, "1x40x30x1.gif");
    ASSERT_EQ(m_requests.take(0).size(), 1u);
    const auto whileMaking = m_requests.ask(0, "1x40x30x1.gif");
    EXPECT_FALSE(m_requests.isWanted(0)) << "the picture in the making answers it";
    m_requests.deliver(0, "1x40x30x1.gif", PictureOf(1));
    EXPECT_EQ(bytesAnswered(*first), *PictureOf(1));
    EXPECT_EQ(bytesAnswered(*whileMaking), *PictureOf(1));

    const auto after = m_requests.ask(0, "1x40x30x1.gif");
    EXPECT_TRUE(m_requests.isWanted(0));
    EXPECT_FALSE(answered(*after)) << "an earlier frame's picture";
    ASSERT_EQ(m_requests.take(0).size(), 1u);
    m_requests.deliver(0, "1x40x30x1.gif", PictureOf(2));
    EXPECT_EQ(bytesAnswered(*after), *PictureOf(2));
}

TEST_F(ImageRequestsTest, ANameNobodyWaitsForAnyMoreIsNotMade)
{
    auto wait = m_requests.ask(2, "3x320x240x50.jpg");
    auto other = m_requests.ask(2, "3x320x240x50.jpg");
    wait.reset();
    EXPECT_TRUE(m_requests.isWanted(2)) << "one still waits";
    other.reset();
    EXPECT_FALSE(m_requests.isWanted(2));
    EXPECT_TRUE(m_requests.take(2).empty());
    EXPECT_EQ(m_requests.waiters(2), 0);
}

TEST_F(ImageRequestsTest, ThePictureTheCameraCouldNotMakeAnswersWithNone)
{
    const auto wait = m_requests.ask(0, "1x320x240x50.jpg");
    m_requests.take(0);
    m_requests.deliver(0, "1x320x240x50.jpg", nullptr);
    const auto answer = answered(*wait);
    ASSERT_TRUE(answer) << "answered now, not at its deadline";
    EXPECT_EQ(*answer, nullptr);
}

// The capture thread's work per frame is bounded, however many sizes are asked.
TEST_F(ImageRequestsTest, DistinctNamesPerCameraAreBounded)
{
    std::vector<std::unique_ptr<ImageRequests::Wait>> waits;
    for (size_t i = 0; i < ImageRequests::kMaxNames; ++i) {
        waits.push_back(m_requests.ask(0, "1x" + std::to_string(100 + i) + "x100x50.jpg"));
        ASSERT_TRUE(waits.back()) << i;
    }
    EXPECT_FALSE(m_requests.ask(0, "1x99x100x50.jpg")) << "one name too many";
    EXPECT_TRUE(m_requests.ask(0, "1x100x100x50.jpg")) << "a name already waiting takes more requests";
    EXPECT_TRUE(m_requests.ask(1, "2x99x100x50.jpg")) << "another camera has its own bound";
    EXPECT_EQ(m_requests.take(0).size(), ImageRequests::kMaxNames);
    for (const int index : { -1, ImageRequests::kCameras })
        EXPECT_FALSE(m_requests.ask(index, "1x100x100x50.jpg")) << index;
}

TEST_F(ImageRequestsTest, AWaitEndsAtItsDeadlineOrWhenTheServerStops)
{
    const auto wait = m_requests.ask(0, "1x320x240x50.jpg");
    const auto deadline = Clock::now() + 30ms;
    EXPECT_FALSE(wait->await(deadline, m_stopping));
    EXPECT_GE(Clock::now(), deadline);

    auto stopped = std::async(std::launch::async, [&] { return wait->await(Clock::now() + 60s, m_stopping); });
    m_stopping = true;
    m_requests.wakeAll();
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(stopped.get());
}

// The camera delivers on its own thread; the waiter must come back then,
// not at its deadline a minute later.
TEST_F(ImageRequestsTest, TheDeliveryWakesTheWaiter)
{
    const auto wait = m_requests.ask(0, "1x320x240x50.jpg");
    auto waiter = std::async(std::launch::async, [&] { return wait->await(Clock::now() + 60s, m_stopping); });
    const auto names = m_requests.take(0);
    ASSERT_EQ(names.size(), 1u);
    m_requests.deliver(0, names[0], PictureOf(7));
    ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready);
    const auto picture = waiter.get();
    ASSERT_TRUE(picture && *picture);
    EXPECT_EQ(**picture, *PictureOf(7));
}

}
}
