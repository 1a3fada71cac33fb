#include "recording/avi_repair.h"

#include "base/datetime.h"
#include "base/log.h"
#include "recording/avi_test_support.h"
#include "recording/avi_durability.h"
#include "recording/avi_writer.h"
#include "support/encoded_frames.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vistrel {
namespace {

using test::ChunksNamed;
using test::FileSize;
using test::FileU32;
using test::ListChunks;

// Packs the first character into the lowest byte, so "MP43" becomes 0x3334504D and lies in the
// file as readable text. The array size of 5 includes the closing null, so a literal of any other
// length does not compile.
constexpr uint32_t Code(const char (&text)[5])
{
    return static_cast<uint32_t>(text[0]) | (static_cast<uint32_t>(text[1]) << 8) | (static_cast<uint32_t>(text[2]) << 16)
        | (static_cast<uint32_t>(text[3]) << 24);
}

constexpr const char* kFilmName = "Kam1 2026_12_20 23_10_05.avi";
// The rate passed to Open. Headers hold rates in thousandths, so a film whose rate cannot be
// measured is expected to keep 25000.
constexpr int kDeclaredFps = 25;

// Must stay the same moment as the one in kFilmName, because the expected rates count from it.
double FilmStart() { return DateTimeToUnix(EncodeDateTime({ 2026, 12, 20, 23, 10, 5, 0 })); }

// Call this after the last write to the file, which would set the time to now. A failed assertion
// here returns from this helper only, and the calling test goes on.
void SetModified(const std::string& path, double unixSeconds)
{
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(unixSeconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // The fraction of the second goes into nanoseconds: a time ending in .3 becomes about
    // 300,000,000. Without it, spans such as 6.3 s would be measured as 6 s.
    times[1].tv_nsec = static_cast<long>((unixSeconds - static_cast<double>(times[1].tv_sec)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec Modified(const std::string& path)
{
    // Zeroed first, so a file that cannot be read shows the time 0, which matches no expected film
    // time.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtim;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the path held, so a loop can reuse one film name. The size must not be larger
// than the number of bytes given.
void CopyPrefix(const std::vector<uint8_t>& bytes, uint64_t size, const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

// A film as the writer leaves it at two moments: the bytes while it was
// still being written (what a kill -9 leaves) and the closed film.
struct Recording {
    std::vector<uint8_t> open;
    std::vector<uint8_t> closed;
    std::string keys; // "K" or "_" per frame, as the codec flagged them
};

Recording Record(const std::string& folder, const std::string& encoder, uint32_t fourCC, int frames,
    AviWriterOptions options = {}, int width = 96, int height = 64)
{
    Recording recording;
    const std::string path = folder + "source.avi";
    TAviWriter writer(options);
    if (writer.Open(Bitmap(width, height), path, fourCC, kDeclaredFps).isError())
        return recording;
    if (fourCC == 0) {
        Bitmap frame(width, height);
        for (int i = 0; i < frames; ++i) {
            frame.fill(static_cast<uint8_t>(i * 20), 100, static_cast<uint8_t>(255 - i * 10));
            writer.WriteBitmap(&frame, false);
            recording.keys += 'K';
        }
    } else {
        for (const auto& frame : test::EncodeFrames(encoder, width, height, frames, 5)) {
            writer.WriteFrame(frame.bytes.size(), frame.bytes.data(), frame.key);
            recording.keys += frame.key ? 'K' : '_';
        }
    }
    recording.open = test::ReadAll(path);
    EXPECT_FALSE(writer.Close().isError());
    recording.closed = test::ReadAll(path);
    std::filesystem::remove(path);
    return recording;
}

// Gives the offset just after the data of each frame, past the 8 bytes of id and size. A film cut
// exactly there still has that frame whole, so tests count the frames to keep with "end <= cut".
std::vector<uint64_t> FrameEnds(const std::string& path)
{
    std::vector<uint64_t> ends;
    for (const auto& chunk : ListChunks(path)) {
        if (chunk.id == "00dc" || chunk.id == "00db")
            ends.push_back(chunk.offset + 8 + chunk.size);
    }
    return ends;
}

size_t FrameChunks(const std::vector<test::Chunk>& chunks)
{
    size_t frames = 0;
    for (const auto& chunk : chunks)
        frames += chunk.id == "00dc" || chunk.id == "00db";
    return frames;
}

// Structure looks at chunks and header fields only; WithPlayers also has the film read and
// decoded. The type test::Probe is something else, the result of such a reading.
enum class Probe { Structure, WithPlayers };

// What every repaired film must be: parts that end where the file ends, the
// frames kept, headers that count them, an index players agree with.
void ExpectValidFilm(const std::string& path, size_t frames, const std::string& keys, Probe probe)
{
    const auto chunks = ListChunks(path);
    const auto riff = ChunksNamed(chunks, "RIFF:AVI ");
    ASSERT_EQ(riff.size(), 1u);
    // RIFF sizes leave out the 8 bytes of id and size. Each further part must start exactly where
    // the one before ends, and the last must end with the file, so neither a gap nor a leftover
    // passes.
    uint64_t end = riff[0].size + 8;
    for (const auto& part : ChunksNamed(chunks, "RIFF:AVIX")) {
        EXPECT_EQ(part.offset, end);
        end = part.offset + 8 + part.size;
    }
    EXPECT_EQ(end, FileSize(path)) << "no torn tail";
    EXPECT_EQ(FrameChunks(chunks), frames);
    // The stream header data starts at 108 (12 + 12 + 8 + 56 + 12 + 8 bytes of headers before it)
    // and its length field lies 32 bytes in. The rate that other tests read at 132 is 24 bytes in.
    EXPECT_EQ(FileU32(path, 140), frames) << "stream length";
    // In a film of several parts the old-style index and the total at 48 cover the first part
    // alone, so they are compared only when there is one part. An index entry takes 16 bytes.
    if (ChunksNamed(chunks, "RIFF:AVIX").empty()) {
        const auto index = ChunksNamed(chunks, "RIFF:AVI /idx1");
        ASSERT_EQ(index.size(), 1u);
        EXPECT_EQ(index[0].size, 16 * frames);
        EXPECT_EQ(FileU32(path, 48), frames) << "total frames";
    }
    EXPECT_EQ(RepairFilm(path), FilmRepair::Intact) << "a repaired film reads as complete";
    // A film with no frames is valid but gives a player nothing to decode.
    if (probe == Probe::Structure || frames == 0)
        return;
    const test::Probe read = test::ProbeFilm(path);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.frames, static_cast<long>(frames));
    // Packets count what is stored and frames what decodes; both must match, so no kept frame is
    // unreadable.
    EXPECT_EQ(read.packets, static_cast<long>(frames));
    // The key flags must equal those the encoder gave, since seeking depends on them.
    EXPECT_EQ(test::PacketKeys(path), keys);
    EXPECT_EQ(test::DecodeErrors(path), "");
}

class AviRepairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Names are added to the home path without a separator, so the path has to end in one. The
        // log lies in the same folder, where a test can read what the repair reported.
        m_log = m_home.path() + "Vistrel.log";
        SetLogFile(m_log);
    }
    void TearDown() override { SetLogFile(""); }

    std::string film(const std::string& name = kFilmName) const { return m_home.path() + name; }

    test::TempHome m_home;
    std::string m_log;
};

TEST_F(AviRepairTest, FilmKilledWhileRecordingKeepsEveryFrame)
{
    const Recording recording = Record(m_home.path(), "msmpeg4", Code("MP43"), 30);
    ASSERT_EQ(recording.keys.size(), 30u);
    CopyPrefix(recording.open, recording.open.size(), film());
    SetModified(film(), FilmStart() + 6.0);

    EXPECT_EQ(RepairFilm(film()), FilmRepair::Repaired);
    // 29 / 6 is 4.8333 frames a second, stored in thousandths as 4833.
    EXPECT_EQ(FileU32(film(), 132), 4833u) << "30 frames (29 periods) between the name's time and the last write, 6 s";
    // Repairing writes into the film and so moves its modification time; the repair has to put it
    // back, or the end of the recording would be lost.
    EXPECT_EQ(Modified(film()).tv_sec, static_cast<time_t>(FilmStart() + 6.0)) << "the last write time stays the film's";
    EXPECT_NE(ReadText(m_log).find(" Naprawiono film " + std::string(kFilmName) + " 30"), std::string::npos)
        << ReadText(m_log);
    ExpectValidFilm(film(), 30, recording.keys, Probe::WithPlayers);
}

// A chunk of the other frame kind (raw in a compressed film) is no frame of
// this film: the repair ends the film before it, and what it wrote is whole
// at the next start instead of being repaired at every one.
TEST_F(AviRepairTest, FrameOfTheOtherKindEndsTheFilmAndTheRepairHolds)
{
    const Recording recording = Record(m_home.path(), "msmpeg4", Code("MP43"), 30);
    CopyPrefix(recording.open, recording.open.size(), film());
    // The open film's chunks, walked from its movi list.
    const std::vector<uint8_t>& bytes = recording.open;
    const std::string text(bytes.begin(), bytes.end());
    std::vector<size_t> frames;
    // Starts behind the "movi" tag and steps over the id and size, the data, and a pad byte when
    // the size is odd: a chunk of 101 bytes takes 8 + 101 + 1 = 110.
    for (size_t at = text.find("movi") + 4; at + 8 <= bytes.size(); at += 8 + test::U32(bytes, at + 4) + (test::U32(bytes, at + 4) & 1)) {
        const std::string id = test::Text4(bytes, at);
        if (id == "00dc")
            frames.push_back(at);
        else if (id != "JUNK")
            break;
    }
    ASSERT_EQ(frames.size(), 30u);
    {
        std::fstream file(film(), std::ios::in | std::ios::out | std::ios::binary);
        // Only the id of the 21st frame changes. Its size still leads to the next chunk, so the
        // nine good frames behind it could be found, yet the repaired film must stop at 20.
        file.seekp(static_cast<std::streamoff>(frames[20]));
        file.write("00db", 4);
    }

    EXPECT_EQ(RepairFilm(film()), FilmRepair::Repaired);
    EXPECT_EQ(RepairFilm(film()), FilmRepair::Intact);
    ExpectValidFilm(film(), 20, recording.keys.substr(0, 20), Probe::Structure);
}

// The name becomes part of the test name, so it may hold only letters, digits and underscores.
// With a fourCC of 0 the encoder is not used.
struct CodecCase {
    const char* name;
    const char* encoder;
    uint32_t fourCC;
};

// A failing case names its codec, not the struct's raw bytes and pointers.
void PrintTo(const CodecCase& c, std::ostream* out)
{
    *out << c.name << " (encoder \"" << c.encoder << "\", FourCC 0x" << std::hex << c.fourCC << std::dec << ")";
}

class AviRepairKeyTest : public AviRepairTest, public ::testing::WithParamInterface<CodecCase> { };

TEST_P(AviRepairKeyTest, KeyFramesOfALostIndexAreReadFromTheFrames)
{
    const Recording recording = Record(m_home.path(), GetParam().encoder, GetParam().fourCC, 24);
    // No frames came from the encoder, so there is nothing to compare and the case is skipped, not
    // failed.
    if (recording.keys.empty())
        GTEST_SKIP() << GetParam().encoder << " is not in this libavcodec";
    CopyPrefix(recording.open, recording.open.size(), film());
    ASSERT_EQ(RepairFilm(film()), FilmRepair::Repaired);
    // The keys come from the encoder and the film had no index, so the flags can match only if the
    // repair worked them out from the frame data.
    ExpectValidFilm(film(), 24, recording.keys, Probe::WithPlayers);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviRepairKeyTest,
    ::testing::Values(CodecCase { "Raw", "", 0 }, CodecCase { "MP43", "msmpeg4", Code("MP43") },
        CodecCase { "MP42", "msmpeg4v2", Code("MP42") }, CodecCase { "XVID", "mpeg4", Code("XVID") },
        CodecCase { "MJPG", "mjpeg", Code("MJPG") }, CodecCase { "H264", "libx264", Code("H264") }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AviRepairTest, FilmCutAtAnyByteOfItsLastThreeChunksRepairsToTheWholeFramesBefore)
{
    const Recording recording = Record(m_home.path(), "msmpeg4", Code("MP43"), 12);
    ASSERT_EQ(recording.keys.size(), 12u);
    // The closed film has its frames where the open one had them.
    CopyPrefix(recording.closed, recording.closed.size(), film("closed.avi"));
    const std::vector<uint64_t> ends = FrameEnds(film("closed.avi"));
    ASSERT_EQ(ends.size(), 12u);
    // From the end of the fourth chunk from last (the start of the third) to
    // the whole file: every byte near a chunk boundary, where the headers,
    // sizes and pad bytes are, and a dense sample inside the frame data.
    const uint64_t from = ends[ends.size() - 4];
    const uint64_t to = recording.open.size();
    ASSERT_GT(to - from, 30u);
    // True within 12 bytes on either side of a frame end: an end at 5000 covers cuts from 4988 to
    // 5012. The last line does the same for the end of the film. The 12 is added, not subtracted,
    // so the unsigned values cannot wrap.
    auto nearBoundary = [&](uint64_t cut) {
        for (size_t i = ends.size() - 4; i < ends.size(); ++i) {
            if (cut + 12 >= ends[i] && cut <= ends[i] + 12)
                return true;
        }
        return cut + 12 >= to;
    };
    std::vector<uint64_t> cuts;
    for (uint64_t cut = from; cut <= to; ++cut) {
        if (nearBoundary(cut) || (cut - from) % 13 == 0)
            cuts.push_back(cut);
    }
    for (const uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        CopyPrefix(recording.open, cut, film());
        SetModified(film(), FilmStart() + 4.0);
        ASSERT_EQ(RepairFilm(film()), FilmRepair::Repaired);
        size_t kept = 0;
        // A frame counts once its last byte is inside the cut. The first cut equals the end of the
        // ninth frame, so counting gives 9 there and 12 for the whole film.
        while (kept < ends.size() && ends[kept] <= cut)
            ++kept;
        // 91 is 7 * 13, so each of these cuts is also in the sample of every 13th byte. Decoding
        // runs for these and the whole film only.
        const bool withPlayers = (cut - from) % 91 == 0 || cut == to;
        ExpectValidFilm(film(), kept, recording.keys.substr(0, kept), withPlayers ? Probe::WithPlayers : Probe::Structure);
        // The span is given in milliseconds and matches the 4.0 s set above. All 12 frames make 11
        // periods, so 11 / 4 s is 2750.
        EXPECT_EQ(FileU32(film(), 132), MeasuredAviRate(static_cast<int64_t>(kept), 0, 4000));
    }
}

// Films with predicted frames: a power cut inside a frame of the second
// group keeps the whole frames before it, each still decoding from the
// group's key frame.
TEST_F(AviRepairTest, FilmCutInsideAGroupOfFramesRepairsToItsLastWholeFrame)
{
    struct Case {
        const char* name;
        const char* encoder;
        uint32_t fourCC;
    };
    const Case cases[] = { { "MP43", "msmpeg4", Code("MP43") }, { "H264", "libx264", Code("H264") } };
    constexpr int kGroup = 25;
    constexpr int kFrames = 40;
    constexpr size_t kCutFrame = 33;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto encoded = test::EncodeFrames(c.encoder, 96, 64, kFrames, kGroup);
        ASSERT_EQ(encoded.size(), static_cast<size_t>(kFrames));
        const std::string source = m_home.path() + "source.avi";
        std::string keys;
        {
            TAviWriter writer;
            ASSERT_FALSE(writer.Open(Bitmap(96, 64), source, c.fourCC, kDeclaredFps).isError());
            for (const auto& frame : encoded) {
                writer.WriteFrame(frame.bytes.size(), frame.bytes.data(), frame.key);
                keys += frame.key ? 'K' : '_';
            }
            ASSERT_EQ(keys.substr(0, kGroup + 1), "K" + std::string(kGroup - 1, '_') + "K");
            const std::vector<uint8_t> open = test::ReadAll(source);
            EXPECT_FALSE(writer.Close().isError());
            CopyPrefix(test::ReadAll(source), FileSize(source), film("closed.avi"));
            const std::vector<uint64_t> ends = FrameEnds(film("closed.avi"));
            ASSERT_EQ(ends.size(), static_cast<size_t>(kFrames));
            // Half way into the frame after the last whole one.
            const uint64_t cut = (ends[kCutFrame - 1] + ends[kCutFrame]) / 2;
            CopyPrefix(open, cut, film());
        }
        std::filesystem::remove(source);
        SetModified(film(), FilmStart() + 2.0);
        ASSERT_EQ(RepairFilm(film()), FilmRepair::Repaired);
        ExpectValidFilm(film(), kCutFrame, keys.substr(0, kCutFrame), Probe::WithPlayers);
    }
}

TEST_F(AviRepairTest, ClosedFilmWithATornIndexOrStaleHeadersKeepsFramesAndKeyFlags)
{
    const Recording recording = Record(m_home.path(), "msmpeg4", Code("MP43"), 16);
    ASSERT_EQ(recording.keys.size(), 16u);
    CopyPrefix(recording.closed, recording.closed.size(), film("closed.avi"));
    const auto index = ChunksNamed(ListChunks(film("closed.avi")), "RIFF:AVI /idx1");
    ASSERT_EQ(index.size(), 1u);
    const uint64_t at = index[0].offset;
    struct Case {
        const char* what;
        uint64_t cut;
        bool staleHeader; // the sizes and counts as they were while recording
    };
    // The index has an 8-byte header and then 16 bytes an entry. Of the 16 entries, the third cut
    // keeps 8, and the fourth ends 7 bytes into the sixth.
    const Case cases[] = { { "index header half written", at + 5, false }, { "index header only", at + 8, false },
        { "half of the entries", at + 8 + 16 * 8, false }, { "inside an entry", at + 8 + 16 * 5 + 7, false },
        { "last byte missing", recording.closed.size() - 1, false },
        { "whole index, headers from before Close", recording.closed.size(), true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = recording.closed;
        // Puts the header area of the open film before the finished frames and index, as if Close
        // had written the index but not yet the headers.
        if (c.staleHeader)
            std::copy(recording.open.begin(), recording.open.begin() + 4652, bytes.begin());
        CopyPrefix(bytes, c.cut, film());
        ASSERT_EQ(RepairFilm(film()), FilmRepair::Repaired);
        ExpectValidFilm(film(), 16, recording.keys, Probe::WithPlayers);
    }
}

TEST_F(AviRepairTest, OpenDmlFilmCutInsideItsSecondPartKeepsTheFirstPartAndWhatCameAfter)
{
    AviWriterOptions options;
    // A small limit spreads the 120 frames over several RIFF parts without a large film.
    options.riffPartLimit = 8 * 1024;
    const Recording recording = Record(m_home.path(), "msmpeg4", Code("MP43"), 120, options, 160, 120);
    ASSERT_EQ(recording.keys.size(), 120u);
    CopyPrefix(recording.closed, recording.closed.size(), film("closed.avi"));
    const auto chunks = ListChunks(film("closed.avi"));
    const auto parts = ChunksNamed(chunks, "RIFF:AVIX");
    ASSERT_GE(parts.size(), 2u);
    // The first AVIX part is the second part of the film, because the film opens with a "RIFF:AVI
    // " part.
    const test::Chunk second = parts[0];
    const std::vector<uint64_t> ends = FrameEnds(film("closed.avi"));
    const auto secondIndex = ChunksNamed(chunks, "RIFF:AVIX/LIST:movi/ix00").front();
    ASSERT_LT(secondIndex.offset, second.offset + 8 + second.size);
    // 12 bytes of RIFF header and 12 of LIST header come before the first frame of the part.
    const uint64_t secondFrame = second.offset + 24;
    EXPECT_EQ(RepairFilm(film("closed.avi")), FilmRepair::Intact) << "a closed OpenDML film is whole";

    struct Case {
        const char* what;
        uint64_t cut;
        bool fromOpenFilm; // cut the bytes as they were while recording
    };
    // The first three cuts leave the second part without a whole frame, so only the first part's
    // frames remain. The cut inside the index loses no frame. The offsets come from the closed
    // film and are used for the open one too, whose frames lie at the same places.
    const Case cases[] = { { "inside the part's RIFF header", second.offset + 10, false },
        { "right after the part's headers", second.offset + 24, false },
        { "inside the part's first frame", secondFrame + 20, false },
        { "inside a later frame of the part", (secondFrame + secondIndex.offset) / 2, false },
        { "inside the part's index", secondIndex.offset + 40, false },
        { "while recording, inside the part", (secondFrame + secondIndex.offset) / 2 + 3, true },
        { "while recording, whole", recording.open.size(), true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CopyPrefix(c.fromOpenFilm ? recording.open : recording.closed, c.cut, film());
        size_t kept = 0;
        while (kept < ends.size() && ends[kept] <= c.cut)
            ++kept;
        ASSERT_EQ(RepairFilm(film()), FilmRepair::Repaired);
        ExpectValidFilm(film(), kept, recording.keys.substr(0, kept), Probe::WithPlayers);
    }
}

TEST_F(AviRepairTest, InterruptedRepairIsFinishedByTheNextStartWithTheSameResult)
{
    const Recording recording = Record(m_home.path(), "msmpeg4", Code("MP43"), 20);
    ASSERT_EQ(recording.keys.size(), 20u);
    // A torn last chunk, so the repair both cuts and rebuilds.
    const uint64_t cut = recording.open.size() - 5;
    // The reference film keeps the same file name in a folder of its own. The repair takes the
    // start time from the name, so another name could give another rate and therefore other bytes.
    const std::string clean = m_home.path() + "clean/" + kFilmName;
    std::filesystem::create_directory(m_home.path() + "clean");
    CopyPrefix(recording.open, cut, clean);
    SetModified(clean, FilmStart() + 8.0);
    ASSERT_EQ(RepairFilm(clean), FilmRepair::Repaired);
    const std::vector<uint8_t> expected = test::ReadAll(clean);

    for (const RepairStep stop : { RepairStep::NoteWritten, RepairStep::IndexWritten, RepairStep::TailCut,
             RepairStep::HeadersWritten }) {
        SCOPED_TRACE("stopped after step " + std::to_string(static_cast<int>(stop)));
        CopyPrefix(recording.open, cut, film());
        SetModified(film(), FilmStart() + 8.0);
        RepairOptions interrupted;
        // Returning false after the chosen step makes the repair give up there with Failed, and
        // the film stays half changed, as if the program had died at that point.
        interrupted.proceed = [stop](RepairStep step) { return step != stop; };
        EXPECT_EQ(RepairFilm(film(), interrupted), FilmRepair::Failed);
        // The interrupted repair wrote into the film, so its modification
        // time is now; the rate must still come from the film's own.
        EXPECT_NE(Modified(film()).tv_sec, static_cast<time_t>(FilmStart() + 8.0));
        // Whatever step was reached, a half-repaired film must not pass for Intact, or the
        // remaining steps would never be done.
        EXPECT_EQ(RepairFilm(film()), FilmRepair::Repaired) << "the next start sees the film as still open";
        EXPECT_TRUE(test::ReadAll(film()) == expected) << "byte for byte the uninterrupted repair";
        EXPECT_EQ(Modified(film()).tv_sec, static_cast<time_t>(FilmStart() + 8.0));
    }
    ExpectValidFilm(film(), 19, recording.keys.substr(0, 19), Probe::WithPlayers);
}

TEST_F(AviRepairTest, FolderRepairFixesOpenFilmsMovesAsideTheHopelessAndLeavesTheRest)
{
    const Recording recording = Record(m_home.path(), "msmpeg4", Code("MP43"), 10);
    ASSERT_EQ(recording.keys.size(), 10u);
    const std::string closed = film("Kam1 2026_12_20 10_00_00.avi");
    const std::string open = film("Kam2 2026_12_20 10_00_00.avi");
    const std::string inUse = film("Kam3 2026_12_20 10_00_00.avi");
    const std::string garbage = film("Kam4 2026_12_20 10_00_00.avi");
    const std::string empty = film("Kam5 2026_12_20 10_00_00.avi");
    // Holds the bytes of a repairable film, so only its name can keep the repair away from it.
    const std::string notFilm = film("notes.txt");
    CopyPrefix(recording.closed, recording.closed.size(), closed);
    SetModified(closed, FilmStart());
    CopyPrefix(recording.open, recording.open.size(), open);
    CopyPrefix(recording.open, recording.open.size(), inUse);
    CopyPrefix(std::vector<uint8_t>(9000, 0x5A), 9000, garbage);
    CopyPrefix({}, 0, empty);
    CopyPrefix(recording.open, recording.open.size(), notFilm);
    // An older damaged film of the same name is never replaced.
    CopyPrefix(std::vector<uint8_t>(10, 1), 10, garbage + ".damaged");

    // The callback tells which films are still being written. The three changes are the repaired
    // Kam2 and the two films moved aside, Kam4 and Kam5; the closed film, the one in use and the
    // text file do not count.
    const int changed = RepairFilms(m_home.path(), [&](const std::string& path) { return path == inUse; });
    EXPECT_EQ(changed, 3);

    EXPECT_EQ(test::ReadAll(closed), recording.closed) << "a closed film is not touched";
    EXPECT_EQ(Modified(closed).tv_sec, static_cast<time_t>(FilmStart()));
    ExpectValidFilm(open, 10, recording.keys, Probe::Structure);
    EXPECT_EQ(test::ReadAll(inUse), recording.open) << "a film in use is left to its writer";
    EXPECT_EQ(test::ReadAll(notFilm), recording.open);
    EXPECT_FALSE(std::filesystem::exists(garbage));
    EXPECT_EQ(FileSize(garbage + ".damaged"), 10u);
    // The plain ".damaged" name is taken, so the film gets a number instead of replacing the older
    // one.
    EXPECT_EQ(FileSize(garbage + ".2.damaged"), 9000u) << "moved aside, never deleted";
    EXPECT_FALSE(std::filesystem::exists(empty));
    EXPECT_TRUE(std::filesystem::exists(empty + ".damaged"));

    const std::string log = ReadText(m_log);
    EXPECT_NE(log.find(" Naprawiono film Kam2 2026_12_20 10_00_00.avi 10"), std::string::npos) << log;
    EXPECT_EQ(log.find("Kam1 2026"), std::string::npos) << log;
    EXPECT_NE(log.find(" Uszkodzony film Kam4 2026_12_20 10_00_00.avi"), std::string::npos) << log;
    EXPECT_NE(log.find(" Uszkodzony film Kam5 2026_12_20 10_00_00.avi"), std::string::npos) << log;

    // -1 tells a folder that cannot be read from one where nothing needed repair.
    EXPECT_EQ(RepairFilms(m_home.path() + "missing/"), -1);
}

TEST_F(AviRepairTest, FilmOfAProcessKilledWhileWritingIsRepaired)
{
    constexpr int kAtLeast = 40;
    const Bitmap frame = [] {
        Bitmap bitmap(64, 48);
        bitmap.fill(10, 200, 30);
        return bitmap;
    }();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child records until it is killed; nothing of the parent's
        // threads or locks is used here.
        AviDurability durability;
        AviWriterOptions options;
        options.durability = &durability;
        TAviWriter writer(options);
        if (writer.Open(frame, film(), 0, kDeclaredFps).isError())
            _exit(1);
        for (;;) {
            writer.WriteBitmap(&frame, true);
            usleep(1000);
        }
    }
    const uint64_t wanted = 4652 + kAtLeast * (8 + frame.imageSize());
    for (int i = 0; i < 20000 && FileSize(film()) < wanted; ++i)
        usleep(500);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(FileSize(film()), wanted);

    ASSERT_EQ(RepairFilm(film()), FilmRepair::Repaired);
    const size_t kept = ChunksNamed(ListChunks(film()), "RIFF:AVI /LIST:movi/00db").size();
    EXPECT_GE(kept, static_cast<size_t>(kAtLeast));
    ExpectValidFilm(film(), kept, std::string(kept, 'K'), Probe::WithPlayers);
}

TEST_F(AviRepairTest, OpenDmlFilmWithALostFrameGetsFreshIndexes)
{
    // A lost frame leaves a dropped entry in its part's index, so that index
    // no longer fits the frames the repair keeps and is written anew.
    AviWriterOptions options;
    options.riffPartLimit = 8 * 1024;
    const auto frames = test::EncodeFrames("msmpeg4", 160, 120, 80, 5);
    ASSERT_EQ(frames.size(), 80u);
    const std::string source = film("source.avi");
    TAviWriter writer(options);
    ASSERT_FALSE(writer.Open(Bitmap(160, 120), source, Code("MP43"), kDeclaredFps).isError());
    std::string keys;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == 3) {
            test::FileSizeLimit limit(FileSize(source) + 4);
            writer.WriteFrame(frames[i].bytes.size(), frames[i].bytes.data(), frames[i].key);
            continue;
        }
        writer.WriteFrame(frames[i].bytes.size(), frames[i].bytes.data(), frames[i].key);
        keys += frames[i].key ? 'K' : '_';
    }
    EXPECT_EQ(writer.FrameCount(), 80);
    const std::vector<uint8_t> open = test::ReadAll(source);
    EXPECT_FALSE(writer.Close().isError());
    ASSERT_GE(ChunksNamed(ListChunks(source), "RIFF:AVIX").size(), 2u);

    CopyPrefix(open, open.size(), film());
    ASSERT_EQ(RepairFilm(film()), FilmRepair::Repaired);
    ExpectValidFilm(film(), 79, keys, Probe::WithPlayers);
}

TEST_F(AviRepairTest, ForeignAviIsLeftAlone)
{
    const std::string foreign = film("other.avi");
    // Needs ffmpeg on the machine; without it the test fails here instead of being skipped.
    ASSERT_EQ(test::Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 5 -c:v mjpeg "
                          + test::Quote(foreign))
                  .status,
        0);
    const auto before = test::ReadAll(foreign);
    // Foreign is an answer of its own, apart from Intact and Failed, and the bytes must be the
    // same afterwards.
    EXPECT_EQ(RepairFilm(foreign), FilmRepair::Foreign);
    EXPECT_EQ(test::ReadAll(foreign), before);
}

TEST_F(AviRepairTest, RateComesFromTheNameOnlyWhenTheNameHasATime)
{
    const Recording recording = Record(m_home.path(), "msmpeg4", Code("MP43"), 10);
    struct Case {
        const char* name;
        double modifiedAfterStart;
        uint32_t expected;
    };
    // Ten frames are nine periods: over 2 s that is 4.5 a second, or 4500, and over 4 s it is
    // 2250. A name without a time gives no start to measure from, and half a second is too short a
    // span, so both keep the declared rate.
    const Case cases[] = { { kFilmName, 2.0, 4500 }, { "Kam1 (Brama) 2026_12_20 23_10_05.avi", 4.0, 2250 },
        { "Kam1 nameless.avi", 4.0, kDeclaredFps * 1000 }, { kFilmName, 0.5, kDeclaredFps * 1000 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyPrefix(recording.open, recording.open.size(), film(c.name));
        SetModified(film(c.name), FilmStart() + c.modifiedAfterStart);
        ASSERT_EQ(RepairFilm(film(c.name)), FilmRepair::Repaired);
        EXPECT_EQ(FileU32(film(c.name), 132), c.expected);
        std::filesystem::remove(film(c.name));
    }
}

// The name holds whole seconds; the writer notes when the first frame really
// came, and a film whose name had to take an earlier free second (a
// pre-recording) is no different.
TEST_F(AviRepairTest, RateSpansFromTheFirstFrameTheWriterNoted)
{
    struct Case {
        const char* name;
        DateTimeParts firstFrame;
    };
    const Case cases[] = {
        { kFilmName, { 2026, 12, 20, 23, 10, 5, 900 } },
        { "Kam1 2026_12_20 23_10_02.avi", { 2026, 12, 20, 23, 10, 5, 0 } },
    };
    constexpr int kFrames = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDateTime firstFrame = EncodeDateTime(c.firstFrame);
        std::vector<uint8_t> open;
        {
            TAviWriter writer;
            ASSERT_FALSE(writer.Open(Bitmap(32, 24), film(c.name), 0, kDeclaredFps).isError());
            writer.SetStartTime(firstFrame);
            Bitmap frame(32, 24);
            for (int i = 0; i < kFrames; ++i)
                writer.WriteBitmap(&frame, false);
            open = test::ReadAll(film(c.name));
        }
        CopyPrefix(open, open.size(), film(c.name));
        // Ten frames a second: the last one 6.3 s after the first.
        SetModified(film(c.name), DateTimeToUnix(firstFrame) + 6.3);
        ASSERT_EQ(RepairFilm(film(c.name)), FilmRepair::Repaired);
        EXPECT_NEAR(FileU32(film(c.name), 132), 10000u, 2u);
        std::filesystem::remove(film(c.name));
    }
}

// A camera's stream arrives in a burst when its connection starts: 39
// frames that took 1.56 s reach the disk within 0.45 s. The writer notes the
// rate its frames' times give, and the repair keeps it.
TEST_F(AviRepairTest, RateOfAKeptStreamIsTheOneItsFramesTimesGave)
{
    struct Case {
        const char* name;
        const char* encoder;
        uint32_t fourCC;
        FrameTime::Kind kind;
        int untimed; // the burst's frames without a time
        double period;
        uint32_t expected;
    };
    const Case cases[] = {
        { "H264 with its own times", "libx264", Code("H264"), FrameTime::Kind::Own, 1, 0.04, 25000 },
        { "MJPEG timed by arrival", "mjpeg", Code("MJPG"), FrameTime::Kind::Arrival, 8, 0.1, 10000 },
    };
    constexpr int kFrames = 39;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = test::EncodeFrames(c.encoder, 96, 64, kFrames, 12);
        if (frames.empty())
            continue; // not in this libavcodec
        std::vector<uint8_t> open;
        {
            TAviWriter writer;
            ASSERT_FALSE(writer.Open(Bitmap(96, 64), film(), c.fourCC, kDeclaredFps).isError());
            writer.SetStartTime(EncodeDateTime({ 2026, 12, 20, 23, 10, 5, 0 }));
            for (int i = 0; i < kFrames; ++i) {
                const FrameTime time = i < c.untimed ? FrameTime {} : FrameTime { c.kind, 7.0 + i * c.period };
                writer.WriteFrame(frames[i].bytes.size(), frames[i].bytes.data(), frames[i].key, time);
            }
            open = test::ReadAll(film());
        }
        CopyPrefix(open, open.size(), film());
        SetModified(film(), FilmStart() + 0.45);
        ASSERT_EQ(RepairFilm(film()), FilmRepair::Repaired);
        EXPECT_NEAR(FileU32(film(), 132), c.expected, 2u);
        const test::ShellResult duration = test::Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 "
            + test::Quote(film()));
        EXPECT_NEAR(std::stod(duration.output), kFrames * 1000.0 / c.expected, 0.05) << duration.output;
        EXPECT_EQ(test::DecodeErrors(film()), "");
        std::filesystem::remove(film());
    }
}

TEST(FilmStartFromName, ReadsTheLastTimeInTheName)
{
    const double start = FilmStart();
    EXPECT_EQ(FilmStartFromName("/films/Kam1 2026_12_20 23_10_05.avi"), start);
    // A camera name may hold a time of its own, so the last one in the name counts.
    EXPECT_EQ(FilmStartFromName("Cam1 (2004_01_01 00_00_00) 2026_12_20 23_10_05.avi"), start);
    // A month of 13 or dashes in the clock time give no value at all, not a time close to it.
    EXPECT_EQ(FilmStartFromName("Kam1 2026_13_20 23_10_05.avi"), std::nullopt);
    EXPECT_EQ(FilmStartFromName("Kam1 2026_12_20 23-10-05.avi"), std::nullopt);
    EXPECT_EQ(FilmStartFromName("film.avi"), std::nullopt);
}

}
}
