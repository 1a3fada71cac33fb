#include "recording/avi_writer.h"

#include "base/bitmap.h"
#include "base/tick.h"
#include "recording/avi_durability.h"
#include "recording/avi_repair.h"
#include "recording/avi_test_support.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vistrel {
namespace {

using test::ChunksNamed;
using test::FileSize;
using test::FileU32;
using test::ListChunks;
using test::ProbeFilm;
using test::U16;
using test::U32;

// The bytes 4D 50 34 33 in file order, so the same value as Code("MP43").
constexpr uint32_t kMp43 = 0x3334504D;

// The first character lands in the lowest byte, so a little-endian write puts the text in the file
// in reading order. The array reference takes only four characters plus the terminator, so a code
// of another length doesn't compile.
constexpr uint32_t Code(const char (&text)[5])
{
    return static_cast<uint32_t>(text[0]) | (static_cast<uint32_t>(text[1]) << 8) | (static_cast<uint32_t>(text[2]) << 16)
        | (static_cast<uint32_t>(text[3]) << 24);
}

// Hands out whatever tick the test sets.
class SetTicks final : public TickSource {
public:
    uint32_t now() override { return value; }
    // Time stands still until a test assigns this, so frames written in a plain loop all share
    // tick 1000.
    uint32_t value { 1000 };
};

class AviWriterTest : public ::testing::Test {
protected:
    void SetUp() override { SetTickSource(&m_ticks); }
    // The tick source is global and m_ticks dies with the fixture, so the pointer must be
    // withdrawn here.
    void TearDown() override { SetTickSource(nullptr); }

    // The name is appended without a separator, so the home path has to end in one. The spaces in
    // the default name also put the quoting of shell commands to use.
    std::string film(const std::string& name = "Kam1 2026_12_20 23_10_05.avi") const { return m_home.path() + name; }

    static Bitmap rawFrame(int width, int height, int number)
    {
        Bitmap bitmap(width, height);
        // Gives each small number its own colour. From 7 on the first component wraps, as 7 * 40 =
        // 280 becomes 24, so callers stay below that.
        bitmap.fill(static_cast<uint8_t>(number * 40), static_cast<uint8_t>(255 - number * 20), 90);
        return bitmap;
    }

    test::TempHome m_home;
    SetTicks m_ticks;
};

TEST_F(AviWriterTest, RawFilmHasTheClassicHeaderAtItsOffsets)
{
    const Bitmap frame = rawFrame(320, 240, 1);
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(frame, film(), 0, 25.0).isError());
    EXPECT_TRUE(writer.Active());
    for (int i = 0; i < 3; ++i)
        writer.WriteBitmap(&frame, false);
    EXPECT_EQ(writer.FrameCount(), 3);
    EXPECT_FALSE(writer.Close().isError());
    EXPECT_FALSE(writer.Active());

    const auto b = test::ReadAll(film());
    ASSERT_GT(b.size(), 3u * 230400u);
    EXPECT_EQ(test::Text4(b, 0), "RIFF");
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(test::Text4(b, 8), "AVI ");
    EXPECT_EQ(test::Text4(b, 12), "LIST");
    EXPECT_EQ(test::Text4(b, 20), "hdrl");
    EXPECT_EQ(test::Text4(b, 24), "avih");
    EXPECT_EQ(U32(b, 28), 56u);
    EXPECT_EQ(U32(b, 32), 40000u) << "microseconds per frame at 25 fps";
    EXPECT_EQ(U32(b, 48), 3u) << "total frames";
    EXPECT_EQ(U32(b, 56), 1u) << "one stream";
    EXPECT_EQ(U32(b, 64), 320u);
    EXPECT_EQ(U32(b, 68), 240u);
    EXPECT_EQ(test::Text4(b, 88), "LIST");
    EXPECT_EQ(test::Text4(b, 96), "strl");
    EXPECT_EQ(test::Text4(b, 100), "strh");
    EXPECT_EQ(U32(b, 104), 56u);
    EXPECT_EQ(test::Text4(b, 108), "vids");
    EXPECT_EQ(U32(b, 112), 0u) << "no handler for uncompressed frames";
    EXPECT_EQ(U32(b, 128), 1000u) << "scale";
    EXPECT_EQ(U32(b, 132), 25000u) << "rate";
    EXPECT_EQ(U32(b, 136), 0u) << "start";
    EXPECT_EQ(U32(b, 140), 3u) << "length";
    EXPECT_EQ(test::Text4(b, 164), "strf");
    EXPECT_EQ(U32(b, 168), 40u);
    EXPECT_EQ(U32(b, 172), 40u) << "biSize";
    EXPECT_EQ(U32(b, 176), 320u);
    EXPECT_EQ(U32(b, 180), 240u);
    EXPECT_EQ(U16(b, 184), 1u) << "planes";
    EXPECT_EQ(U16(b, 186), 24u) << "bits per pixel";
    EXPECT_EQ(U32(b, 188), 0u) << "compression";
    EXPECT_EQ(U32(b, 192), 230400u) << "image size";

