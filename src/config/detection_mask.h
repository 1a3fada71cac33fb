#pragma once

#include <string>
#include <string_view>

namespace vistrel {

// "DR-maska": one character per cell of the detector's 25 × 25 grid, row by
// row from the top left, "1" for a cell that is ignored, "0" for one that
// is watched. The empty text watches every cell.
inline constexpr int kMaskColumns = 25;
inline constexpr int kMaskRows = 25;
inline constexpr int kMaskCells = kMaskColumns * kMaskRows;

// "" or exactly kMaskCells characters, each "0" or "1".
bool IsDetectionMask(std::string_view mask);

// Whether cell (row, column) is ignored; false for the empty mask, for a
// mask that is not valid and outside the grid.
bool IsCellMasked(std::string_view mask, int row, int column);

// The mask with cell (row, column) set or cleared; an empty mask becomes a
// full one first. Outside the grid, or for a mask that is not valid, the
// mask comes back as it was.
std::string WithCellMasked(std::string_view mask, int row, int column, bool masked);

// The cells masked in either mask; "" when neither masks any. A mask that
// is not valid counts as masking nothing.
std::string CombinedMask(std::string_view first, std::string_view second);

// "" when no cell is masked, so a mask cleared by hand reads as the default.
std::string NormalisedMask(std::string_view mask);

}
