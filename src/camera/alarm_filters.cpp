#include "camera/alarm_filters.h"

#include "base/log.h"
#include "config/detection_mask.h"
#include "motion/med.h"

#include <algorithm>

namespace vistrel {

void AlarmFilters::configure(TMED& detector, const CameraSettings& settings)
{
    detector.SetWholeFrame(true);
    detector.SetLightSwitchPercent(settings.lightswitch);
    detector.SetGlobalSensitivity(settings.drCzulosc);
    m_steadiness.configure(settings.motionMinCells, static_cast<uint32_t>(std::max(settings.motionMinMs, 0)));
    // Cells hidden from the pictures are never watched either; their black
    // would otherwise dilute the light-switch share.
    std::string mask = CombinedMask(settings.drMaska, settings.privacyMask);
    if (m_configured && mask == m_appliedMask && settings.drCzulosc == m_appliedLevel)
        return;
    m_configured = true;
    m_appliedMask = std::move(mask);
    m_appliedLevel = settings.drCzulosc;
    // The load has already emptied a mask that is not valid.
    const bool masked = !m_appliedMask.empty();
    detector.SetGlobalScan(!masked);
    if (!masked)
        return;
    if (detector.Columns() != kMaskColumns || detector.Rows() != kMaskRows) {
        detector.SetColumns(kMaskColumns);
        detector.SetRows(kMaskRows);
    }
    for (int row = 0; row < kMaskRows; ++row)
        for (int column = 0; column < kMaskColumns; ++column)
            detector.SetCellSensitivity(row, column, IsCellMasked(m_appliedMask, row, column) ? -1 : m_appliedLevel);
}

void AlarmFilters::lookDone(const TMED& detector, int cameraNumber)
{
    if (!detector.LightSwitched()) {
        // Arms the log line again for the next change.
        m_inLightChange = false;
        return;
    }
    if (m_inLightChange)
        return;
    m_inLightChange = true;
    WriteLog(" Kam" + std::to_string(cameraNumber) + " - zmiana oswietlenia (" + std::to_string(detector.MovedCells())
        + " komorek), bez alarmu");
}

bool AlarmFilters::motionCounts(const TMED& detector, uint32_t now)
{
    return m_steadiness.motionLook(detector.MovedCells(), now);
}

bool AlarmFilters::isMailDue(uint32_t now, int intervalSeconds) const
{
    if (intervalSeconds <= 0 || m_firstMailPending)
        return true;
    // An interval of 60 means 60000 ticks, counted unsigned across the wrap.
    return now - m_lastMail >= static_cast<uint32_t>(intervalSeconds) * 1000u;
}

void AlarmFilters::mailSent(uint32_t now)
{
    m_lastMail = now;
    m_firstMailPending = false;
}

}
