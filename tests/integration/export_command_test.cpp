#include "station_process.h"

#include "recording/avi_writer.h"
#include "support/encoded_frames.h"
#include "support/ffprobe.h"
#include "support/recorded_films.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace vistrel::test {
namespace {

const std::string kExport = std::string(VISTREL_BINARY_DIR) + "/tools/vistrel-export";
constexpr uint32_t kMp43 = kFourCcMp43;
constexpr uint32_t kH264 = kFourCcH264;
constexpr int kRate = 25;
constexpr int kFilmSeconds = 10;

struct ExportRun {
    int status { -1 };
    std::string err;
};

ExportRun Export(const std::vector<std::string>& args)
{
    TempHome scratch;
    std::string command = Quoted(kExport);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    command += " </dev/null >/dev/null 2>" + Quoted(scratch.path() + "err");
    const int status = std::system(command.c_str());
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(scratch.path() + "err") };
}

class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(films()); }

    std::string films() const { return m_home.path() + "Films/"; }

    // Two films of ten seconds back to back, 10:00:00 and 10:00:10, written
    // by the station's own writer with the frames' own times. Returns the
    // first film's key frames.
    std::vector<bool> writeFilms(int camera, const std::string& encoder, uint32_t fourCC, int gop = kRate)
    {
        std::vector<bool> first;
        for (const char* second : { "00", "10" }) {
            const std::string name = films() + "Cam" + std::to_string(camera) + " 2026_12_21 10_00_" + second + ".avi";
            const std::vector<bool> keys
                = WriteRecordedFilm(name, { encoder.c_str(), fourCC }, 160, 120, kRate * kFilmSeconds, kRate, gop);
            EXPECT_EQ(keys.size(), static_cast<size_t>(kRate * kFilmSeconds)) << encoder;
            if (first.empty())
                first = keys;
        }
        return first;
    }

    TempHome m_home;
};

TEST_F(ExportCommandTest, ASpanAcrossTwoFilmsIsOneMp4OfExactlyThatSpanInEveryRecordedCodec)
{
    struct Case {
        int camera;
        const char* encoder;
        uint32_t fourCC;
        const char* codec; // what the clip carries
        bool copied;
        int gop { kRate };
    };
    const Case cases[] = {
        { 1, "msmpeg4", kMp43, "h264", false },
        { 2, "", 0, "h264", false },
        { 3, "libx264", kH264, "h264", true },
        // Key frames three seconds apart: the clip begins at the one before the start.
        { 5, "libx264", kH264, "h264", true, 3 * kRate },
        { 4, "mjpeg", 0x47504A4D, "mjpeg", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        const std::vector<bool> keys = writeFilms(c.camera, c.encoder, c.fourCC, c.gop);
        // A copied clip starts at the key frame at or before 10:00:04.
        int first = 4 * kRate;
        while (c.copied && first > 0 && !keys[first])
            --first;
        const double seconds = 14.0 - double(first) / kRate;
        const std::string clip = m_home.path() + "clip" + std::to_string(c.camera) + ".mp4";
        // Starts on a key frame (one a second), ends inside the second film.
        const ExportRun run = Export({ "--home", m_home.path(), "--camera", std::to_string(c.camera), "--from",
            "2026-12-21 10:00:04", "--to", "2026-12-21 10:00:14", "-o", clip });
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FfprobeCodec(clip), c.codec);
        EXPECT_NEAR(FfprobeSeconds(clip), seconds, 1.0 / kRate + 0.001);
        EXPECT_EQ(FfprobeFrameCount(clip), std::lround(seconds * kRate));
        EXPECT_TRUE(DecodesCleanly(clip));
    }
}

// The camera is still writing: the clip ends with the film's last frame on disk.
TEST_F(ExportCommandTest, AFilmBeingWrittenIsExportedAsFarAsItIsOnDisk)
{
    const std::vector<EncodedFrame> frames = EncodeFrames("mjpeg", 160, 120, 5 * kRate, kRate);
    ASSERT_EQ(frames.size(), static_cast<size_t>(5 * kRate));
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(Bitmap(160, 120), films() + "Cam1 2026_12_21 10_00_00.avi", 0x47504A4D, kRate).isError());
    for (size_t i = 0; i < frames.size(); ++i)
        writer.WriteFrame(frames[i].bytes.size(), frames[i].bytes.data(), true, FrameTime::own(double(i) / kRate));

    const std::string clip = m_home.path() + "clip.mp4";
    const ExportRun run = Export({ "--home", m_home.path(), "--camera", "1", "--from", "2026-12-21 10:00:02", "--to",
        "2026-12-21 10:00:30", "-o", clip });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FfprobeFrameCount(clip), 3 * kRate);
    EXPECT_TRUE(DecodesCleanly(clip));
    EXPECT_FALSE(writer.Close().isError());
}

TEST_F(ExportCommandTest, BadInputIsRefusedWithAClearLine)
{
    writeFilms(1, "mjpeg", 0x47504A4D);
    const std::string clip = m_home.path() + "clip.mp4";
    struct Case {
        const char* what;
        std::string camera;
        std::string from;
        std::string to;
        std::string said;
    };
    const Case cases[] = {
        { "an end before the start", "1", "2026-12-21 10:00:10", "2026-12-21 10:00:05",
            "the end is not after the start" },
        { "no film in the span", "1", "2026-12-22 10:00:00", "2026-12-22 10:05:00",
            "camera 1 has no film in that span" },
        { "a camera with no films", "2", "2026-12-21 10:00:00", "2026-12-21 10:00:05", "camera 2 has no film" },
        { "over a day", "1", "2026-12-21 10:00:00", "2026-12-22 10:00:01", "longer than a day" },
        { "a camera out of range", "17", "2026-12-21 10:00:00", "2026-12-21 10:00:05", "from 1 to 16" },
        { "not a camera number", "one", "2026-12-21 10:00:00", "2026-12-21 10:00:05", "from 1 to 16" },
        { "a time badly written", "1", "21.12.2026 10:00", "2026-12-21 10:00:05", "YYYY-MM-DD HH:MM:SS" },
        { "a day that is no day", "1", "2026-13-21 10:00:00", "2026-12-21 10:00:05", "YYYY-MM-DD HH:MM:SS" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExportRun run = Export({ "--home", m_home.path(), "--camera", c.camera, "--from", c.from, "--to", c.to, "-o", clip });
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(clip));
    }
    // A clip that cannot be written says why, in the library's words.
    const std::string unwritable = m_home.path() + "nowhere/clip.mp4";
    const ExportRun refused = Export({ "--home", m_home.path(), "--camera", "1", "--from", "2026-12-21 10:00:00",
        "--to", "2026-12-21 10:00:05", "-o", unwritable });
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("cannot write " + unwritable + ": No such file or directory"), std::string::npos)
        << refused.err;
    EXPECT_NE(Export({ "--home", m_home.path(), "--camera", "1" }).err.find("are all needed"), std::string::npos);
    EXPECT_EQ(Export({ "--help" }).status, 0);
}

}
}
