#pragma once

#include "base/bitmap.h"

#include <vector>

namespace vistrel {

// Drawing on the detector's 24-bit analysis picture: putting the frame on
// it, the edge map and the diagnostic overlays. Coordinates count from the
// top-left corner, as on a canvas.

// The frame drawn unscaled at (0, 0): a larger frame is cut to the
// picture's size, a smaller one leaves black margins right and below.
void PutFrameNormal(const Bitmap& frame, Bitmap& picture);

// Scales a whole frame onto the picture by taking the nearest source pixel.
// Keeps its column table between calls so that a steady frame size costs
// no allocation.
class FrameStretcher {
public:
    void put(const Bitmap& frame, Bitmap& picture);

private:
    int m_frameWidth { -1 };
    int m_pictureWidth { -1 };
    std::vector<int> m_sourceX;
};

// Black where a pixel differs from its left neighbour by more than
// sensitivity (the rounded Euclidean distance of the channels), white
// elsewhere and in the first column. edges gets the picture's size.
void BuildEdgeMap(const Bitmap& picture, Bitmap& edges, int sensitivity);

// Grey lines below every cell row and right of every cell column; like a
// canvas line, each leaves out its end point.
void DrawGrid(Bitmap& picture, int columns, int rows);

// Highlights cell (row, column) and the pixel beyond it right and below:
// yellow on the edge map, 1.5 x brighter red and green on the frame.
void MarkCell(Bitmap& picture, int row, int column, int columns, int rows, bool onEdgeMap);

}
