#include "motion/med_scan.h"

#include "motion/med_arithmetic.h"

#include <algorithm>
#include <cassert>

namespace vistrel {

namespace {

// 255 * 257 is the largest sum a 16-bit lane holds.
constexpr int32_t kRowsPerFlush = 257;

// Written in blocks of 16 so that the compiler turns the block into vector
// adds even at -O2; restrict lets it ignore that bytes may alias anything.
void AddRow(const uint8_t* __restrict row, uint16_t* __restrict sums, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        for (size_t j = 0; j < 16; ++j)
            sums[i + j] = static_cast<uint16_t>(sums[i + j] + row[i + j]);
    }
    for (; i < count; ++i)
        sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
}

}

void CellScanner::prepare(int width, int height, int columns, int rows)
{
    if (width == m_width && height == m_height && columns == m_columns && rows == m_rows)
        return;
    m_width = width;
    m_height = height;
    m_columns = columns;
    m_rows = rows;

    m_columnOfX.resize(static_cast<size_t>(std::max(0, width)));
    for (int x = 0; x < width; ++x)
        m_columnOfX[static_cast<size_t>(x)] = CellOfPixel(x, columns, width);
    m_rowOfY.resize(static_cast<size_t>(std::max(0, height)));
    for (int y = 0; y < height; ++y)
        m_rowOfY[static_cast<size_t>(y)] = CellOfPixel(y, rows, height);
    m_bandSums.assign(3 * m_columnOfX.size(), 0);
}

void CellScanner::scan(const Bitmap& picture, std::span<TScanItem> matrix)
{
    assert(picture.width() == m_width && picture.height() == m_height && "prepare() with the picture's size first");
    assert(matrix.size() >= static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows) && "matrix smaller than the grid");

    const size_t rowBytes = m_bandSums.size();
    int32_t bandRows = 0;
    for (int y = 0; y < m_height; ++y) {
        AddRow(picture.scanLine(y), m_bandSums.data(), rowBytes);
        ++bandRows;
        const int cellRow = m_rowOfY[static_cast<size_t>(y)];
        const bool bandEnds = y + 1 == m_height || m_rowOfY[static_cast<size_t>(y) + 1] != cellRow;
        if (bandEnds || bandRows == kRowsPerFlush) {
            flushBand(cellRow, bandRows, matrix);
            bandRows = 0;
        }
    }
}

void CellScanner::flushBand(int cellRow, int32_t bandRows, std::span<TScanItem> matrix)
{
    TScanItem* rowCells = matrix.data() + static_cast<size_t>(cellRow) * static_cast<size_t>(m_columns);
    uint16_t* sums = m_bandSums.data();
    for (int x = 0; x < m_width; ++x, sums += 3) {
        TScanItem& cell = rowCells[m_columnOfX[static_cast<size_t>(x)]];
        cell.SumBlue += sums[0];
        cell.SumGreen += sums[1];
        cell.SumRed += sums[2];
        cell.PixelCount += bandRows;
    }
    std::fill(m_bandSums.begin(), m_bandSums.end(), uint16_t { 0 });
}

}
