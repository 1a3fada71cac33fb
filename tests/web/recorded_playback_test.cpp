#include "web/recorded_playback.h"

#include "base/datetime.h"
#include "recording/avi_writer.h"
#include "recording/video_codec.h"
#include "support/encoded_frames.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vistrel {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kRate = 10;
constexpr int kFilmFrames = 100; // ten seconds
constexpr int kBits = 8;         // a picture's number, drawn as white and black columns
constexpr int kColumn = kWidth / kBits;

// Each picture shows its number across the film pair in its upper half, so
// the test sees which picture came, not only what time it claims.
bool IsBitSet(int number, int x) { return ((number >> (x / kColumn)) & 1) != 0; }

Bitmap NumberedPicture(int number)
{
    Bitmap picture(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            // The lower half moves, so predicted frames have work to do.
            const uint8_t value
                = y < kHeight / 2 ? (IsBitSet(number, x) ? 255 : 0) : static_cast<uint8_t>((x + number * 3) % 160);
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = value;
        }
    }
    return picture;
}

void PaintNumber(AVFrame* frame, int number)
{
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = y < frame->height / 2
                ? (IsBitSet(number, x) ? 235 : 16)
                : static_cast<uint8_t>(16 + (x + number * 3) % 160);
    for (int y = 0; y < frame->height / 2; ++y)
        for (int x = 0; x < frame->width / 2; ++x)
            frame->data[1][y * frame->linesize[1] + x] = frame->data[2][y * frame->linesize[2] + x] = 128;
}

int NumberOf(const Bitmap& picture)
{
    int number = 0;
    const uint8_t* row = picture.scanLine(kHeight / 4);
    for (int bit = 0; bit < kBits; ++bit)
        if (row[3 * (bit * kColumn + kColumn / 2) + 1] > 128)
            number |= 1 << bit;
    return number;
}

// Local seconds of 2026-12-21 at the time of day.
double At(int hour, int minute, double second)
{
    DateTimeParts parts;
    parts.year = 2026;
    parts.month = 12;
    parts.day = 21;
    parts.hour = hour;
    parts.minute = minute;
    return EncodeDateTime(parts) * 86400.0 + second;
}

enum class Source { StationMp43, StationH264, PassthroughH264, PassthroughH265, PassthroughMjpeg, Raw };

struct CodecCase {
    const char* name;
    Source source;
    int keyInterval;
};
const CodecCase kCodecs[] = {
    { "MP43", Source::StationMp43, 25 },
    { "H.264", Source::StationH264, 25 },
    // The camera's own interval; the station starts its films at key frames.
    { "passthrough H.264", Source::PassthroughH264, 20 },
    { "passthrough H.265", Source::PassthroughH265, 20 },
    { "passthrough MJPEG", Source::PassthroughMjpeg, 1 },
    { "raw", Source::Raw, 1 },
};

// Films as the station writes them: its writer, its own codecs or a camera's packets.
class FilmSet {
public:
    explicit FilmSet(const CodecCase& codec)
        : m_codec(codec)
    {
    }
    const std::string& folder() const { return m_home.path(); }

    // Pictures first … first + count - 1 into a film of camera 1 named for start.
    // Left open when keepOpen, for the caller to add to and close.
    std::unique_ptr<TAviWriter> write(double start, int first, int count, bool keepOpen = false)
    {
        auto writer = std::make_unique<TAviWriter>();
        const std::string name = folder() + "Cam1 " + FormatDateTime("yyyy_mm_dd hh_nn_ss", start / 86400.0) + ".avi";
        writer->SetStartTime(start / 86400.0);
        EXPECT_FALSE(writer->Open(Bitmap(kWidth, kHeight), name, fourCC(), kRate).isError()) << name;
        // As the station does: a film starts with a key frame.
        m_station.RequestKeyFrame();
        append(*writer, first, count);
        if (!keepOpen) {
            EXPECT_FALSE(writer->Close().isError());
        }
        return keepOpen ? std::move(writer) : nullptr;
    }

    void append(TAviWriter& writer, int first, int count)
    {
        for (int number = first; number < first + count; ++number) {
            std::vector<uint8_t> bytes;
            bool key = false;
            encode(number, bytes, key);
            ASSERT_FALSE(bytes.empty()) << m_codec.name << " picture " << number;
            writer.WriteFrame(bytes.size(), bytes.data(), key, FrameTime::own(double(number) / kRate));
        }
    }

private:
    uint32_t fourCC() const
    {
        switch (m_codec.source) {
        case Source::StationMp43:
            return kMp43Code;
        case Source::StationH264:
        case Source::PassthroughH264:
            return kH264Code;
        case Source::PassthroughH265:
            return PackFourCC('H', 'E', 'V', 'C');
        case Source::PassthroughMjpeg:
            return PackFourCC('M', 'J', 'P', 'G');
        case Source::Raw:
            return 0;
        }
        return 0;
    }

