#include "platform/stream_device.h"
#include "platform/planes_picture.h"

#include "support/camera_servers.h"
#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;

// What a device hands its sink, kept for the test to await.
class StreamSink : public FrameSink {
public:
    // Copies the pixels, because the test looks at them after this call has returned. Only the
    // latest frame is kept, while m_frames counts them all.
    void deliverFrame(double, const uint8_t* bgr, size_t length) override
    {
        std::lock_guard guard(m_lock);
        ++m_frames;
        m_lastFrame.assign(bgr, bgr + length);
        m_changed.notify_all();
    }
    void deliverEvent(GraphEvent event, int32_t code, int32_t) override
    {
        std::lock_guard guard(m_lock);
        m_events.emplace_back(event, code);
        m_changed.notify_all();
    }

    // Waits until count frames have arrived since the sink was made, not count further ones. A
    // test that starts a device again with the same sink must add the frames it already has. False
    // means the limit ran out.
    bool awaitFrames(int count, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_frames >= count; });
    }
    bool awaitEvent(std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return !m_events.empty(); });
    }
    int frames() const
    {
        std::lock_guard guard(m_lock);
        return m_frames;
    }
    std::vector<uint8_t> lastFrame() const
    {
        std::lock_guard guard(m_lock);
        return m_lastFrame;
    }
    // Returns a copy made under the lock, so the caller can look through it while the device goes
    // on adding events.
    std::vector<std::pair<GraphEvent, int32_t>> events() const
    {
        std::lock_guard guard(m_lock);
        return m_events;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_frames { 0 };
    std::vector<uint8_t> m_lastFrame;
    std::vector<std::pair<GraphEvent, int32_t>> m_events;
};

StreamSource Source(std::string url, std::string user = {}, std::string password = {})
{
    StreamSource source;
    source.url = std::move(url);
    source.user = std::move(user);
    source.password = std::move(password);
    // Long enough for a loaded machine; tests about cameras that do not answer set their own wait.
    source.networkWait = 5s;
    return source;
}

// formats() as a caller that waits for the probe's answer sees it.
int FormatsOnceProbed(StreamCaptureDevice& device, std::vector<CaptureFormat>& formats)
{
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    device.setProbeFinished([&] {
        std::lock_guard guard(lock);
        finished = true;
        changed.notify_all();
    });
    int result = device.formats(formats);
    if (result == CaptureCode::Pending) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, 60s, [&] { return finished; });
        guard.unlock();
        result = device.formats(formats);
    }
    device.setProbeFinished(nullptr);
    return result;
}
}

TEST(StreamDevice, EveryKindOfStreamDeliversFramesOfItsOwnSize)
{
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> arguments;
        std::string path; // HTTP only
        int width;
        int height;
        const char* codec;
        const char* user;
        const char* password;
    };
    // The login of the RTSP case contains characters that separate the parts of a URL. It travels
    // in the source's own fields, so the test shows that such a login reaches the server intact.
    const std::vector<Case> cases {
        { "RTSP H.264", "rtsp_server.py", { "h264", "320", "240", "10" }, "", 320, 240, "H264", "", "" },
        { "RTSP H.265", "rtsp_server.py", { "h265", "352", "288", "10" }, "", 352, 288, "HEVC", "", "" },
        { "RTSP MJPEG", "rtsp_server.py", { "mjpeg", "320", "240", "10" }, "", 320, 240, "MJPG", "", "" },
        { "RTSP with a login", "rtsp_server.py", { "h264", "176", "144", "10", "kamera", "p@ss:word" }, "", 176, 144,
            "H264", "kamera", "p@ss:word" },
        { "HTTP multipart MJPEG", "mjpeg_server.py", { "320", "240", "10", "kamera", "haslo" }, "/video.mjpg", 320,
            240, "MJPG", "kamera", "haslo" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraServer server(c.script, c.arguments);
        ASSERT_GT(server.port(), 0);
        const std::string url = c.path.empty() ? RtspUrl(server) : HttpUrl(server, c.path);
        StreamCaptureDevice device(Source(url, c.user, c.password));

        std::vector<CaptureFormat> formats;
        ASSERT_EQ(FormatsOnceProbed(device, formats), CaptureCode::Ok) << StreamErrorText(device.lastError());
        // A network stream offers just one format, the size the probe found, at 24 bits whatever
        // the codec.
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0], (CaptureFormat { 0, c.width, c.height, 24 }));
        EXPECT_EQ(device.sourceCodec(), c.codec);
        // The name is exactly the URL that was given, with no user or password added to it.
        EXPECT_EQ(device.name(), url);

        StreamSink sink;
        ASSERT_EQ(device.setFormat(0, 0), CaptureCode::Ok);
        ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
        EXPECT_TRUE(sink.awaitFrames(5));
        device.stop();
        // A frame is whole rows of DibStride() bytes: 320 pixels take 960 bytes, and 240 such rows
        // make 230400.
        EXPECT_EQ(sink.lastFrame().size(), DibStride(c.width, 24) * static_cast<size_t>(c.height));
        // A capture ended by stop() is no event; the sink hears only of ends it did not ask for.
        EXPECT_TRUE(sink.events().empty());
    }
}

