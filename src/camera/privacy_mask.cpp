#include "camera/privacy_mask.h"

#include "config/detection_mask.h"

#include <cstring>

namespace vistrel {

namespace {

// The first pixel of a grid cell: the detector puts pixel p into cell
// floor(cells * p / size), so cell c starts at ceil(c * size / cells).
int CellBegin(int cell, int cells, int size) { return (cell * size + cells - 1) / cells; }

}

void PrivacyMask::paint(std::string_view mask, Bitmap& picture)
{
    if (mask.empty() || picture.format() != Bitmap::Format::Bgr24 || picture.isEmpty())
        return;
    if (mask != m_mask || picture.width() != m_width || picture.height() != m_height)
        prepare(mask, picture.width(), picture.height());
    for (const Run& run : m_runs) {
        for (int y = run.firstRow; y < run.endRow; ++y)
            std::memset(picture.scanLine(y) + run.offset, 0, run.bytes);
    }
}

void PrivacyMask::prepare(std::string_view mask, int width, int height)
{
    m_mask = std::string(mask);
    m_width = width;
    m_height = height;
    m_runs.clear();
    if (!IsDetectionMask(mask))
        return;
    for (int row = 0; row < kMaskRows; ++row) {
        const int firstRow = CellBegin(row, kMaskRows, height);
        const int endRow = CellBegin(row + 1, kMaskRows, height);
        int column = 0;
        while (column < kMaskColumns) {
            if (!IsCellMasked(mask, row, column)) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < kMaskColumns && IsCellMasked(mask, row, column))
                ++column;
            const int beginX = CellBegin(first, kMaskColumns, width);
            const int endX = CellBegin(column, kMaskColumns, width);
            if (endRow > firstRow && endX > beginX)
                m_runs.push_back({ firstRow, endRow, static_cast<size_t>(beginX) * 3,
                    static_cast<size_t>(endX - beginX) * 3 });
        }
    }
}

}
