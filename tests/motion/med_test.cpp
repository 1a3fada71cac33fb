/*
 * Drives the detector frame by frame and checks which calls count as motion, which events they
 * raise and what the cells hold afterwards. Each call to Detect compares the cell averages with
 * those of the call before, so the order of frames matters and many tests send a first frame only
 * to set the reference. The MedTest fixture counts both events and turns one call into motion, no
 * motion or no event. Other tests use a fresh detector per case, so that no reference carries
 * over. The last groups cover whole-frame analysis and the rule that a change over much of the
 * grid is a light change.
 */
#include "motion/med.h"

#include "motion/frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace vistrel {
namespace {

using test::Colour;
using test::FillRect;
using test::Grey;
using test::MakeFrame;

// A detector set up as a camera unit uses it, counting its events.
class MedTest : public ::testing::Test {
protected:
    MedTest()
    {
        // With no overlay the work bitmap holds just the picture, so tests can read its pixels
        // directly.
        med.SetShowItem({});
        med.SetWindowScale(TWindowScale::wscNormal);
        // A test that sets its own handler replaces this counter. Unless that handler counts too,
        // detect() returns nullopt for the event.
        med.SetOnMotion([this](TMED&) { ++motions; });
        med.SetOnNotMotion([this](TMED&) { ++stills; });
    }

    // The outcome of one call: true motion, false none, nullopt no event.
    std::optional<bool> detect(const Bitmap* frame)
    {
        const int motionsBefore = motions;
        const int stillsBefore = stills;
        med.Detect(frame);
        // The counters run over the whole test, so only their growth during this call tells what
        // it raised. A skipped call raises nothing and leaves the Detected() check out, since the
        // flag then still belongs to an earlier call.
        const int raised = (motions - motionsBefore) + (stills - stillsBefore);
        EXPECT_LE(raised, 1) << "both events raised by one call";
        if (raised == 0)
            return std::nullopt;
        EXPECT_EQ(med.Detected(), motions > motionsBefore);
        return motions > motionsBefore;
    }
    // Keeps calls with a bitmap short; the pointer overload stays for null frames.
    std::optional<bool> detect(const Bitmap& frame) { return detect(&frame); }

    TMotionItem cell(int row, int column) const
    {
        // Cells lie row by row, and the row length is the current column count, so the index stays
        // right after SetColumns.
        return med.CurrentItems()[static_cast<size_t>(row * med.Columns() + column)];
    }

    TMED med;
    int motions { 0 };
    int stills { 0 };
};

TEST_F(MedTest, SmallestLumaChangePerLevel)
{
    struct Case {
        int level;
        int step; // smallest change that counts
    };
    // At level 5 the threshold is 115.395. A step of 67 gives a distance of 116 and fires, while
    // 66 gives 114 and does not.
    const Case cases[] = { { 1, 186 }, { 2, 142 }, { 3, 112 }, { 4, 87 }, { 5, 67 }, { 6, 51 }, { 7, 36 } };
    // Leaves room for the largest step: 40 + 186 = 226 still fits a byte.
    constexpr int kBase = 40;
    for (const Case& c : cases) {
        for (int change : { c.step, c.step - 1 }) {
            for (bool rising : { true, false }) {
                TMED detector;
                detector.SetGlobalSensitivity(c.level);
                const int from = rising ? kBase : kBase + change;
                const int to = rising ? kBase + change : kBase;
                // Only sets the reference; whether this call fires depends on the level and is not
                // checked.
                detector.Detect(MakeFrame(320, 240, Grey(from)));
                detector.Detect(MakeFrame(320, 240, Grey(to)));
                EXPECT_EQ(detector.Detected(), change == c.step)
                    << "level " << c.level << " change " << change << (rising ? " up" : " down");
            }
        }
    }
}

TEST_F(MedTest, LevelZeroNeverFires)
{
    med.SetGlobalSensitivity(0);
    // White against black is the largest luma change and gives 440, still under the level 0
    // threshold of 450.
    EXPECT_EQ(detect(MakeFrame(320, 240, Grey(255))), false);
    EXPECT_EQ(detect(MakeFrame(320, 240, Grey(0))), false);
}

TEST_F(MedTest, FirstCallComparesWithBlack)
{
    struct Case {
        int grey;
        bool motion; // at level 5: a luma of 67 is the smallest step
    };
    const Case cases[] = { { 0, false }, { 66, false }, { 67, true }, { 255, true } };
    for (const Case& c : cases) {
        TMED detector;
        detector.Detect(MakeFrame(320, 240, Grey(c.grey)));
        EXPECT_EQ(detector.Detected(), c.motion) << c.grey;
    }
}

TEST_F(MedTest, EachCallComparesWithThePreviousOne)
{
    const Bitmap a = MakeFrame(320, 240, Grey(200));
    const Bitmap b = MakeFrame(320, 240, Grey(50));
    struct Case {
        std::vector<const Bitmap*> frames;
        std::vector<bool> motion;
    };
    // A first call compares with black, so a at 200 fires and b at 50 does not. The alternating
    // row would fail if a call were compared with the frame two calls back, since that one is the
    // same picture.
    const Case cases[] = {
        { { &a, &a, &a }, { true, false, false } },
        { { &a, &b, &b, &a }, { true, true, false, true } },
        { { &a, &b, &a, &b }, { true, true, true, true } },
        { { &b, &b, &a, &a, &b }, { false, false, true, false, true } },
    };
    for (const Case& c : cases) {
        TMED detector;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            detector.Detect(c.frames[i]);
            EXPECT_EQ(detector.Detected(), c.motion[i]) << "case " << (&c - cases) << " call " << i;
        }
    }
}

