#include "camera/privacy_mask.h"

#include "camera/camera_fixture.h"
#include "camera/stream_outlet.h"
#include "config/detection_mask.h"
#include "motion/med_arithmetic.h"
#include "recording/video_codec.h"
#include "support/ffprobe.h"
#include "web/live_feed.h"
#include "web/serwer_http.h"

#include <fstream>
#include <mutex>

namespace vistrel::test {

namespace {

// A mask with the cells for which masked(row, column) holds.
template <typename Rule> std::string MaskOf(Rule masked)
{
    std::string mask;
    for (int row = 0; row < kMaskRows; ++row)
        for (int column = 0; column < kMaskColumns; ++column)
            mask += masked(row, column) ? '1' : '0';
    return NormalisedMask(mask);
}

}

// Every pixel the detector counts into a masked cell is black, every other
// one keeps its colour, whatever the picture's size against the grid.
TEST(PrivacyMask, PaintsExactlyThePixelsOfTheMaskedCells)
{
    struct Case {
        const char* name;
        int width;
        int height;
        std::string mask;
    };
    const Case cases[] = {
        { "one corner cell", 640, 480, MaskOf([](int r, int c) { return r == 0 && c == 24; }) },
        { "a band of whole rows at the bottom", 640, 480, MaskOf([](int r, int) { return r >= 20; }) },
        { "a chessboard", 352, 288, MaskOf([](int r, int c) { return (r + c) % 2 == 0; }) },
        { "sizes the grid does not divide", 101, 77, MaskOf([](int r, int c) { return c > r; }) },
        { "a picture narrower than the grid", 20, 30, MaskOf([](int r, int c) { return c % 3 == 0 && r < 12; }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap picture(c.width, c.height);
        picture.fill(90, 150, 210);
        PrivacyMask painter;
        painter.paint(c.mask, picture);
        for (int y = 0; y < c.height; ++y) {
            const uint8_t* line = picture.scanLine(y);
            for (int x = 0; x < c.width; ++x) {
                const bool masked
                    = IsCellMasked(c.mask, CellOfPixel(y, kMaskRows, c.height), CellOfPixel(x, kMaskColumns, c.width));
                const uint8_t* pixel = line + 3 * x;
                const bool black = pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0;
                const bool untouched = pixel[0] == 90 && pixel[1] == 150 && pixel[2] == 210;
                ASSERT_TRUE(masked ? black : untouched) << "pixel " << x << "," << y;
            }
        }
    }
}

TEST(PrivacyMask, FollowsAChangedMaskAndSizeAndLeavesOthersAlone)
{
    PrivacyMask painter;
    Bitmap picture(64, 48);
    picture.fill(200, 200, 200);
    painter.paint(MaskOf([](int r, int) { return r == 0; }), picture);
    EXPECT_EQ(picture.scanLine(0)[0], 0);
    EXPECT_EQ(picture.scanLine(47)[0], 200);

    // The same painter with another mask and a larger picture: its cached
    // rectangles must not carry over.
    picture.setSize(128, 96);
    picture.fill(200, 200, 200);
    painter.paint(MaskOf([](int r, int) { return r == 24; }), picture);
    EXPECT_EQ(picture.scanLine(0)[0], 200);
    EXPECT_EQ(picture.scanLine(95)[3 * 127], 0);

    for (const std::string& unusable : { std::string(), std::string(624, '1'), std::string(625, '2') }) {
        picture.fill(200, 200, 200);
        painter.paint(unusable, picture);
        EXPECT_EQ(picture.scanLine(0)[0], 200) << unusable.size();
    }
}

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// The left ten columns of cells are private: pixels 0..63 of 160.
const std::string kLeftColumns = MaskOf([](int, int c) { return c < 10; });

// A stream server with one client that keeps every frame.
class KeepingOutlet : public StreamOutlet {
public:
    bool hasClient(int) const override { return true; }
    void sendFrame(int, const uint8_t* data, uint32_t size, const BitmapInfoHeader&, bool) override
    {
        std::lock_guard lock(m_lock);
        m_last.assign(data, data + size);
    }
    std::vector<uint8_t> last() const
    {
        std::lock_guard lock(m_lock);
        return m_last;
    }

private:
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_last; // written by the capture thread, read by the test, under m_lock
};

// The last picture of a film or image, decoded to grey by ffmpeg.
std::vector<uint8_t> GreyPicture(const std::string& path) { return LastGreyPicture(path, kWidth, kHeight); }

double MeanLuma(const std::vector<uint8_t>& grey, int firstX, int endX)
{
    double sum = 0;
    int count = 0;
    for (int y = 8; y < kHeight - 8; ++y)
        for (int x = firstX; x < endX; ++x, ++count)
            sum += grey[static_cast<size_t>(y) * kWidth + x];
    return count ? sum / count : 0;
}

class PrivacyMaskCameraTest : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        m_frame.setSize(kWidth, kHeight);
    }
    void TearDown() override
    {
        SetOutlet(nullptr);
        CameraFixture::TearDown();
    }

    // A bright textured scene with a bar moving across it.
    void drawScene(int number)
    {
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* line = m_frame.scanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                const bool bar = (x + number * 4) % kWidth < 10;
                const auto shade = static_cast<uint8_t>(bar ? 250 : 150 + ((x * 7 + y * 13) & 0x3F));
                line[3 * x] = shade;
                line[3 * x + 1] = shade;
                line[3 * x + 2] = shade;
            }
        }
    }

    TObrazKam& maskedCamera(const std::string& mask, uint32_t codec)
    {
        TObrazKam& camera = recordingCamera(0, 10);
        // After the set is built: it clears the outlet of any old server.
        SetOutlet(&m_outlet);
        camera.prepareFrameBitmap(kWidth, kHeight);
        updateSettings(camera, [&](CameraSettings& s) {
            s.privacyMask = mask;
            s.WwwActive = true;
        });
        if (codec != 0) {
            BitmapInfoHeader header = m_frame.infoHeader();
            header.compression = codec;
            auto started = camera.StartCompressor(header, 10, 1);
            EXPECT_FALSE(started.isError()) << started.error().describe();
            camera.setCodecEnabled(true);
        }
        return camera;
    }

    void pushScene(TObrazKam& camera, int frames)
    {
        for (int i = 0; i < frames; ++i) {
            m_clock.advance(100);
            drawScene(i);
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
            camera.DetectionTick();
        }
    }

    KeepingOutlet m_outlet;
};

}

