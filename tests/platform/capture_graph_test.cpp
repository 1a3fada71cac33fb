/*
 * Checks how CaptureGraph drives its source: which calls reach the device, which codes come back
 * and which state the graph ends in. ScriptedDevice records the calls and exposes the FrameSink it
 * was started with, so a test can deliver frames and events itself, on its own thread. The last
 * two tests use a shared test pattern that delivers frames from a capture thread, to cover
 * stopping while frames arrive. A graph needs both a bound source and an activation before it
 * runs.
 */
#include "platform/capture.h"
#include "platform/test_pattern.h"

#include "platform/frame_recorder.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// A device that reports what the graph asked of it.
class ScriptedDevice : public CaptureDevice {
public:
    std::string name() const override { return "Scripted"; }
    int formats(std::vector<CaptureFormat>& out) override
    {
        out = { CaptureFormat { 0, 32, 16, 24 } };
        return CaptureCode::Ok;
    }
    int setFormat(int index, int64_t averageTimePerFrame) override
    {
        lastTimePerFrame = averageTimePerFrame;
        // Index 0 is the one format that formats() lists. The frame time is recorded even when the
        // index is refused.
        return index == 0 ? CaptureCode::Ok : CaptureCode::FormatUnavailable;
    }
    CaptureFormat sampleFormat() const override { return CaptureFormat { 0, 32, 16, 24 }; }
    Crossbar crossbar() override
    {
        return Crossbar { { PhysicalConnector::Tuner, PhysicalConnector::Composite, PhysicalConnector::SVideo },
            { "Television", "Composite1", "S-Video" }, { PhysicalConnector::VideoDecoder } };
    }
    int route(int output, int input) override
    {
        // The crossbar has one output and three inputs, so only output 0 with inputs 0 to 2 gets
        // past this check.
        if (!crossbar().canRoute(output, input))
            return CaptureCode::CannotRoute;
        routedInput = input;
        return CaptureCode::Ok;
    }
    int start(FrameSink* s) override
    {
        sink = s;
        ++starts;
        // The sink and the count are recorded before a scripted failure is returned, so a test can
        // tell a failed start from one that was never tried.
        return startResult;
    }
    void setPaused(bool p) override { paused = p; }
    void stop() override
    {
        sink = nullptr;
        paused = false;
        ++stops;
    }

    // Borrowed from the graph and set from start to stop; null after a run shows that stop reached
    // the device.
    FrameSink* sink { nullptr };
    int startResult { CaptureCode::Ok };
    int starts { 0 };
    int stops { 0 };
    bool paused { false };
    int routedInput { -1 };
    int64_t lastTimePerFrame { -1 };
};

class CaptureGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_recorder.attach(m_graph);
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely
        // on a bound source.
        ASSERT_EQ(m_graph.bindDevice(m_device), CaptureCode::Ok);
    }

    std::shared_ptr<ScriptedDevice> m_device { std::make_shared<ScriptedDevice>() };
    CaptureGraph m_graph;
    test::FrameRecorder m_recorder;
};

TEST_F(CaptureGraphTest, RunsOnlyWhenActiveAndWithASource)
{
    // SetUp has bound a source but not activated the graph. The refusal must come before the
    // device is touched, so starts stays 0.
    EXPECT_EQ(m_graph.run(), CaptureCode::NotActive);
    EXPECT_EQ(m_device->starts, 0);
    m_graph.activate();
    EXPECT_EQ(m_graph.run(), CaptureCode::Ok);
    EXPECT_EQ(m_graph.state(), GraphState::Running);

    // The opposite case: active, but with no source.
    CaptureGraph empty;
    empty.activate();
    EXPECT_EQ(empty.run(), CaptureCode::NoDevice);
    EXPECT_EQ(empty.renderStreams(), CaptureCode::NoDevice);
    EXPECT_EQ(m_graph.renderStreams(), CaptureCode::Ok);
}

