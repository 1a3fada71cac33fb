#include "platform/two_stream_device.h"

#include "support/camera_servers.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <tuple>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;

// What a camera with two streams hands its sink. It also notes a call that
// came while another was still inside: the sink must see one caller at a time.
class TwoStreamSink final : public FrameSink {
public:
    struct Counts {
        int packets { 0 };
        int gapPackets { 0 };
        bool firstPacketKey { false };
        int framesWithoutPicture { 0 };
        int pictures { 0 };
        int wrongSizedPictures { 0 };
        int frames { 0 }; // pictures that came as frames of their own: never
        int overlaps { 0 };
    };

    explicit TwoStreamSink(int pictureWidth, int pictureHeight)
        : m_width(pictureWidth)
        , m_height(pictureHeight)
    {
    }

    std::atomic<bool> picturesWanted { true };

    void deliverFrame(double, const uint8_t*, size_t) override
    {
        record([](Counts& c) { ++c.frames; });
    }
    void deliverFrameBitmap(double, Bitmap&) override
    {
        record([](Counts& c) { ++c.frames; });
    }
    void deliverPicture(double, Bitmap& picture) override
    {
        const bool right = picture.width() == m_width && picture.height() == m_height;
        record([&](Counts& c) {
            ++c.pictures;
            c.wrongSizedPictures += right ? 0 : 1;
        });
    }
    void deliverPacket(const EncodedPacket& packet) override
    {
        record([&](Counts& c) {
            if (c.packets++ == 0)
                c.firstPacketKey = packet.key;
            c.gapPackets += packet.afterGap ? 1 : 0;
        });
    }
    bool wantsPicture() override { return picturesWanted.load(); }
    void deliverFrameWithoutPicture(double) override
    {
        record([](Counts& c) { ++c.framesWithoutPicture; });
    }
    void deliverEvent(GraphEvent event, int32_t, int32_t param) override
    {
        std::lock_guard guard(m_lock);
        m_events.emplace_back(event, param);
        m_changed.notify_all();
    }

    Counts counts() const
    {
        std::lock_guard guard(m_lock);
        return m_counts;
    }
    bool await(const std::function<bool(const Counts&)>& condition, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return condition(m_counts); });
    }
    bool awaitEvent(GraphEvent event, int32_t which, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] {
            return std::find(m_events.begin(), m_events.end(), std::pair { event, which }) != m_events.end();
        });
    }

private:
    template <typename Change> void record(Change change)
    {
        const bool overlapped = m_inside.exchange(true);
        {
            std::lock_guard guard(m_lock);
            change(m_counts);
            m_counts.overlaps += overlapped ? 1 : 0;
            m_changed.notify_all();
        }
        // Long enough for the other stream to run into a missing lock.
        std::this_thread::sleep_for(1ms);
        m_inside.store(false);
    }

    const int m_width;
    const int m_height;
    std::atomic<bool> m_inside { false };
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    Counts m_counts;
    std::vector<std::pair<GraphEvent, int32_t>> m_events;
};

StreamSource Source(std::string url)
{
    StreamSource source;
    source.url = std::move(url);
    source.networkWait = 5s;
    return source;
}

// formats() as the camera's start sees it once both probes answered.
int FormatsOnceProbed(TwoStreamCaptureDevice& device, std::vector<CaptureFormat>& formats)
{
    std::mutex lock;
    std::condition_variable changed;
    int finished = 0;
    device.setProbeFinished([&] {
        std::lock_guard guard(lock);
        ++finished;
        changed.notify_all();
    });
    const auto end = std::chrono::steady_clock::now() + 60s;
    int result = device.formats(formats);
    for (int seen = 0; result == CaptureCode::Pending && std::chrono::steady_clock::now() < end;) {
        std::unique_lock guard(lock);
        changed.wait_until(guard, end, [&] { return finished > seen; });
        seen = finished;
        guard.unlock();
        result = device.formats(formats);
    }
    device.setProbeFinished(nullptr);
    return result;
}

}

