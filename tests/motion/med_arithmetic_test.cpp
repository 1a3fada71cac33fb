/*
 * Pins down the arithmetic under the motion detector: rounding, cell averages, thresholds,
 * distances and the mapping of pixels to cells. Tables hold expected values at ties and range
 * ends, while sweeps compare the integer shortcuts with the real-valued formulas. Cells are
 * written as blue, green, red, sensitivity and falloff left, in that order.
 */
#include "motion/med_arithmetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vistrel {
namespace {

TEST(MedArithmetic, RoundsHalvesToEven)
{
    struct Case {
        long double value;
        int64_t expected;
    };
    const Case cases[] = {
        { 0.5L, 0 }, { 1.5L, 2 }, { 2.5L, 2 }, { 3.5L, 4 }, { -0.5L, 0 }, { -1.5L, -2 }, { -2.5L, -2 },
        { 2.4999L, 2 }, { 2.5001L, 3 }, { -2.5001L, -3 }, { 7.0L, 7 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundHalfEven(c.value), c.expected) << static_cast<double>(c.value);
}

TEST(MedArithmetic, CellAverageRoundsExactHalvesToEven)
{
    struct Case {
        uint32_t sum;
        int32_t count;
        uint8_t expected;
    };
    // 255 * 120 is the sum of an all-white cell of 120 pixels, which must come back as 255 and not
    // wrap.
    const Case cases[] = {
        { 1, 2, 0 }, { 3, 2, 2 }, { 5, 2, 2 }, { 7, 2, 4 }, // x.5
        { 10, 4, 2 }, { 14, 4, 4 }, { 1, 3, 0 }, { 2, 3, 1 }, { 255 * 120, 120, 255 },
        { 2550, 120, 21 }, // 21.25
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundedAverage(c.sum, c.count), c.expected) << c.sum << " / " << c.count;
}

TEST(MedArithmetic, ThresholdPerSensitivityLevel)
{
    struct Case {
        int level;
        double threshold;
    };
    // The rows fit 450 - 430 * log10(level + 1): level 9 gives 450 - 430 = 20. From level 11 on
    // the threshold is negative, so even a distance of 0 passes it.
    const Case cases[] = {
        { 0, 450.0 }, { 1, 320.557 }, { 2, 244.838 }, { 3, 191.114 }, { 4, 149.443 }, { 5, 115.395 },
        { 6, 86.608 }, { 7, 61.671 }, { 9, 20.0 }, { 11, -14.048 },
    };
    // The expected values are rounded to three decimals, hence a tolerance just above 0.0005.
    for (const Case& c : cases)
        EXPECT_NEAR(static_cast<double>(SensitivityThreshold(c.level)), c.threshold, 0.0006) << c.level;
}

TEST(MedArithmetic, NegativeSensitivityNeverFires)
{
    for (int level : { -1, -2, -100 })
        EXPECT_FALSE(IsMotionDistance(1000000, SensitivityThreshold(level))) << level;
}

// The cell pass works in integers; it must decide as the real-valued
// formulas do for every value a cell can produce.
TEST(MedArithmetic, IntegerMotionTestMatchesThreshold)
{
    for (int level = -2; level <= 40; ++level) {
        const long double threshold = SensitivityThreshold(level);
        const int64_t minimum = MinimumMotionDistance(level);
        // No cell can exceed 450: the largest colour distance is sqrt(3 * 255 * 255), rounded to
        // 442, and the largest luma distance is 440.
        for (int64_t distance = 0; distance <= 450; ++distance)
            ASSERT_EQ(distance >= minimum, IsMotionDistance(distance, threshold)) << level << " " << distance;
    }
}

TEST(MedArithmetic, IntegerRootMatchesRoundedRoot)
{
    // Covers every possible sum of three squared channel differences. The root of a whole number
    // is never exactly x.5, so ties cannot arise here.
    for (int64_t squares = 0; squares <= 3 * 255 * 255; ++squares)
        ASSERT_EQ(ColourDistance(squares), RoundHalfEven(std::sqrt(static_cast<long double>(squares)))) << squares;
}

// Grey cells have luma equal to their level, so the luma change is exact.
TEST(MedArithmetic, LumaDistanceRoundsHalvesToEven)
{
    struct Case {
        int change;
        int64_t distance;
    };
    // The rows fit a factor of 1.725 per luma step: 20 gives 34.5 and rounds to 34, while 60 gives
    // 103.5 and rounds to 104.
    const Case cases[] = {
        { 0, 0 }, { 1, 2 }, { 20, 34 }, { 60, 104 }, { 100, 172 }, { 140, 242 }, { 35, 60 }, { 36, 62 },
        { 185, 319 }, { 186, 321 }, { 255, 440 },
    };
    for (const Case& c : cases) {
        const TMotionItem before { 0, 0, 0, 5, 0 };
        const auto level = static_cast<uint8_t>(c.change);
        const TMotionItem after { level, level, level, 5, 0 };
        EXPECT_EQ(CellDistance(before, after, { TScanType::sctRed, TScanType::sctGreen, TScanType::sctBlue }), c.distance)
            << c.change;
        // Swapping the cells must not change the distance, and neither must naming red alone:
        // without sctGrayscale the luma is compared, whatever channels are set.
        EXPECT_EQ(CellDistance(after, before, { TScanType::sctRed }), c.distance) << c.change << " falling";
    }
}

TEST(MedArithmetic, LumaWeightsTheChannels)
{
    // (77 * 255) >> 8 = 76 for pure red, 149 for green, 28 for blue.
    EXPECT_EQ(CellLuma({ 0, 0, 255, 0, 0 }), 76);
    EXPECT_EQ(CellLuma({ 0, 255, 0, 0, 0 }), 149);
    EXPECT_EQ(CellLuma({ 255, 0, 0, 0, 0 }), 28);
    // The three parts above add up to 253 only; white reaches 255 because the shift is applied
    // once, to the whole sum.
    EXPECT_EQ(CellLuma({ 255, 255, 255, 0, 0 }), 255);
}

TEST(MedArithmetic, ColourDistanceUsesOnlySelectedChannels)
{
    using enum TScanType;
    const TMotionItem before { 10, 10, 10, 5, 0 };
    const TMotionItem after { 11, 14, 13, 5, 0 }; // dB 1, dG 4, dR 3
    struct Case {
        TScanTypes scanType;
        int64_t distance;
    };
    // With sctGrayscale set, the distance is the rounded root of the squared differences of the
    // selected channels, here sqrt(9 + 16) = 5 for red and green. With no channel selected it is
    // 0.
    const Case cases[] = {
        { { sctGrayscale }, 0 },
        { { sctGrayscale, sctRed }, 3 },
        { { sctGrayscale, sctRed, sctGreen }, 5 },
        { { sctGrayscale, sctRed, sctGreen, sctBlue }, 5 }, // sqrt(26) = 5.10
        { { sctGrayscale, sctBlue }, 1 },
        { { sctGrayscale, sctGreen, sctBlue }, 4 }, // sqrt(17) = 4.12
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellDistance(before, after, c.scanType), c.distance) << c.scanType.bits();
}

TEST(MedArithmetic, LastPixelFallsInLastCell)
{
    for (int size = 1; size <= 800; ++size) {
        // With more cells than pixels the last pixel can miss the last cell, so the sweep stops at
        // one cell per pixel.
        for (int cells = 1; cells <= std::min(size, 64); ++cells) {
            ASSERT_EQ(CellOfPixel(size - 1, cells, size), cells - 1) << cells << " cells over " << size;
            ASSERT_EQ(CellOfPixel(0, cells, size), 0);
        }
    }
}

TEST(MedArithmetic, CellBoundariesOfTheDefaultGrid)
{
    // 25 columns over 320 pixels are 12.8 wide, 25 rows over 240 are 9.6 high.
    EXPECT_EQ(CellOfPixel(12, 25, 320), 0);
    EXPECT_EQ(CellOfPixel(13, 25, 320), 1);
    EXPECT_EQ(CellOfPixel(307, 25, 320), 23);
    EXPECT_EQ(CellOfPixel(308, 25, 320), 24);
    EXPECT_EQ(CellOfPixel(9, 25, 240), 0);
    EXPECT_EQ(CellOfPixel(10, 25, 240), 1);
    // The start is truncated from 307.2, so it is pixel 307, which CellOfPixel above still counts
    // to column 23. Start and extent therefore do not bound the analysed pixels.
    EXPECT_EQ(CellStart(24, 25, 320), 307);
    EXPECT_EQ(CellStart(24, 25, 240), 230);
    EXPECT_EQ(CellExtent(25, 320), 12);
    EXPECT_EQ(CellExtent(25, 240), 9);
}

TEST(MedArithmetic, BrighteningRoundsAndSaturates)
{
    struct Case {
        uint8_t value;
        uint8_t expected;
    };
    // One and a half times the value, halves to even, capped at 255: 3 gives 4.5 and so 4, 5 gives
    // 7.5 and so 8.
    const Case cases[] = { { 0, 0 }, { 1, 2 }, { 3, 4 }, { 5, 8 }, { 101, 152 }, { 170, 255 }, { 169, 254 }, { 255, 255 } };
    for (const Case& c : cases)
        EXPECT_EQ(Brightened(c.value), c.expected) << int(c.value);
}

}
}
