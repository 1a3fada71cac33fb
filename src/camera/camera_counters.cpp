#include "camera/camera_counters.h"

#include <algorithm>

namespace vistrel {

namespace {

// What happened between two snapshots.
CameraCounters Difference(const CameraCounters& later, const CameraCounters& earlier)
{
    // Stops at zero instead of wrapping: sourceLate may shrink between snapshots when late frames
    // arrive, and 5 falling to 2 counts as 0.
    auto minus = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
    CameraCounters d;
    d.expected = minus(later.expected, earlier.expected);
    d.delivered = minus(later.delivered, earlier.delivered);
    d.handled = minus(later.handled, earlier.handled);
    d.recorded = minus(later.recorded, earlier.recorded);
    d.skipped.sourceLate = minus(later.skipped.sourceLate, earlier.skipped.sourceLate);
    d.skipped.callbackBusy = minus(later.skipped.callbackBusy, earlier.skipped.callbackBusy);
    d.skipped.encoderBusy = minus(later.skipped.encoderBusy, earlier.skipped.encoderBusy);
    d.skipped.recorderSchedule = minus(later.skipped.recorderSchedule, earlier.skipped.recorderSchedule);
    d.skipped.notStored = minus(later.skipped.notStored, earlier.skipped.notStored);
    // For a window this is its own length, not the time since capture began.
    d.capturingMs = later.capturingMs - earlier.capturingMs;
    return d;
}

// A window is whole when it lost no more than one frame in fifty: a capture
// clock a little slower than the nominal rate is no fault of the station.
// Frames the disk refused are reported on their own, not as falling behind.
bool LostTooMany(const CameraCounters& window)
{
    // Of 500 expected frames 10 may be missed and the eleventh is too many; the minimum of 1
    // forgives a single frame when few are expected.
    return window.missed() > std::max<uint64_t>(1, window.expected / 50);
}

}

void FrameTally::restart(uint32_t now, int captureFps)
{
    m_startTick.store(now, std::memory_order_relaxed);
    m_captureFps.store(std::max(0, captureFps), std::memory_order_relaxed);
    for (auto* counter : { &m_delivered, &m_handled, &m_recorded, &m_callbackBusy, &m_encoderBusy, &m_recorderSchedule,
             &m_notStored, &m_undecodable })
        counter->store(0, std::memory_order_relaxed);
    m_fallingBehind.store(false, std::memory_order_relaxed);
    m_picturesFailing.store(false, std::memory_order_relaxed);
    m_picturesWindowTick = now;
    m_picturesWindowDecoded = 0;
    m_picturesWindowFailed = 0;
    m_windowStart = {};
    m_windowStartTick = now;
    m_lastReport = now;
    m_reported = false;
}

CameraCounters FrameTally::snapshot(uint32_t now) const
{
    CameraCounters c;
    c.capturingMs = now - m_startTick.load(std::memory_order_relaxed);
    c.expected = static_cast<uint64_t>(c.capturingMs) * static_cast<uint64_t>(m_captureFps.load(std::memory_order_relaxed)) / 1000;
    c.delivered = m_delivered.load(std::memory_order_relaxed);
    c.handled = m_handled.load(std::memory_order_relaxed);
    c.recorded = m_recorded.load(std::memory_order_relaxed);
    c.skipped.callbackBusy = m_callbackBusy.load(std::memory_order_relaxed);
    c.skipped.encoderBusy = m_encoderBusy.load(std::memory_order_relaxed);
    c.skipped.recorderSchedule = m_recorderSchedule.load(std::memory_order_relaxed);
    c.skipped.notStored = m_notStored.load(std::memory_order_relaxed);
    c.skipped.sourceLate = c.expected > c.delivered ? c.expected - c.delivered : 0;
    c.fallingBehind = m_fallingBehind.load(std::memory_order_relaxed);
    c.undecodable = m_undecodable.load(std::memory_order_relaxed);
    c.picturesFailing = m_picturesFailing.load(std::memory_order_relaxed);
    return c;
}

void FrameTally::checkPictures(uint32_t now)
{
    if (now - m_picturesWindowTick < kWindowMs)
        return;
    const uint64_t decoded = m_delivered.load(std::memory_order_relaxed);
    const uint64_t failed = m_undecodable.load(std::memory_order_relaxed);
    const uint64_t windowDecoded = decoded - m_picturesWindowDecoded;
    const uint64_t windowFailed = failed - m_picturesWindowFailed;
    // A damaged picture now and then is a bad moment; one in four is a
    // camera that sends what nothing can show.
    const bool failing = windowFailed >= 3 && windowFailed * 4 >= windowDecoded + windowFailed;
    m_picturesFailing.store(failing, std::memory_order_relaxed);
    m_picturesWindowTick = now;
    m_picturesWindowDecoded = decoded;
    m_picturesWindowFailed = failed;
}

std::optional<CameraCounters> FrameTally::checkWindow(uint32_t now, bool& recovered)
{
    recovered = false;
    checkPictures(now);
    if (now - m_windowStartTick < kWindowMs)
        return std::nullopt;
    const CameraCounters current = snapshot(now);
    const CameraCounters window = Difference(current, m_windowStart);
    m_windowStart = current;
    m_windowStartTick = now;
    if (!LostTooMany(window)) {
        recovered = m_fallingBehind.exchange(false, std::memory_order_relaxed);
        return std::nullopt;
    }
    m_fallingBehind.store(true, std::memory_order_relaxed);
    if (m_reported && now - m_lastReport < kReportIntervalMs)
        return std::nullopt;
    m_reported = true;
    m_lastReport = now;
    CameraCounters reported = window;
    reported.fallingBehind = true;
    return reported;
}

std::string FallingBehindText(const CameraCounters& w)
{
    return " nie nadaza: oczekiwane " + std::to_string(w.expected) + ", dostarczone " + std::to_string(w.delivered)
        + ", obsluzone " + std::to_string(w.handled) + ", nagrane " + std::to_string(w.recorded)
        + "; pominiete: zrodlo " + std::to_string(w.skipped.sourceLate) + ", zajete wywolanie "
        + std::to_string(w.skipped.callbackBusy) + ", zajety koder " + std::to_string(w.skipped.encoderBusy)
        + ", harmonogram zapisu " + std::to_string(w.skipped.recorderSchedule) + " (w " + std::to_string(w.capturingMs / 1000)
        + " s)";
}

std::string FallingBehindStatus(const CameraCounters& w)
{
    // 480 frames handled of 500 expected read "! 480/500".
    return "! " + std::to_string(w.handled) + "/" + std::to_string(w.expected);
}

}
