#include "motion/med.h"

#include "base/log.h"
#include "base/scope_flag.h"
#include "motion/med_arithmetic.h"
#include "motion/med_picture.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

namespace vistrel {

namespace {

// Given only to the cells made by the constructor; cells added by a later resize start at zero.
constexpr int kInitialCellSensitivity = 5;

// What MinimumMotionDistance gives a sensitivity that never fires.
constexpr int64_t kNeverMoves = std::numeric_limits<int64_t>::max();

// Far above any useful grid (the analysis area has 76,800 pixels); a grid
// larger than this is treated as empty instead of exhausting memory.
constexpr int64_t kMaxCells = int64_t { 1 } << 22;

// Widened before multiplying: 100,000 × 100,000 would overflow an int.
int64_t GridCells(int columns, int rows)
{
    if (columns < 1 || rows < 1)
        return 0;
    return static_cast<int64_t>(columns) * static_cast<int64_t>(rows);
}

}

// m_cachedSensitivity is declared before m_cachedMinimum, so it already has its value here;
// swapping the two members would break this.
TMED::TMED()
    : m_cachedMinimum(MinimumMotionDistance(m_cachedSensitivity))
{
    m_workBitmap.setSize(m_width, m_height);
    m_edgeBitmap.setSize(m_width, m_height);
    resizeBuffers();
    for (auto* buffer : { &m_bufferA, &m_bufferB }) {
        for (TMotionItem& item : *buffer)
            item.CellSensitivity = kInitialCellSensitivity;
    }
}

void TMED::SetColumns(int value)
{
    m_columns = value;
    resizeBuffers();
}

void TMED::SetRows(int value)
{
    m_rows = value;
    resizeBuffers();
}

void TMED::SetFalloff(int value)
{
    if (value <= 0)
        return;
    m_falloff = value;
}

// Written to both buffers because they swap roles on every complete call.
void TMED::SetCellSensitivity(int row, int column, int value)
{
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns || !isGridUsable())
        return;
    const auto index = static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column);
    m_bufferA[index].CellSensitivity = value;
    m_bufferB[index].CellSensitivity = value;
}

void TMED::SetWidth(int value) { m_width = std::max(0, value); }

void TMED::SetHeight(int value) { m_height = std::max(0, value); }

std::span<const TMotionItem> TMED::CurrentItems() const
{
    // Phase has been inverted since the last complete call chose its
    // current buffer.
    return m_phase ? m_bufferA : m_bufferB;
}

bool TMED::isGridUsable() const
{
    const int64_t cells = GridCells(m_columns, m_rows);
    return cells > 0 && cells <= kMaxCells;
}

// A grid above the limit leaves the buffers at their old size, so code that indexes by m_columns
// and m_rows must check isGridUsable first.
void TMED::resizeBuffers()
{
    const int64_t cells = GridCells(m_columns, m_rows);
    if (cells > kMaxCells)
        return;
    const auto size = static_cast<size_t>(cells);
    // resize() keeps the existing cells in their linear order and zeroes new ones.
    m_bufferA.resize(size);
    m_bufferB.resize(size);
    m_scanMatrix.resize(size);
}

template <class Analyse> void TMED::look(Analyse analyse, bool nothingToLookAt)
{
    if (m_busy.load())
        return;
    try {
        m_workBitmap.setSize(m_width, m_height);
        if (nothingToLookAt || !isGridUsable())
            return;

        bool found = false;
        {
            ScopeFlag busy(m_busy);
            found = analyse();
            m_lightSwitched = found && isLightSwitch();
            if (m_lightSwitched) {
                found = false;
                endFalloff();
            }
            m_detected = found;
            m_phase = !m_phase;
            if (m_visible && m_onRepaint)
                m_onRepaint(*this);
            if (found && m_onMotion)
                m_onMotion(*this);
            if (!found && m_onNotMotion)
                m_onNotMotion(*this);
        }
    } catch (const std::exception& error) {
        WriteLogNow(std::string(" TMED.Detect - blad ") + error.what());
    } catch (...) {
        WriteLogNow(" TMED.Detect - blad");
    }
}

void TMED::Detect(const Bitmap* frame)
{
    const bool empty = frame == nullptr || frame->isEmpty();
    look([&] { return detectFrame(*frame); }, empty);
}

void TMED::Detect(const YuvPlanes& planes)
{
    const bool unusable = !LooksAtPlanes() || planes.isEmpty();
    look(
        [&] {
            resizeBuffers();
            std::fill(m_scanMatrix.begin(), m_scanMatrix.end(), TScanItem {});
            m_scanner.prepare(planes.width, planes.height, m_columns, m_rows);
            m_scanner.scanPlanes(planes, m_scanMatrix);
            return compareCells();
        },
        unusable);
}