TEST_F(MedTest, RaisesExactlyOneEventOnEveryCall)
{
    const Bitmap bright = MakeFrame(320, 240, Grey(200));
    const Bitmap dark = MakeFrame(320, 240, Grey(20));
    // Motion too, because the reference before the first call is black.
    EXPECT_EQ(detect(bright), true);
    EXPECT_EQ(detect(dark), true);
    EXPECT_EQ(detect(dark), false);
    EXPECT_EQ(detect(dark), false);
    EXPECT_EQ(detect(dark), false);
    EXPECT_EQ(motions, 2);
    EXPECT_EQ(stills, 3);
}

TEST_F(MedTest, CallsThatDoNothing)
{
    const Bitmap empty;
    struct Case {
        const char* name;
        const Bitmap* frame;
        int columns;
        int rows;
    };
    const Bitmap grey = MakeFrame(320, 240, Grey(100));
    // Each row spoils one thing: the frame itself or one or both grid sizes. The first two keep
    // the default grid of 25 by 25, so only the frame can cause the skip.
    const Case cases[] = {
        { "no frame", nullptr, 25, 25 },
        { "empty frame", &empty, 25, 25 },
        { "no columns", &grey, 0, 25 },
        { "negative rows", &grey, 25, -3 },
        { "both negative", &grey, -5, -5 },
    };
    for (const Case& c : cases) {
        TMED detector;
        int events = 0;
        detector.SetOnMotion([&](TMED&) { ++events; });
        detector.SetOnNotMotion([&](TMED&) { ++events; });
        detector.Detect(MakeFrame(320, 240, Grey(100)));
        ASSERT_TRUE(detector.Detected());
        // Forget the event of the preparing call, so that only the call under test counts.
        events = 0;

        detector.SetColumns(c.columns);
        detector.SetRows(c.rows);
        detector.Detect(c.frame);
        EXPECT_EQ(events, 0) << c.name;
        // The flag must survive from the preparing call. Had the grey frame been analysed again,
        // it would have matched the reference and cleared the flag.
        EXPECT_TRUE(detector.Detected()) << c.name;
        EXPECT_FALSE(detector.Busy()) << c.name;
    }
}

TEST_F(MedTest, SkippedCallLeavesThePhase)
{
    const Bitmap a = MakeFrame(320, 240, Grey(200));
    const Bitmap b = MakeFrame(320, 240, Grey(50));
    EXPECT_EQ(detect(a), true);
    EXPECT_EQ(detect(b), true);
    // No frame means no event at all, which differs from a calm call that raises the not-motion
    // event.
    EXPECT_EQ(detect(nullptr), std::nullopt);
    // Still compared with b: had the buffers turned, the reference would be a.
    EXPECT_EQ(detect(b), false);
}

