/*
 * Checks what the detector draws into its work bitmap: grid lines, the edge map and the marks on
 * moving cells. Each test picks the overlays with SetShowItem, feeds one or more frames to Detect
 * and then reads single pixels back. Tests that need a mark on one cell first send the plain
 * background, because the first call compares with black, and then the patched frame.
 */
#include "motion/med.h"

#include "motion/frames.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

using test::Colour;
using test::FillRect;
using test::Grey;
using test::MakeFrame;
using test::PixelAt;

constexpr Colour kBlack { 0, 0, 0 };
constexpr Colour kWhite { 255, 255, 255 };
constexpr Colour kGridGrey { 128, 128, 128 };
constexpr Colour kYellow { 255, 255, 0 };

// Background of luma 63 (no motion against black at level 5) and a patch of
// luma 193 that fills exactly the analysed pixels of cell (2, 3):
// x 39..51, y 20..28. The cell is marked from x 38 to 50 and y 19 to 28.
constexpr Colour kBackground { 101, 50, 30 };
// From luma 63 to 193 is a step of 130, well over the 67 that level 5 needs.
constexpr Colour kPatch { 250, 200, 7 };

Bitmap PatchedFrame()
{
    Bitmap frame = MakeFrame(320, 240, kBackground);
    // The bounds are half-open, so this paints x 39 to 51 and y 20 to 28 and leaves the
    // neighbouring cells' averages untouched.
    FillRect(frame, 39, 20, 52, 29, kPatch);
    return frame;
}

TEST(MedOverlay, GridLinesLeaveOutTheirEndPoints)
{
    TMED med;
    med.SetShowItem({ TShowItem::shiGrid });
    med.Detect(MakeFrame(320, 240, kBlack));
    struct Case {
        int x, y;
        Colour expected;
    };
    // A row line runs from x 0 to 318 and a column line from y 0 to 238. The right border gets no
    // line of its own.
    const Case cases[] = {
        { 0, 9, kGridGrey }, { 318, 9, kGridGrey }, { 319, 9, kBlack }, // Trunc(9.6)
        { 0, 8, kBlack }, { 0, 19, kGridGrey }, { 100, 230, kGridGrey }, // Trunc(19.2), Trunc(230.4)
        { 12, 0, kGridGrey }, { 12, 238, kGridGrey }, { 12, 239, kBlack }, // Trunc(12.8)
        { 25, 100, kGridGrey }, { 307, 100, kGridGrey }, { 319, 100, kBlack }, { 5, 5, kBlack },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PixelAt(med.WorkBitmap(), c.x, c.y), c.expected) << c.x << ", " << c.y;
}

TEST(MedOverlay, EdgeMapThreshold)
{
    // Black left of x = 100; the step to the right decides the edge pixel.
    struct Case {
        int edgeSensitivity;
        Colour right;
        bool edge;
    };
    // The colour distance to the left neighbour is rounded first and must then exceed the
    // sensitivity. So 10.49 becomes 10 and is no edge at 10, while 10.63 becomes 11 and is one.
    const Case cases[] = {
        { 10, { 10, 0, 0 }, false },
        { 10, { 11, 0, 0 }, true },
        { 10, { 10, 3, 1 }, false }, // sqrt(110) = 10.49
        { 10, { 8, 7, 0 }, true }, // sqrt(113) = 10.63
        { 10, { 6, 6, 6 }, false },
        { 10, { 7, 7, 7 }, true },
        { 0, { 0, 0, 0 }, false },
        { 0, { 1, 0, 0 }, true },
        { 500, { 255, 255, 255 }, false },
    };
    for (const Case& c : cases) {
        TMED med;
        med.SetShowItem({ TShowItem::shiEdges });
        med.SetEdgeSensitivity(c.edgeSensitivity);
        Bitmap frame = MakeFrame(320, 240, kBlack);
        FillRect(frame, 100, 0, 320, 240, c.right);
        med.Detect(frame);
        const Bitmap& edges = med.WorkBitmap();
        EXPECT_EQ(PixelAt(edges, 100, 120), c.edge ? kBlack : kWhite) << c.edgeSensitivity << " " << testing::PrintToString(c.right);
        EXPECT_EQ(PixelAt(edges, 50, 120), kWhite);
        // Only the first pixel after the step differs from its left neighbour, so the edge is one
        // pixel wide.
        EXPECT_EQ(PixelAt(edges, 101, 120), kWhite);
    }
}

