#include "config/detection_mask.h"

#include <algorithm>

namespace vistrel {

namespace {

bool IsInGrid(int row, int column) { return row >= 0 && row < kMaskRows && column >= 0 && column < kMaskColumns; }

// Row 2, column 3 is 2 * 25 + 3 = 53; the last cell, row 24, column 24, is 624.
size_t CellIndex(int row, int column) { return static_cast<size_t>(row * kMaskColumns + column); }

}

bool IsDetectionMask(std::string_view mask)
{
    if (mask.empty())
        return true;
    return mask.size() == static_cast<size_t>(kMaskCells)
        && std::all_of(mask.begin(), mask.end(), [](char c) { return c == '0' || c == '1'; });
}

bool IsCellMasked(std::string_view mask, int row, int column)
{
    if (mask.empty() || !IsInGrid(row, column) || !IsDetectionMask(mask))
        return false;
    return mask[CellIndex(row, column)] == '1';
}

std::string WithCellMasked(std::string_view mask, int row, int column, bool masked)
{
    if (!IsInGrid(row, column) || !IsDetectionMask(mask))
        return std::string(mask);
    std::string changed = mask.empty() ? std::string(static_cast<size_t>(kMaskCells), '0') : std::string(mask);
    changed[CellIndex(row, column)] = masked ? '1' : '0';
    return changed;
}

std::string CombinedMask(std::string_view first, std::string_view second)
{
    const bool firstUsable = IsDetectionMask(first) && !first.empty();
    const bool secondUsable = IsDetectionMask(second) && !second.empty();
    if (!firstUsable)
        return secondUsable ? NormalisedMask(second) : std::string();
    if (!secondUsable)
        return NormalisedMask(first);
    std::string combined(first);
    for (size_t i = 0; i < combined.size(); ++i) {
        if (second[i] == '1')
            combined[i] = '1';
    }
    return NormalisedMask(combined);
}

std::string NormalisedMask(std::string_view mask)
{
    // Looks just for a '1' and does not check the length.
    if (std::find(mask.begin(), mask.end(), '1') == mask.end())
        return {};
    return std::string(mask);
}

}