bool TMED::detectFrame(const Bitmap& frame)
{
    resizeBuffers();
    const bool direct = m_wholeFrame && frame.format() == Bitmap::Format::Bgr24;
    // Straight from the frame only the overlays need the area filled.
    if (!direct || m_visible || !m_showItem.isEmpty()) {
        if (direct)
            m_stretcher.put(frame, m_workBitmap);
        else
            putFrame(frame);
    }

    const bool showEdges = m_showItem.contains(TShowItem::shiEdges);
    if (showEdges)
        BuildEdgeMap(m_workBitmap, m_edgeBitmap, m_edgeSensitivity);

    const Bitmap& analysed = direct ? frame : m_workBitmap;
    std::fill(m_scanMatrix.begin(), m_scanMatrix.end(), TScanItem {});
    m_scanner.prepare(analysed.width(), analysed.height(), m_columns, m_rows);
    m_scanner.scan(analysed, m_scanMatrix);

    if (showEdges)
        m_workBitmap.copyFrom(m_edgeBitmap);

    const bool found = compareCells();
    if (m_showItem.contains(TShowItem::shiGrid))
        DrawGrid(m_workBitmap, m_columns, m_rows);
    return found;
}

bool TMED::compareCells()
{
    if (m_phase)
        comparePass(m_bufferA, m_bufferB);
    else
        comparePass(m_bufferB, m_bufferA);
    return m_movedCells > 0;
}

void TMED::putFrame(const Bitmap& frame)
{
    switch (m_windowScale) {
    case TWindowScale::wscNormal:
        PutFrameNormal(frame, m_workBitmap);
        return;
    case TWindowScale::wscStretched:
        m_stretcher.put(frame, m_workBitmap);
        return;
    }
}

// Works through the cells in row order, refreshing each average in current before measuring its
// distance from previous. Falloff counters are written to both buffers alike, so they survive the
// swap.
void TMED::comparePass(std::vector<TMotionItem>& previous, std::vector<TMotionItem>& current)
{
    const bool markCells = m_showItem.contains(TShowItem::shiDetectedCell);
    const bool onEdgeMap = m_showItem.contains(TShowItem::shiEdges);
    const int64_t globalMinimum = MinimumMotionDistance(m_globalSensitivity);
    const CellComparer comparer(m_scanType);
    m_movedCells = 0;
    m_watchedCells = 0;
    size_t i = 0;
    for (int row = 0; row < m_rows; ++row) {
        for (int column = 0; column < m_columns; ++column, ++i) {
            TScanItem& sums = m_scanMatrix[i];
            TMotionItem& now = current[i];
            TMotionItem& before = previous[i];
            // A cell without pixels keeps what this buffer held.
            if (sums.PixelCount > 0) {
                now.AvgRed = RoundedAverage(sums.SumRed, sums.PixelCount);
                now.AvgGreen = RoundedAverage(sums.SumGreen, sums.PixelCount);
                now.AvgBlue = RoundedAverage(sums.SumBlue, sums.PixelCount);
            }
            sums = TScanItem {};

            const int64_t distance = comparer.distance(before, now);
            // With a falloff of 3, a cell that moves once counts 3, 2, 1, 0 and is marked in that
            // call and the two after it.
            --before.FalloffLeft;
            --now.FalloffLeft;
            const int64_t minimum = m_globalScan ? globalMinimum : cellMinimumDistance(before.CellSensitivity);
            // Masked cells stay out of the count, so they cannot dilute the light-switch share.
            if (minimum != kNeverMoves)
                ++m_watchedCells;
            if (distance >= minimum) {
                ++m_movedCells;
                before.FalloffLeft = m_falloff;
                now.FalloffLeft = m_falloff;
            }
            // A cell at rest drops from 0 to -1 above and is brought back here.
            if (before.FalloffLeft < 0) {
                before.FalloffLeft = 0;
                now.FalloffLeft = 0;
            }
            if (before.FalloffLeft > 0 && markCells)
                MarkCell(m_workBitmap, row, column, m_columns, m_rows, onEdgeMap);
        }
    }
}

bool TMED::isLightSwitch() const
{
    if (m_lightSwitchPercent <= 0 || m_watchedCells <= 0)
        return false;
    // Multiplied out in 64 bits to avoid division and overflow. With 625 watched cells and 60 %,
    // 375 moved cells are enough (37,500 on both sides) and 374 are not.
    return int64_t { m_movedCells } * 100 >= int64_t { m_lightSwitchPercent } * m_watchedCells;
}

// Clears both buffers, because the next call counts on from either one.
void TMED::endFalloff()
{
    for (auto* buffer : { &m_bufferA, &m_bufferB })
        for (TMotionItem& item : *buffer)
            item.FalloffLeft = 0;
}

int64_t TMED::cellMinimumDistance(int sensitivity)
{
    // Masked cells alternate with watched ones; their answer needs no cache.
    if (sensitivity < 0)
        return kNeverMoves;
    // Remembers only the last sensitivity, so a run of equal cells costs one calculation.
    if (sensitivity != m_cachedSensitivity) {
        m_cachedSensitivity = sensitivity;
        m_cachedMinimum = MinimumMotionDistance(sensitivity);
    }
    return m_cachedMinimum;
}

}