TEST_F(MedTest, FalloffIgnoresValuesBelowOne)
{
    for (int value : { 0, -1, -100 }) {
        TMED detector;
        detector.SetFalloff(value);
        // A rejected value leaves the old one in place: first the default of 1, then the 4 set
        // below. It is not clamped to 1.
        EXPECT_EQ(detector.Falloff(), 1) << value;
        detector.SetFalloff(4);
        detector.SetFalloff(value);
        EXPECT_EQ(detector.Falloff(), 4) << value;
    }
}

TEST_F(MedTest, GrayscaleAloneFiresOnlyAboveLevelTen)
{
    const Bitmap black = MakeFrame(320, 240, Grey(0));
    const Bitmap white = MakeFrame(320, 240, Grey(255));
    for (int level = 0; level <= 12; ++level) {
        TMED detector;
        detector.SetScanType({ TScanType::sctGrayscale });
        detector.SetGlobalSensitivity(level);
        // With no channel selected the distance is 0 for any pair of frames, so the level alone
        // decides. The threshold is 20 at level 9 and -14.048 at level 11, where 0 passes it and
        // even two equal black frames count as motion.
        const bool expected = level >= 11;
        for (const Bitmap* frame : { &white, &black, &black }) {
            detector.Detect(frame);
            EXPECT_EQ(detector.Detected(), expected) << "level " << level;
        }
    }
}

TEST_F(MedTest, LumaComparisonIgnoresChannelFlags)
{
    // Green moves luma the most; red alone must not narrow the comparison to red.
    const Bitmap base = MakeFrame(320, 240, Colour { 100, 100, 100 });
    // Luma goes from 100 to 176, a distance of 131, which passes the 115.395 of level 5.
    const Bitmap greener = MakeFrame(320, 240, Colour { 100, 230, 100 });
    // Luma goes from 100 to 124 only, a distance of 41, so this frame stays calm. Compared by red
    // alone, its step of 80 would fire.
    const Bitmap redder = MakeFrame(320, 240, Colour { 180, 100, 100 });
    const std::vector<const Bitmap*> sequence { &base, &greener, &base, &redder, &redder };
    using enum TScanType;
    const TScanTypes variants[] = { { sctRed, sctGreen, sctBlue }, { sctRed }, { sctBlue }, {} };
    std::vector<bool> reference;
    for (TScanTypes scanType : variants) {
        TMED detector;
        detector.SetScanType(scanType);
        std::vector<bool> results;
        for (const Bitmap* frame : sequence) {
            detector.Detect(frame);
            results.push_back(detector.Detected());
        }
        // The first variant sets the reference, the others must match it; its actual content is
        // checked after the loop.
        if (reference.empty())
            reference = results;
        EXPECT_EQ(results, reference) << scanType.bits();
    }
    EXPECT_EQ(reference, (std::vector<bool> { true, true, true, false, false }));
}

TEST_F(MedTest, ColourDistanceSeesOnlySelectedChannels)
{
    using enum TScanType;
    const Bitmap base = MakeFrame(320, 240, Colour { 100, 100, 100 });
    const Bitmap greener = MakeFrame(320, 240, Colour { 100, 250, 100 });
    const Bitmap redder = MakeFrame(320, 240, Colour { 250, 100, 100 });
    struct Case {
        TScanTypes scanType;
        bool greenSeen;
        bool redSeen;
    };
    // A single channel counts with its plain difference: 150 passes the 115.395 of level 5, while
    // a change in a channel that is not selected gives 0.
    const Case cases[] = {
        { { sctGrayscale, sctRed }, false, true },
        { { sctGrayscale, sctGreen }, true, false },
        { { sctGrayscale, sctRed, sctGreen, sctBlue }, true, true },
    };
    for (const Case& c : cases) {
        for (const Bitmap* changed : { &greener, &redder }) {
            TMED detector;
            detector.SetScanType(c.scanType);
            detector.Detect(base);
            detector.Detect(changed);
            EXPECT_EQ(detector.Detected(), changed == &greener ? c.greenSeen : c.redSeen)
                << c.scanType.bits() << (changed == &greener ? " green" : " red");
        }
    }
}