// The test picture's top left quarter holds the colour bars: the second one
// is yellow (red and green, no blue). A 320 × 240 bottom-up BGR frame.
void ExpectYellowSecondBarAtTheTop(const std::vector<uint8_t>& frame)
{
    const size_t stride = DibStride(320, 24);
    ASSERT_EQ(frame.size(), stride * 240);
    const int x = 320 * 3 / 14;                               // middle of the second bar
    const uint8_t* top = frame.data() + 230 * stride + x * 3; // last rows hold the picture's top
    EXPECT_LT(top[0], 90) << "blue";
    EXPECT_GT(top[1], 150) << "green";
    EXPECT_GT(top[2], 150) << "red";
}

TEST(StreamDevice, PictureArrivesBottomUpInBlueGreenRedOrder)
{
    CameraServer server("rtsp_server.py", { "mjpeg", "320", "240", "10" });
    StreamCaptureDevice device(Source(RtspUrl(server)));
    std::vector<CaptureFormat> formats;
    ASSERT_EQ(FormatsOnceProbed(device, formats), CaptureCode::Ok);
    StreamSink sink;
    ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
    ASSERT_TRUE(sink.awaitFrames(3));
    device.stop();
    ExpectYellowSecondBarAtTheTop(sink.lastFrame());
}

// A sink that takes planes gets the decoder's own, never a BGR frame; drawn
// from them, the picture is the one a BGR sink gets.
TEST(StreamDevice, ASinkThatTakesPlanesGetsTheDecodersPlanes)
{
    class PlanesSink : public StreamSink {
    public:
        bool takesPlanes() override { return true; }
        void deliverFramePlanes(double sampleTime, const YuvPlanes& planes) override
        {
            Bitmap drawn;
            PlanesPicture picture;
            picture.setPlanes(planes);
            picture.drawInto(drawn);
            {
                std::lock_guard guard(m_planesLock);
                m_width = planes.width;
                m_height = planes.height;
            }
            // Counted and kept as a frame, so the base's wait serves.
            StreamSink::deliverFrame(sampleTime, drawn.data(), drawn.imageSize());
        }
        std::pair<int, int> size() const
        {
            std::lock_guard guard(m_planesLock);
            return { m_width, m_height };
        }

    private:
        mutable std::mutex m_planesLock;
        int m_width { 0 };  // under m_planesLock, written by the capture thread
        int m_height { 0 }; // under m_planesLock
    };
    CameraServer server("rtsp_server.py", { "h264", "320", "240", "10" });
    StreamCaptureDevice device(Source(RtspUrl(server)));
    std::vector<CaptureFormat> formats;
    ASSERT_EQ(FormatsOnceProbed(device, formats), CaptureCode::Ok);
    PlanesSink sink;
    ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
    ASSERT_TRUE(sink.awaitFrames(3));
    device.stop();
    EXPECT_EQ(sink.size(), std::make_pair(320, 240));
    ExpectYellowSecondBarAtTheTop(sink.lastFrame());
}