TEST(TwoStreamDevice, MainPacketsAndSecondStreamPicturesReachTheSinkOneAtATime)
{
    CameraServer rtsp("rtsp_server.py", { "h264", "640", "360", "25", "--second", "320", "180" });
    ASSERT_GT(rtsp.port(), 0);
    TwoStreamCaptureDevice device(Source(RtspUrl(rtsp)), Source(SecondRtspUrl(rtsp)));
    std::vector<CaptureFormat> formats;
    ASSERT_EQ(FormatsOnceProbed(device, formats), CaptureCode::Ok);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(std::tie(formats[0].width, formats[0].height), std::tuple(320, 180)) << "the pictures' size";
    const CaptureFormat main = device.mainFormat();
    EXPECT_EQ(std::tie(main.width, main.height), std::tuple(640, 360));
    EXPECT_EQ(device.sourceCodec(), "H264");
    EXPECT_TRUE(device.detectAnswered());

    TwoStreamSink sink(320, 180);
    ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
    ASSERT_TRUE(sink.await([](const TwoStreamSink::Counts& c) { return c.packets >= 50 && c.pictures >= 25; }));
    // Nobody looks: the second stream is still read, its pictures not drawn.
    sink.picturesWanted.store(false);
    const TwoStreamSink::Counts looked = sink.counts();
    ASSERT_TRUE(sink.await([&](const TwoStreamSink::Counts& c) { return c.packets >= looked.packets + 50; }));
    device.stop();

    const TwoStreamSink::Counts c = sink.counts();
    EXPECT_TRUE(c.firstPacketKey);
    EXPECT_EQ(c.gapPackets, 0);
    EXPECT_EQ(c.framesWithoutPicture, c.packets) << "each kept packet is one frame of the camera";
    EXPECT_EQ(c.frames, 0) << "a picture of the second stream is no frame of its own";
    EXPECT_EQ(c.wrongSizedPictures, 0);
    EXPECT_LE(c.pictures, looked.pictures + 2);
    EXPECT_EQ(c.overlaps, 0);
}

// Each stream on a server of its own, killed and brought back in turn: the
// other goes on, and the kept stream's return is marked for a new film.
TEST(TwoStreamDevice, EachStreamReconnectsByItselfWhileTheOtherGoesOn)
{
    CameraServer main("rtsp_server.py", { "h264", "320", "240", "25" });
    CameraServer second("rtsp_server.py", { "h264", "160", "120", "25" });
    ASSERT_GT(main.port(), 0);
    ASSERT_GT(second.port(), 0);
    TwoStreamCaptureDevice device(Source(RtspUrl(main)), Source(RtspUrl(second)));
    std::vector<CaptureFormat> formats;
    ASSERT_EQ(FormatsOnceProbed(device, formats), CaptureCode::Ok);
    TwoStreamSink sink(160, 120);
    ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
    ASSERT_TRUE(sink.await([](const TwoStreamSink::Counts& c) { return c.packets >= 10 && c.pictures >= 10; }));

    struct Step {
        CameraServer& server;
        int32_t which;
    };
    for (const Step& step : { Step { second, CameraStream::Detect }, Step { main, CameraStream::Main } }) {
        SCOPED_TRACE(step.which);
        step.server.stop();
        ASSERT_TRUE(sink.awaitEvent(GraphEvent::StreamLost, step.which));
        const TwoStreamSink::Counts away = sink.counts();
        if (step.which == CameraStream::Detect)
            EXPECT_TRUE(sink.await([&](const TwoStreamSink::Counts& c) { return c.packets >= away.packets + 25; }));
        else
            EXPECT_TRUE(sink.await([&](const TwoStreamSink::Counts& c) { return c.pictures >= away.pictures + 25; }));
        ASSERT_TRUE(step.server.restart());
        ASSERT_TRUE(sink.awaitEvent(GraphEvent::StreamBack, step.which));
    }
    ASSERT_TRUE(sink.await([](const TwoStreamSink::Counts& c) { return c.gapPackets == 1; }));
    device.stop();
    EXPECT_EQ(sink.counts().overlaps, 0);
    EXPECT_EQ(sink.counts().wrongSizedPictures, 0);
}

}
