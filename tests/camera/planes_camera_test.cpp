// A camera fed the decoder's 4:2:0 planes, or a V4L2 camera's YUYV made
// planes: films made from them without a round trip through BGR, the
// privacy mask in them, and BGR drawn only for what looks at a frame.
#include "camera/camera_fixture.h"
#include "config/detection_mask.h"
#include "platform/v4l2_frames.h"
#include "recording/video_codec.h"
#include "support/ffprobe.h"
#include "support/scene_planes.h"
#include "web/live_feed.h"
#include "web/serwer_http.h"

#include <cmath>
#include <linux/videodev2.h>

namespace vistrel::test {

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// The left ten columns of cells are private: pixels 0..63 of 160.
std::string LeftColumnsMask()
{
    std::string mask;
    for (int row = 0; row < kMaskRows; ++row)
        for (int column = 0; column < kMaskColumns; ++column)
            mask += column < 10 ? '1' : '0';
    return NormalisedMask(mask);
}

// A grey textured scene with a bar moving across it; grey, so its BGR
// levels are its luma.
uint8_t Shade(int x, int y, int number)
{
    const bool bar = (x + number * 4) % kWidth < 10;
    return static_cast<uint8_t>(bar ? 230 : 90 + ((x * 7 + y * 13) & 0x3F));
}

enum class FrameSource { Bgr, DecoderPlanes, V4l2Yuyv };

// Hands a V4L2 camera's frames to the camera as its graph does.
class CameraPlanesSink : public FrameSink {
public:
    explicit CameraPlanesSink(TObrazKam& camera)
        : m_camera(camera)
    {
    }
    bool takesPlanes() override { return true; }
    void deliverFramePlanes(double sampleTime, const YuvPlanes& planes) override
    {
        m_camera.FramePlanesArrived(sampleTime, planes);
    }
    void deliverFrame(double, const uint8_t*, size_t) override { ADD_FAILURE() << "BGR for a sink that takes planes"; }
    void deliverEvent(GraphEvent, int32_t, int32_t) override { }

private:
    TObrazKam& m_camera;
};

class PlanesCameraTest : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        m_frame.setSize(kWidth, kHeight);
    }

    TObrazKam& mp43Camera(const std::string& mask)
    {
        TObrazKam& camera = recordingCamera(0, 10);
        camera.prepareFrameBitmap(kWidth, kHeight);
        updateSettings(camera, [&](CameraSettings& s) {
            s.privacyMask = mask;
            s.drCzulosc = 0;
        });
        BitmapInfoHeader header = m_frame.infoHeader();
        header.compression = PackFourCC('M', 'P', '4', '3');
        auto started = camera.StartCompressor(header, 10, 1);
        EXPECT_FALSE(started.isError()) << started.error().describe();
        camera.setCodecEnabled(true);
        return camera;
    }

    void drawScene(int number)
    {
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* line = m_frame.scanLine(y);
            for (int x = 0; x < kWidth; ++x)
                std::fill_n(line + 3 * x, 3, Shade(x, y, number));
        }
    }

    void pushFrame(TObrazKam& camera, int number, FrameSource source)
    {
        m_clock.advance(100);
        drawScene(number);
        switch (source) {
        case FrameSource::Bgr:
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
            return;
        case FrameSource::DecoderPlanes: {
            const ScenePlanes scene(m_frame, false);
            camera.FramePlanesArrived(0, scene.planes());
            return;
        }
        case FrameSource::V4l2Yuyv:
            pushYuyv(camera, number);
            return;
        }
    }
    // The grey scene as a V4L2 camera's YUYV: luma 0-255, as its BGR
    // drawing has always read it, no colour.
    void pushYuyv(TObrazKam& camera, int number)
    {
        if (!m_yuyvFrames)
            m_yuyvFrames = V4l2Frames::create(V4l2Layout { V4L2_PIX_FMT_YUYV, kWidth, kHeight, 0 }, -1);
        ASSERT_NE(m_yuyvFrames, nullptr);
        std::vector<uint8_t> yuyv(static_cast<size_t>(kWidth) * kHeight * 2, 128);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x)
                yuyv[(static_cast<size_t>(y) * kWidth + x) * 2] = Shade(x, y, number);
        }
        CameraPlanesSink sink(camera);
        EXPECT_TRUE(m_yuyvFrames->deliver(sink, yuyv.data(), yuyv.size(), 0));
    }

    std::unique_ptr<V4l2Frames> m_yuyvFrames;
};

}

