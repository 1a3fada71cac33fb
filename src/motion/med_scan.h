#pragma once

#include "base/bitmap.h"
#include "base/yuv_planes.h"
#include "motion/med_types.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vistrel {

// The pixel pass: adds every pixel of the analysis picture to the sums of
// its grid cell. Rows that fall into the same cell row are first summed
// column by column in 16-bit lanes (a plain vectorisable add over the
// bytes), then each column is handed to its cell once per band, so the
// cost stays near one memory pass over the picture.
class CellScanner {
public:
    // Recomputes the pixel-to-cell tables only when the area or the grid
    // changed; nothing is allocated when they stay the same.
    void prepare(int width, int height, int columns, int rows);

    // picture: 24-bit, of the prepared size. matrix: columns * rows sums.
    void scan(const Bitmap& picture, std::span<TScanItem> matrix);
    // The same sums from 4:2:0 planes of the prepared size, without drawing
    // them in BGR: each cell's mean Y, U and V, converted as BT.601 draws
    // them, stand for the mean of its drawn pixels (within a level or so:
    // the drawing rounds every pixel and clamps saturated ones).
    void scanPlanes(const YuvPlanes& planes, std::span<TScanItem> matrix);

    std::span<const int32_t> columnOfPixel() const { return m_columnOfX; }
    std::span<const int32_t> rowOfPixel() const { return m_rowOfY; }

private:
    // One cell's plane sums while planes are scanned.
    struct PlaneCell {
        uint64_t luma { 0 };
        uint64_t blueDifference { 0 };
        uint64_t redDifference { 0 };
        int64_t pixels { 0 };
    };

    void flushBand(int cellRow, int32_t bandRows, std::span<TScanItem> matrix);
    void flushPlane(int cellRow, int32_t bandRows, int columnShift, uint64_t PlaneCell::*plane);

    int m_width { -1 };
    int m_height { -1 };
    int m_columns { -1 };
    int m_rows { -1 };
    std::vector<int32_t> m_columnOfX;
    std::vector<int32_t> m_rowOfY;
    // Consecutive pixels of one cell column: its sums are added once per run.
    struct ColumnRun {
        int32_t column;
        int32_t firstX;
        int32_t endX;
    };
    std::vector<ColumnRun> m_columnRuns;
    // Channel sums of the rows since the last flush, blue-green-red per x.
    std::vector<uint16_t> m_bandSums;
    // The same for the planes: a plane's lanes and the cells' sums.
    std::vector<uint16_t> m_planeSums;
    std::vector<PlaneCell> m_planeCells;
};

}