    void encode(int number, std::vector<uint8_t>& bytes, bool& key)
    {
        switch (m_codec.source) {
        case Source::StationMp43:
        case Source::StationH264:
            return encodeWithStationCodec(number, bytes, key);
        case Source::PassthroughH264:
        case Source::PassthroughH265:
            return passthrough(number, bytes, key);
        case Source::PassthroughMjpeg: {
            // A camera's pictures, each one whole.
            const auto frames = test::EncodeFrames(
                "mjpeg", kWidth, kHeight, 1, 1, [&](AVFrame* frame, int) { PaintNumber(frame, number); });
            if (!frames.empty()) {
                bytes = frames[0].bytes;
                key = true;
            }
            return;
        }
        case Source::Raw: {
            const Bitmap picture = NumberedPicture(number);
            bytes.assign(picture.data(), picture.data() + picture.imageSize());
            key = true;
            return;
        }
        }
    }

    void encodeWithStationCodec(int number, std::vector<uint8_t>& bytes, bool& key)
    {
        if (!m_codecOpen) {
            BitmapInfoHeader input;
            input.width = kWidth;
            input.height = kHeight;
            input.sizeImage = kWidth * kHeight * 3;
            BitmapInfoHeader output = input;
            output.compression = fourCC();
            m_station.SetManageKeyFrames(true);
            ASSERT_FALSE(m_station.InitCompressor(input, output, m_codec.keyInterval, 8000).isError());
            m_station.SetFramesInfo(1024, 1000000 / kRate, 1);
            ASSERT_FALSE(m_station.BeginCompress().isError());
            m_codecOpen = true;
        }
        const Bitmap picture = NumberedPicture(number);
        uint8_t keyFlag = 0;
        uint32_t size = 0;
        const uint8_t* data = m_station.CompressFrame(picture.data(), keyFlag, size);
        ASSERT_NE(data, nullptr);
        bytes.assign(data, data + size);
        key = keyFlag == 1;
    }

    // Packets of one continuous camera stream, handed out in order.
    void passthrough(int number, std::vector<uint8_t>& bytes, bool& key)
    {
        if (m_packets.empty()) {
            const char* encoder = m_codec.source == Source::PassthroughH265 ? "libx265" : "libx264";
            m_packets = test::EncodeFrames(encoder, kWidth, kHeight, 2 * kFilmFrames, m_codec.keyInterval,
                [](AVFrame* frame, int index) { PaintNumber(frame, index); });
            ASSERT_EQ(m_packets.size(), size_t(2 * kFilmFrames));
        }
        bytes = m_packets[static_cast<size_t>(number)].bytes;
        key = m_packets[static_cast<size_t>(number)].key;
    }

    const CodecCase m_codec;
    test::TempHome m_home;
    TVideoCoDec m_station;
    bool m_codecOpen { false };
    std::vector<test::EncodedFrame> m_packets;
};

// Two films back to back: 10:00:00 with pictures 0…99, 10:00:10 with 100…199.
struct TwoFilms {
    explicit TwoFilms(const CodecCase& codec)
        : films(codec)
    {
        films.write(At(10, 0, 0), 0, kFilmFrames);
        films.write(At(10, 0, 10), kFilmFrames, kFilmFrames);
    }
    FilmSet films;
};

std::vector<RecordedPlayback::Picture> Play(RecordedPlayback& playback, size_t count)
{
    std::vector<RecordedPlayback::Picture> pictures;
    RecordedPlayback::Picture picture;
    while (pictures.size() < count && playback.next(picture) == RecordedPlayback::Result::Picture)
        pictures.push_back(picture);
    return pictures;
}