    const auto chunks = ListChunks(film());
    const auto frames = ChunksNamed(chunks, "RIFF:AVI /LIST:movi/00db");
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& chunk : frames)
        EXPECT_EQ(chunk.size, 230400u) << "one sample per frame, the bitmap's image size";
    const auto index = ChunksNamed(chunks, "RIFF:AVI /idx1");
    ASSERT_EQ(index.size(), 1u);
    ASSERT_EQ(index[0].size, 3u * 16u);
    const auto movi = ChunksNamed(chunks, "RIFF:AVI /LIST:movi");
    ASSERT_EQ(movi.size(), 1u);
    for (size_t i = 0; i < 3; ++i) {
        const size_t entry = index[0].offset + 8 + 16 * i;
        EXPECT_EQ(test::Text4(b, entry), "00db");
        EXPECT_EQ(U32(b, entry + 4), 0x10u) << "a raw frame is a key frame, whatever the caller's flag";
        EXPECT_EQ(movi[0].offset + 8 + U32(b, entry + 8), frames[i].offset) << "offsets count from \"movi\"";
        EXPECT_EQ(U32(b, entry + 12), 230400u);
    }
    // The frame's bytes are the bitmap's DIB bytes, bottom row first.
    EXPECT_TRUE(std::equal(frame.data(), frame.data() + frame.imageSize(), b.begin() + static_cast<long>(frames[0].offset + 8)));
}

TEST_F(AviWriterTest, CompressedFramesCarryTheCodeAndTheirKeyFlags)
{
    TAviWriter writer;
    Bitmap format(64, 48);
    ASSERT_FALSE(writer.Open(format, film(), kMp43, 10.0).isError());
    const std::vector<std::pair<std::vector<uint8_t>, bool>> frames {
        { std::vector<uint8_t>(101, 7), true }, { std::vector<uint8_t>(20, 8), false },
        { std::vector<uint8_t>(33, 9), false }, { std::vector<uint8_t>(64, 10), true } };
    for (const auto& [bytes, key] : frames)
        EXPECT_EQ(writer.WriteFrame(bytes.size(), bytes.data(), key), 1);
    EXPECT_FALSE(writer.Close().isError());

    const auto b = test::ReadAll(film());
    EXPECT_EQ(U32(b, 112), kMp43) << "handler";
    EXPECT_EQ(U32(b, 188), kMp43) << "compression field of the format";
    EXPECT_EQ(U32(b, 192), 64u * 48u * 3u) << "the format still describes the raw frame";
    const auto chunks = ListChunks(film());
    const auto written = ChunksNamed(chunks, "RIFF:AVI /LIST:movi/00dc");
    ASSERT_EQ(written.size(), frames.size());
    const auto index = ChunksNamed(chunks, "RIFF:AVI /idx1");
    ASSERT_EQ(index.size(), 1u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(written[i].size, frames[i].first.size()) << "odd sizes are padded, not grown";
        EXPECT_EQ(U32(b, index[0].offset + 8 + 16 * i + 4), frames[i].second ? 0x10u : 0u) << "frame " << i;
    }
}

// One film's timing in milliseconds and the rate expected at offset 132. That rate is in
// thousandths of a frame per second, so 5000 means 5 fps.
struct RateCase {
    const char* name;
    int frames;
    uint32_t firstTick;
    uint32_t lastTick;
    bool setByCaller; // the FIFO flush sets both ticks before Close
    uint32_t expected;
};

