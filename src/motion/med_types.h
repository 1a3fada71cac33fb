#pragma once

#include "motion/enum_set.h"

#include <cstdint>

namespace vistrel {

// Which channel differences take part in a cell's distance, and whether the
// colour distance replaces the luma comparison.
enum class TScanType : uint8_t { sctRed, sctGreen, sctBlue, sctGrayscale };
using TScanTypes = EnumSet<TScanType>;

// Diagnostic overlays drawn on the analysis image.
enum class TShowItem : uint8_t { shiGrid, shiEdges, shiDetectedCell };
using TShowItems = EnumSet<TShowItem>;

// How a frame is put onto the analysis area: scaled to fit, or drawn
// unscaled from the top-left corner (cut or with black margins).
enum class TWindowScale : uint8_t { wscStretched, wscNormal };

// One grid cell as remembered between calls (an element of TMotionItems).
struct TMotionItem {
    uint8_t AvgBlue { 0 };
    uint8_t AvgGreen { 0 };
    uint8_t AvgRed { 0 };
    int32_t CellSensitivity { 0 };
    // Calls left during which the cell stays marked after motion in it.
    int32_t FalloffLeft { 0 };
};

// The pixel sums of one cell during a pass (an element of TScanMatrix).
struct TScanItem {
    uint32_t SumRed { 0 };
    uint32_t SumGreen { 0 };
    uint32_t SumBlue { 0 };
    int32_t PixelCount { 0 };
};

}