TEST(RecordedPlayback, ASeekLandsOnThePictureOnShowAtThatInstantInEveryCodec)
{
    struct Instant {
        double second; // after 10:00:00
        int number;    // the picture on show then
    };
    const Instant instants[] = {
        { 0.0, 0 }, { 3.35, 33 },  // between key frames: decoded from the one before
        { 5.0, 50 }, { 9.99, 99 }, // the first film's last picture
        { 12.07, 120 },            // in the second film
        { -60.0, 0 },              // before the first film: its first picture
    };
    for (const CodecCase& codec : kCodecs) {
        SCOPED_TRACE(codec.name);
        TwoFilms set(codec);
        for (const Instant& instant : instants) {
            SCOPED_TRACE(instant.second);
            auto playback = RecordedPlayback::open(set.films.folder(), 1, At(10, 0, instant.second), 1);
            ASSERT_TRUE(playback);
            const auto pictures = Play(*playback, 2);
            ASSERT_EQ(pictures.size(), 2u);
            EXPECT_EQ(NumberOf(pictures[0].bitmap), instant.number);
            EXPECT_NEAR(pictures[0].time, At(10, 0, instant.number / double(kRate)), 1e-3);
            EXPECT_EQ(pictures[0].showAt, 0);
            EXPECT_EQ(NumberOf(pictures[1].bitmap), instant.number + 1);
        }
    }
}

TEST(RecordedPlayback, TheNextFilmFollowsWithoutAGapOrARepeatedPicture)
{
    for (const CodecCase& codec : kCodecs) {
        SCOPED_TRACE(codec.name);
        TwoFilms set(codec);
        auto playback = RecordedPlayback::open(set.films.folder(), 1, At(10, 0, 8), 1);
        ASSERT_TRUE(playback);
        const auto pictures = Play(*playback, 2 * kFilmFrames);
        // Pictures 80 … 199, every one once, and then the end of the recordings.
        ASSERT_EQ(pictures.size(), size_t(2 * kFilmFrames - 80));
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(NumberOf(pictures[i].bitmap), 80 + int(i));
            EXPECT_NEAR(pictures[i].showAt, double(i) / kRate, 1e-6);
            EXPECT_NEAR(pictures[i].time, At(10, 0, (80 + double(i)) / kRate), 1e-3);
        }
        EXPECT_EQ(pictures[19].film, "Cam1 2026_12_21 10_00_00.avi");
        EXPECT_EQ(pictures[20].film, "Cam1 2026_12_21 10_00_10.avi");
        RecordedPlayback::Picture after;
        EXPECT_EQ(playback->next(after), RecordedPlayback::Result::End);
    }
}

TEST(RecordedPlayback, APauseInTheRecordingsIsSkippedAsOneFrame)
{
    FilmSet films(kCodecs[0]);
    films.write(At(10, 0, 0), 0, 20);
    films.write(At(11, 30, 0), 20, 20); // an event an hour and a half later
    auto playback = RecordedPlayback::open(films.folder(), 1, At(10, 0, 1.5), 1);
    ASSERT_TRUE(playback);
    const auto pictures = Play(*playback, 10);
    ASSERT_EQ(pictures.size(), 10u);
    EXPECT_EQ(NumberOf(pictures[5].bitmap), 20);
    EXPECT_NEAR(pictures[5].time, At(11, 30, 0), 1e-3);
    EXPECT_NEAR(pictures[5].showAt - pictures[4].showAt, 1.0 / kRate, 1e-6);

    // An instant inside the pause plays from the later film.
    auto inPause = RecordedPlayback::open(films.folder(), 1, At(11, 0, 0), 1);
    ASSERT_TRUE(inPause);
    EXPECT_EQ(NumberOf(Play(*inPause, 1).at(0).bitmap), 20);
}

TEST(RecordedPlayback, SpeedsShortenTheShowTimesAndThinTheShownPictures)
{
    const double speeds[] = { 1, 2, 4, 8 };
    for (const CodecCase& codec : { kCodecs[0], kCodecs[5] }) {
        SCOPED_TRACE(codec.name);
        TwoFilms set(codec);
        for (const double speed : speeds) {
            SCOPED_TRACE(speed);
            auto playback = RecordedPlayback::open(set.films.folder(), 1, At(10, 0, 5), speed);
            ASSERT_TRUE(playback);
            const auto pictures = Play(*playback, 2 * kFilmFrames);
            ASSERT_GE(pictures.size(), 2u);
            for (size_t i = 1; i < pictures.size(); ++i) {
                const double shown = pictures[i].showAt - pictures[i - 1].showAt;
                EXPECT_NEAR((pictures[i].time - pictures[i - 1].time) / shown, speed, 1e-6) << i;
                // Never more pictures than a screen shows, however fast.
                EXPECT_GE(shown, RecordedPlayback::kMinShowSeconds - 1e-6) << i;
            }
            // Fifteen seconds of recordings from 10:00:05 take fifteen seconds over the speed.
            EXPECT_NEAR(pictures.back().showAt, (15.0 - 1.0 / kRate) / speed, 1.0 / kRate);
            EXPECT_EQ(NumberOf(pictures.front().bitmap), 50);
            EXPECT_GE(NumberOf(pictures.back().bitmap), 2 * kFilmFrames - 1 - speed);
        }
    }
}

