/*
 * Totals the blue, green and red bytes of a picture for each grid cell and counts the pixels.
 * prepare must come first with the picture's size, as it builds the tables that scan relies on.
 * scan adds rows into 16-bit column sums, and flushBand moves these into the 32-bit cell sums and
 * clears them. Cell totals are added to, not replaced, so a caller wanting fresh totals passes a
 * zeroed matrix.
 */
#include "motion/med_scan.h"

#include "motion/med_arithmetic.h"

#include <algorithm>
#include <cassert>

namespace vistrel {

namespace {

// 255 * 257 is the largest sum a 16-bit lane holds.
constexpr int32_t kRowsPerFlush = 257;

// Written in blocks of 16 so that the compiler turns each block into vector
// adds even at -O2; restrict lets it ignore that bytes may alias anything.
// Adding several rows per pass saves loads and stores of the sums, which
// cost more than the pixel loads.
void AddRow(const uint8_t* __restrict row, uint16_t* __restrict sums, size_t count)
{
    size_t i = 0;
    // Full blocks come first and the loop below takes the rest: a row of 50 pixels has 150 bytes,
    // that is 9 blocks and 6 single bytes.
    for (; i + 16 <= count; i += 16) {
        for (size_t j = 0; j < 16; ++j)
            sums[i + j] = static_cast<uint16_t>(sums[i + j] + row[i + j]);
    }
    for (; i < count; ++i)
        sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
}

// The casts would silently wrap past 65535; scan prevents this by flushing in time, counting each
// row added here towards the limit.
void AddTwoRows(const uint8_t* __restrict a, const uint8_t* __restrict b, uint16_t* __restrict sums, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        for (size_t j = 0; j < 16; ++j)
            sums[i + j] = static_cast<uint16_t>(sums[i + j] + a[i + j] + b[i + j]);
    }
    for (; i < count; ++i)
        sums[i] = static_cast<uint16_t>(sums[i] + a[i] + b[i]);
}

void AddFourRows(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
    const uint8_t* __restrict d, uint16_t* __restrict sums, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        for (size_t j = 0; j < 16; ++j)
            sums[i + j] = static_cast<uint16_t>(sums[i + j] + a[i + j] + b[i + j] + c[i + j] + d[i + j]);
    }
    for (; i < count; ++i)
        sums[i] = static_cast<uint16_t>(sums[i] + a[i] + b[i] + c[i] + d[i]);
}

}

void CellScanner::prepare(int width, int height, int columns, int rows)
{
    // Returning early leaves the band sums untouched, which is fine because each flush ends by
    // zeroing them.
    if (width == m_width && height == m_height && columns == m_columns && rows == m_rows)
        return;
    m_width = width;
    m_height = height;
    m_columns = columns;
    m_rows = rows;

    m_columnOfX.resize(static_cast<size_t>(std::max(0, width)));
    for (int x = 0; x < width; ++x)
        m_columnOfX[static_cast<size_t>(x)] = CellOfPixel(x, columns, width);
    // Cell columns do not decrease with x, so each column has at most one run. Width 10 with 3
    // columns gives [0, 4), [4, 7) and [7, 10). With more columns than pixels some columns get no
    // run, and their cells stay unchanged.
    m_columnRuns.clear();
    for (int x = 0; x < width; ++x) {
        const int32_t column = m_columnOfX[static_cast<size_t>(x)];
        if (m_columnRuns.empty() || m_columnRuns.back().column != column)
            m_columnRuns.push_back({ column, x, x + 1 });
        else
            m_columnRuns.back().endX = x + 1;
    }
    m_rowOfY.resize(static_cast<size_t>(std::max(0, height)));
    for (int y = 0; y < height; ++y)
        m_rowOfY[static_cast<size_t>(y)] = CellOfPixel(y, rows, height);
    m_bandSums.assign(3 * m_columnOfX.size(), 0);
}

void CellScanner::scan(const Bitmap& picture, std::span<TScanItem> matrix)
{
    // Both conditions are the caller's duty, as asserts vanish from builds that define NDEBUG.
    assert(picture.width() == m_width && picture.height() == m_height && "prepare() with the picture's size first");
    assert(matrix.size() >= static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows) && "matrix smaller than the grid");

    if (m_width <= 0 || m_height <= 0)
        return;
    const size_t rowBytes = m_bandSums.size();
    uint16_t* sums = m_bandSums.data();
    int y = 0;
    while (y < m_height) {
        // One band: the rows that fall into the same cell row.
        const int cellRow = m_rowOfY[static_cast<size_t>(y)];
        int bandEnd = y + 1;
        while (bandEnd < m_height && m_rowOfY[static_cast<size_t>(bandEnd)] == cellRow)
            ++bandEnd;
        int32_t pending = 0;
        while (y < bandEnd) {
            // The third limit makes pending land exactly on 257: 64 passes of four rows reach 256,
            // then a single row follows. The result is at least 1, because pending returns to 0 at
            // the limit and y is below bandEnd.
            const int rows = std::min({ 4, bandEnd - y, kRowsPerFlush - pending });
            switch (rows) {
            case 4:
                AddFourRows(picture.scanLine(y), picture.scanLine(y + 1), picture.scanLine(y + 2),
                    picture.scanLine(y + 3), sums, rowBytes);
                break;
            case 3:
                AddTwoRows(picture.scanLine(y), picture.scanLine(y + 1), sums, rowBytes);
                AddRow(picture.scanLine(y + 2), sums, rowBytes);
                break;
            case 2:
                AddTwoRows(picture.scanLine(y), picture.scanLine(y + 1), sums, rowBytes);
                break;
            default:
                AddRow(picture.scanLine(y), sums, rowBytes);
                break;
            }
            y += rows;
            pending += rows;
            // A band taller than the limit is flushed in parts into the same cells: 600 rows go as
            // 257, 257 and 86.
            if (pending == kRowsPerFlush || y == bandEnd) {
                flushBand(cellRow, pending, matrix);
                pending = 0;
            }
        }
    }
}

void CellScanner::flushBand(int cellRow, int32_t bandRows, std::span<TScanItem> matrix)
{
    // The matrix is stored row by row, so this points at the first cell of the row.
    TScanItem* rowCells = matrix.data() + static_cast<size_t>(cellRow) * static_cast<size_t>(m_columns);
    const uint16_t* sums = m_bandSums.data();
    for (const ColumnRun& run : m_columnRuns) {
        uint32_t blue = 0;
        uint32_t green = 0;
        uint32_t red = 0;
        for (int32_t x = run.firstX; x < run.endX; ++x) {
            const uint16_t* pixel = sums + 3 * static_cast<size_t>(x);
            blue += pixel[0];
            green += pixel[1];
            red += pixel[2];
        }
        TScanItem& cell = rowCells[run.column];
        cell.SumBlue += blue;
        cell.SumGreen += green;
        cell.SumRed += red;
        // Counts just the rows of this flush, so partial flushes add up to the cell's full area.
        cell.PixelCount += bandRows * (run.endX - run.firstX);
    }
    // Without this the next band would inherit these sums and add them to its own cells.
    std::fill(m_bandSums.begin(), m_bandSums.end(), uint16_t { 0 });
}

}