TEST_F(MedTest, CellSensitivityReplacesGlobalWhenNotGlobalScan)
{
    // A luma step of 40 fires at level 7 but not at the cells' own 5.
    med.SetGlobalScan(false);
    med.SetGlobalSensitivity(7);
    const Bitmap dark = MakeFrame(320, 240, Grey(60));
    const Bitmap light = MakeFrame(320, 240, Grey(100));
    // Sets the reference to 60; its result is of no interest here.
    detect(dark);
    EXPECT_EQ(detect(light), false);
    med.SetCellSensitivity(3, 4, 7);
    // One cell at level 7 is enough: the step of 40 gives a distance of 69, above 61.671, while
    // the other 624 cells stay below their own threshold.
    EXPECT_EQ(detect(dark), true);
    med.SetGlobalScan(true);
    // The cells' own levels, 5 and now 0, could not fire on this step, so the motion below can
    // come only from the global level 7.
    med.SetCellSensitivity(3, 4, 0);
    EXPECT_EQ(detect(light), true);
}

// One frame size and scale with the area that changes in it. The area is half-open and counted in
// frame pixels, before any scaling, and the name becomes the end of the test's name.
struct CropCase {
    const char* name;
    int frameWidth;
    int frameHeight;
    TWindowScale scale;
    int x0, y0, x1, y1; // the changed area of the frame
    bool motion;
};

// A failing case says its frame and area, not the struct's raw bytes.
void PrintTo(const CropCase& c, std::ostream* out)
{
    *out << c.name << ": " << c.frameWidth << "x" << c.frameHeight << " "
         << (c.scale == TWindowScale::wscNormal ? "normal" : "stretched") << ", change at (" << c.x0 << "," << c.y0
         << ")-(" << c.x1 << "," << c.y1 << "), " << (c.motion ? "motion" : "no motion");
}

// Combines the counting fixture with the parameter, so that each case starts with a new detector
// and a black reference.
class MedCropTest : public MedTest, public ::testing::WithParamInterface<CropCase> { };

TEST_P(MedCropTest, SeesOnlyTheAnalysedPart)
{
    const CropCase& c = GetParam();
    med.SetWindowScale(c.scale);
    Bitmap frame = MakeFrame(c.frameWidth, c.frameHeight, Grey(90));
    // Makes the grey picture the reference; against black this call itself is motion, so its
    // result is left unchecked.
    detect(frame);
    FillRect(frame, c.x0, c.y0, c.x1, c.y1, Grey(250));
    EXPECT_EQ(detect(frame), c.motion);
}