// Whatever leaves the camera shows black in the private cells and the
// scene beside them: the film, a snapshot, a stream client's frame and the
// browser's live picture.
TEST_F(PrivacyMaskCameraTest, EveryPictureOfTheCameraIsBlackInThePrivateCells)
{
    TObrazKam& camera = maskedCamera(kLeftColumns, PackFourCC('M', 'J', 'P', 'G'));
    updateSettings(camera, [](CameraSettings& s) { s.zapis = 1; });
    camera.applyRecordingMode();
    camera.setCaptureEnabled(true);
    auto viewer = m_set->httpServer().liveFeed().subscribe(0, LiveSize {});
    ASSERT_TRUE(viewer);
    camera.requestSnapshot();
    pushScene(camera, 20);
    const auto live = m_set->httpServer().liveFeed().next(*viewer, 0, std::chrono::seconds(10));
    const std::string film = camera.currentFilmName();
    ASSERT_FALSE(film.empty()) << logText();
    camera.ResetRecording();

    const std::string streamFrame = Paths().picturesFolder + "stream.jpg";
    const std::vector<uint8_t> sent = m_outlet.last();
    ASSERT_FALSE(sent.empty());
    std::ofstream(streamFrame, std::ios::binary).write(reinterpret_cast<const char*>(sent.data()), sent.size());
    std::string snapshot;
    for (const auto& entry : std::filesystem::directory_iterator(Paths().picturesFolder))
        if (entry.path().filename() != "stream.jpg")
            snapshot = entry.path().string();
    ASSERT_FALSE(snapshot.empty());
    ASSERT_TRUE(live);
    const std::string livePicture = Paths().picturesFolder + "live.jpg";
    std::ofstream(livePicture, std::ios::binary)
        .write(reinterpret_cast<const char*>(live->bytes.data()), static_cast<std::streamsize>(live->bytes.size()));

    for (const std::string& path : { film, snapshot, streamFrame, livePicture }) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> grey = GreyPicture(path);
        ASSERT_FALSE(grey.empty());
        // A margin of a few pixels off the mask's edge for the codec's blocks.
        EXPECT_LT(MeanLuma(grey, 0, 56), 8.0);
        EXPECT_GT(MeanLuma(grey, 72, kWidth), 120.0);
    }
}

// Motion only in private cells raises nothing; the same motion in the open
// is an alarm, so the scene does move enough.
TEST_F(PrivacyMaskCameraTest, MotionInsideThePrivateCellsIsNeverDetected)
{
    struct Case {
        const char* name;
        std::string mask;
        bool alarm;
    };
    const Case cases[] = {
        { "no mask", "", true },
        { "the moving corner private", MaskOf([](int r, int c) { return r < 8 && c < 8; }), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TObrazKam& camera = maskedCamera(c.mask, 0);
        updateSettings(camera, [](CameraSettings& s) { s.drCzulosc = 7; });
        bool alarm = false;
        for (int i = 0; i < 20; ++i) {
            m_clock.advance(100);
            m_frame.fill(120, 120, 120);
            // A white square jumping about the top-left corner only.
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    std::fill_n(m_frame.scanLine(y + (i % 2) * 10) + 3 * (x + (i % 3) * 10), 3, uint8_t { 255 });
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
            camera.DetectionTick();
            alarm = alarm || camera.ruch();
        }
        EXPECT_EQ(alarm, c.alarm);
        m_set.reset();
    }
}

}