TEST(RecordedPlayback, AFilmBeingWrittenPlaysToItsLastFrameOnDiskAndOn)
{
    for (const CodecCase& codec : { kCodecs[0], kCodecs[2], kCodecs[3], kCodecs[4] }) {
        SCOPED_TRACE(codec.name);
        FilmSet films(codec);
        auto writer = films.write(At(10, 0, 0), 0, 30, true);
        // A frame half on disk, as a write in progress leaves it: not played.
        const std::string path = films.folder() + "Cam1 2026_12_21 10_00_00.avi";
        {
            std::ofstream torn(path, std::ios::binary | std::ios::app);
            const char head[8] = { '0', '0', 'd', 'c', char(0x88), 0x13, 0, 0 }; // 5000 bytes to come
            torn.write(head, sizeof head);
            torn.write(std::string(100, '\x55').data(), 100);
        }
        auto playback = RecordedPlayback::open(films.folder(), 1, At(10, 0, 1), 1);
        ASSERT_TRUE(playback);
        auto pictures = Play(*playback, 100);
        ASSERT_EQ(pictures.size(), 20u);
        EXPECT_EQ(NumberOf(pictures.back().bitmap), 29);
        RecordedPlayback::Picture picture;
        EXPECT_EQ(playback->next(picture), RecordedPlayback::Result::Waiting);

        films.append(*writer, 30, 10);
        pictures = Play(*playback, 100);
        ASSERT_EQ(pictures.size(), 10u);
        EXPECT_EQ(NumberOf(pictures.front().bitmap), 30);
        EXPECT_EQ(NumberOf(pictures.back().bitmap), 39);
        EXPECT_EQ(playback->next(picture), RecordedPlayback::Result::Waiting);

        // A film opened later plays from where the first one stops.
        EXPECT_FALSE(writer->Close().isError());
        films.write(At(10, 0, 4), 40, 5);
        pictures = Play(*playback, 100);
        ASSERT_EQ(pictures.size(), 5u);
        EXPECT_EQ(NumberOf(pictures.front().bitmap), 40);
        EXPECT_EQ(playback->next(picture), RecordedPlayback::Result::End);
    }
}

TEST(RecordedPlayback, NothingToPlayOpensNothing)
{
    FilmSet films(kCodecs[5]);
    EXPECT_FALSE(RecordedPlayback::open(films.folder(), 1, At(10, 0, 0), 1)) << "no films";
    films.write(At(10, 0, 0), 0, 5);
    EXPECT_FALSE(RecordedPlayback::open(films.folder(), 2, At(10, 0, 0), 1)) << "another camera's films";
    EXPECT_FALSE(RecordedPlayback::open(films.folder(), 1, At(10, 0, 0), 0)) << "no speed";
    EXPECT_TRUE(RecordedPlayback::open(films.folder(), 1, At(10, 0, 0), 1));
}

TEST(RecordedPlayback, InstantsAreLocalTimesWithOptionalMilliseconds)
{
    struct Case {
        const char* text;
        bool valid;
        double seconds;
    };
    const Case cases[] = {
        { "2026-12-21T10:00:03", true, At(10, 0, 3) },
        { "2026-12-21 10:00:03", true, At(10, 0, 3) },
        { "2026-12-21T10:00:03.250", true, At(10, 0, 3.25) },
        { "2026-12-21T10:00:03.5", true, At(10, 0, 3.5) },
        { "2026-12-21T10:00", false, 0 },
        { "2026-12-21T24:00:00", false, 0 },
        { "2026-13-21T10:00:00", false, 0 },
        { "2026-12-21T10:00:03.", false, 0 },
        { "2026-12-21T10:00:03.1234", false, 0 },
        { "2026-12-21T10:00:03Z", false, 0 },
        { "", false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double seconds = -1;
        ASSERT_EQ(ParseLocalInstant(c.text, seconds), c.valid);
        if (c.valid) {
            EXPECT_NEAR(seconds, c.seconds, 1e-6);
        }
    }
    EXPECT_EQ(LocalInstantText(At(10, 0, 3.25)), "2026-12-21T10:00:03.250");
    EXPECT_EQ(LocalInstantText(At(23, 59, 59.9996)), "2026-12-22T00:00:00.000");
}

}
}