// The film shows the source, with the private cells black, whether the
// frames came in BGR, in the decoder's planes or in a V4L2 camera's YUYV.
TEST_F(PlanesCameraTest, TheFilmShowsTheSourceAndHidesThePrivateCellsWhateverTheFramesCameIn)
{
    struct Case {
        const char* name;
        FrameSource source;
        bool masked;
    };
    const Case cases[] = {
        { "BGR frames", FrameSource::Bgr, false },
        { "planes", FrameSource::DecoderPlanes, false },
        { "a V4L2 camera's YUYV", FrameSource::V4l2Yuyv, false },
        { "BGR frames with a privacy mask", FrameSource::Bgr, true },
        { "planes with a privacy mask", FrameSource::DecoderPlanes, true },
        { "a V4L2 camera's YUYV with a privacy mask", FrameSource::V4l2Yuyv, true },
    };
    constexpr int kFrames = 12;
    constexpr int kMaskEnd = 64; // the mask's ten columns of 160 pixels
    constexpr int kMargin = 8;   // the codec's blocks across the mask's edge
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TObrazKam& camera = mp43Camera(c.masked ? LeftColumnsMask() : std::string());
        updateSettings(camera, [](CameraSettings& s) { s.zapis = 1; });
        camera.applyRecordingMode();
        camera.setCaptureEnabled(true);
        for (int i = 0; i < kFrames; ++i)
            pushFrame(camera, i, c.source);
        const std::string film = camera.currentFilmName();
        ASSERT_FALSE(film.empty()) << logText();
        camera.ResetRecording();

        const std::vector<uint8_t> grey = LastGreyPicture(film, kWidth, kHeight);
        ASSERT_FALSE(grey.empty());
        double squares = 0;
        int open = 0;
        double maskedSum = 0;
        int masked = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const double level = grey[static_cast<size_t>(y) * kWidth + x];
                if (c.masked && x < kMaskEnd - kMargin) {
                    maskedSum += level;
                    ++masked;
                } else if (!c.masked || x >= kMaskEnd + kMargin) {
                    const double difference = level - Shade(x, y, kFrames - 1);
                    squares += difference * difference;
                    ++open;
                }
            }
        }
        const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(squares / open, 1e-9));
        EXPECT_GT(psnr, 32.0) << "the film's picture beside the mask is the source's";
        if (c.masked) {
            EXPECT_LT(maskedSum / masked, 8.0) << "the private cells are black";
        }
        m_set.reset();
        std::filesystem::remove(film);
    }
}

// A frame in planes is drawn in BGR only when something looks at its
// picture, and once however many look; detection looks at the planes.
TEST_F(PlanesCameraTest, BgrIsDrawnOnlyForFramesLookedAtAndOncePerFrame)
{
    TObrazKam& camera = mp43Camera({});
    updateSettings(camera, [](CameraSettings& s) { s.zapis = 1; });
    camera.applyRecordingMode();
    camera.setCaptureEnabled(true);
    for (int i = 0; i < 5; ++i)
        pushFrame(camera, i, FrameSource::DecoderPlanes);
    EXPECT_EQ(camera.planesDrawnInBgr(), 0u) << "a recorded frame nobody looks at stays in planes";
    // A snapshot is made from the planes themselves.
    camera.requestSnapshot();
    pushFrame(camera, 5, FrameSource::DecoderPlanes);
    EXPECT_EQ(camera.planesDrawnInBgr(), 0u);
    std::vector<std::string> snapshots;
    for (const auto& entry : std::filesystem::directory_iterator(Paths().picturesFolder))
        snapshots.push_back(entry.path().string());
    ASSERT_EQ(snapshots.size(), 1u);
    const std::vector<uint8_t> snapshot = LastGreyPicture(snapshots[0], kWidth, kHeight);
    ASSERT_FALSE(snapshot.empty());
    EXPECT_NEAR(snapshot[60 * kWidth + 100], Shade(100, 60, 5), 6);

    // Detection reads the planes themselves, and sees the bar move.
    updateSettings(camera, [](CameraSettings& s) { s.drCzulosc = 7; });
    camera.DetectionTick();
    for (int i = 6; i < 10; ++i) {
        pushFrame(camera, i, FrameSource::DecoderPlanes);
        camera.DetectionTick();
    }
    EXPECT_TRUE(camera.ruch());
    EXPECT_EQ(camera.planesDrawnInBgr(), 0u);
    EXPECT_LE(camera.detectionFrame().drawCount(), 1u) << "the alarm's picture at its start, none for each look";

    // A live viewer and a snapshot look at each frame.
    auto viewer = m_set->httpServer().liveFeed().subscribe(0, LiveSize {});
    ASSERT_TRUE(viewer);
    camera.DetectionTick();
    for (int i = 0; i < 4; ++i) {
        camera.requestSnapshot();
        pushFrame(camera, i, FrameSource::DecoderPlanes);
        camera.DetectionTick();
    }
    EXPECT_EQ(camera.planesDrawnInBgr(), 4u);
    // The picture they looked at is the frame's.
    std::lock_guard canvas(camera.frameBitmap().canvasLock());
    EXPECT_NEAR(camera.frameBitmap().scanLine(60)[3 * 100], Shade(100, 60, 3), 4);
}

}
