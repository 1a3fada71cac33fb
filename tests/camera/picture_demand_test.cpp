/*
 * Checks that a camera recording its source's own H.264 packets has pictures drawn only when
 * something wants one. The fake device hands over each packet, asks the sink whether it wants the
 * picture, and counts the pictures it gives. The fixture registers that device, stores the
 * camera's settings before building the set, and pushes frames by hand, moving the clock with
 * each. One test weighs the pictures drawn against the looks detection takes while a figure walks
 * by; the other raises four kinds of demand in turn and expects the very next frame to be drawn.
 */
#include "camera/camera_fixture.h"

#include "base/station_ui.h"
#include "motion/frames.h"
#include "platform/capture.h"
#include "platform/test_pattern_scene.h"
#include "web/live_feed.h"
#include "web/serwer_http.h"

#include <functional>

namespace vistrel::test {

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A network camera whose films take its own H.264 packets: every frame's
// packet goes to the sink, then its picture only when the sink wants it,
// as the stream device hands them over.
class PacketCamera : public CaptureDevice {
public:
    std::string name() const override { return "Packet test camera"; }
    int formats(std::vector<CaptureFormat>& out) override
    {
        out.assign(1, sampleFormat());
        return CaptureCode::Ok;
    }
    int setFormat(int index, int64_t) override { return index == 0 ? CaptureCode::Ok : CaptureCode::FormatUnavailable; }
    CaptureFormat sampleFormat() const override { return CaptureFormat { 0, kWidth, kHeight, 24 }; }
    std::string sourceCodec() const override { return "H264"; }
    double frameRate() const override { return 10.0; }
    int start(FrameSink* sink) override
    {
        m_sink = sink;
        return CaptureCode::Ok;
    }
    void setPaused(bool) override { }
    void stop() override { m_sink = nullptr; }

    void push(const Bitmap& picture, bool key)
    {
        if (!m_sink)
            return;
        // The bytes sit in a local array that is gone once push returns. Only the fifth byte
        // depends on key.
        const uint8_t packet[] = { 0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88, 0x84, 0x21 };
        m_sink->deliverPacket(EncodedPacket { packet, sizeof packet, key });
        // Asked afresh for each frame, after its packet is in, so a demand raised between two
        // frames takes effect on the next one.
        if (m_sink->wantsPicture()) {
            ++drawn;
            m_sink->deliverFrame(0, picture.data(), picture.imageSize());
        } else {
            m_sink->deliverFrameWithoutPicture(0);
        }
    }

    // Counts over the device's whole life, start-up frames included, so tests compare it with a
    // value read earlier.
    int drawn { 0 };

private:
    FrameSink* m_sink { nullptr };
};

// A desktop whose video window shows every camera.
class ShowingUi : public NullStationUi {
public:
    bool showsPreview(int) const override { return true; }
};

class PictureDemandTest : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        m_device = std::make_shared<PacketCamera>();
        AddVideoDevice(m_device);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the window and the device go before the base fixture is torn
        // down.
        SetUi(nullptr);
        RemoveVideoDevice(m_device);
        CameraFixture::TearDown();
    }

    // Camera 1 with detection and triggered recording, its films passed
    // through, nobody watching; the first frame, drawn for the first look,
    // is pushed and looked at.
    TObrazKam& startCamera()
    {
        const std::string key = CameraKey(0);
        m_store->writeBoolean(key, "Active", true);
        // The device is stored by its place in the list, so SetUp must have registered it before
        // this runs.
        m_store->writeInteger(key, "Device", FindVideoDevice(m_device->name()));
        m_store->writeInteger(key, "Format", 0);
        m_store->writeInteger(key, "System Fps", 10);
        m_store->writeInteger(key, "Fps", 10);
        m_store->writeInteger(key, "Zapis", 2);
        m_store->writeInteger(key, "DR-czułość", 5);
        m_store->writeInteger(key, "CodecMPEG4", 1);
        m_store->writeBoolean(key, "Passthrough", true);
        buildSet(1);
        TObrazKam& camera = *m_set->camera(0);
        EXPECT_TRUE(camera.isCapturing()) << logText();
        push(0.0);
        camera.DetectionTick();
        return camera;
    }

    // One frame of the room at scene time; its packet is a key frame every second.
    void push(double time, const std::function<void(Bitmap&)>& touch = {})
    {
        m_clock.advance(100);
        m_scene.render(time, m_picture, SceneKind::Camera);
        if (touch)
            touch(m_picture);
        // The count runs on across cameras built in one test: a first case pushes frames 0 to 3,
        // so the next camera starts with frame 4, whose packet is not a key frame.
        m_device->push(m_picture, m_pushed++ % 10 == 0);
    }

    std::shared_ptr<PacketCamera> m_device;
    TestPatternScene m_scene { 1 };
    Bitmap m_picture { kWidth, kHeight };
    int m_pushed { 0 };
};

}

