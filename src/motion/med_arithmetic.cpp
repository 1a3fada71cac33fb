#include "motion/med_arithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vistrel {

int64_t RoundHalfEven(long double value)
{
    const long double lower = std::floor(value);
    const long double fraction = value - lower;
    auto result = static_cast<int64_t>(lower);
    if (fraction > 0.5L)
        return result + 1;
    if (fraction < 0.5L)
        return result;
    return (result % 2 == 0) ? result : result + 1;
}

uint8_t RoundedAverage(uint32_t sum, int32_t count)
{
    const auto divisor = static_cast<uint32_t>(count);
    uint32_t quotient = sum / divisor;
    // count fits in 31 bits, so twice the remainder fits in 32.
    const uint32_t twiceRemainder = 2 * (sum % divisor);
    // The remainder compared with half the divisor decides; an exact half
    // goes to the even neighbour like the real-valued Round would.
    if (twiceRemainder > divisor || (twiceRemainder == divisor && quotient % 2 == 1))
        ++quotient;
    return static_cast<uint8_t>(std::min<uint32_t>(quotient, 255));
}

long double SensitivityThreshold(int sensitivity)
{
    if (sensitivity < 0)
        return std::numeric_limits<long double>::infinity();
    return 450.0L - 430.0L * std::log10(static_cast<long double>(sensitivity) + 1.0L);
}

bool IsMotionDistance(int64_t distance, long double threshold)
{
    return static_cast<long double>(distance) >= threshold;
}

int CellLuma(const TMotionItem& item)
{
    return (77 * item.AvgRed + 150 * item.AvgGreen + 29 * item.AvgBlue) >> 8;
}

int64_t CellDistance(const TMotionItem& previous, const TMotionItem& current, TScanTypes scanType)
{
    if (!scanType.contains(TScanType::sctGrayscale)) {
        const int lumaChange = std::abs(CellLuma(previous) - CellLuma(current));
        return RoundHalfEven(static_cast<long double>(lumaChange) * 1.725L);
    }
    auto channelChange = [&](TScanType channel, uint8_t now, uint8_t before) {
        return scanType.contains(channel) ? static_cast<int>(now) - static_cast<int>(before) : 0;
    };
    const int dR = channelChange(TScanType::sctRed, current.AvgRed, previous.AvgRed);
    const int dG = channelChange(TScanType::sctGreen, current.AvgGreen, previous.AvgGreen);
    const int dB = channelChange(TScanType::sctBlue, current.AvgBlue, previous.AvgBlue);
    return RoundHalfEven(std::sqrt(static_cast<long double>(dR * dR + dG * dG + dB * dB)));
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
    return static_cast<uint8_t>(std::min<int64_t>(255, RoundHalfEven(1.5L * value)));
}

}
