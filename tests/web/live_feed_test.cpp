/*
 * Checks how LiveFeed hands camera frames to viewers as JPEG pictures. A viewer subscribes to a
 * camera at a size, the camera side calls offerFrame, and next() waits for a picture newer than
 * the sequence number the viewer passes in. Viewers of one size share a single encoding, and a
 * slow viewer skips to the newest frame. Dropping the subscription or stopping the feed ends the
 * watching.
 */
#include "web/live_feed.h"

#include <gtest/gtest.h>
#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

Bitmap Picture(int width, int height, uint8_t shade)
{
    Bitmap picture(width, height);
    picture.fill(shade, static_cast<uint8_t>(255 - shade), 128);
    return picture;
}

// JPEG frame size from its first SOF0 marker.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& jpeg)
{
    // Starts behind the two-byte start marker, and the limit keeps i + 8 inside the data. After
    // the marker come two length bytes and one precision byte, then height and width with the high
    // byte first: 0x00 0xA0 is 160.
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
            return { jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6] };
    return { 0, 0 };
}

TEST(LiveFeed, EachFrameIsEncodedOncePerSizeForAllItsViewers)
{
    LiveFeed feed;
    auto small1 = feed.subscribe(0, { 160, 120 });
    auto small2 = feed.subscribe(0, { 160, 120 });
    // Without a size the viewer gets the camera's own, here 320 by 240.
    auto own = feed.subscribe(0, {});
    ASSERT_TRUE(small1 && small2 && own);
    EXPECT_TRUE(feed.isWatched(0));
    EXPECT_FALSE(feed.isWatched(1));

    feed.offerFrame(0, Picture(320, 240, 40), true);
    const auto a = feed.next(*small1, 0, 5s);
    const auto b = feed.next(*small2, 0, 5s);
    const auto c = feed.next(*own, 0, 5s);
    ASSERT_TRUE(a && b && c);
    // Compares the pointers, not the contents: both viewers must hold the same object.
    EXPECT_EQ(a.get(), b.get()) << "viewers of one size share one encoding";
    EXPECT_TRUE(a->motion);
    EXPECT_EQ(JpegSize(a->bytes), std::make_pair(160, 120));
    EXPECT_EQ(JpegSize(c->bytes), std::make_pair(320, 240));
    // Counts frames, not encodings: two sizes were made from this one frame.
    EXPECT_EQ(feed.framesEncoded(0), 1u);
}

TEST(LiveFeed, AViewerThatFallsBehindGetsTheNewestFrameNotAQueue)
{
    LiveFeed feed;
    auto viewer = feed.subscribe(2, { 80, 60 });
    feed.offerFrame(2, Picture(320, 240, 1), false);
    const auto first = feed.next(*viewer, 0, 5s);
    ASSERT_TRUE(first);
    // The viewer reads nothing while ten frames come.
    for (int i = 0; i < 10; ++i) {
        feed.offerFrame(2, Picture(320, 240, static_cast<uint8_t>(i)), false);
        std::this_thread::sleep_for(2ms);
    }
    const uint64_t offered = feed.framesOffered(2);
    // One frame before the loop and ten in it; the newest frame's sequence number equals this
    // count.
    EXPECT_EQ(offered, 11u);
    // Once the newest frame is out, the behind viewer's next picture is that
    // one, not the frame after the one it saw.
    ASSERT_TRUE(feed.next(*viewer, offered - 1, 5s));
    // Passes the number of the first picture and must still get frame 11, not the one that
    // followed the first.
    const auto latest = feed.next(*viewer, first->sequence, 5s);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->sequence, offered);
    EXPECT_FALSE(feed.next(*viewer, latest->sequence, 20ms)) << "nothing newer: the wait ends empty";
}

TEST(LiveFeed, AnUnwatchedCameraIsNotCopiedAndALeavingViewerEndsItsSize)
{
    LiveFeed feed;
    feed.offerFrame(5, Picture(64, 48, 9), false);
    // A frame offered while nobody watches is not even counted.
    EXPECT_EQ(feed.framesOffered(5), 0u);
    {
        // The subscription lasts as long as this object, so the end of the block ends the
        // watching.
        auto viewer = feed.subscribe(5, { 40, 30 });
        feed.offerFrame(5, Picture(64, 48, 9), false);
        ASSERT_TRUE(feed.next(*viewer, 0, 5s));
    }
    EXPECT_FALSE(feed.isWatched(5));
    // A new viewer does not get the old viewer's stale picture.
    auto later = feed.subscribe(5, { 40, 30 });
    EXPECT_FALSE(feed.next(*later, 0, 50ms));
    EXPECT_FALSE(feed.subscribe(16, {})) << "16 cameras, 0 to 15";
}

TEST(LiveFeed, StopReleasesAWaitingViewerAtOnce)
{
    LiveFeed feed;
    auto viewer = feed.subscribe(0, {});
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        feed.stop();
    });
    const auto start = std::chrono::steady_clock::now();
    // The wait could last 30 s, so returning within 10 s can only come from stop(), with room for
    // a slow machine.
    EXPECT_FALSE(feed.next(*viewer, 0, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    stopper.join();
    // A stopped feed takes no new viewers.
    EXPECT_FALSE(feed.subscribe(0, {}));
}

}
}
