#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace vistrel {

// Where a frame the capture rate promised can go missing.
struct SkippedFrames {
    uint64_t sourceLate { 0 };       // never delivered by the source
    uint64_t callbackBusy { 0 };     // the frame bitmap was still held
    uint64_t encoderBusy { 0 };      // the camera's recording lock was held
    uint64_t recorderSchedule { 0 }; // not due at the film's rate (thinning by design)
    uint64_t notStored { 0 };        // due, but refused by the disk or the film
};

// One camera's frames since its capture last started: a plain copy anyone
// may keep (the status page, the metrics, the benchmark).
struct CameraCounters {
    uint64_t expected { 0 };  // from the capture rate and the time captured
    uint64_t delivered { 0 }; // reached the frame callback
    uint64_t handled { 0 };   // went through the frame path
    uint64_t recorded { 0 };  // written to a film or to the FIFO
    SkippedFrames skipped;
    uint32_t capturingMs { 0 };
    // The last report window lost frames outside the recorder's schedule.
    bool fallingBehind { false };
    // Pictures of the source that did not decode: never stored.
    uint64_t undecodable { 0 };
    // The last window's pictures failed to decode often (a quarter or more).
    bool picturesFailing { false };

    // Frames the frame path did not keep up with.
    uint64_t missed() const { return skipped.sourceLate + skipped.callbackBusy + skipped.encoderBusy; }
    // Frames lost against the capture rate (the schedule's thinning is not a loss).
    uint64_t lost() const { return missed() + skipped.notStored; }
};

// The tallies behind CameraCounters. The counting calls come from the
// capture thread (relaxed atomics); snapshot() from any thread; restart()
// from the main thread while capture is stopped.
class FrameTally {
public:
    // How long a judgement window is and how often a loss is reported at most.
    static constexpr uint32_t kWindowMs = 10000;
    static constexpr uint32_t kReportIntervalMs = 60000;

    void restart(uint32_t now, int captureFps);

    void frameDelivered() { m_delivered.fetch_add(1, std::memory_order_relaxed); }
    void frameHandled() { m_handled.fetch_add(1, std::memory_order_relaxed); }
    void frameRecorded() { m_recorded.fetch_add(1, std::memory_order_relaxed); }
    void callbackBusy() { m_callbackBusy.fetch_add(1, std::memory_order_relaxed); }
    void encoderBusy() { m_encoderBusy.fetch_add(1, std::memory_order_relaxed); }
    void recorderSchedule() { m_recorderSchedule.fetch_add(1, std::memory_order_relaxed); }
    void notStored() { m_notStored.fetch_add(1, std::memory_order_relaxed); }
    // A frame counted as recorded when it entered the FIFO whose film then refused it.
    // (The counters may have started afresh since: recorded never goes below 0.)
    void storedFrameLost()
    {
        uint64_t recorded = m_recorded.load(std::memory_order_relaxed);
        while (recorded > 0 && !m_recorded.compare_exchange_weak(recorded, recorded - 1, std::memory_order_relaxed)) { }
        m_notStored.fetch_add(1, std::memory_order_relaxed);
    }

    // A picture of the source that did not decode, on the capture thread.
    void pictureUndecodable(uint32_t now)
    {
        m_undecodable.fetch_add(1, std::memory_order_relaxed);
        checkPictures(now);
    }

    bool picturesFailing() const { return m_picturesFailing.load(std::memory_order_relaxed); }

    CameraCounters snapshot(uint32_t now) const;

    // The capture thread's per-frame look at the last window. Returns the
    // figures when the camera fell behind and a report is due (at most once
    // per kReportIntervalMs); sets recovered when a window was whole again
    // after one that was not.
    std::optional<CameraCounters> checkWindow(uint32_t now, bool& recovered);

private:
    // Judges the pictures of the window that ended, if one did.
    void checkPictures(uint32_t now);

    std::atomic<uint32_t> m_startTick { 0 };
    std::atomic<int> m_captureFps { 0 };
    std::atomic<uint64_t> m_delivered { 0 };
    std::atomic<uint64_t> m_handled { 0 };
    std::atomic<uint64_t> m_recorded { 0 };
    std::atomic<uint64_t> m_callbackBusy { 0 };
    std::atomic<uint64_t> m_encoderBusy { 0 };
    std::atomic<uint64_t> m_recorderSchedule { 0 };
    std::atomic<uint64_t> m_notStored { 0 };
    std::atomic<bool> m_fallingBehind { false };
    std::atomic<uint64_t> m_undecodable { 0 };
    std::atomic<bool> m_picturesFailing { false };

    // Capture thread only (and restart, while no frame arrives).
    CameraCounters m_windowStart;
    uint32_t m_windowStartTick { 0 };
    uint32_t m_lastReport { 0 };
    bool m_reported { false };
    // The window the pictures are judged over (capture thread only).
    uint32_t m_picturesWindowTick { 0 };
    uint64_t m_picturesWindowDecoded { 0 };
    uint64_t m_picturesWindowFailed { 0 };
};

// The log line of a camera that fell behind, with the window's figures.
std::string FallingBehindText(const CameraCounters& window);
// The short figure for the camera's status panel: handled of expected.
std::string FallingBehindStatus(const CameraCounters& window);

}
