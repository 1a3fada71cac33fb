/*
 * Checks ScaleBitmap on sizes, depths, exact pixel values, refused input and parallel use. Most
 * tests scale a picture of four coloured quarters and sample the middle of each quarter, which
 * shows a flip, a mirror or swapped colour channels. The flat and the random pictures check the
 * arithmetic to the last unit instead. ScaleBitmap returns 0 on success and -1 on refusal, and it
 * sets the destination's size and format itself.
 */
#include "images/scaling.h"

#include "image_test_support.h"
#include "images/palette.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace vistrel {
namespace {

using test::Bgr;

// The members stand in the order blue, green, red, as the bytes of a pixel do, so red has its 255
// last.
constexpr Bgr kRed { 0, 0, 255 };
constexpr Bgr kGreen { 0, 255, 0 };
constexpr Bgr kBlue { 255, 0, 0 };
constexpr Bgr kWhite { 255, 255, 255 };

// Red | green over blue | white: shows a flip or a mirror.
Bitmap Quadrants(int width, int height)
{
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Integer halves put the middle row or column of an odd size into the lower or right
            // part.
            const bool top = y < height / 2;
            const bool left = x < width / 2;
            const Bgr c = top ? (left ? kRed : kGreen) : (left ? kBlue : kWhite);
            uint8_t* p = bitmap.scanLine(y) + 3 * x;
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        }
    return bitmap;
}

// Looks a palette picture's byte up in its palette and returns the colour, so the same checks
// serve both depths.
Bgr PixelOf(const Bitmap& bitmap, int x, int y)
{
    if (bitmap.format() == Bitmap::Format::Bgr24)
        return test::PixelAt(bitmap, x, y);
    const uint32_t e = bitmap.palette()[bitmap.scanLine(y)[x]];
    return { PaletteBlue(e), PaletteGreen(e), PaletteRed(e) };
}

// Samples the centre of each quarter, away from the seams where scaling mixes neighbouring
// colours. At 37 × 21 the steps are 9 and 5, so the samples lie at columns 9 and 27 and rows 5 and
// 15. The limit of 12 allows for small colour shifts but not for a wrong quarter.
void ExpectQuadrants(const Bitmap& b)
{
    const int qx = b.width() / 4;
    const int qy = b.height() / 4;
    EXPECT_LT(test::ColourDistance(PixelOf(b, qx, qy), kRed), 12);
    EXPECT_LT(test::ColourDistance(PixelOf(b, 3 * qx, qy), kGreen), 12);
    EXPECT_LT(test::ColourDistance(PixelOf(b, qx, 3 * qy), kBlue), 12);
    EXPECT_LT(test::ColourDistance(PixelOf(b, 3 * qx, 3 * qy), kWhite), 12);
}

struct ScaleCase {
    int width;
    int height;
    Bitmap::Format depth;
};

TEST(ScaleBitmapTest, StretchesToEverySizeAndDepthTheRightWayUp)
{
    const ScaleCase cases[] = {
        { 100, 75, Bitmap::Format::Bgr24 },  // WAP picture
        { 720, 576, Bitmap::Format::Bgr24 }, // the largest on-demand picture
        { 40, 30, Bitmap::Format::Pal8 },    // the smallest, as GIF
        { 320, 240, Bitmap::Format::Bgr24 }, // the source's own size
        { 37, 21, Bitmap::Format::Pal8 },    // odd sizes pad their rows
        { 100, 75, Bitmap::Format::Bgr24 },  // back to the first: the cached scaler is rebuilt
    };
    const Bitmap source = Quadrants(320, 240);
    // Shared by all cases on purpose: each call has to replace the size and format left by the one
    // before.
    Bitmap destination;
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        // The format stands between the width and the height in the argument list.
        ASSERT_EQ(ScaleBitmap(source, destination, c.width, c.depth, c.height), 0);
        EXPECT_EQ(destination.width(), c.width);
        EXPECT_EQ(destination.height(), c.height);
        EXPECT_EQ(destination.format(), c.depth);
        ExpectQuadrants(destination);
    }
}

// A flat picture stays exactly flat at every ratio, shrinking or growing,
// including the narrow sources whose filters reach past their edges.
TEST(ScaleBitmapTest, AFlatPictureStaysExactlyFlat)
{
    struct Case {
        int sourceWidth, sourceHeight, width, height;
    };
    const Case cases[] = {
        { 640, 480, 320, 240 }, { 640, 480, 333, 187 }, { 640, 480, 720, 576 }, { 1280, 720, 40, 30 },
        { 1, 1, 40, 30 }, { 3, 2, 7, 5 }, { 41, 31, 40, 30 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " to " << c.width << "x"
                                          << c.height);
        Bitmap source(c.sourceWidth, c.sourceHeight);
        // The values differ per channel, so swapped channels show, and 254 lies close enough to
        // the top that an overflow or a clamp would show too.
        source.fill(17, 128, 254);
        Bitmap destination;
        ASSERT_EQ(ScaleBitmap(source, destination, c.width, Bitmap::Format::Bgr24, c.height), 0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const Bgr pixel = test::PixelAt(destination, x, y);
                // No tolerance here: filter weights that add up to slightly less than one would
                // already turn 254 into 253.
                ASSERT_TRUE(pixel.blue == 17 && pixel.green == 128 && pixel.red == 254) << x << "," << y;
            }
    }
}

