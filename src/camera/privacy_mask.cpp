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

void PrivacyMask::paint(std::string_view mask, YuvImage& picture)
{
    if (mask.empty() || picture.width() <= 0 || picture.height() <= 0)
        return;
    if (mask != m_mask || picture.width() != m_width || picture.height() != m_height)
        prepare(mask, picture.width(), picture.height());
    const uint8_t black = picture.blackLuma();
    for (const Run& run : m_runs) {
        const size_t beginX = run.offset / 3;
        const size_t endX = beginX + run.bytes / 3;
        for (int y = run.firstRow; y < run.endRow; ++y)
            std::memset(picture.plane(0) + static_cast<size_t>(y) * picture.stride(0) + beginX, black, endX - beginX);
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = run.firstRow / 2; y < (run.endRow + 1) / 2; ++y) {
                std::memset(picture.plane(plane) + static_cast<size_t>(y) * picture.stride(plane) + beginX / 2,
                    YuvImage::kNeutralChroma, (endX + 1) / 2 - beginX / 2);
            }
        }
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
                m_runs.push_back(
                    { firstRow, endRow, static_cast<size_t>(beginX) * 3, static_cast<size_t>(endX - beginX) * 3 });
        }
    }
}

}
