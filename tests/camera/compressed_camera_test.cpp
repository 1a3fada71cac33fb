#include "camera/camera_fixture.h"
#include "config/detection_mask.h"

#include "platform/capture.h"
#include "platform/compressed_frames.h"
#include "support/encoded_frames.h"
#include "support/ffprobe.h"

#include <linux/videodev2.h>

namespace vistrel::test {

namespace {

// The device, the encoded buffers and the plain pictures share this size, and the "64,48" expected
// from ffprobe spells it out again, so a change must cover both.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A USB camera offering MJPEG, H.264 and YUYV at one size. Its buffers are
// pushed by the test and go through the same hand-over a V4L2 camera's
// buffers take when packets are wanted: packets first, then decoded frames.
class CompressedTestCamera : public CaptureDevice {
public:
    std::string name() const override { return "Compressed test camera"; }
    int formats(std::vector<CaptureFormat>& out) override
    {
        out.clear();
        for (uint32_t pixelFormat : kPixelFormats)
            out.push_back(CaptureFormat { pixelFormat, kWidth, kHeight, 24 });
        return CaptureCode::Ok;
    }
    int setFormat(int index, int64_t) override
    {
        if (index < 0 || index >= static_cast<int>(std::size(kPixelFormats)))
            return CaptureCode::FormatUnavailable;
        const uint32_t pixelFormat = kPixelFormats[index];
        // Whether packets are handed over is settled here, so setPacketsWanted has to come before
        // setFormat; a later call has no effect until the format is set again. YUYV gives no
        // CompressedFrames even when packets are wanted, and the codec name then comes from
        // CompressionText.
        m_frames = m_packetsWanted ? CompressedFrames::create(pixelFormat, kWidth, kHeight) : nullptr;
        m_codec = m_frames ? m_frames->fourCC() : CompressionText(pixelFormat);
        return CaptureCode::Ok;
    }
    CaptureFormat sampleFormat() const override { return CaptureFormat { 0, kWidth, kHeight, 24 }; }
    void setPacketsWanted(bool wanted) override { m_packetsWanted = wanted; }
    std::string sourceCodec() const override { return m_codec; }
    double frameRate() const override { return 10.0; }
    int start(FrameSink* sink) override
    {
        m_sink = sink;
        return CaptureCode::Ok;
    }
    void setPaused(bool) override { }
    void stop() override { m_sink = nullptr; }

    bool takesBuffers() const { return m_frames != nullptr; }
    // Buffers are silently ignored without a sink or without CompressedFrames, so a test should
    // check takesBuffers before it relies on them.
    void push(const EncodedFrame& buffer, uint32_t flags)
    {
        if (m_sink && m_frames)
            m_frames->deliver(*m_sink, buffer.bytes.data(), buffer.bytes.size(), flags, 0, true);
    }
    void pushPicture(const Bitmap& picture)
    {
        if (m_sink)
            m_sink->deliverFrame(0, picture.data(), picture.imageSize());
    }

    // The position here is the format index that setFormat takes and startCamera stores: 0 MJPEG,
    // 1 H.264, 2 YUYV.
    static constexpr uint32_t kPixelFormats[] { V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_H264, V4L2_PIX_FMT_YUYV };

private:
    FrameSink* m_sink { nullptr };
    bool m_packetsWanted { false };
    std::unique_ptr<CompressedFrames> m_frames;
    std::string m_codec;
};

class CompressedCameraTest : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        m_device = std::make_shared<CompressedTestCamera>();
        AddVideoDevice(m_device);
    }
    void TearDown() override
    {
        // The fixture's m_device still owns the device, so it outlives the camera set, which the
        // base TearDown destroys next.
        RemoveVideoDevice(m_device);
        CameraFixture::TearDown();
    }

    // Camera 1 recording continuously from the device's format, passthrough on.
    TObrazKam& startCamera(int format)
    {
        const std::string key = CameraKey(0);
        m_store->writeBoolean(key, "Active", true);
        m_store->writeInteger(key, "Device", FindVideoDevice(m_device->name()));
        m_store->writeInteger(key, "Format", format);
        m_store->writeInteger(key, "System Fps", 10);
        m_store->writeInteger(key, "Fps", 10);
        m_store->writeInteger(key, "Zapis", 1);
        m_store->writeInteger(key, "DR-czułość", 0);
        m_store->writeInteger(key, "CodecMPEG4", 1);
        m_store->writeBoolean(key, "Passthrough", true);
        // The camera starts from the store inside buildSet, so every key must be written by now.
        buildSet(1);
        return *m_set->camera(0);
    }

    // Two seconds of bright pictures, each a shade apart; the film they made,
    // closed, or "" when none was open.
    std::string recordPictures(TObrazKam& camera)
    {
        Bitmap picture(kWidth, kHeight);
        for (int i = 0; i < 20; ++i) {
            m_clock.advance(100);
            picture.fill(200, 200, static_cast<uint8_t>(150 + i));
            m_device->pushPicture(picture);
        }
        const std::string film = camera.currentFilmName();
        camera.ResetRecording();
        return film;
    }