TEST_F(PictureDemandTest, OnlyThePicturesDetectionLooksAtAreDrawnYetEveryPacketIsKeptAndMotionSeen)
{
    TObrazKam& camera = startCamera();
    // Read after startCamera, so its first frame and first look stay out of the differences below.
    const CameraCounters before = camera.counters();
    const int drawnBefore = m_device->drawn;
    // 20 s at 10 frames a second, a look every second; someone walks
    // through from 8 s to 12 s.
    int looks = 0;
    bool motionSeen = false;
    for (int frame = 1; frame <= 200; ++frame) {
        const double time = frame / 10.0;
        push(time, [&](Bitmap& picture) {
            if (time < 8.0 || time > 12.0)
                return;
            // The figure moves 60 pixels a second: its left edge is at 20 at 8 s, 140 at 10 s and
            // 260 at 12 s, so it stays inside the 320 wide picture. In the second between two
            // looks it moves further than its own width of 40.
            const int left = 20 + static_cast<int>((time - 8.0) * 60);
            FillRect(picture, left, 60, left + 40, 200, Grey(235));
        });
        if (frame % 10 == 0) {
            camera.DetectionTick();
            ++looks;
            // Kept once seen, since the figure is gone after 12 s and the state at 20 s would not
            // tell.
            motionSeen = motionSeen || camera.ruch();
        }
    }
    const CameraCounters after = camera.counters();
    EXPECT_EQ(m_device->drawn - drawnBefore, looks) << "one picture per look, none between";
    EXPECT_EQ(after.delivered - before.delivered, 200u);
    EXPECT_EQ(after.handled - before.handled, 200u);
    EXPECT_EQ(after.recorded - before.recorded, 200u) << "every packet went to the FIFO or a film";
    EXPECT_EQ(after.lost(), before.lost());
    EXPECT_TRUE(motionSeen);
    ASSERT_FALSE(films().empty()) << logText();
}

TEST_F(PictureDemandTest, WhoeverWantsAPictureGetsTheNextFrameDrawn)
{
    struct Case {
        const char* name;
        std::function<void(TObrazKam&)> want;
        bool lasting; // wanted on every frame until withdrawn
    };
    // Held outside the loop so that the subscription lasts beyond the call that makes it, until
    // the case withdraws it.
    std::unique_ptr<LiveFeed::Subscription> viewer;
    ShowingUi ui;
    const std::vector<Case> cases {
        { "a web image request",
            [&](TObrazKam& camera) {
                updateSettings(camera, [](CameraSettings& s) { s.WwwActive = true; });
                {
                    // The name is written under its lock before pending is set, so whoever sees
                    // the request pending finds the name already there.
                    std::lock_guard lock(camera.wwwImageRequest().nameLock);
                    camera.wwwImageRequest().name = "1x160x120x50.jpg";
                }
                camera.wwwImageRequest().pending.store(true);
            },
            false },
        { "a snapshot", [](TObrazKam& camera) { camera.snapshotRequested().store(true); }, false },
        { "a browser watching live",
            [&](TObrazKam&) { viewer = m_set->httpServer().liveFeed().subscribe(0, LiveSize { 160, 120 }); }, true },
        { "the video window shown", [&](TObrazKam&) { SetUi(&ui); }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TObrazKam& camera = startCamera();
        // One more frame before the count is read, so a picture still wanted since start-up is not
        // taken for the case's own.
        push(0.1);
        const int drawn = m_device->drawn;
        c.want(camera);
        // A frame unlike the ones before: what is served must be this one.
        push(0.2, [](Bitmap& picture) { FillRect(picture, 0, 0, kWidth, kHeight, Grey(250)); });
        EXPECT_EQ(m_device->drawn, drawn + 1);
        EXPECT_EQ(PixelAt(camera.frameBitmap(), 5, 5), Grey(250)) << "the camera's frame is the new picture";
        push(0.3);
        // A single request was met by the frame at 0.2, so this one adds nothing; a lasting one is
        // drawn again, which makes two.
        EXPECT_EQ(m_device->drawn, drawn + (c.lasting ? 2 : 1));
        // Demands are withdrawn before the set goes, as the subscription came from that set's
        // server; the next case then starts with nobody watching.
        viewer.reset();
        SetUi(nullptr);
        m_set.reset();
    }
    EXPECT_TRUE(std::filesystem::exists(Paths().wwwFolder + "1x160x120x50.jpg")) << "the request was served";
}

}