TEST_F(CaptureGraphTest, TransportMovesTheSourceBetweenStates)
{
    m_graph.activate();
    // Pausing a stopped graph starts the source held still.
    ASSERT_EQ(m_graph.pause(), CaptureCode::Ok);
    EXPECT_EQ(m_graph.state(), GraphState::Paused);
    EXPECT_EQ(m_device->starts, 1);
    EXPECT_TRUE(m_device->paused);

    // Running from pause releases the held device instead of starting it again, so starts stays at
    // 1.
    ASSERT_EQ(m_graph.run(), CaptureCode::Ok);
    EXPECT_FALSE(m_device->paused);
    EXPECT_EQ(m_device->starts, 1);
    // The format is fixed while the graph runs; ScriptedDevice itself would accept index 0, so
    // Busy comes from the graph.
    EXPECT_EQ(m_graph.setFormat(0, 400000), CaptureCode::Busy);

    ASSERT_EQ(m_graph.stop(), CaptureCode::Ok);
    EXPECT_EQ(m_graph.state(), GraphState::Stopped);
    EXPECT_EQ(m_device->sink, nullptr);

    // Deactivating stops but keeps the source for the next activation.
    m_graph.run();
    m_graph.deactivate();
    EXPECT_EQ(m_graph.state(), GraphState::Stopped);
    EXPECT_TRUE(m_graph.hasSource());
    EXPECT_EQ(m_graph.run(), CaptureCode::NotActive);

    m_graph.clear();
    EXPECT_FALSE(m_graph.hasSource());
}

TEST_F(CaptureGraphTest, AFailedStartLeavesTheGraphStopped)
{
    m_device->startResult = CaptureCode::StreamFailed;
    m_graph.activate();
    // The device's own code is passed on, and the graph must not count as running although start
    // was called.
    EXPECT_EQ(m_graph.run(), CaptureCode::StreamFailed);
    EXPECT_EQ(m_graph.state(), GraphState::Stopped);
}

TEST_F(CaptureGraphTest, FormatAndInputsReachTheSource)
{
    std::vector<CaptureFormat> formats;
    ASSERT_EQ(m_graph.formats(formats), CaptureCode::Ok);
    EXPECT_EQ(formats.size(), 1u);
    // Frame times count 100 ns units, so this is about three frames per second; the value must
    // arrive unrounded.
    EXPECT_EQ(m_graph.setFormat(0, 3'333'333), CaptureCode::Ok);
    EXPECT_EQ(m_device->lastTimePerFrame, 3'333'333);
    EXPECT_EQ(m_graph.setFormat(1, 0), CaptureCode::FormatUnavailable);

    ASSERT_TRUE(m_graph.hasCrossbar());
    EXPECT_TRUE(m_graph.crossbar().canRoute(0, 2));
    // Output 1 and input 3 are the first values past the ends of the one output and three inputs.
    EXPECT_FALSE(m_graph.crossbar().canRoute(1, 0));
    EXPECT_FALSE(m_graph.crossbar().canRoute(0, 3));
    EXPECT_EQ(m_graph.route(0, 2), CaptureCode::Ok);
    EXPECT_EQ(m_device->routedInput, 2);
    EXPECT_EQ(m_graph.route(0, 5), CaptureCode::CannotRoute);
}

TEST_F(CaptureGraphTest, EventsReachTheCallbackAndTheEndOfAFilmStopsTheGraph)
{
    m_graph.activate();
    m_graph.run();
    ASSERT_NE(m_device->sink, nullptr);
    // The sink is called on the test's thread, so the state can be checked right after without
    // waiting. An error that leaves the stream playing is only reported, while Complete also stops
    // the graph and must still reach the callback.
    m_device->sink->deliverEvent(GraphEvent::StreamErrorStillPlaying, 110, 12);
    EXPECT_EQ(m_graph.state(), GraphState::Running);
    m_device->sink->deliverEvent(GraphEvent::Complete, 0, 0);
    EXPECT_EQ(m_graph.state(), GraphState::Stopped);
    std::vector<GraphEvent> expected { GraphEvent::StreamErrorStillPlaying, GraphEvent::Complete };
    EXPECT_EQ(m_recorder.events(), expected);
}