// The analysis area is 320 x 240. Normal scale takes the frame's top-left part as it is, so the
// right and bottom halves of a 640 x 480 frame are not seen; stretched scale fits the whole frame
// in. GoogleTest needs the names returned by the lambda to be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Frames, MedCropTest,
    ::testing::Values(
        CropCase { "normal_right_half", 640, 480, TWindowScale::wscNormal, 320, 0, 640, 480, false },
        CropCase { "normal_bottom_half", 640, 480, TWindowScale::wscNormal, 0, 240, 640, 480, false },
        CropCase { "normal_top_left", 640, 480, TWindowScale::wscNormal, 300, 220, 320, 240, true },
        CropCase { "stretched_bottom_right", 640, 480, TWindowScale::wscStretched, 320, 240, 640, 480, true },
        CropCase { "normal_small_frame", 176, 144, TWindowScale::wscNormal, 150, 120, 176, 144, true },
        CropCase { "stretched_small_frame", 176, 144, TWindowScale::wscStretched, 150, 120, 176, 144, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MedTest, SmallFrameLeavesBlackCellsOutsideIt)
{
    const Bitmap frame = MakeFrame(176, 144, Grey(200));
    EXPECT_EQ(detect(frame), true);
    // The frame covers x 0 to 175 and y 0 to 143 unscaled; the pixels just past it stay black.
    EXPECT_EQ(test::PixelAt(med.WorkBitmap(), 175, 143), Grey(200));
    EXPECT_EQ(test::PixelAt(med.WorkBitmap(), 176, 0), Grey(0));
    EXPECT_EQ(test::PixelAt(med.WorkBitmap(), 0, 144), Grey(0));
    EXPECT_EQ(cell(0, 0).AvgRed, 200);
    EXPECT_EQ(cell(0, 24).AvgRed, 0);
    EXPECT_EQ(cell(24, 0).AvgGreen, 0);
    // The black cells outside the frame are equal in both calls and add no motion.
    EXPECT_EQ(detect(frame), false);
}

TEST_F(MedTest, LastPixelColumnBelongsToLastCell)
{
    // Cell (0, 24) spans x 308..319 and y 0..9: 120 pixels, 10 of them
    // white; cell (24, 24) has 9 rows, 108 pixels, 9 white: both 21.25.
    Bitmap frame = MakeFrame(320, 240, Grey(0));
    FillRect(frame, 319, 0, 320, 240, Grey(255));
    detect(frame);
    EXPECT_EQ(cell(0, 24).AvgBlue, 21);
    EXPECT_EQ(cell(24, 24).AvgBlue, 21);
    // Cell (1, 0) follows (0, 24) in the list, so a pixel counted one column too far would land
    // there.
    EXPECT_EQ(cell(1, 0).AvgBlue, 0);
    EXPECT_EQ(cell(0, 23).AvgBlue, 0);
}

TEST_F(MedTest, FinerGridThanPixelsKeepsEmptyCells)
{
    // 400 columns over 320 pixels: x = 3 is cell 3, x = 4 already cell 5.
    med.SetColumns(400);
    const Bitmap white = MakeFrame(320, 240, Grey(255));
    EXPECT_EQ(detect(white), true);
    EXPECT_EQ(cell(0, 3).AvgRed, 255);
    // Pixel 3 maps to 3 * 400 / 320 = 3.75 and pixel 4 to exactly 5, so nothing falls into cell 4.
    // Such a cell has no pixels to average and stays black.
    EXPECT_EQ(cell(0, 4).AvgRed, 0);
    EXPECT_EQ(cell(0, 398).AvgRed, 255);
    // The last pixel, 319, maps to 398.75, so the last cell gets none.
    EXPECT_EQ(cell(0, 399).AvgRed, 0);
    // Empty cells must compare equal from call to call, or a still picture would keep firing.
    EXPECT_EQ(detect(white), false);
}

TEST_F(MedTest, GridChangeKeepsOldCellsInLinearOrder)
{
    const Bitmap white = MakeFrame(320, 240, Grey(255));
    detect(white);
    // The second call compares white with white, so current and reference cells both hold white
    // before the grid changes.
    detect(white);
    med.SetColumns(26);
    ASSERT_EQ(med.CurrentItems().size(), 26u * 25u);
    // Old cells keep their index, not their place: 624 was the last corner of 25 columns and is
    // now cell (24, 0) of 26. The new cells from 625 on start with average 0 and sensitivity 0.
    EXPECT_EQ(med.CurrentItems()[624].AvgRed, 255);
    EXPECT_EQ(med.CurrentItems()[625].AvgRed, 0);
    EXPECT_EQ(med.CurrentItems()[625].CellSensitivity, 0);
    EXPECT_EQ(med.CurrentItems()[624].CellSensitivity, 5);
    // The new cells start black, so the white frame is motion there.
    EXPECT_EQ(detect(white), true);
    // One call brings the new cells up to the picture, and after that the grid is calm again.
    EXPECT_EQ(detect(white), false);
}

TEST_F(MedTest, EmptyAnalysisAreaComparesUnchangedCells)
{
    med.SetWidth(0);
    // An area without pixels still raises the not-motion event, unlike a grid without columns,
    // which skips the call.
    EXPECT_EQ(detect(MakeFrame(320, 240, Grey(255))), false);
    med.SetWidth(320);
    med.SetHeight(0);
    EXPECT_EQ(detect(MakeFrame(320, 240, Grey(255))), false);
    med.SetHeight(240);
    // The cells are still black, because neither empty call took in any pixels, so the white frame
    // is motion now.
    EXPECT_EQ(detect(MakeFrame(320, 240, Grey(255))), true);
}

TEST_F(MedTest, BusyDuringEventsAndNestedCallsIgnored)
{
    const Bitmap frame = MakeFrame(320, 240, Grey(200));
    bool busyInside = false;
    int nestedEvents = 0;
    med.SetOnMotion([&](TMED& sender) {
        // This handler replaces the fixture's own, so it has to count for detect() to see the
        // event.
        ++motions;
        busyInside = sender.Busy();
        const int before = motions + stills;
        // Busy() is true while a handler runs, and Detect returns at once in that state. Without
        // this the handler would call itself through the nested event.
        sender.Detect(frame);
        nestedEvents = motions + stills - before;
    });
    EXPECT_EQ(detect(frame), true);
    EXPECT_TRUE(busyInside);
    EXPECT_EQ(nestedEvents, 0);
    EXPECT_FALSE(med.Busy());
    EXPECT_EQ(detect(frame), false); // the nested call did not take a turn
}

TEST_F(MedTest, ThrowingHandlerStaysInsideDetect)
{
    med.SetOnMotion([](TMED&) { throw std::runtime_error("handler"); });
    const Bitmap frame = MakeFrame(320, 240, Grey(200));
    EXPECT_NO_THROW(med.Detect(frame));
    // The busy flag must be cleared even when a handler throws, or every later call would be
    // ignored as nested.
    EXPECT_FALSE(med.Busy());
    EXPECT_TRUE(med.Detected());
    // The frame had already become the reference when the handler threw, so the same picture is
    // calm now. The fixture's not-motion counter is still in place and reports it.
    EXPECT_EQ(detect(frame), false);
}

TEST_F(MedTest, RepaintsOnlyWhileVisible)
{
    int repaints = 0;
    bool paintedBeforeEvent = false;
    med.SetOnRepaint([&](TMED&) { ++repaints; });
    // Overwritten by each calm call: false on the first, when nothing was painted, and true on the
    // second only if the repaint comes before the event.
    med.SetOnNotMotion([&](TMED&) { paintedBeforeEvent = repaints > 0; });
    const Bitmap frame = MakeFrame(320, 240, Grey(0));
    med.Detect(frame);
    EXPECT_EQ(repaints, 0);
    med.SetVisible(true);
    med.Detect(frame);
    // A skipped call must not repaint either, so the count stays at 1.
    med.Detect(nullptr);
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(paintedBeforeEvent);
}

TEST_F(MedTest, PaletteFrameIsAnalysedInItsColours)
{
    Bitmap frame(320, 240, Bitmap::Format::Pal8);
    // Palette entries are laid out as 0x00RRGGBB, the reverse of the byte order in a 24-bit pixel.
    frame.palette()[7] = 0x00C86432; // red C8, green 64, blue 32
    std::fill(frame.data(), frame.data() + frame.imageSize(), uint8_t { 7 });
    // The frame has the size of the analysis area, so both scales must give the same colours.
    for (TWindowScale scale : { TWindowScale::wscNormal, TWindowScale::wscStretched }) {
        med.SetWindowScale(scale);
        detect(frame);
        EXPECT_EQ(test::PixelAt(med.WorkBitmap(), 319, 239), (Colour { 0xC8, 0x64, 0x32 }));
        EXPECT_EQ(cell(12, 12).AvgRed, 0xC8);
        EXPECT_EQ(cell(12, 12).AvgBlue, 0x32);
    }
}

}
}

