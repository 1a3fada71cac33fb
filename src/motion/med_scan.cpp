#include "motion/med_scan.h"

#include "motion/med_arithmetic.h"

#include <algorithm>
#include <cassert>
#include <cmath>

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

// Sums the rows of a picture band by band: the rows of one cell row are
// added column by column into sums (bytes per lane as the rows hold them),
// and flush(cellRow, rows) takes the lanes whenever they could overflow or
// the band ends. rowAt(y) gives row y's first byte.
template <class RowAt, class Flush>
void SumBands(RowAt rowAt, const std::vector<int32_t>& rowOf, std::vector<uint16_t>& bandSums, Flush flush)
{
    const auto height = static_cast<int>(rowOf.size());
    const size_t rowBytes = bandSums.size();
    uint16_t* sums = bandSums.data();
    int y = 0;
    while (y < height) {
        const int cellRow = rowOf[static_cast<size_t>(y)];
        int bandEnd = y + 1;
        while (bandEnd < height && rowOf[static_cast<size_t>(bandEnd)] == cellRow)
            ++bandEnd;
        int32_t pending = 0;
        while (y < bandEnd) {
            const int rows = std::min({ 4, bandEnd - y, kRowsPerFlush - pending });
            switch (rows) {
            case 4:
                AddFourRows(rowAt(y), rowAt(y + 1), rowAt(y + 2), rowAt(y + 3), sums, rowBytes);
                break;
            case 3:
                AddTwoRows(rowAt(y), rowAt(y + 1), sums, rowBytes);
                AddRow(rowAt(y + 2), sums, rowBytes);
                break;
            case 2:
                AddTwoRows(rowAt(y), rowAt(y + 1), sums, rowBytes);
                break;
            default:
                AddRow(rowAt(y), sums, rowBytes);
                break;
            }
            y += rows;
            pending += rows;
            if (pending == kRowsPerFlush || y == bandEnd) {
                flush(cellRow, pending);
                pending = 0;
            }
        }
    }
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

    m_planeCells.assign(static_cast<size_t>(std::max(0, columns)) * static_cast<size_t>(std::max(0, rows)), {});
}

void CellScanner::scan(const Bitmap& picture, std::span<TScanItem> matrix)
{
    assert(picture.width() == m_width && picture.height() == m_height && "prepare() with the picture's size first");
    assert(matrix.size() >= static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows) && "matrix smaller than the grid");

    if (m_width <= 0 || m_height <= 0)
        return;
    SumBands([&](int y) { return picture.scanLine(y); }, m_rowOfY, m_bandSums,
        [&](int cellRow, int32_t bandRows) { flushBand(cellRow, bandRows, matrix); });
}

void CellScanner::scanPlanes(const YuvPlanes& planes, std::span<TScanItem> matrix)
{
    assert(planes.width == m_width && planes.height == m_height && "prepare() with the planes' size first");
    assert(matrix.size() >= static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows)
        && "matrix smaller than the grid");

    if (m_width <= 0 || m_height <= 0 || planes.isEmpty())
        return;
    std::fill(m_planeCells.begin(), m_planeCells.end(), PlaneCell {});
    // Row y of the picture in plane index: chroma rows (rowShift 1) each
    // serve two.
    auto rowOf = [&planes](int index, int rowShift) {
        return [&planes, index, rowShift](
                   int y) { return planes.data[index] + static_cast<ptrdiff_t>(y >> rowShift) * planes.stride[index]; };
    };
    m_planeSums.assign(static_cast<size_t>(m_width), 0);
    SumBands(rowOf(0, 0), m_rowOfY, m_planeSums,
        [&](int cellRow, int32_t bandRows) { flushPlane(cellRow, bandRows, 0, &PlaneCell::luma); });
    // Chroma as the drawing spreads it: each sample over its two rows and
    // two columns of luma pixels, whichever cells they fall in.
    m_planeSums.assign(static_cast<size_t>(planes.chromaWidth()), 0);
    SumBands(rowOf(1, 1), m_rowOfY, m_planeSums,
        [&](int cellRow, int32_t bandRows) { flushPlane(cellRow, bandRows, 1, &PlaneCell::blueDifference); });
    SumBands(rowOf(2, 1), m_rowOfY, m_planeSums,
        [&](int cellRow, int32_t bandRows) { flushPlane(cellRow, bandRows, 1, &PlaneCell::redDifference); });

    // The cell's mean colour is the conversion of its mean Y, U and V (the
    // conversion is linear up to the clamping), as BT.601 draws it.
    for (size_t i = 0; i < m_planeCells.size(); ++i) {
        const PlaneCell& cell = m_planeCells[i];
        if (cell.pixels == 0)
            continue;
        const auto count = static_cast<double>(cell.pixels);
        const double y = static_cast<double>(cell.luma) / count;
        const double u = static_cast<double>(cell.blueDifference) / count - 128.0;
        const double v = static_cast<double>(cell.redDifference) / count - 128.0;
        double red = 0;
        double green = 0;
        double blue = 0;
        if (planes.fullRange) {
            red = y + 1.402 * v;
            green = y - 0.344136 * u - 0.714136 * v;
            blue = y + 1.772 * u;
        } else {
            const double luma = 1.164383 * (y - 16.0);
            red = luma + 1.596027 * v;
            green = luma - 0.391762 * u - 0.812968 * v;
            blue = luma + 2.017232 * u;
        }
        auto sum = [count](double level) {
            return static_cast<uint32_t>(std::lround(std::clamp(level, 0.0, 255.0) * count));
        };
        TScanItem& item = matrix[i];
        item.SumRed += sum(red);
        item.SumGreen += sum(green);
        item.SumBlue += sum(blue);
        item.PixelCount += static_cast<int32_t>(cell.pixels);
    }
}

// Lane x >> columnShift holds luma column x's sum: 0 for luma, 1 for the
// chroma planes, whose samples each span two columns. Every plane covers
// the same pixels, counted with luma.
void CellScanner::flushPlane(int cellRow, int32_t bandRows, int columnShift, uint64_t PlaneCell::*plane)
{
    PlaneCell* rowCells = m_planeCells.data() + static_cast<size_t>(cellRow) * static_cast<size_t>(m_columns);
    const uint16_t* sums = m_planeSums.data();
    for (const ColumnRun& run : m_columnRuns) {
        uint64_t total = 0;
        for (int32_t x = run.firstX; x < run.endX; ++x)
            total += sums[x >> columnShift];
        PlaneCell& cell = rowCells[run.column];
        cell.*plane += total;
        if (plane == &PlaneCell::luma)
            cell.pixels += static_cast<int64_t>(bandRows) * (run.endX - run.firstX);
    }
    std::fill(m_planeSums.begin(), m_planeSums.end(), uint16_t { 0 });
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
