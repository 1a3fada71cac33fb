#include "images/scaling.h"

#include "image_test_support.h"
#include "images/palette.h"

#include <gtest/gtest.h>
#include <thread>

namespace vistrel {
namespace {

using test::Bgr;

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

Bgr PixelOf(const Bitmap& bitmap, int x, int y)
{
    if (bitmap.format() == Bitmap::Format::Bgr24)
        return test::PixelAt(bitmap, x, y);
    const uint32_t e = bitmap.palette()[bitmap.scanLine(y)[x]];
    return { PaletteBlue(e), PaletteGreen(e), PaletteRed(e) };
}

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
    Bitmap destination;
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        ASSERT_EQ(ScaleBitmap(source, destination, c.width, c.depth, c.height), 0);
        EXPECT_EQ(destination.width(), c.width);
        EXPECT_EQ(destination.height(), c.height);
        EXPECT_EQ(destination.format(), c.depth);
        ExpectQuadrants(destination);
    }
}

TEST(ScaleBitmapTest, TakesAPaletteSourceAndItsOwnBitmap)
{
    Bitmap indexed;
    ReduceToPalette(Quadrants(64, 48), indexed);
    Bitmap destination;
    ASSERT_EQ(ScaleBitmap(indexed, destination, 128, Bitmap::Format::Bgr24, 96), 0);
    ExpectQuadrants(destination);

    Bitmap same = Quadrants(64, 48);
    ASSERT_EQ(ScaleBitmap(same, same, 32, Bitmap::Format::Bgr24, 24), 0);
    EXPECT_EQ(same.width(), 32);
    ExpectQuadrants(same);
}

TEST(ScaleBitmapTest, RefusesEmptySourcesAndSizesLeavingTheDestination)
{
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
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Bitmap destination;
            for (int i = 0; i < 50; ++i) {
                const int width = 40 + 40 * ((t + i) % 4);
                const int height = 30 + 30 * ((t + i) % 4);
                if (ScaleBitmap(source, destination, width, Bitmap::Format::Bgr24, height) != 0
                    || destination.width() != width
                    || test::ColourDistance(test::PixelAt(destination, width / 4, height / 4), kRed) >= 12
                    || test::ColourDistance(test::PixelAt(destination, 3 * width / 4, 3 * height / 4), kWhite) >= 12)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}
}