TEST(MedOverlay, NegativeEdgeSensitivityBlackensAllButFirstColumn)
{
    TMED med;
    med.SetShowItem({ TShowItem::shiEdges });
    med.SetEdgeSensitivity(-1);
    med.Detect(MakeFrame(320, 240, Grey(77)));
    // A flat picture has distance 0 everywhere, which exceeds -1; the first column has no left
    // neighbour and stays white.
    EXPECT_EQ(PixelAt(med.WorkBitmap(), 0, 10), kWhite);
    EXPECT_EQ(PixelAt(med.WorkBitmap(), 1, 10), kBlack);
    EXPECT_EQ(PixelAt(med.WorkBitmap(), 319, 239), kBlack);
}

TEST(MedOverlay, MarkedCellOnTheFrame)
{
    TMED med;
    med.SetShowItem({ TShowItem::shiDetectedCell });
    med.Detect(MakeFrame(320, 240, kBackground));
    ASSERT_FALSE(med.Detected());
    med.Detect(PatchedFrame());
    ASSERT_TRUE(med.Detected());
    struct Case {
        int x, y;
        Colour expected;
    };
    // Red and green both take the larger of the two brightened values, and blue stays as it was.
    // For the background red gives 151.5 and green 75, so both become 152.
    const Colour markedBackground { 152, 152, 30 }; // Round(151.5) = 152 beats 75
    const Colour markedPatch { 255, 255, 7 };
    // The mark covers start to start + extent inclusive, x 38 to 50. Pixel 51 is analysed as part
    // of the cell but not marked.
    const Case cases[] = {
        { 38, 19, markedBackground }, { 50, 28, markedPatch }, { 45, 25, markedPatch }, { 51, 25, kPatch },
        { 37, 19, kBackground }, { 45, 29, kBackground }, { 45, 18, kBackground },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PixelAt(med.WorkBitmap(), c.x, c.y), c.expected) << c.x << ", " << c.y;
}

TEST(MedOverlay, MarkedCellOnTheEdgeMap)
{
    TMED med;
    med.SetShowItem({ TShowItem::shiEdges, TShowItem::shiDetectedCell });
    med.Detect(MakeFrame(320, 240, kBackground));
    med.Detect(PatchedFrame());
    ASSERT_TRUE(med.Detected());
    EXPECT_EQ(PixelAt(med.WorkBitmap(), 39, 22), kYellow); // edge inside the mark
    EXPECT_EQ(PixelAt(med.WorkBitmap(), 45, 22), kWhite);
    EXPECT_EQ(PixelAt(med.WorkBitmap(), 52, 22), kBlack); // edge outside it
}

TEST(MedOverlay, CellStaysMarkedForFalloffCalls)
{
    for (int falloff : { 1, 3 }) {
        TMED med;
        med.SetShowItem({ TShowItem::shiDetectedCell });
        med.SetFalloff(falloff);
        int motions = 0;
        med.SetOnMotion([&](TMED&) { ++motions; });
        med.Detect(MakeFrame(320, 240, kBackground));
        const Bitmap patched = PatchedFrame();
        // Two calls more than the falloff, so that the unmarked state is seen as well.
        for (int call = 0; call < falloff + 2; ++call) {
            med.Detect(patched);
            const bool marked = PixelAt(med.WorkBitmap(), 45, 25) != kPatch;
            EXPECT_EQ(marked, call < falloff) << "falloff " << falloff << " call " << call;
            // The grid is stored row by row with 25 columns by default, so this is cell (2, 3).
            // The moving call sets the full falloff and each calm call takes one off, down to 0.
            EXPECT_EQ(med.CurrentItems()[2 * 25 + 3].FalloffLeft, std::max(0, falloff - call));
        }
        EXPECT_EQ(motions, 1) << "falloff must not repeat the event";
    }
}

TEST(MedOverlay, BorderPixelsAreMarkedOnce)
{
    // 32 columns of exactly 10 pixels: the last cell's extra column lies
    // outside the picture. Neighbouring cells share their boundary pixel.
    TMED med;
    med.SetShowItem({ TShowItem::shiDetectedCell });
    med.SetColumns(32);
    med.Detect(MakeFrame(320, 240, Grey(100)));
    ASSERT_TRUE(med.Detected());
    EXPECT_EQ(PixelAt(med.WorkBitmap(), 315, 100), (Colour { 150, 150, 100 }));
    EXPECT_EQ(PixelAt(med.WorkBitmap(), 319, 100), (Colour { 150, 150, 100 }));
    // Column 30 ends and column 31 starts on x 310, so it is brightened twice: 100 to 150 to 225.
    // y 100 lies inside one cell row and adds no further overlap.
    EXPECT_EQ(PixelAt(med.WorkBitmap(), 310, 100), (Colour { 225, 225, 100 }));
}

}
}
