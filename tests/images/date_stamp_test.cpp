/*
 * Compares a bitmap before and after stamping, so the tests judge which pixels changed without
 * stored reference pictures. ChangedArea reduces two bitmaps to the bounds and number of differing
 * pixels, and CountPixels then checks the colours. The cases cover both sizes of the stamp, two
 * neighbouring digits, a palette bitmap and a picture smaller than the stamp.
 */
#include "images/date_stamp.h"

#include "image_test_support.h"
#include "images/palette.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// The bounds start inverted, so the first changed pixel sets them through min and max. With no
// change, count and right stay 0 and left keeps its huge start value.
struct Changes {
    int left { 1 << 30 }; // the leftmost changed column
    int right { 0 };  // one past the rightmost changed column
    int bottom { 0 }; // one past the lowest changed row
    int count { 0 };
};

Changes ChangedArea(const Bitmap& before, const Bitmap& after)
{
    Changes changes;
    // 3 for a true-colour bitmap, 1 for a palette one, so one loop compares both. Size and depth
    // are taken from before alone; after must match them.
    const int bytesPerPixel = before.bitCount() / 8;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x) {
            const uint8_t* a = before.scanLine(y) + bytesPerPixel * x;
            const uint8_t* b = after.scanLine(y) + bytesPerPixel * x;
            if (std::equal(a, a + bytesPerPixel, b))
                continue;
            ++changes.count;
            changes.left = std::min(changes.left, x);
            changes.right = std::max(changes.right, x + 1);
            changes.bottom = std::max(changes.bottom, y + 1);
        }
    return changes;
}

// Works on true-colour bitmaps only, because PixelAt reads three bytes for a pixel.
int CountPixels(const Bitmap& bitmap, test::Bgr colour)
{
    int count = 0;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            count += test::ColourDistance(test::PixelAt(bitmap, x, y), colour) == 0 ? 1 : 0;
    return count;
}

const TDateTime kStampTime = EncodeDateTime({ 2004, 5, 17, 14, 3, 9 });

struct StampCase {
    int width;
    int height;
    int boxWidth;
    int boxHeight;
};

TEST(DateStampTest, ChangesOnlyTheTopLeftCornerInWhiteOnBlack)
{
    // 19 cells of 6 pixels, a margin each side, 7 rows of glyph; doubled on wide pictures.
    const StampCase cases[] = { { 320, 240, 115, 9 }, { 640, 480, 230, 18 } };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.width);
        const Bitmap before = test::TwoBandBitmap(c.width, c.height, { 90, 140, 200 }, { 200, 140, 90 });
        Bitmap after;
        after.copyFrom(before);
        DrawDateStamp(after, kStampTime);

        const Changes changes = ChangedArea(before, after);
        EXPECT_EQ(changes.right, c.boxWidth);
        EXPECT_EQ(changes.bottom, c.boxHeight);
        const int white = CountPixels(after, { 255, 255, 255 });
        const int black = CountPixels(after, { 0, 0, 0 });
        EXPECT_GT(white, 0);
        EXPECT_GT(black, white);
        // The picture's own colours are neither black nor white, so the two counts come from the
        // stamp alone. A sum of 115 x 9 = 1035 on the small picture means that the box is filled
        // completely and has no blended shades.
        EXPECT_EQ(white + black, c.boxWidth * c.boxHeight);
    }
}

TEST(DateStampTest, DigitsDifferSoTheTimeCanBeRead)
{
    const TDateTime seven = EncodeDateTime({ 2004, 5, 17, 14, 3, 7 });
    Bitmap first(320, 240);
    Bitmap second(320, 240);
    DrawDateStamp(first, seven);
    // A TDateTime counts days, so a second is 1/86400.
    DrawDateStamp(second, seven + 1.0 / 86400.0); // one second later
    const Changes changes = ChangedArea(first, second);
    EXPECT_GT(changes.count, 0);
    // Only the last digit changes, 7 to 8: cell 18 of the stamp, its right column included.
    EXPECT_EQ(changes.right, 1 + 18 * 6 + 5);
    EXPECT_GE(changes.left, 1 + 18 * 6);
}

TEST(DateStampTest, StampsPaletteBitmapsAndClipsToSmallOnes)
{
    Bitmap indexed;
    ReduceToPalette(test::TwoBandBitmap(40, 30, { 0, 200, 0 }, { 0, 200, 0 }), indexed);
    const Bitmap before = [&] {
        Bitmap b;
        b.copyFrom(indexed);
        return b;
    }();
    DrawDateStamp(indexed, kStampTime);
    const Changes changes = ChangedArea(before, indexed);
    // The full stamp would be 115 columns wide; here it must end at the picture's edge, while its
    // 9 rows still fit.
    EXPECT_EQ(changes.right, 40);
    EXPECT_EQ(changes.bottom, 9);
    // A palette bitmap holds indices, so the margin is compared with the index of black and not
    // with a colour.
    EXPECT_EQ(indexed.scanLine(0)[0], StationPaletteIndex(0, 0, 0));

    Bitmap tiny(3, 2);
    tiny.fill(128, 128, 128);
    DrawStampText(tiny, "2004.05.17 14:03:09");
    EXPECT_EQ(test::ColourDistance(test::PixelAt(tiny, 0, 0), { 0, 0, 0 }), 0);   // the box's margin
    // The one-pixel margin leaves columns 1 and 2 and row 1 for text, so this is the second column
    // of the glyph's first row.
    EXPECT_EQ(test::ColourDistance(test::PixelAt(tiny, 2, 1), { 255, 255, 255 }), 0); // top of the "2"
}

}
}