TEST(StreamDevice, APictureNobodyWantsIsNotDrawnWhenThePacketsAreKept)
{
    // The sink wants every third picture. With the packets kept, the other
    // frames come without pixels but every one still comes, packet first;
    // without packets nothing else would record the frame, so all are drawn.
    class ChoosySink : public StreamSink {
    public:
        // fetch_add() returns the count before adding, so questions 0, 3, 6 and so on are answered
        // yes and the very first picture is wanted.
        bool wantsPicture() override { return m_questions.fetch_add(1) % 3 == 0; }
        void deliverFrameWithoutPicture(double) override { m_withoutPicture.fetch_add(1); }
        void deliverPacket(const EncodedPacket&) override { m_packets.fetch_add(1); }
        // Atomic because the device calls in from its own thread while the test waits on frames
        // only.
        std::atomic<int> m_questions { 0 };
        std::atomic<int> m_withoutPicture { 0 };
        std::atomic<int> m_packets { 0 };
    };
    struct Case {
        const char* name;
        bool packets;
    };
    const Case cases[] = { { "packets kept", true }, { "pictures only", false } };
    CameraServer server("rtsp_server.py", { "h264", "320", "240", "25" });
    ASSERT_GT(server.port(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamSource source = Source(RtspUrl(server));
        source.packets = c.packets;
        StreamCaptureDevice device(source);
        std::vector<CaptureFormat> formats;
        ASSERT_EQ(FormatsOnceProbed(device, formats), CaptureCode::Ok);
        ChoosySink sink;
        ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
        // Counts drawn frames. With packets kept, the fifth is drawn at the thirteenth question,
        // so twelve questions have come before it.
        ASSERT_TRUE(sink.awaitFrames(5));
        device.stop();
        const int drawn = sink.frames();
        const int without = sink.m_withoutPicture.load();
        if (c.packets) {
            // One in three, rounded up because the first is drawn: 13 questions give (13 + 2) / 3
            // = 5 drawn, and 8 frames without a picture.
            EXPECT_EQ(drawn, (sink.m_questions.load() + 2) / 3) << "drawn only when asked for";
            EXPECT_EQ(without, sink.m_questions.load() - drawn);
            // A packet goes out ahead of its frame, so a stop between the two leaves the counts
            // slightly apart.
            EXPECT_NEAR(sink.m_packets.load(), drawn + without, 2) << "every frame's packet";
            EXPECT_EQ(sink.lastFrame().size(), DibStride(320, 24) * 240u);
        } else {
            EXPECT_EQ(without, 0);
            EXPECT_EQ(sink.m_packets.load(), 0);
            EXPECT_EQ(sink.m_questions.load(), 0) << "never asked: every frame is drawn";
        }
    }
}

TEST(StreamDevice, SnapshotUrlIsFetchedAtThePollRate)
{
    CameraServer server("mjpeg_server.py", { "160", "120", "10" });
    StreamSource source = Source(HttpUrl(server, "/snapshot.jpg"));
    // A snapshot URL yields one picture per request, so the device itself must set the pace: four
    // a second, about two seconds for the eight pictures awaited below.
    source.pollFps = 4;
    StreamCaptureDevice device(source);
    std::vector<CaptureFormat> formats;
    ASSERT_EQ(FormatsOnceProbed(device, formats), CaptureCode::Ok);
    EXPECT_EQ(formats[0], (CaptureFormat { 0, 160, 120, 24 }));
    StreamSink sink;
    ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
    ASSERT_TRUE(sink.awaitFrames(8));
    device.stop();
    // One request per picture (and one for the size), none in between.
    EXPECT_LE(server.connections(), sink.frames() + 2);
    EXPECT_TRUE(sink.events().empty());
}

// Packets kept for films carry the times their stream can give: an RTSP
// stream's own time stamps; for an HTTP stream, which has none (libavformat
// makes up 25 fps for it), the times they arrived, except for what piled up
// while the camera was being started.
TEST(StreamDevice, KeptPacketsCarryTheStreamsOwnTimesOrTheirSteadyArrival)
{
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> arguments;
        std::string path; // HTTP only
        bool ownTime;
        double statedRate;
        double period;
    };
    const std::vector<Case> cases {
        { "RTSP H.264", "rtsp_server.py", { "h264", "160", "120", "10" }, "", true, 10.0, 0.1 },
        { "HTTP multipart MJPEG", "mjpeg_server.py", { "160", "120", "10" }, "/video.mjpg", false, 0.0, 0.1 },
        { "HTTP snapshots", "mjpeg_server.py", { "160", "120", "10" }, "/snapshot.jpg", false, 0.0, 0.2 },
    };
    class TimesSink : public StreamSink {
    public:
        void deliverPacket(const EncodedPacket& packet) override
        {
            std::lock_guard guard(m_lock);
            m_packets.push_back(packet);
            m_packets.back().data = nullptr;
        }
        std::vector<EncodedPacket> packets() const
        {
            std::lock_guard guard(m_lock);
            return m_packets;
        }

    private:
        mutable std::mutex m_lock;
        std::vector<EncodedPacket> m_packets;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraServer server(c.script, c.arguments);
        ASSERT_GT(server.port(), 0);
        StreamSource source = Source(c.path.empty() ? RtspUrl(server) : HttpUrl(server, c.path));
        source.packets = true;
        source.pollFps = 5;
        StreamCaptureDevice device(source);
        std::vector<CaptureFormat> formats;
        ASSERT_EQ(FormatsOnceProbed(device, formats), CaptureCode::Ok) << StreamErrorText(device.lastError());
        EXPECT_EQ(device.frameRate(), c.statedRate);
        // The stream goes on meanwhile: its pictures pile up.
        std::this_thread::sleep_for(1s);
        TimesSink sink;
        ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
        ASSERT_TRUE(sink.awaitFrames(25));
        device.stop();

        const std::vector<EncodedPacket> packets = sink.packets();
        std::vector<double> times;
        for (const EncodedPacket& packet : packets) {
            EXPECT_EQ(packet.ownTime, c.ownTime);
            if (std::isfinite(packet.time))
                times.push_back(packet.time);
        }
        ASSERT_GE(times.size(), 10u);
        const double period = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
        EXPECT_NEAR(period, c.period, c.period * 0.1) << "the camera's own pace";
        if (c.path == "/video.mjpg") {
            EXPECT_GE(packets.size() - times.size(), 5u) << "the pictures that piled up have no time";
        }
    }
}

