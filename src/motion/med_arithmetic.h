#pragma once

#include "motion/med_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vistrel {

// The detector's arithmetic, kept apart so its rounding can be checked on
// its own: halves go to the even neighbour, real work is done in long
// double (the 80-bit format on x86), truncation is toward zero.

// Nearest integer, halves to even, whatever the FPU rounding mode is.
int64_t RoundHalfEven(long double value);

// Round(sum / count) for the cell averages, exactly, in integers: the
// remainder against half the divisor decides, an exact half goes to the
// even neighbour. count > 0.
inline uint8_t RoundedAverage(uint32_t sum, int32_t count)
{
    const auto divisor = static_cast<uint32_t>(count);
    uint32_t quotient = sum / divisor;
    // count fits in 31 bits, so twice the remainder fits in 32.
    const uint32_t twiceRemainder = 2 * (sum - quotient * divisor);
    if (twiceRemainder > divisor || (twiceRemainder == divisor && quotient % 2 == 1))
        ++quotient;
    return static_cast<uint8_t>(quotient < 255 ? quotient : 255);
}

// T = 450 - 430 * log10(s + 1). A cell moved when its distance is >= T.
// Below 0 the logarithm has no meaning: such a sensitivity never fires.
long double SensitivityThreshold(int sensitivity);
bool IsMotionDistance(int64_t distance, long double threshold);

// The same test for the cell pass: distances are integers, so D >= T is
// D >= ceil(T), worked out once per sensitivity instead of per cell.
int64_t MinimumMotionDistance(int sensitivity);

// Round(sqrt(sumOfSquares)), exact in integers: the root of an integer is
// never an exact half, so no tie can arise.
int64_t ColourDistance(int64_t sumOfSquares);

// Round(change * 1.725) for every luma change, built once from the
// long double product.
const std::array<int16_t, 256>& LumaDistanceTable();

// Luma (77 R + 150 G + 29 B) >> 8 of one cell average.
inline int CellLuma(const TMotionItem& item)
{
    return (77 * item.AvgRed + 150 * item.AvgGreen + 29 * item.AvgBlue) >> 8;
}

// The distance between a cell's previous and current average: with
// sctGrayscale the colour distance over the selected channels, otherwise
// the luma difference times 1.725, which ignores the channel flags.
// Made once per call so that the flags are looked at once, not per cell.
class CellComparer {
public:
    explicit CellComparer(TScanTypes scanType)
        : m_lumaDistances(LumaDistanceTable())
        , m_useLuma(!scanType.contains(TScanType::sctGrayscale))
        , m_red(scanType.contains(TScanType::sctRed) ? 1 : 0)
        , m_green(scanType.contains(TScanType::sctGreen) ? 1 : 0)
        , m_blue(scanType.contains(TScanType::sctBlue) ? 1 : 0)
    {
    }

    int64_t distance(const TMotionItem& previous, const TMotionItem& current) const
    {
        if (m_useLuma) {
            const int change = CellLuma(previous) - CellLuma(current);
            return m_lumaDistances[static_cast<size_t>(change < 0 ? -change : change)];
        }
        const int dR = m_red * (current.AvgRed - previous.AvgRed);
        const int dG = m_green * (current.AvgGreen - previous.AvgGreen);
        const int dB = m_blue * (current.AvgBlue - previous.AvgBlue);
        return ColourDistance(dR * dR + dG * dG + dB * dB);
    }

private:
    const std::array<int16_t, 256>& m_lumaDistances;
    bool m_useLuma;
    int m_red;
    int m_green;
    int m_blue;
};

inline int64_t CellDistance(const TMotionItem& previous, const TMotionItem& current, TScanTypes scanType)
{
    return CellComparer(scanType).distance(previous, current);
}

// The cell (column or row) of pixel position `position` when `size` pixels
// are divided into `cells`: Trunc((cells / size) * position), kept inside
// the grid.
int CellOfPixel(int position, int cells, int size);

// Trunc(size / cells * index): where cell `index` starts, also the grid line.
int CellStart(int index, int cells, int size);

// Trunc(size / cells): the width or height of a cell.
int CellExtent(int cells, int size);

// min(255, Round(1.5 * value)), the brightening of a marked cell.
uint8_t Brightened(uint8_t value);

}
