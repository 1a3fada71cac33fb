#pragma once

#include "base/bitmap.h"
#include "base/yuv_planes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// "Privacy mask": the cells of the detector's 25 × 25 grid (the form of
// detection_mask.h) painted black in a camera's frame before anything reads
// it, so no film, picture or stream ever shows them. The cells' rectangles
// are worked out once per mask and frame size; painting is then one memset
// per masked run of each row.
//
// Owned by one camera's capture thread.
class PrivacyMask {
public:
    // Paints the masked cells of a 24-bit picture black; an empty or invalid
    // mask, or a palette picture, leaves it as it was.
    void paint(std::string_view mask, Bitmap& picture);
    // The same cells black in a 4:2:0 picture, in its range; a chroma
    // sample shared with an open pixel at a cell's edge loses its colour.
    void paint(std::string_view mask, YuvImage& picture);

private:
    void prepare(std::string_view mask, int width, int height);

    // Consecutive masked cells of one cell row: the picture rows they span
    // (from the top) and the bytes of each row they cover.
    struct Run {
        int firstRow;
        int endRow;
        size_t offset;
        size_t bytes;
    };

    std::string m_mask;
    int m_width { 0 };
    int m_height { 0 };
    std::vector<Run> m_runs;
};

}
