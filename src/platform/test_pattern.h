#pragma once

#include "platform/capture_device.h"
#include "platform/capture_thread.h"
#include "platform/test_pattern_scene.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vistrel {

// A synthetic camera for machines without one: "Vistrel test pattern N".
// Normally a real-time thread paces its frames at the chosen rate. In push
// mode (for tests) there is no thread and frames reach the sink only when
// pushed, synchronously on the pusher's thread.
class TestPatternDevice final : public CaptureDevice {
public:
    // Used when no rate is set: 10 frames per second, in 100-ns units.
    static constexpr int64_t kDefaultTimePerFrame = 1'000'000;

    explicit TestPatternDevice(int number);
    ~TestPatternDevice() override;

    int number() const { return m_number; }

    std::string name() const override;
    int formats(std::vector<CaptureFormat>& out) override;
    int setFormat(int index, int64_t averageTimePerFrame) override;
    CaptureFormat sampleFormat() const override;
    int start(FrameSink* sink) override;
    void setPaused(bool paused) override;
    void stop() override;

    int64_t timePerFrame() const { return m_timePerFrame.load(); }
    bool isStarted() const { return m_sink.load() != nullptr; }
    // The counts run over every start and stop until resetToDefaults.
    int64_t framesDelivered() const { return m_framesDelivered.load(); }
    // Starts that took the device, so a test sees a graph stopped and run again.
    int64_t starts() const { return m_starts.load(); }
    // Frame slots of the rate while the device ran (not paused): what a
    // camera at this rate would have delivered.
    int64_t framesExpected() const;
    // Slots a late pacing thread passed over.
    int64_t framesSkippedLate() const { return m_framesSkippedLate.load(); }
    // Thread CPU time spent drawing the pictures it delivered: the share of
    // the process's time that a real camera would not cost.
    std::chrono::nanoseconds drawingTime() const { return std::chrono::nanoseconds(m_drawingNs.load()); }

    // Push mode takes effect at the next start.
    void setPushMode(bool on) { m_pushMode = on; }
    bool pushMode() const { return m_pushMode.load(); }
    // Delivers frame (24-bit, the current size) as it is. NotRunning while
    // stopped or paused, WrongFrame for another size or format.
    int pushFrame(const Bitmap& frame, double sampleTime);
    // Delivers the scene's next frame, with the paced mode's sample time.
    int pushPattern();

    // Draws each paced or pushed pattern instead of the scene (a benchmark's
    // own content); an empty one gives the scene back.
    using Renderer = std::function<void(double sceneSeconds, Bitmap& target)>;
    void setRenderer(Renderer renderer);

    void setMotionScript(const MotionScript& script);
    MotionScript motionScript() const;
    // The scene at a time in the current size, as the device delivers it.
    void renderScene(double sceneSeconds, Bitmap& target) const;

    // Back to format 0, the default rate, paced mode, the default script and
    // the scene, with the counts cleared.
    void resetToDefaults();

private:
    void paceFrames();
    void deliver(double sampleTime);
    static MotionScript defaultScript(int number);

    const int m_number;
    std::atomic<int> m_formatIndex { 0 };
    std::atomic<int64_t> m_timePerFrame { kDefaultTimePerFrame };
    std::atomic<bool> m_pushMode { false };
    std::atomic<bool> m_paused { false };
    std::atomic<FrameSink*> m_sink { nullptr };
    std::atomic<int64_t> m_framesDelivered { 0 };
    std::atomic<int64_t> m_starts { 0 }; // written by the driving thread
    // Written by the pacing thread; read by anyone.
    std::atomic<int64_t> m_framesSkippedLate { 0 };
    std::atomic<int64_t> m_drawingNs { 0 };
    // When the device ran, in steady-clock nanoseconds; under m_clockLock.
    struct RunClock {
        bool running { false };
        int64_t startedNs { 0 };
        int64_t pauseStartedNs { 0 }; // 0: not paused
        int64_t pausedNs { 0 };
        int64_t finishedSlots { 0 }; // of the runs before this one
    };
    int64_t runSlots(int64_t nowNs) const;
    mutable std::mutex m_clockLock;
    RunClock m_clock;
    int64_t m_nextPushedFrame { 0 };

    mutable std::mutex m_sceneLock; // the scene, its script and the renderer
    mutable TestPatternScene m_scene;
    Renderer m_renderer;

    // Held while a pushed frame is delivered, so stop waits for it.
    std::mutex m_pushLock;
    std::atomic<std::thread::id> m_pushingThread {};
    // Written only by the delivering thread; the sink may exchange its
    // pixels for others of the same size, so every frame is drawn whole.
    Bitmap m_frame;
    CaptureThread m_thread;
};

// The process-wide test patterns, number 1 … 4; null for other numbers.
std::shared_ptr<TestPatternDevice> TestPattern(int number);

// "Vistrel test pattern N".
std::string TestPatternName(int number);

}