TEST(StreamDevice, UnusableStreamsSayWhy)
{
    CameraServer rtsp("rtsp_server.py", { "h264", "160", "120", "10", "kamera", "haslo" });
    CameraServer http("mjpeg_server.py", { "160", "120", "10", "kamera", "haslo" });
    SilentListener silent;
    const HeldPort refusing; // connections are refused there

    struct Case {
        const char* name;
        StreamSource source;
        int32_t error;
    };
    const std::vector<Case> cases {
        { "RTSP, wrong password", Source(RtspUrl(rtsp), "kamera", "zle"), StreamError::Unauthorized },
        { "RTSP, no login", Source(RtspUrl(rtsp)), StreamError::Unauthorized },
        { "HTTP, wrong password", Source(HttpUrl(http, "/video.mjpg"), "kamera", "zle"), StreamError::Unauthorized },
        { "HTTP, no such path", Source(HttpUrl(http, "/nothing"), "kamera", "haslo"), StreamError::ConnectFailed },
        { "nothing listening", Source("rtsp://127.0.0.1:" + std::to_string(refusing.port()) + "/cam"),
            StreamError::ConnectFailed },
        { "a camera that never answers", Source("rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/cam"),
            StreamError::ConnectFailed },
    };
    // Taken by value, since the wait is changed below and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // Bounds the case of the camera that never answers, which ends only when this wait does.
        c.source.networkWait = 1s;
        StreamCaptureDevice device(c.source);
        std::vector<CaptureFormat> formats;
        // All the cases give the same result code; lastError() is what tells a refused login from
        // a failed connection.
        EXPECT_EQ(FormatsOnceProbed(device, formats), CaptureCode::OpenFailed);
        EXPECT_TRUE(formats.empty());
        EXPECT_EQ(device.lastError(), c.error) << StreamErrorText(device.lastError());
        StreamSink sink;
        // The size was never learnt, so start() refuses at once instead of trying the network
        // again.
        EXPECT_EQ(device.start(&sink), CaptureCode::NoFormats);
    }
}