TEST_F(CaptureGraphTest, AThrowingCallbackDoesNotEscapeTheCaptureThread)
{
    // An exception that leaves a thread's function ends the whole process, so the graph has to
    // catch it inside deliverFrame.
    m_graph.setFrameCallback([](double, const uint8_t*, size_t) { throw std::runtime_error("camera fault"); });
    m_graph.activate();
    m_graph.run();
    // One whole frame in the device's format: 32 pixels take 96 bytes, already a multiple of 4,
    // times 16 rows makes 1536.
    std::vector<uint8_t> frame(DibStride(32, 24) * 16, 9);
    EXPECT_NO_THROW(m_device->sink->deliverFrame(0.0, frame.data(), frame.size()));
    Bitmap copy;
    EXPECT_EQ(m_graph.copyCurrentSample(copy), CaptureCode::NoSample);
}

TEST(CaptureGraphDevices, BindingAnotherSourceStopsTheOldOne)
{
    auto first = std::make_shared<ScriptedDevice>();
    auto second = std::make_shared<ScriptedDevice>();
    CaptureGraph graph;
    graph.bindDevice(first);
    graph.activate();
    graph.run();
    ASSERT_EQ(graph.bindDevice(second), CaptureCode::Ok);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(first->sink, nullptr);
    EXPECT_EQ(graph.state(), GraphState::Stopped);
    // A null device is refused and the source bound before stays in place.
    EXPECT_EQ(graph.bindDevice(nullptr), CaptureCode::NoDevice);
    EXPECT_EQ(graph.source(), second.get());
}

TEST(CaptureGraphDevices, DestroyingARunningGraphStopsItsSource)
{
    auto pattern = TestPattern(4);
    // Patterns are shared by the whole process, so settings are reset both before use and at the
    // end.
    pattern->resetToDefaults();
    ASSERT_EQ(pattern->setFormat(2, 100'000), CaptureCode::Ok); // 100 per second
    // Declared outside the block because the graph's callbacks point to it and it must outlive the
    // graph.
    test::FrameRecorder recorder;
    {
        CaptureGraph graph;
        recorder.attach(graph, false);
        graph.bindDevice(pattern);
        graph.activate();
        ASSERT_EQ(graph.run(), CaptureCode::Ok);
        ASSERT_TRUE(recorder.awaitFrames(3));
    }
    // The graph went out of scope while running, so only its destructor can have stopped the
    // pattern.
    EXPECT_FALSE(pattern->isStarted());
    // Free again for the next graph.
    CaptureGraph next;
    next.bindDevice(pattern);
    next.activate();
    EXPECT_EQ(next.run(), CaptureCode::Ok);
    next.stop();
    pattern->resetToDefaults();
}

TEST(CaptureGraphDevices, AGraphStoppedFromInsideItsCallbackCanRunAgain)
{
    auto pattern = TestPattern(4);
    pattern->resetToDefaults();
    ASSERT_EQ(pattern->setFormat(2, 100'000), CaptureCode::Ok);
    CaptureGraph graph;
    std::mutex lock;
    std::condition_variable stopped;
    int calls = 0;
    graph.setFrameCallback([&](double, const uint8_t*, size_t) {
        // Runs on the capture thread, which cannot join itself. The count goes up only after stop
        // has returned, so once the test sees it, the checks on the stopped state below cannot run
        // too early.
        graph.stop();
        std::lock_guard guard(lock);
        ++calls;
        stopped.notify_all();
    });
    graph.bindDevice(pattern);
    graph.activate();
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(stopped.wait_for(guard, std::chrono::seconds(10), [&] { return calls > 0; }));
    }
    EXPECT_EQ(graph.state(), GraphState::Stopped);
    EXPECT_FALSE(pattern->isStarted());
    // The finished capture thread is joined on the next start.
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    {
        std::unique_lock guard(lock);
        // The first run left calls at 1, so a second call proves that the new run delivered a
        // frame.
        EXPECT_TRUE(stopped.wait_for(guard, std::chrono::seconds(10), [&] { return calls > 1; }));
    }
    // The callback refers to lock, stopped and calls, which are destroyed before graph, so the
    // graph is stopped first.
    graph.stop();
    pattern->resetToDefaults();
}

}
}