// Halving averages each 2 × 2 block, rounded: no sample is dropped, so fine
// detail and noise turn into their mean instead of aliasing.
TEST(ScaleBitmapTest, HalvingAveragesEachBlock)
{
    Bitmap source(64, 48);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(3);
    for (size_t i = 0; i < source.imageSize(); ++i)
        source.data()[i] = static_cast<uint8_t>(random());
    Bitmap destination;
    ASSERT_EQ(ScaleBitmap(source, destination, 32, Bitmap::Format::Bgr24, 24), 0);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            for (int channel = 0; channel < 3; ++channel) {
                // Pixel x of the result covers source columns 2x and 2x + 1, which start at bytes
                // 6x and 6x + 3. For x = 1 these are bytes 6 and 9, in rows 2y and 2y + 1.
                const int sum = source.scanLine(2 * y)[6 * x + channel] + source.scanLine(2 * y)[6 * x + 3 + channel]
                    + source.scanLine(2 * y + 1)[6 * x + channel] + source.scanLine(2 * y + 1)[6 * x + 3 + channel];
                // Adding 2 before the division rounds to nearest, halves upward: a sum of 10 gives
                // 3, where plain division would give 2.
                ASSERT_EQ(destination.scanLine(y)[3 * x + channel], (sum + 2) / 4) << x << "," << y;
            }
}

TEST(ScaleBitmapTest, TakesAPaletteSourceAndItsOwnBitmap)
{
    Bitmap indexed;
    ReduceToPalette(Quadrants(64, 48), indexed);
    Bitmap destination;
    ASSERT_EQ(ScaleBitmap(indexed, destination, 128, Bitmap::Format::Bgr24, 96), 0);
    ExpectQuadrants(destination);

    // One bitmap serves as source and destination, so its pixels must not be lost before they have
    // been read.
    Bitmap same = Quadrants(64, 48);
    ASSERT_EQ(ScaleBitmap(same, same, 32, Bitmap::Format::Bgr24, 24), 0);
    EXPECT_EQ(same.width(), 32);
    ExpectQuadrants(same);
}

TEST(ScaleBitmapTest, RefusesEmptySourcesAndSizesLeavingTheDestination)
{
    // Its size and format differ from what the refused calls ask for, so a change made before the
    // arguments are checked shows up below.
    Bitmap destination(10, 10);
    EXPECT_EQ(ScaleBitmap(Bitmap(), destination, 20, Bitmap::Format::Bgr24, 20), -1);
    EXPECT_EQ(ScaleBitmap(Quadrants(8, 8), destination, 0, Bitmap::Format::Bgr24, 20), -1);
    EXPECT_EQ(ScaleBitmap(Quadrants(8, 8), destination, 20, Bitmap::Format::Pal8, -3), -1);
    EXPECT_EQ(destination.width(), 10);
    EXPECT_EQ(destination.format(), Bitmap::Format::Bgr24);
}

TEST(ScaleBitmapTest, CaptureThreadsScaleSideBySide)
{
    // Each thread keeps its own scaler; a shared one would mix up sizes.
    const Bitmap source = Quadrants(320, 240);
    std::vector<std::thread> threads;
    // One slot per thread, written by that thread alone, so no lock is needed. The slots are read
    // only after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Bitmap destination;
            for (int i = 0; i < 50; ++i) {
                // The size changes on every round and starts one step further on in each thread:
                // thread 0 begins at 40 × 30, thread 1 at 80 × 60. Threads that run in step
                // therefore ask for different sizes at the same moment.
                const int width = 40 + 40 * ((t + i) % 4);
                const int height = 30 + 30 * ((t + i) % 4);
                if (ScaleBitmap(source, destination, width, Bitmap::Format::Bgr24, height) != 0
                    || destination.width() != width
                    || test::ColourDistance(test::PixelAt(destination, width / 4, height / 4), kRed) >= 12
                    || test::ColourDistance(test::PixelAt(destination, 3 * width / 4, 3 * height / 4), kWhite) >= 12)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    // The threads hold references to the source and the failure counts, so they must end before
    // these go out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}
}
