#pragma once

#include "camera/camera_fixture.h"
#include "platform/capture.h"
#include "platform/stream_device.h"

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace vistrel::test {

// A camera that can be pulled out and put back: frames and events are
// pushed by the test, as a V4L2 device's thread would deliver them.
class PluggableDevice : public CaptureDevice {
public:
    explicit PluggableDevice(std::string name = "Pluggable test camera")
        : m_name(std::move(name))
    {
    }
    std::string name() const override { return m_name; }
    int formats(std::vector<CaptureFormat>& out) override
    {
        out = { CaptureFormat { 0, 32, 24, 24 } };
        return CaptureCode::Ok;
    }
    int setFormat(int, int64_t) override { return CaptureCode::Ok; }
    CaptureFormat sampleFormat() const override { return CaptureFormat { 0, 32, 24, 24 }; }
    int start(FrameSink* sink) override
    {
        m_sink.store(sink);
        ++m_starts;
        return CaptureCode::Ok;
    }
    void setPaused(bool) override { }
    void stop() override { m_sink.store(nullptr); }

    bool isDelivering() const { return m_sink.load() != nullptr; }
    int starts() const { return m_starts.load(); }
    void push(const Bitmap& frame)
    {
        if (FrameSink* sink = m_sink.load())
            sink->deliverFrame(0, frame.data(), frame.imageSize());
    }
    // What a camera with two streams reports when one breaks off or is back.
    void streamEvent(GraphEvent event, int32_t which)
    {
        if (FrameSink* sink = m_sink.load())
            sink->deliverEvent(event, StreamError::ReadFailed, which);
    }
    // What the V4L2 device reports when its node goes away.
    void unplug()
    {
        if (FrameSink* sink = m_sink.load())
            sink->deliverEvent(GraphEvent::ErrorAbort, ENODEV, 0);
        m_sink.store(nullptr);
    }

private:
    std::string m_name;
    std::atomic<FrameSink*> m_sink { nullptr };
    std::atomic<int> m_starts { 0 };
};

inline bool AwaitWithEvents(
    const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Camera 0 on a pluggable device, stored to start with the set.
class PluggableCameraTest : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        m_device = std::make_shared<PluggableDevice>();
        AddVideoDevice(m_device);
        m_position = FindVideoDevice(m_device->name());
    }
    void TearDown() override
    {
        RemoveVideoDevice(m_device);
        CameraFixture::TearDown();
    }

    void storeCamera(int zapis, int detection)
    {
        const std::string key = CameraKey(0);
        m_store->writeBoolean(key, "Active", true);
        m_store->writeInteger(key, "Device", m_position);
        m_store->writeInteger(key, "Format", 0);
        m_store->writeInteger(key, "System Fps", 10);
        m_store->writeInteger(key, "Fps", 10);
        m_store->writeInteger(key, "Zapis", zapis);
        m_store->writeInteger(key, "DR-czułość", detection);
    }

    // Frames of one shade, 100 ms apart on the manual clock.
    void deliver(int count, uint8_t shade)
    {
        Bitmap frame(32, 24);
        frame.fill(shade, shade, shade);
        for (int i = 0; i < count; ++i) {
            m_clock.advance(100);
            m_device->push(frame);
        }
    }

    // One frame, then the detection tick that looks at it.
    void deliverAndDetect(TObrazKam& camera, uint8_t shade)
    {
        deliver(1, shade);
        camera.DetectionTick();
    }

    void pullOut()
    {
        m_device->unplug();
        RemoveVideoDevice(m_device);
    }

    std::shared_ptr<PluggableDevice> m_device;
    int m_position { -1 };
};

}