    std::shared_ptr<CompressedTestCamera> m_device;
};

}

TEST_F(CompressedCameraTest, FilmsKeepTheCamerasMjpegAndH264BuffersAndDecodeCleanly)
{
    struct Case {
        const char* name;
        int format;
        const char* encoder;
        bool driverMarksKeys; // otherwise the slices tell a key frame
        // What ffprobe calls the stream, which is not the encoder's name: libx264 produces h264.
        // The tag is the FourCC held in the AVI.
        const char* codec;
        const char* tag;
    };
    const Case cases[] = {
        { "MJPEG, every buffer a picture of its own", 0, "mjpeg", false, "mjpeg", "MJPG" },
        { "H.264 with the driver's key-frame flags", 1, "libx264", true, "h264", "H264" },
        { "H.264 whose driver marks nothing", 1, "libx264", false, "h264", "H264" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto buffers = EncodeFrames(c.encoder, kWidth, kHeight, 40, 10);
        ASSERT_EQ(buffers.size(), 40u);
        TObrazKam& camera = startCamera(c.format);
        ASSERT_TRUE(m_device->takesBuffers()) << logText();
        for (const EncodedFrame& buffer : buffers) {
            m_clock.advance(100);
            // The test knows which buffers are key frames, but rows with driverMarksKeys false
            // pass 0, so for H.264 the key frame has to be found in the data itself.
            const uint32_t marks = buffer.key ? V4L2_BUF_FLAG_KEYFRAME : V4L2_BUF_FLAG_PFRAME;
            m_device->push(buffer, c.driverMarksKeys ? marks : 0);
        }
        const std::string film = camera.currentFilmName();
        ASSERT_FALSE(film.empty()) << logText();
        camera.ResetRecording();

        EXPECT_EQ(StreamField(film, "codec_name"), c.codec);
        EXPECT_EQ(StreamField(film, "codec_tag_string"), c.tag);
        EXPECT_EQ(StreamField(film, "width,height"), "64,48");
        EXPECT_EQ(FirstPacketFlags(film), "K_");
        // The first picture rebuilds the detector's reference and is not
        // recorded; every later buffer is in the film.
        EXPECT_NEAR(FfprobeFrameCount(film), 39, 1);
        EXPECT_TRUE(DecodesCleanly(film));
        // The set goes first so that no camera has a film open, and the folder is emptied for the
        // next case.
        m_set.reset();
        for (const std::string& name : films())
            std::filesystem::remove(name);
    }
}

TEST_F(CompressedCameraTest, AnUncompressedFormatIsSaidAndCompressedByTheStation)
{
    TObrazKam& camera = startCamera(2);
    EXPECT_FALSE(m_device->takesBuffers());
    EXPECT_NE(logText().find(" Kam1 Passthrough - the camera's video (YUYV) cannot be kept in an AVI film"),
        std::string::npos)
        << logText();
    const std::string film = recordPictures(camera);
    ASSERT_FALSE(film.empty()) << logText();
    EXPECT_NE(StreamField(film, "codec_tag_string"), "MJPG");
    EXPECT_GT(FfprobeFrameCount(film), 10);
    EXPECT_TRUE(DecodesCleanly(film));
}

// Only the station's own frames can hide the private cells: a camera that
// would keep its MJPEG is compressed by the station instead, and its films
// are black where the mask is.
TEST_F(CompressedCameraTest, APrivacyMaskTurnsPassthroughIntoTheStationsOwnFilms)
{
    std::string leftHalf;
    for (int row = 0; row < kMaskRows; ++row)
        leftHalf += std::string(12, '1') + std::string(13, '0');
    m_store->writeString(CameraKey(0), "Privacy mask", leftHalf);
    TObrazKam& camera = startCamera(0);
    EXPECT_FALSE(m_device->takesBuffers());
    EXPECT_NE(logText().find(" Kam1 Passthrough - a privacy mask is set"), std::string::npos) << logText();
    const std::string film = recordPictures(camera);
    ASSERT_FALSE(film.empty()) << logText();
    EXPECT_NE(StreamField(film, "codec_tag_string"), "MJPG");
    EXPECT_GT(FfprobeFrameCount(film), 10);
    // The last frame, grey: the left columns black, the right ones bright.
    const std::string grey
        = CommandOutput("ffmpeg -v error -i " + Quoted(film) + " -f rawvideo -pix_fmt gray - 2>/dev/null");
    const size_t frame = static_cast<size_t>(kWidth) * kHeight;
    ASSERT_GE(grey.size(), frame);
    const auto* last = reinterpret_cast<const uint8_t*>(grey.data() + grey.size() - frame);
    for (int y = 4; y < kHeight - 4; ++y) {
        EXPECT_LT(last[y * kWidth + 10], 24) << "row " << y;
        EXPECT_GT(last[y * kWidth + 50], 120) << "row " << y;
    }
}
}
