#pragma once

#include "base/bitmap.h"
#include "motion/med_picture.h"
#include "motion/med_scan.h"
#include "motion/med_types.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vistrel {

// The motion detector of one camera: puts each frame onto a small analysis
// area, averages the colour of every cell of a grid and compares each cell
// with the same cell of the previous call. The result arrives through
// OnMotion or OnNotMotion before Detect returns.
//
// Lives on the main thread: Detect, the setters and the events all run
// there. Busy may be read from any thread.
class TMED {
public:
    using NotifyEvent = std::function<void(TMED& sender)>;

    TMED();
    TMED(const TMED&) = delete;
    TMED& operator=(const TMED&) = delete;

    // Analyses one frame (24-bit or palette, any size). nullptr, an empty
    // frame or an empty grid leave everything as it was and raise no event.
    // A call made from inside one of the events is ignored.
    void Detect(const Bitmap* frame);
    void Detect(const Bitmap& frame) { Detect(&frame); }
    // A frame in 4:2:0 planes, looked at as they are when the detector
    // needs no picture of its own (LooksAtPlanes); otherwise, or when empty,
    // like an empty frame: the caller draws it in BGR for the call above.
    void Detect(const YuvPlanes& planes);
    // Whole frames, nothing shown: all a look needs is each cell's mean.
    bool LooksAtPlanes() const { return m_wholeFrame && !m_visible && m_showItem.isEmpty(); }

    const std::string& About() const { return m_about; }
    // Informational only; the text is fixed.
    void SetAbout(const std::string&) { }

    int Columns() const { return m_columns; }
    // Keeps the buffers' contents in their old linear order; new cells are zero.
    void SetColumns(int value);
    int Rows() const { return m_rows; }
    void SetRows(int value);

    int Falloff() const { return m_falloff; }
    // Values <= 0 are ignored.
    void SetFalloff(int value);

    TScanTypes ScanType() const { return m_scanType; }
    void SetScanType(TScanTypes value) { m_scanType = value; }
    TShowItems ShowItem() const { return m_showItem; }
    void SetShowItem(TShowItems value) { m_showItem = value; }

    int GlobalSensitivity() const { return m_globalSensitivity; }
    void SetGlobalSensitivity(int value) { m_globalSensitivity = value; }
    int EdgeSensitivity() const { return m_edgeSensitivity; }
    void SetEdgeSensitivity(int value) { m_edgeSensitivity = value; }
    bool GlobalScan() const { return m_globalScan; }
    void SetGlobalScan(bool value) { m_globalScan = value; }
    // The sensitivity of one cell while GlobalScan is false (both buffers).
    // Out-of-grid cells are ignored.
    void SetCellSensitivity(int row, int column, int value);

    TWindowScale WindowScale() const { return m_windowScale; }
    void SetWindowScale(TWindowScale value) { m_windowScale = value; }

    // On: cells are averaged over a 24-bit frame itself, at its own size,
    // so the grid covers the whole picture whatever its size; WindowScale
    // and the area's size then only shape WorkBitmap (stretched). Off (the
    // default): over the analysis area. A palette frame always goes onto
    // the area first.
    bool WholeFrame() const { return m_wholeFrame; }
    void SetWholeFrame(bool value) { m_wholeFrame = value; }

    // A share of the watched cells (0 … 100 %, 0 = off): a call in which at
    // least that share moved is taken for a change of light, not motion. It
    // raises OnNotMotion, and every cell's falloff ends. Cells whose
    // sensitivity never fires (masked) are not watched. The comparison is
    // always with the previous call, so the next call compares with the new
    // light.
    int LightSwitchPercent() const { return m_lightSwitchPercent; }
    void SetLightSwitchPercent(int value) { m_lightSwitchPercent = std::clamp(value, 0, 100); }

    // Size of the analysis area, 320 x 240 unless changed.
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    void SetWidth(int value);
    void SetHeight(int value);

    bool Visible() const { return m_visible; }
    void SetVisible(bool value) { m_visible = value; }

    void SetOnMotion(NotifyEvent handler) { m_onMotion = std::move(handler); }
    void SetOnNotMotion(NotifyEvent handler) { m_onNotMotion = std::move(handler); }
    // Asked for at the end of every complete Detect while Visible: the face
    // paints WorkBitmap at the control's top-left corner.
    void SetOnRepaint(NotifyEvent handler) { m_onRepaint = std::move(handler); }

    // The result of the last complete Detect.
    bool Detected() const { return m_detected; }
    // Whether the last complete Detect took its change for a light switch,
    // and how many cells moved in it (before the light-switch rule).
    bool LightSwitched() const { return m_lightSwitched; }
    int MovedCells() const { return m_movedCells; }
    bool Busy() const { return m_busy.load(); }

    // The analysed frame with its overlays, what the face paints.
    const Bitmap& WorkBitmap() const { return m_workBitmap; }

    // Cell averages and falloff counters left by the last complete Detect,
    // indexed row * Columns + column.
    std::span<const TMotionItem> CurrentItems() const;

private:
    void resizeBuffers();
    // Steps of one complete call; returns whether any cell moved.
    template <class Analyse> void look(Analyse analyse, bool nothingToLookAt);
    bool detectFrame(const Bitmap& frame);
    // The cells' sums in m_scanMatrix against the last look's.
    bool compareCells();
    void putFrame(const Bitmap& frame);
    // Counts the moved and the watched cells into m_movedCells and
    // m_watchedCells.
    void comparePass(std::vector<TMotionItem>& previous, std::vector<TMotionItem>& current);
    bool isLightSwitch() const;
    void endFalloff();
    int64_t cellMinimumDistance(int sensitivity);
    bool isGridUsable() const;

    std::string m_about;
    int m_columns { 25 };
    int m_rows { 25 };
    int m_falloff { 1 };
    TScanTypes m_scanType { TScanType::sctRed, TScanType::sctGreen, TScanType::sctBlue };
    TShowItems m_showItem { TShowItem::shiGrid, TShowItem::shiEdges, TShowItem::shiDetectedCell };
    int m_globalSensitivity { 5 };
    int m_edgeSensitivity { 10 };
    bool m_globalScan { true };
    TWindowScale m_windowScale { TWindowScale::wscStretched };
    int m_width { 320 };
    int m_height { 240 };
    bool m_visible { false };
    bool m_wholeFrame { false };
    int m_lightSwitchPercent { 0 };

    NotifyEvent m_onMotion;
    NotifyEvent m_onNotMotion;
    NotifyEvent m_onRepaint;

    Bitmap m_workBitmap;
    Bitmap m_edgeBitmap;
    std::vector<TMotionItem> m_bufferA;
    std::vector<TMotionItem> m_bufferB;
    std::vector<TScanItem> m_scanMatrix;
    CellScanner m_scanner;
    FrameStretcher m_stretcher;

    // Per-cell sensitivities repeat, and log10 per cell would cost as much as
    // the whole pixel pass.
    int m_cachedSensitivity { 5 };
    int64_t m_cachedMinimum { 0 };

    bool m_phase { false };
    bool m_detected { false };
    bool m_lightSwitched { false };
    int m_movedCells { 0 };
    int m_watchedCells { 0 };
    std::atomic<bool> m_busy { false };
};

}
