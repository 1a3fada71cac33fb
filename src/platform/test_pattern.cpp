#include "platform/test_pattern.h"

#include "platform/capture.h"

#include <array>
#include <cmath>
#include <ctime>

namespace vistrel {

namespace {

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(CaptureThread::Clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread alone, so two readings can be subtracted only when both were
// taken on the same thread.
int64_t ThreadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// New sizes go at the end: a camera's stored "Format" is a position here.
constexpr std::array<std::array<int, 2>, 4> kSizes { { { 320, 240 }, { 640, 480 }, { 160, 120 }, { 1280, 720 } } };

}

std::string TestPatternName(int number) { return "Vistrel test pattern " + std::to_string(number); }

std::shared_ptr<TestPatternDevice> TestPattern(int number)
{
    static std::mutex lock;
    static std::array<std::shared_ptr<TestPatternDevice>, kTestPatternCount> patterns;
    if (number < 1 || number > kTestPatternCount)
        return nullptr;
    // The lock makes the check and the creation one step, so two callers asking for the same
    // number get the same device. The table keeps its own reference, so a device outlives its
    // users.
    std::lock_guard guard(lock);
    auto& pattern = patterns[static_cast<size_t>(number - 1)];
    if (!pattern)
        pattern = std::make_shared<TestPatternDevice>(number);
    return pattern;
}

MotionScript TestPatternDevice::defaultScript(int number)
{
    // Staggered, so that four cameras do not all see motion at once.
    MotionScript script;
    // Numbers 1 to 4 get 4, 8, 12 and 16 seconds; number 5 would wrap round to 4 again.
    script.offset = std::chrono::milliseconds(4000 + 4000 * ((number - 1) % 4));
    return script;
}

TestPatternDevice::TestPatternDevice(int number)
    : m_number(number)
    , m_scene(number)
{
    m_scene.setScript(defaultScript(number));
}

TestPatternDevice::~TestPatternDevice() { stop(); }

std::string TestPatternDevice::name() const { return TestPatternName(m_number); }

int TestPatternDevice::formats(std::vector<CaptureFormat>& out)
{
    out.clear();
    for (const auto& size : kSizes)
        out.push_back(CaptureFormat { 0, size[0], size[1], 24 });
    return CaptureCode::Ok;
}

int TestPatternDevice::setFormat(int index, int64_t averageTimePerFrame)
{
    if (index < 0 || index >= static_cast<int>(kSizes.size()))
        return CaptureCode::FormatUnavailable;
    // A size change during a run would no longer match m_frame, which start sized.
    if (isStarted())
        return CaptureCode::Busy;
    if (averageTimePerFrame < 0)
        return CaptureCode::FormatRefused;
    m_formatIndex = index;
    m_timePerFrame = averageTimePerFrame > 0 ? averageTimePerFrame : kDefaultTimePerFrame;
    return CaptureCode::Ok;
}

CaptureFormat TestPatternDevice::sampleFormat() const
{
    // Needs no range check: the index is written only by setFormat, after its own check, and by
    // resetToDefaults with 0.
    const auto& size = kSizes[static_cast<size_t>(m_formatIndex.load())];
    return CaptureFormat { 0, size[0], size[1], 24 };
}

int TestPatternDevice::start(FrameSink* sink)
{
    if (!sink)
        return CaptureCode::Failed;
    FrameSink* expected = nullptr;
    if (!m_sink.compare_exchange_strong(expected, sink))
        return CaptureCode::Busy;
    ++m_starts;
    // A thread stopped from inside its own frame may still be finishing
    // that frame: it is joined before its bitmap is touched.
    m_thread.stop();
    m_thread.setPaused(m_paused);
    CaptureFormat format = sampleFormat();
    m_frame.setSize(format.width, format.height, Bitmap::Format::Bgr24);
    m_nextPushedFrame = 0;
    {
        std::lock_guard guard(m_clockLock);
        m_clock.startedNs = SteadyNs();
        m_clock.pausedNs = 0;
        m_clock.pauseStartedNs = m_paused ? m_clock.startedNs : 0;
        m_clock.running = true;
    }
    if (m_pushMode)
        return CaptureCode::Ok;
    if (!m_thread.start([this] { paceFrames(); })) {
        m_sink = nullptr;
        return CaptureCode::Failed;
    }
    return CaptureCode::Ok;
}

void TestPatternDevice::setPaused(bool paused)
{
    {
        std::lock_guard guard(m_clockLock);
        const int64_t now = SteadyNs();
        // A second pause in a row leaves the first one's start in place, so no paused time is
        // lost.
        if (paused && !m_paused && m_clock.running)
            m_clock.pauseStartedNs = now;
        if (!paused && m_paused && m_clock.pauseStartedNs) {
            m_clock.pausedNs += now - m_clock.pauseStartedNs;
            m_clock.pauseStartedNs = 0;
        }
    }
    m_paused = paused;
    m_thread.setPaused(paused);
}

void TestPatternDevice::stop()
{
    m_thread.stop();
    {
        std::lock_guard guard(m_clockLock);
        if (m_clock.running) {
            // Must come before running is cleared, because runSlots gives 0 for a clock that is
            // not running.
            m_clock.finishedSlots += runSlots(SteadyNs());
            m_clock.running = false;
        }
    }
    // A pushed frame in flight on another thread finishes first; one on this
    // thread is the caller itself.
    if (m_pushingThread.load() != std::this_thread::get_id()) {
        std::lock_guard guard(m_pushLock);
        m_sink = nullptr;
    } else {
        // This thread already holds m_pushLock further up its stack, and locking a std::mutex
        // again would deadlock.
        m_sink = nullptr;
    }
    m_paused = false;
}

int TestPatternDevice::pushFrame(const Bitmap& frame, double sampleTime)
{
    std::lock_guard guard(m_pushLock);
    FrameSink* sink = m_sink.load();
    if (!sink || m_paused)
        return CaptureCode::NotRunning;
    // Only the pixel bytes are copied below, so size and format must match m_frame exactly.
    if (frame.format() != Bitmap::Format::Bgr24 || frame.width() != m_frame.width() || frame.height() != m_frame.height())
        return CaptureCode::WrongFrame;
    // Copied, so the current sample stays valid however the caller treats
    // its own bitmap while the sink looks at it.
    m_frame.assignPixels(frame.data(), frame.imageSize());
    // Lets a stop called by the sink during this delivery recognise its own thread.
    m_pushingThread = std::this_thread::get_id();
    sink->deliverFrameBitmap(sampleTime, m_frame);
    m_pushingThread = std::thread::id {};
    ++m_framesDelivered;
    return CaptureCode::Ok;
}

int TestPatternDevice::pushPattern()
{
    std::lock_guard guard(m_pushLock);
    FrameSink* sink = m_sink.load();
    if (!sink || m_paused)
        return CaptureCode::NotRunning;
    // The time comes from the frame number, not the clock: at the default period of 1,000,000
    // units the third push gets 2 * 1,000,000 / 1e7 = 0.2 s. start sets the number back to 0.
    double sampleTime = static_cast<double>(m_nextPushedFrame++) * static_cast<double>(m_timePerFrame.load()) / 1e7;
    renderScene(sampleTime, m_frame);
    m_pushingThread = std::this_thread::get_id();
    sink->deliverFrameBitmap(sampleTime, m_frame);
    m_pushingThread = std::thread::id {};
    ++m_framesDelivered;
    return CaptureCode::Ok;
}

// Slots of the current run: slot 0 at the start, one more every period.
// Called under the clock lock.
int64_t TestPatternDevice::runSlots(int64_t nowNs) const
{
    if (!m_clock.running)
        return 0;
    // A pause still open is not in pausedNs yet, so it is subtracted separately.
    const int64_t pausing = m_clock.pauseStartedNs ? nowNs - m_clock.pauseStartedNs : 0;
    const int64_t running = nowNs - m_clock.startedNs - m_clock.pausedNs - pausing;
    // The period is in 100-ns units, hence the factor 100. At the default rate, 250 ms of running
    // gives 250 / 100 + 1 = 3 slots, those at 0, 100 and 200 ms.
    return running < 0 ? 0 : running / (m_timePerFrame.load() * 100) + 1;
}

int64_t TestPatternDevice::framesExpected() const
{
    std::lock_guard guard(m_clockLock);
    return m_clock.finishedSlots + runSlots(SteadyNs());
}

void TestPatternDevice::setRenderer(Renderer renderer)
{
    std::lock_guard guard(m_sceneLock);
    m_renderer = std::move(renderer);
}

void TestPatternDevice::setMotionScript(const MotionScript& script)
{
    std::lock_guard guard(m_sceneLock);
    m_scene.setScript(script);
}

MotionScript TestPatternDevice::motionScript() const
{
    std::lock_guard guard(m_sceneLock);
    return m_scene.script();
}

void TestPatternDevice::renderScene(double sceneSeconds, Bitmap& target) const
{
    CaptureFormat format = sampleFormat();
    if (target.width() != format.width || target.height() != format.height || target.format() != Bitmap::Format::Bgr24)
        target.setSize(format.width, format.height, Bitmap::Format::Bgr24);
    // Held through the drawing, so a renderer must not call setRenderer, setMotionScript or
    // motionScript on this device: it would deadlock.
    std::lock_guard guard(m_sceneLock);
    if (m_renderer)
        m_renderer(sceneSeconds, target);
    else
        m_scene.render(sceneSeconds, target);
}

void TestPatternDevice::resetToDefaults()
{
    stop();
    m_framesDelivered = 0;
    m_starts = 0;
    m_framesSkippedLate = 0;
    m_drawingNs = 0;
    {
        std::lock_guard guard(m_clockLock);
        m_clock = RunClock {};
    }
    m_formatIndex = 0;
    m_timePerFrame = kDefaultTimePerFrame;
    m_pushMode = false;
    setRenderer({});
    setMotionScript(defaultScript(m_number));
}

void TestPatternDevice::paceFrames()
{
    using Clock = CaptureThread::Clock;
    const auto interval = std::chrono::nanoseconds(m_timePerFrame.load() * 100);
    const double intervalSeconds = static_cast<double>(m_timePerFrame.load()) / 1e7;
    auto began = Clock::now();
    int64_t frame = 0;
    for (;;) {
        // Each deadline is counted from began, not from the previous frame, so small delays do not
        // add up.
        if (!m_thread.waitUntil(began + frame * interval))
            return;
        if (m_thread.paused()) {
            Clock::duration pausedFor {};
            if (!m_thread.waitWhilePaused(&pausedFor))
                return;
            // Moving the origin by the length of the pause keeps the frame numbers continuous, and
            // paused time is not taken for lateness. The loop then waits again for the same frame.
            began += pausedFor;
            continue;
        }
        // A late thread skips the frames it missed rather than bunching
        // them, so the picture keeps real time.
        int64_t due = (Clock::now() - began) / interval;
        // With a 100 ms period, a thread that wants frame 3 but wakes at 520 ms finds due = 5: it
        // counts two skipped slots and delivers frame 5 with sample time 0.5 s.
        if (due > frame) {
            m_framesSkippedLate += due - frame;
            frame = due;
        }
        deliver(static_cast<double>(frame) * intervalSeconds);
        ++frame;
    }
}

void TestPatternDevice::deliver(double sampleTime)
{
    FrameSink* sink = m_sink.load();
    if (!sink)
        return;
    // Measured around the drawing only, so the sink's work is left out, as is time spent waiting
    // for the scene lock.
    const int64_t drawingStarted = ThreadCpuNs();
    renderScene(sampleTime, m_frame);
    m_drawingNs += ThreadCpuNs() - drawingStarted;
    sink->deliverFrameBitmap(sampleTime, m_frame);
    ++m_framesDelivered;
}

}
