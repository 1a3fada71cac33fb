#include "camera/camera_fixture.h"
#include "camera/stream_outlet.h"
#include "platform/archive_playback.h"
#include "platform/capture.h"
#include "platform/frame_recorder.h"
#include "recording/avi_writer.h"
#include "recording/video_codec.h"
#include "support/ffprobe.h"

#include <mutex>
#include <sstream>

namespace vistrel::test {

namespace {

// Pictures the station's own playback gives of a film, played to its end.
size_t PlayedPictures(const std::string& path)
{
    std::unique_ptr<ArchivePlayback> film;
    if (ArchivePlayback::open(path, film) != CaptureCode::Ok)
        return 0;
    film->setPaced(false);
    CaptureGraph graph;
    FrameRecorder recorder;
    recorder.attach(graph, false);
    if (graph.bindDevice(std::move(film)) != CaptureCode::Ok)
        return 0;
    graph.activate();
    if (graph.run() != CaptureCode::Ok || !recorder.awaitEvent(GraphEvent::Complete))
        return 0;
    return recorder.frames().size();
}

// Key-frame flags of a film's frames as ffprobe decodes them, in order.
std::vector<bool> DecodedKeyFlags(const std::string& path)
{
    const std::string out = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame "
                                          "-of csv=p=0 "
        + Quoted(path) + " 2>/dev/null");
    std::vector<bool> keys;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            keys.push_back(line[0] == '1');
    }
    return keys;
}

std::string StreamCodecTag(const std::string& path)
{
    std::string tag = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string "
                                    "-of csv=p=0 "
        + Quoted(path) + " 2>/dev/null");
    while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r'))
        tag.pop_back();
    return tag;
}

// A stream server with one client that always wants the next frame.
class WantingOutlet : public StreamOutlet {
public:
    struct Frame {
        std::vector<uint8_t> bytes;
        BitmapInfoHeader format;
    };

    bool hasClient(int) const override { return true; }
    void sendFrame(int, const uint8_t* data, uint32_t size, const BitmapInfoHeader& format, bool) override
    {
        std::lock_guard lock(m_lock);
        m_frames.push_back(Frame { { data, data + size }, format });
    }
    std::vector<Frame> frames() const
    {
        std::lock_guard lock(m_lock);
        return m_frames;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Frame> m_frames; // written by the capture thread, read by the test, under m_lock
};

struct FilmCodec {
    const char* name;
    uint32_t code;
    int interval;
    const char* tag;
};

const FilmCodec kPredictingCodecs[] = {
    { "MP43 every 25", kMp43Code, 25, "MP43" },
    { "H.264 every 50", kH264Code, 50, "H264" },
};

class KeyFrameFilmsTest : public CameraFixture {
protected:
    // A frame the compressors cannot predict from the last one alone: a
    // bright bar moving across a textured picture.
    void drawFrame(int number)
    {
        const int width = m_frame.width();
        const int height = m_frame.height();
        uint8_t* bits = m_frame.data();
        const size_t stride = DibStride(width, 24);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* pixel = bits + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
                const bool bar = (x + number * 3) % width < 8;
                const auto shade = static_cast<uint8_t>(bar ? 230 : ((x * 7 + y * 13) & 0x3F) + 40);
                pixel[0] = shade;
                pixel[1] = static_cast<uint8_t>(shade / 2 + y);
                pixel[2] = static_cast<uint8_t>(255 - shade);
            }
        }
    }

    void pushDrawnFrames(TObrazKam& camera, uint32_t durationMs, uint32_t stepMs)
    {
        for (uint32_t t = 0; t < durationMs; t += stepMs) {
            m_clock.advance(stepMs);
            drawFrame(static_cast<int>(m_clock.elapsed() / stepMs));
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
        }
    }

    TObrazKam& compressingCamera(int zapis, int fps, const FilmCodec& codec)
    {
        TObrazKam& camera = recordingCamera(zapis, fps);
        BitmapInfoHeader header = m_frame.infoHeader();
        header.compression = codec.code;
        auto started = camera.StartCompressor(header, fps, codec.interval);
        EXPECT_FALSE(started.isError()) << started.error().describe();
        camera.setCodecEnabled(true);
        return camera;
    }

    void expectPlaysFromAKeyFrame(const std::string& film, const FilmCodec& codec, const char* what)
    {
        SCOPED_TRACE(std::string(codec.name) + ", " + what + " " + film);
        EXPECT_EQ(StreamCodecTag(film), codec.tag);
        EXPECT_TRUE(DecodesCleanly(film));
        const std::vector<bool> keys = DecodedKeyFlags(film);
        ASSERT_FALSE(keys.empty());
        EXPECT_TRUE(keys.front()) << "the first frame is a key frame";
        EXPECT_LT(std::count(keys.begin(), keys.end(), true), static_cast<long>(keys.size()))
            << "predicted frames between the key frames";
        EXPECT_EQ(PlayedPictures(film), keys.size()) << "the playback shows every picture";
    }

    KeyFrameFilmsTest() { m_frame = Bitmap(64, 48); }

    // Ends the camera as its removal does and clears the films folder for
    // the next case.
    void finishCase()
    {
        m_set.reset();
        SetCameraSet(nullptr);
        for (const std::string& film : films())
            std::filesystem::remove(film);
    }
};

}