TEST(StreamDevice, AServerThatDiesEndsTheCaptureWithOneAbort)
{
    CameraServer server("rtsp_server.py", { "h264", "160", "120", "10" });
    StreamCaptureDevice device(Source(RtspUrl(server)));
    std::vector<CaptureFormat> formats;
    ASSERT_EQ(FormatsOnceProbed(device, formats), CaptureCode::Ok);
    StreamSink sink;
    ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
    ASSERT_TRUE(sink.awaitFrames(3));
    server.stop();
    // The abort arrives some time after the server has gone, so the test waits for it instead of
    // checking straight away.
    ASSERT_TRUE(sink.awaitEvent());
    // The device tries nothing by itself: re-opening is its owner's choice.
    ASSERT_TRUE(server.restart());
    // The sink's count runs on over both captures, so this is the base for the frames awaited
    // after the second start.
    const int framesAtAbort = sink.frames();
    const auto events = sink.events();
    // Exactly one event, even though the server is back by now: a lost stream is reported once and
    // then left alone.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, GraphEvent::ErrorAbort);
    EXPECT_EQ(events[0].second, StreamError::ReadFailed);

    // Started again it connects afresh and keeps its size.
    ASSERT_EQ(device.start(&sink), CaptureCode::Ok);
    EXPECT_TRUE(sink.awaitFrames(framesAtAbort + 3));
    device.stop();
    EXPECT_EQ(device.sampleFormat(), (CaptureFormat { 0, 160, 120, 24 }));
}

}

namespace vistrel::test {

TEST(StreamDevice, ASilentCameraIsProbedWithoutHoldingTheCaller)
{
    // Declared before the device, so it is destroyed after it and the socket stays open as long as
    // the device might use it.
    SilentListener silent;
    StreamSource source = Source("rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/cam");
    source.networkWait = 600s; // far longer than the test: only the probe's own thread may wait
    StreamCaptureDevice device(source);
    std::atomic<int> finished { 0 };
    device.setProbeFinished([&] { ++finished; });
    std::vector<CaptureFormat> formats;
    EXPECT_EQ(device.formats(formats), CaptureCode::Pending);
    EXPECT_TRUE(device.isProbing());
    // The second call finds the first probe still running and reports that one instead of opening
    // another connection.
    EXPECT_EQ(device.formats(formats), CaptureCode::Pending) << "one probe at a time";
    StreamSink sink;
    // While the probe runs the size is still unknown, which start() treats like a stream without
    // formats.
    EXPECT_EQ(device.start(&sink), CaptureCode::NoFormats);

    // Has to break off a wait of up to 600 s. If it sat the wait out, the test would hang here.
    device.cancelProbe();
    EXPECT_FALSE(device.isProbing());
    EXPECT_EQ(finished.load(), 0) << "a cancelled probe calls nobody";
    EXPECT_TRUE(formats.empty());
}

}