// A failing case says what it recorded, not the struct's raw bytes.
void PrintTo(const RateCase& c, std::ostream* out)
{
    *out << c.name << ": " << c.frames << " frames, ticks " << c.firstTick << " to " << c.lastTick
         << (c.setByCaller ? " set by the caller" : "") << ", expected " << c.expected;
}

class AviRateTest : public AviWriterTest, public ::testing::WithParamInterface<RateCase> { };

TEST_P(AviRateTest, CloseReplacesTheDeclaredRateByTheMeasuredOne)
{
    const RateCase& c = GetParam();
    TAviWriter writer;
    std::vector<uint8_t> bytes(50, 1);
    ASSERT_FALSE(writer.Open(Bitmap(32, 24), film(), kMp43, 25.0).isError());
    for (int i = 0; i < c.frames; ++i) {
        // Frames spread evenly between the first and the last tick.
        m_ticks.value = c.frames == 1 ? c.firstTick
                                      : c.firstTick + static_cast<uint32_t>((uint64_t { c.lastTick - c.firstTick } * i) / (c.frames - 1));
        writer.WriteFrame(bytes.size(), bytes.data(), i == 0);
    }
    if (c.setByCaller) {
        writer.SetFirstFrameTick(c.firstTick);
        writer.SetLastFrameTick(c.lastTick);
    }
    EXPECT_FALSE(writer.Close().isError());
    EXPECT_EQ(FileU32(film(), 132), c.expected);
    EXPECT_EQ(FileU32(film(), 128), 1000u) << "scale";
    EXPECT_EQ(FileU32(film(), 32), 40000u) << "the main header's frame time is left alone";
}

// Whole Unix seconds × 1000 kept to 32 bits: 1766000000 s lies just before a wrap.
constexpr uint32_t kFifoFirst = static_cast<uint32_t>(uint64_t { 1766000000 } * 1000);
// Kept to 32 bits the two ticks are 768441344 and 768445344, which is 4000 ms apart. The case with
// 25 frames therefore expects 24 * 1000000 / 4000 = 6000.
constexpr uint32_t kFifoLast = static_cast<uint32_t>(uint64_t { 1766000004 } * 1000);

// The expected rate is (frames - 1) * 1000000 / span: 49 * 1000000 / 9800 = 5000, and 2 * 1000000
// / 400 = 5000. With fewer than two frames or no span there is nothing to divide, and the 25000
// given to Open stays. The case names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Rates, AviRateTest,
    // N frames span N - 1 frame periods.
    ::testing::Values(RateCase { "FiftyFramesOver9800ms", 50, 1000, 10800, false, 5000 },
        RateCase { "ThreeFramesAtFivePerSecond", 3, 2000, 2400, false, 5000 },
        RateCase { "TwoFramesOneSecondApart", 2, 2000, 3000, false, 1000 },
        RateCase { "SingleFrameKeepsDeclared", 1, 5000, 5000, false, 25000 },
        RateCase { "NoFrameKeepsDeclared", 0, 0, 0, false, 25000 },
        RateCase { "SameMillisecondKeepsDeclared", 5, 7000, 7000, false, 25000 },
        RateCase { "TickWrapBetweenFrames", 50, 0xFFFFF000u, 0xFFFFF000u + 9800, false, 5000 },
        RateCase { "FifoFlushFourSecondsApart", 25, kFifoFirst, kFifoLast, true, 6000 }),
    [](const auto& info) { return std::string(info.param.name); });

// A kept camera stream's packets carry the times the source gives them:
// its own time stamps, or steady arrival times after the burst a connection
// starts with (no time). The film's rate comes from those, never from when
// the frames were written.
struct FrameTimesCase {
    const char* name;
    std::vector<FrameTime> times;
    uint32_t expected;
};

void PrintTo(const FrameTimesCase& c, std::ostream* out) { *out << c.name; }