namespace vistrel {
namespace {

// A change over the last cell row and column only, at every frame size:
// with the whole frame watched the bottom-right corner counts like any
// other, and a change that fills the frame needs the same step per level.
TEST(MedWholeFrameTest, EveryCornerOfAnySizeCountsAndLevelsKeepTheirStep)
{
    const struct {
        int width;
        int height;
    } sizes[] = { { 160, 120 }, { 320, 240 }, { 640, 480 }, { 1280, 720 }, { 176, 144 } };
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        TMED detector;
        detector.SetShowItem({});
        detector.SetWholeFrame(true);
        Bitmap frame = MakeFrame(size.width, size.height, Grey(90));
        detector.Detect(frame);
        // The first call compares with black and fires at grey 90. The second makes the picture
        // calm, so that only the corner can cause motion below.
        detector.Detect(frame);
        ASSERT_FALSE(detector.Detected());
        // Cell (24, 24) starts at 24/25 of each side.
        FillRect(frame, size.width * 24 / 25 + 1, size.height * 24 / 25 + 1, size.width, size.height, Grey(250));
        detector.Detect(frame);
        EXPECT_TRUE(detector.Detected());
        // The fill starts at the first pixel of the last cell, for example 320 * 24 / 25 + 1 =
        // 308, so no neighbour changes with it.
        EXPECT_EQ(detector.MovedCells(), 1);
        // The average has to rise by more than 67, the smallest luma step that fires at level 5,
        // which is the level in use here.
        EXPECT_GT(detector.CurrentItems()[624].AvgGreen, 90 + 67);

        // The same steps as in SmallestLumaChangePerLevel: the size of the frame must not shift
        // them.
        for (const auto& [level, step] : { std::pair { 1, 186 }, std::pair { 5, 67 }, std::pair { 7, 36 } }) {
            for (int change : { step, step - 1 }) {
                // A new detector for each step, since the reference left by the last one would
                // change the outcome.
                TMED fresh;
                fresh.SetShowItem({});
                fresh.SetWholeFrame(true);
                fresh.SetGlobalSensitivity(level);
                fresh.Detect(MakeFrame(size.width, size.height, Grey(40)));
                fresh.Detect(MakeFrame(size.width, size.height, Grey(40 + change)));
                EXPECT_EQ(fresh.Detected(), change == step) << "level " << level << " change " << change;
            }
        }
    }
}

TEST(MedWholeFrameTest, PaletteFrameStillGoesOntoTheAnalysisArea)
{
    TMED detector;
    detector.SetShowItem({});
    detector.SetWholeFrame(true);
    detector.SetWindowScale(TWindowScale::wscNormal);
    Bitmap frame(640, 480, Bitmap::Format::Pal8);
    frame.palette()[0] = 0x5A5A5A;
    frame.palette()[1] = 0xFAFAFA;
    // Sets the reference; against black the grey picture may fire, so only the second call is
    // checked.
    detector.Detect(frame);
    // The bottom-right quarter lies outside the unscaled 320 x 240 area.
    for (int y = 240; y < 480; ++y)
        std::fill(frame.scanLine(y) + 320, frame.scanLine(y) + 640, uint8_t { 1 });
    detector.Detect(frame);
    // The changed quarter would be motion if the whole frame were watched, so a calm result shows
    // that the 320 x 240 area still applies to palette frames.
    EXPECT_FALSE(detector.Detected());
}

// Rows of cells brightened from the top down, so `cells` of the 625 change.
Bitmap ChangedRows(int cellRows)
{
    Bitmap frame = MakeFrame(320, 240, Grey(40));
    // The edge is truncated, so the last row can miss a line: for 8 rows the fill ends at y 75,
    // while cell row 7 covers y 68 to 76. Its average is still (8 * 200 + 40) / 9, about 182, far
    // enough above 40 to count.
    FillRect(frame, 0, 0, 320, cellRows * 240 / 25, Grey(200));
    return frame;
}

TEST(MedLightSwitchTest, ALookMovingAtLeastTheShareIsNoMotion)
{
    // The share is met at equality: 100 % needs all 625 cells, and 24 rows make only 96 %. At 30 %
    // the limit is 187.5 cells, so 200 are a light change and 175 are motion.
    const struct {
        int percent;
        int cellRows; // 25 cells each
        bool motion;
    } cases[] = {
        { 0, 25, true },   // off: a full change is motion
        { 30, 25, false },
        { 30, 8, false },  // 200 cells, 32 %
        { 30, 7, true },   // 175 cells, 28 %
        { 100, 25, false },
        { 100, 24, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << " % with " << c.cellRows * 25 << " cells");
        TMED detector;
        int motions = 0;
        int stills = 0;
        detector.SetOnMotion([&](TMED&) { ++motions; });
        detector.SetOnNotMotion([&](TMED&) { ++stills; });
        detector.SetShowItem({});
        detector.SetLightSwitchPercent(c.percent);
        detector.Detect(MakeFrame(320, 240, Grey(40)));
        // The first call, grey 40 against black, is calm and raised an event of its own, which
        // must not count.
        motions = stills = 0;
        detector.Detect(ChangedRows(c.cellRows));
        EXPECT_EQ(detector.Detected(), c.motion);
        EXPECT_EQ(detector.LightSwitched(), !c.motion);
        // The cells count as moved even when the call is taken as a light change.
        EXPECT_EQ(detector.MovedCells(), c.cellRows * 25);
        EXPECT_EQ(motions, c.motion ? 1 : 0);
        // A light change raises the not-motion event, so each analysed call still ends in exactly
        // one event.
        EXPECT_EQ(stills, c.motion ? 0 : 1);
    }
}

TEST(MedLightSwitchTest, MotionRightAfterTheLightChangeIsCaught)
{
    TMED detector;
    detector.SetShowItem({});
    // Long enough that cells would still hold a remainder after the light change if it were not
    // cleared.
    detector.SetFalloff(5);
    detector.SetLightSwitchPercent(30);
    Bitmap dark = MakeFrame(320, 240, Grey(40));
    FillRect(dark, 0, 0, 40, 40, Grey(250));
    detector.Detect(MakeFrame(320, 240, Grey(40)));
    // The bright block changes a few cells only, far below 30 %, so this is ordinary motion and
    // starts their falloff.
    detector.Detect(dark);
    ASSERT_TRUE(detector.Detected());
    Bitmap lit = MakeFrame(320, 240, Grey(160));
    // Grey 40 to 160 is a step of 120 and the block's 250 to 160 one of 90. Both exceed 67, so the
    // whole grid moves and the share is met.
    detector.Detect(lit);
    EXPECT_TRUE(detector.LightSwitched());
    // The switch ends every cell's falloff and the next look compares with
    // the new light: the same lit picture is calm, a block in it is motion.
    for (const TMotionItem& item : detector.CurrentItems())
        EXPECT_EQ(item.FalloffLeft, 0);
    detector.Detect(lit);
    EXPECT_FALSE(detector.Detected());
    EXPECT_FALSE(detector.LightSwitched());
    // The block is a step of 140 on a small part of the grid: enough for motion, too little for
    // another light change.
    FillRect(lit, 200, 100, 260, 160, Grey(20));
    detector.Detect(lit);
    EXPECT_TRUE(detector.Detected());
}

TEST(MedLightSwitchTest, CellsThatNeverFireAreNotWatched)
{
    // Half the rows masked: a change of every watched cell is a light
    // change at 60 %, though only 48 % of the grid moved.
    TMED detector;
    detector.SetShowItem({});
    // The cells' own levels apply only with the global scan off; otherwise the -1 below would mask
    // nothing.
    detector.SetGlobalScan(false);
    detector.SetLightSwitchPercent(60);
    // Rows 0 to 11 are watched at level 5. The other 13 rows get -1, which no distance can fire.
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 25; ++column)
            detector.SetCellSensitivity(row, column, row < 12 ? 5 : -1);
    detector.Detect(MakeFrame(320, 240, Grey(40)));
    detector.Detect(MakeFrame(320, 240, Grey(200)));
    // 300 cells moved. Measured against the 300 watched cells that is 100 %, above the limit;
    // against all 625 it would be 48 % and count as motion.
    EXPECT_EQ(detector.MovedCells(), 12 * 25);
    EXPECT_TRUE(detector.LightSwitched());
    EXPECT_FALSE(detector.Detected());
}

}
}