// An alarm comes between two key frames: the pre-recording starts at the
// FIFO's first key frame, the event film at its last one, and both decode
// from their first frame.
TEST_F(KeyFrameFilmsTest, EventFilmAndPreRecordingStartAtKeyFrames)
{
    for (const FilmCodec& codec : kPredictingCodecs) {
        TObrazKam& camera = compressingCamera(2, 25, codec);
        // The alarm comes 13 frames after a key frame.
        pushDrawnFrames(camera, 8000 + 13 * 40, 40);
        camera.MotionStart();
        pushDrawnFrames(camera, 2000, 40);
        camera.MotionEnd();
        pushDrawnFrames(camera, 6000, 40);

        const auto names = films();
        ASSERT_EQ(names.size(), 2u) << codec.name;
        SCOPED_TRACE(codec.name);
        expectPlaysFromAKeyFrame(names[0], codec, "pre-recording");
        expectPlaysFromAKeyFrame(names[1], codec, "event film");
        const long eventFrames = FfprobeFrameCount(names[1]);
        EXPECT_NEAR(eventFrames, 175 + 13, 2) << codec.name << ": from the key frame before the alarm, 2 s of "
                                                               "motion and 5 s after it";
        finishCase();
    }
}

// A continuous film is cut where its compressor is asked for a key frame,
// so each part plays alone and no frame goes missing between them.
TEST_F(KeyFrameFilmsTest, ContinuousFilmsSplitAtKeyFrames)
{
    for (const FilmCodec& codec : kPredictingCodecs) {
        // Ten minutes are no whole number of groups of frames at this rate.
        TObrazKam& camera = compressingCamera(1, 7, codec);
        pushDrawnFrames(camera, 25 * 60 * 1000, 143);
        camera.ResetRecording();

        const auto names = films();
        ASSERT_EQ(names.size(), 3u) << codec.name;
        long frames = 0;
        for (const std::string& film : names) {
            expectPlaysFromAKeyFrame(film, codec, "part");
            frames += FfprobeFrameCount(film);
        }
        EXPECT_EQ(frames, static_cast<long>(camera.counters().recorded)) << codec.name;
        finishCase();
    }
}

// Stream clients show each frame alone: while the films predict, every
// frame a client gets is an intra MP43 frame with the 40-byte header.
TEST_F(KeyFrameFilmsTest, StreamClientsGetFramesThatDecodeAlone)
{
    const FilmCodec h264 = kPredictingCodecs[1];
    TObrazKam& camera = compressingCamera(1, 25, h264);
    WantingOutlet outlet;
    SetOutlet(&outlet);
    updateSettings(camera, [](CameraSettings& s) { s.WwwActive = true; });
    ASSERT_NE(camera.streamCodec(), nullptr);
    pushDrawnFrames(camera, 2000, 40);
    SetOutlet(nullptr);
    camera.ResetRecording();

    const auto frames = outlet.frames();
    ASSERT_GE(frames.size(), 40u);
    for (size_t i = 0; i < frames.size(); i += 7) {
        const WantingOutlet::Frame& frame = frames[i];
        EXPECT_EQ(frame.format.compression, kMp43Code);
        EXPECT_EQ(frame.format.size, 40u);
        const std::string path = Paths().picturesFolder + "alone" + std::to_string(i) + ".avi";
        TAviWriter writer { AviWriterOptions {} };
        ASSERT_FALSE(writer.Open(m_frame.infoHeader(), path, kMp43Code, 25.0).isError());
        writer.WriteFrame(static_cast<uint32_t>(frame.bytes.size()), frame.bytes.data(), true, {});
        EXPECT_FALSE(writer.Close().isError());
        EXPECT_TRUE(DecodesCleanly(path)) << "frame " << i;
        EXPECT_EQ(FfprobeFrameCount(path), 1) << "frame " << i;
    }
    const auto names = films();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(StreamCodecTag(names[0]), "H264") << "the films keep their own codec";
    EXPECT_TRUE(DecodesCleanly(names[0]));
}

// Films of every frame a key frame need no compressor for the clients.
TEST_F(KeyFrameFilmsTest, IntraFilmsShareTheirFramesWithStreamClients)
{
    TObrazKam& camera = compressingCamera(1, 25, FilmCodec { "MP43 every frame", kMp43Code, 1, "MP43" });
    EXPECT_EQ(camera.streamCodec(), nullptr);
}

}
