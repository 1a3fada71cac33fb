/*
 * Turns sensitivities into thresholds, colour or luma differences into integer distances, and
 * pixel positions into grid cells. RoundHalfEven feeds the luma table and the brightening, whereas
 * ColourDistance settles its rounding in integers. The grid functions truncate, so the extents of
 * all cells may add up to less than the full size.
 */
#include "motion/med_arithmetic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vistrel {

int64_t RoundHalfEven(long double value)
{
    // floor keeps the fraction in [0, 1) for negative input too: -2.5 gives lower -3 and fraction
    // 0.5, and the odd -3 moves up to -2.
    const long double lower = std::floor(value);
    const long double fraction = value - lower;
    auto result = static_cast<int64_t>(lower);
    if (fraction > 0.5L)
        return result + 1;
    if (fraction < 0.5L)
        return result;
    return (result % 2 == 0) ? result : result + 1;
}

long double SensitivityThreshold(int sensitivity)
{
    if (sensitivity < 0)
        return std::numeric_limits<long double>::infinity();
    // A larger sensitivity lowers the threshold: 0 gives 450 and 9 gives 20. From 11 on it is
    // negative, so a distance of 0 passes as well.
    return 450.0L - 430.0L * std::log10(static_cast<long double>(sensitivity) + 1.0L);
}

bool IsMotionDistance(int64_t distance, long double threshold)
{
    return static_cast<long double>(distance) >= threshold;
}

int64_t MinimumMotionDistance(int sensitivity)
{
    const long double threshold = SensitivityThreshold(sensitivity);
    // Converting infinity to an integer is undefined, so it is caught before the cast.
    if (std::isinf(threshold))
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(std::ceil(threshold));
}

const std::array<int16_t, 256>& LumaDistanceTable()
{
    static const std::array<int16_t, 256> table = [] {
        std::array<int16_t, 256> distances {};
        for (int change = 0; change < 256; ++change)
            distances[static_cast<size_t>(change)]
                = static_cast<int16_t>(RoundHalfEven(static_cast<long double>(change) * 1.725L));
        return distances;
    }();
    return table;
}

int64_t ColourDistance(int64_t sumOfSquares)
{
    // The double root is a first guess; the two loops correct it until root^2 <= sumOfSquares <
    // (root + 1)^2. For 7 the root is 2 and the rest 3 exceeds it, giving 3; for 6 the rest is 2,
    // giving 2.
    auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(sumOfSquares)));
    while (root * root > sumOfSquares)
        --root;
    while ((root + 1) * (root + 1) <= sumOfSquares)
        ++root;
    // sqrt(q) > root + 1/2  <=>  q > root^2 + root + 1/4  <=>  q >= root^2 + root + 1
    return sumOfSquares - root * root > root ? root + 1 : root;
}

int CellOfPixel(int position, int cells, int size)
{
    const long double scaled = static_cast<long double>(cells) / static_cast<long double>(size) * position;
    // Rounding of the quotient must never push the last pixel into a cell
    // past the grid: that would be the first cell of the next row.
    return std::clamp(static_cast<int>(scaled), 0, cells - 1);
}

int CellStart(int index, int cells, int size)
{
    return static_cast<int>(static_cast<long double>(size) / static_cast<long double>(cells) * index);
}

int CellExtent(int cells, int size)
{
    return static_cast<int>(static_cast<long double>(size) / static_cast<long double>(cells));
}

uint8_t Brightened(uint8_t value)
{
    // Inputs from 170 up saturate at 255; 171 would otherwise give 256.
    return static_cast<uint8_t>(std::min<int64_t>(255, RoundHalfEven(1.5L * value)));
}

}
