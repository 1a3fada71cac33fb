#pragma once

#include "motion/med_types.h"

#include <cstdint>

namespace vistrel {

// The detector's arithmetic, kept apart so its rounding can be checked on
// its own: halves go to the even neighbour, real work is done in long
// double (the 80-bit format on x86), truncation is toward zero.

// Nearest integer, halves to even, whatever the FPU rounding mode is.
int64_t RoundHalfEven(long double value);

// Round(sum / count) for the cell averages, exactly, in integers.
uint8_t RoundedAverage(uint32_t sum, int32_t count);

// T = 450 - 430 * log10(s + 1). A cell moved when its distance is >= T.
// Below 0 the logarithm has no meaning: such a sensitivity never fires.
long double SensitivityThreshold(int sensitivity);
bool IsMotionDistance(int64_t distance, long double threshold);

// Luma (77 R + 150 G + 29 B) >> 8 of one cell average.
int CellLuma(const TMotionItem& item);

// The distance between a cell's previous and current average: with
// sctGrayscale the colour distance over the selected channels, otherwise
// the luma difference times 1.725, which ignores the channel flags.
int64_t CellDistance(const TMotionItem& previous, const TMotionItem& current, TScanTypes scanType);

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