std::vector<FrameTime> Timed(FrameTime::Kind kind, int untimed, int frames, double period,
    const std::vector<int>& order = {})
{
    std::vector<FrameTime> times(static_cast<size_t>(untimed));
    for (int i = 0; i < frames; ++i) {
        const int slot = order.empty() ? i : (i / static_cast<int>(order.size())) * static_cast<int>(order.size())
                + order[static_cast<size_t>(i) % order.size()];
        times.push_back({ kind, 100.0 + slot * period });
    }
    return times;
}

class AviFrameTimesTest : public AviWriterTest, public ::testing::WithParamInterface<FrameTimesCase> { };

TEST_P(AviFrameTimesTest, FilmRateComesFromItsFramesTimesNotItsWrites)
{
    const FrameTimesCase& c = GetParam();
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(Bitmap(32, 24), film(), Code("MJPG"), 25.0).isError());
    const std::vector<uint8_t> bytes(100, 1);
    for (const FrameTime& time : c.times) {
        writer.WriteFrame(bytes.size(), bytes.data(), true, time);
        m_ticks.value += 3; // written in a burst, whatever the frames' times
    }
    EXPECT_FALSE(writer.Close().isError());
    EXPECT_NEAR(writer.measuredRate(), c.expected, 1u);
    EXPECT_NEAR(FileU32(film(), 132), c.expected, 1u);
    const double seconds = c.times.size() * 1000.0 / c.expected;
    EXPECT_NEAR(static_cast<double>(writer.length().count()), seconds * 1000.0, 2.0) << "the length it plays";
}

INSTANTIATE_TEST_SUITE_P(Streams, AviFrameTimesTest,
    ::testing::Values(FrameTimesCase { "OwnTimesAfterAnUntimedKeyPacket", Timed(FrameTime::Kind::Own, 1, 38, 0.04), 25000 },
        FrameTimesCase { "ArrivalsAfterTheConnectionsBurst", Timed(FrameTime::Kind::Arrival, 12, 60, 0.1), 10000 },
        FrameTimesCase { "SnapshotsPolledFiveTimesASecond", Timed(FrameTime::Kind::Arrival, 0, 30, 0.2), 5000 },
        FrameTimesCase { "BFramesOutOfOrder", Timed(FrameTime::Kind::Own, 0, 40, 1.0 / 30, { 0, 3, 1, 2 }), 30000 },
        FrameTimesCase { "OwnTimesWinOverArrivals",
            [] {
                auto times = Timed(FrameTime::Kind::Own, 0, 20, 0.1);
                for (size_t i = 0; i < times.size(); i += 2)
                    times[i] = { FrameTime::Kind::Arrival, 50.0 + i * 0.02 };
                return times;
            }(),
            5000 },
        FrameTimesCase { "AJumpOfTheSourcesClockIsNoTime",
            [] {
                auto times = Timed(FrameTime::Kind::Own, 0, 20, 0.1);
                for (size_t i = 10; i < times.size(); ++i)
                    times[i].seconds += 3600.0;
                return times;
            }(),
            10000 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AviRate, MeasuredRateTruncates)
{
    // 49 * 1000000 / 9780 is 5010.2, and the 2000000 / 3000 below is 666.7; both lose their
    // fraction instead of being rounded.
    EXPECT_EQ(MeasuredAviRate(50, 1000, 10780), 5010u);
    EXPECT_EQ(MeasuredAviRate(4, 0, 1000), 3000u);
    EXPECT_EQ(MeasuredAviRate(3, 0, 3000), 666u);
    // Equal ticks leave no span to divide by, and 0 stands for "not measurable".
    EXPECT_EQ(MeasuredAviRate(10, 500, 500), 0u);
    EXPECT_EQ(MeasuredAviRate(1, 0, 1000), 0u) << "one frame has no period";
}

TEST_F(AviWriterTest, OpenNeverTouchesAnExistingFile)
{
    { std::ofstream(film(), std::ios::binary) << "an earlier film"; }
    TAviWriter writer;
    auto opened = writer.Open(Bitmap(32, 24), film(), kMp43, 25.0);
    ASSERT_TRUE(opened.isError());
    EXPECT_TRUE(TAviWriter::IsNameTaken(opened.error())) << opened.error().describe();
    EXPECT_FALSE(writer.Active());
    std::vector<uint8_t> bytes(50, 1);
    writer.WriteFrame(bytes.size(), bytes.data(), true);
    EXPECT_FALSE(writer.Close().isError());
    std::ifstream in(film(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier film");
}

TEST_F(AviWriterTest, FailedOpenLeavesNoFileAndMakesWritesHarmless)
{
    const Bitmap frame = rawFrame(32, 24, 1);
    struct Case {
        const char* what;
        std::string path;
        double rate;
        int errnoCode; // 0: a cause of our own, no system code
    };
    const Case cases[] = { { "missing folder", m_home.path() + "nowhere/Kam1.avi", 25.0, ENOENT },
        { "no rate", m_home.path() + "Kam1 no rate.avi", 0.0, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAviWriter writer;
        auto opened = writer.Open(frame, c.path, 0, c.rate);
        ASSERT_TRUE(opened.isError());
        EXPECT_FALSE(TAviWriter::IsNameTaken(opened.error()));
        EXPECT_EQ(opened.error().code(), c.errnoCode) << opened.error().describe();
        ASSERT_TRUE(writer.LastError());
        EXPECT_EQ(writer.LastError()->describe(), opened.error().describe()) << "a refused write reports the cause";
        EXPECT_FALSE(writer.Active());
        EXPECT_EQ(writer.FileName(), c.path);
        EXPECT_EQ(writer.WriteBitmap(&frame, false), 1);
        EXPECT_EQ(writer.WriteFrame(10, frame.data(), true), 1);
        EXPECT_EQ(writer.WriteBitmap(nullptr, false), 1);
        EXPECT_EQ(writer.FrameCount(), 0);
        EXPECT_FALSE(writer.Close().isError());
        EXPECT_FALSE(std::filesystem::exists(c.path));
    }
    TAviWriter empty;
    EXPECT_TRUE(empty.Open(Bitmap(), film(), 0, 25.0).isError());
    EXPECT_FALSE(std::filesystem::exists(film()));
}

TEST_F(AviWriterTest, EveryFrameIsInTheFileWhenTheWriteReturns)
{
    const Bitmap frame = rawFrame(32, 24, 2);
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(frame, film(), 0, 25.0).isError());
    const uint64_t header = FileSize(film());
    for (uint64_t i = 1; i <= 3; ++i) {
        writer.WriteBitmap(&frame, false);
        EXPECT_EQ(FileSize(film()), header + i * (8 + frame.imageSize())) << "nothing is held back in the process";
    }
    writer.WriteBitmap(nullptr, false);
    EXPECT_EQ(writer.FrameCount(), 3) << "an absent bitmap writes nothing";
}

TEST_F(AviWriterTest, FailedWriteAdvancesFrameCountAndKeepsTheFilmWhole)
{
    const Bitmap frame = rawFrame(64, 48, 3);
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(frame, film(), 0, 25.0).isError());
    writer.WriteBitmap(&frame, false);
    writer.WriteBitmap(&frame, false);
    const uint64_t before = FileSize(film());
    {
        // Half a frame still fits: the torn chunk must not stay in the film.
        test::FileSizeLimit limit(before + frame.imageSize() / 2);
        EXPECT_EQ(writer.WriteBitmap(&frame, false), 1);
    }
    EXPECT_EQ(writer.FrameCount(), 3);
    EXPECT_EQ(FileSize(film()), before);
    writer.WriteBitmap(&frame, false);
    EXPECT_EQ(writer.FrameCount(), 4);
    EXPECT_FALSE(writer.Close().isError());

    EXPECT_EQ(ChunksNamed(ListChunks(film()), "RIFF:AVI /LIST:movi/00db").size(), 3u);
    const test::Probe probe = ProbeFilm(film());
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.frames, 4) << "the lost frame keeps its place in the timing";
    EXPECT_EQ(probe.packets, 3);
    EXPECT_EQ(test::DecodeErrors(film()), "");
    EXPECT_EQ(RepairFilm(film()), FilmRepair::Intact) << "a lost frame is no reason to repair";
}

// One way to fill a film. The encoder name picks the libavcodec encoder, fourCC is what the header
// stores, and codec is the decoder's name, which can differ: "msmpeg4" reads back as "msmpeg4v3".
struct CodecCase {
    const char* name;
    const char* encoder; // "" for raw frames
    uint32_t fourCC;
    const char* codec;   // as ffprobe names it
};

void PrintTo(const CodecCase& c, std::ostream* out)
{
    *out << c.name << " (encoder \"" << c.encoder << "\", FourCC 0x" << std::hex << c.fourCC << std::dec
         << ", read back as " << c.codec << ")";
}

class AviPlaybackTest : public AviWriterTest, public ::testing::WithParamInterface<CodecCase> { };

TEST_P(AviPlaybackTest, FfprobeReadsTheFilmAndFfmpegDecodesIt)
{
    const CodecCase& c = GetParam();
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    constexpr int kFrames = 40;
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(Bitmap(kWidth, kHeight), film(), c.fourCC, 25.0).isError());
    std::string keys;
    if (c.fourCC == 0) {
        for (int i = 0; i < kFrames; ++i) {
            const Bitmap frame = rawFrame(kWidth, kHeight, i % 6);
            writer.WriteBitmap(&frame, false);
        }
    } else {
        const auto frames = test::EncodeFrames(c.encoder, kWidth, kHeight, kFrames, 12);
        if (frames.empty())
            GTEST_SKIP() << c.encoder << " is not in this libavcodec";
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        for (const auto& frame : frames) {
            writer.WriteFrame(frame.bytes.size(), frame.bytes.data(), frame.key);
            keys += frame.key ? 'K' : '_';
        }
    }
    EXPECT_FALSE(writer.Close().isError());

    const test::Probe probe = ProbeFilm(film());
    ASSERT_TRUE(probe.ok) << test::Shell("ffprobe " + test::Quote(film())).output;
    EXPECT_EQ(probe.codec, c.codec);
    EXPECT_EQ(probe.width, kWidth);
    EXPECT_EQ(probe.height, kHeight);
    EXPECT_EQ(probe.frames, kFrames);
    EXPECT_EQ(probe.packets, kFrames);
    EXPECT_EQ(probe.rate, "25/1");
    EXPECT_EQ(test::DecodeErrors(film()), "");
    EXPECT_EQ(RepairFilm(film()), FilmRepair::Intact);
    if (!keys.empty()) {
        EXPECT_EQ(test::PacketKeys(film()), keys) << "players see the codec's key frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviPlaybackTest,
    ::testing::Values(CodecCase { "Raw", "", 0, "rawvideo" }, CodecCase { "MP43", "msmpeg4", Code("MP43"), "msmpeg4v3" },
        CodecCase { "MP42", "msmpeg4v2", Code("MP42"), "msmpeg4v2" }, CodecCase { "XVID", "mpeg4", Code("XVID"), "mpeg4" },
        CodecCase { "MJPG", "mjpeg", Code("MJPG"), "mjpeg" }, CodecCase { "H264", "libx264", Code("H264"), "h264" }),
    [](const auto& info) { return std::string(info.param.name); });

struct RawIndexCase {
    const char* name;
    uint64_t partLimit;
    bool fromFifo; // written as FIFO bytes with the FIFO's flag 0, not as a bitmap
};

void PrintTo(const RawIndexCase& c, std::ostream* out) { *out << c.name; }

class RawIndexTest : public AviWriterTest, public ::testing::WithParamInterface<RawIndexCase> { };

// Players seek only to key frames: a raw film whose index marks none cannot
// be sought at all.
TEST_P(RawIndexTest, EveryRawFrameIsAKeyFrameInEveryIndexAndFfmpegSeeksInTheFilm)
{
    const RawIndexCase& c = GetParam();
    constexpr int kFrames = 100; // four seconds at 25 fps
    AviWriterOptions options;
    options.riffPartLimit = c.partLimit;
    TAviWriter writer(options);
    ASSERT_FALSE(writer.Open(Bitmap(64, 48), film(), 0, 25.0).isError());
    for (int i = 0; i < kFrames; ++i) {
        const Bitmap frame = rawFrame(64, 48, i % 6);
        if (c.fromFifo)
            writer.WriteFrame(frame.imageSize(), frame.data(), false);
        else
            writer.WriteBitmap(&frame, false);
    }
    EXPECT_FALSE(writer.Close().isError());

    const auto b = test::ReadAll(film());
    const auto chunks = ListChunks(film());
    const auto idx1 = ChunksNamed(chunks, "RIFF:AVI /idx1");
    ASSERT_EQ(idx1.size(), 1u);
    size_t entries = idx1[0].size / 16;
    for (size_t i = 0; i < entries; ++i)
        EXPECT_EQ(U32(b, idx1[0].offset + 8 + 16 * i + 4) & 0x10u, 0x10u) << "idx1 entry " << i;
    std::vector<test::Chunk> standard = ChunksNamed(chunks, "RIFF:AVI /LIST:movi/ix00");
    for (const auto& chunk : ChunksNamed(chunks, "RIFF:AVIX/LIST:movi/ix00"))
        standard.push_back(chunk);
    if (c.partLimit < (uint64_t { 1 } << 30)) {
        ASSERT_GE(standard.size(), 2u) << "an OpenDML film";
    }
    size_t standardEntries = 0;
    for (const auto& chunk : standard) {
        const uint32_t count = U32(b, chunk.offset + 12);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(U32(b, chunk.offset + 32 + 8 * i + 4) & 0x80000000u, 0u) << "ix00 entry " << i;
        standardEntries += count;
    }
    if (!standard.empty()) {
        EXPECT_EQ(standardEntries, static_cast<size_t>(kFrames));
    }
    EXPECT_EQ(test::PacketKeys(film()), std::string(kFrames, 'K'));
    const test::ShellResult seek
        = test::Shell("ffmpeg -nostdin -v error -ss 2 -i " + test::Quote(film()) + " -frames:v 1 -f null -");
    EXPECT_EQ(seek.status, 0) << seek.output;
    EXPECT_EQ(seek.output, "") << "ffmpeg seeks to 2 s";
}

INSTANTIATE_TEST_SUITE_P(Films, RawIndexTest,
    ::testing::Values(RawIndexCase { "Classic", uint64_t { 1 } << 30, false },
        RawIndexCase { "ClassicFromFifo", uint64_t { 1 } << 30, true },
        RawIndexCase { "OpenDml", 64 * 1024, false }, RawIndexCase { "OpenDmlFromFifo", 64 * 1024, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AviWriterTest, FilmPastThePartLimitGoesOnAsOpenDml)
{
    // Small parts stand for the 1 GiB of the station, so one film has many.
    AviWriterOptions options;
    options.riffPartLimit = 16 * 1024;
    const auto frames = test::EncodeFrames("msmpeg4", 160, 120, 150, 10);
    ASSERT_EQ(frames.size(), 150u);
    TAviWriter writer(options);
    ASSERT_FALSE(writer.Open(Bitmap(160, 120), film(), kMp43, 25.0).isError());
    std::string keys;
    uint64_t bytes = 0;
    for (const auto& frame : frames) {
        writer.WriteFrame(frame.bytes.size(), frame.bytes.data(), frame.key);
        keys += frame.key ? 'K' : '_';
        bytes += frame.bytes.size();
    }
    EXPECT_FALSE(writer.Close().isError());
    ASSERT_GT(bytes, 3 * options.riffPartLimit);

    const auto chunks = ListChunks(film());
    const auto parts = ChunksNamed(chunks, "RIFF:AVIX");
    ASSERT_GE(parts.size(), 3u);
    uint64_t end = ChunksNamed(chunks, "RIFF:AVI ").front().size + 8;
    for (const auto& part : parts) {
        EXPECT_EQ(part.offset, end) << "parts follow each other";
        EXPECT_LE(part.size + 8, options.riffPartLimit);
        end = part.offset + 8 + part.size;
    }
    EXPECT_EQ(end, FileSize(film()));
    EXPECT_EQ(ChunksNamed(chunks, "RIFF:AVI /LIST:hdrl/LIST:strl/indx").size(), 1u);
    EXPECT_EQ(ChunksNamed(chunks, "RIFF:AVI /LIST:hdrl/LIST:odml/dmlh").size(), 1u);
    EXPECT_EQ(ChunksNamed(chunks, "RIFF:AVI /idx1").size(), 1u) << "the first part keeps its legacy index";
    EXPECT_EQ(FileU32(film(), 132), 25000u) << "offset 132 is still the rate";
    EXPECT_EQ(FileU32(film(), 140), 150u) << "the stream's length counts every part";
    const auto firstPartFrames = ChunksNamed(chunks, "RIFF:AVI /LIST:movi/00dc").size();
    EXPECT_EQ(FileU32(film(), 48), firstPartFrames) << "the main header counts the first part";

    const test::Probe probe = ProbeFilm(film());
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.frames, 150);
    EXPECT_EQ(probe.packets, 150);
    EXPECT_EQ(test::PacketKeys(film()), keys);
    EXPECT_EQ(test::DecodeErrors(film()), "");
    EXPECT_EQ(RepairFilm(film()), FilmRepair::Intact);
}

TEST_F(AviWriterTest, FilmPastOneGibOfRawFramesIsOneValidOpenDmlFilm)
{
    // 175 frames of 1920 × 1080 × 3 bytes: just past 1 GiB, two RIFF parts.
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    constexpr int kFrames = 175;
    Bitmap frame(kWidth, kHeight);
    frame.fill(30, 90, 200);
    TAviWriter writer;
    ASSERT_FALSE(writer.Open(frame, film(), 0, 25.0).isError());
    for (int i = 0; i < kFrames; ++i)
        writer.WriteBitmap(&frame, true);
    EXPECT_FALSE(writer.Close().isError());
    ASSERT_GT(FileSize(film()), uint64_t { 1 } << 30);

    const auto chunks = ListChunks(film());
    EXPECT_EQ(ChunksNamed(chunks, "RIFF:AVIX").size(), 1u);
    EXPECT_LE(ChunksNamed(chunks, "RIFF:AVI ").front().size, uint64_t { 1 } << 30);
    const test::Probe probe = ProbeFilm(film());
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.codec, "rawvideo");
    EXPECT_EQ(probe.width, kWidth);
    EXPECT_EQ(probe.height, kHeight);
    EXPECT_EQ(probe.frames, kFrames);
    EXPECT_EQ(probe.packets, kFrames);
    EXPECT_EQ(test::DecodeErrors(film()), "");
    EXPECT_EQ(RepairFilm(film()), FilmRepair::Intact);
    std::filesystem::remove(film());
}

TEST_F(AviWriterTest, OpenFilmsAreSyncedAwayFromTheWriterAndClosedByTheThread)
{
    AviDurability durability(std::chrono::hours(1));
    AviWriterOptions options;
    options.durability = &durability;
    const Bitmap frame = rawFrame(32, 24, 4);
    {
        TAviWriter writer(options);
        ASSERT_FALSE(writer.Open(frame, film(), 0, 25.0).isError());
        EXPECT_EQ(durability.openFilms(), 1u);
        durability.syncNow();
        const uint64_t afterOpen = durability.syncCount();
        EXPECT_GE(afterOpen, 1u) << "the new header";
        durability.syncNow();
        EXPECT_EQ(durability.syncCount(), afterOpen) << "nothing written, nothing to sync";
        writer.WriteBitmap(&frame, false);
        durability.syncNow();
        EXPECT_EQ(durability.syncCount(), afterOpen + 1);
        EXPECT_FALSE(writer.Close().isError());
        EXPECT_EQ(durability.openFilms(), 0u);
        EXPECT_EQ(durability.closingFilms(), 1u) << "the last sync is the thread's, not the writer's";
    }
    durability.syncNow();
    EXPECT_EQ(durability.closingFilms(), 0u);
}

TEST_F(AviWriterTest, DurabilityThreadSyncsOnItsOwn)
{
    AviDurability durability(std::chrono::milliseconds(5));
    AviWriterOptions options;
    options.durability = &durability;
    const Bitmap frame = rawFrame(32, 24, 5);
    TAviWriter writer(options);
    ASSERT_FALSE(writer.Open(frame, film(), 0, 25.0).isError());
    writer.WriteBitmap(&frame, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (durability.syncCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(durability.syncCount(), 0u);
    EXPECT_FALSE(writer.Close().isError());
}

}
}
