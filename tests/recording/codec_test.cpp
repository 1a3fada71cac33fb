#include "recording/video_codec.h"

#include "base/bitmap.h"
#include "support/scene_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace vistrel {
namespace {

// Reads exactly four characters, so the text must hold at least four; anything after them is
// ignored.
uint32_t codeOf(const char* text)
{
    return PackFourCC(text[0], text[1], text[2], text[3]);
}

std::string upper(std::string text)
{
    // The cast to unsigned char comes first because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A scene with smooth areas, sharp edges and a top that differs from the
// bottom, so a picture turned upside down or shifted shows at once.
Bitmap scene(int width, int height, int step)
{
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // The square is 60 pixels on a side and moves 4 pixels right per step: step 0 covers x
            // 20 to 79, step 5 covers x 40 to 99. Successive frames therefore differ, and frames
            // returned in the wrong order no longer match their originals.
            const bool inSquare = x >= 20 + step * 4 && x < 80 + step * 4 && y >= 30 && y < 90;
            // Bytes are in B, G, R order, the same as the decoder's BGR24 output, so psnr() can
            // compare them byte for byte. The ramps stay below 255: at width 320, x = 160 gives
            // 160 * 255 / 320 = 127.
            row[x * 3 + 0] = inSquare ? 230 : static_cast<uint8_t>(x * 255 / width);
            row[x * 3 + 1] = inSquare ? 40 : static_cast<uint8_t>(y * 255 / height);
            row[x * 3 + 2] = static_cast<uint8_t>(y < height / 3 ? 200 : 60);
        }
    }
    return bitmap;
}

// What the camera hands the codec for a frame format.
struct Formats {
    BitmapInfoHeader input;
    BitmapInfoHeader output;
};

// Input and output differ only in the compression code, so the output header starts out with the
// raw picture size: 320 x 240 gives 320 * 240 * 3 = 230400 bytes. The round trip test relies on
// this when it checks sizeImage.
Formats formatsFor(int width, int height, uint32_t code)
{
    Formats formats;
    formats.input.width = width;
    formats.input.height = height;
    formats.input.bitCount = 24;
    formats.input.compression = 0;
    formats.input.sizeImage = static_cast<uint32_t>(width * height * 3);
    formats.output = formats.input;
    formats.output.compression = code;
    return formats;
}

// The camera's preparation: key rate 1 at quality 10000 unless told otherwise.
bool prepare(TVideoCoDec& codec, const Formats& formats, int32_t keyRate = 1, int fps = 5)
{
    codec.EndCompress();
    codec.SetManageKeyFrames(true);
    static_cast<void>(codec.InitCompressor(formats.input, formats.output, keyRate, 10000));
    codec.SetFramesInfo(1024, 1000000 / fps, 1);
    return !codec.BeginCompress().isError();
}

struct Compressed {
    std::vector<uint8_t> data;
    bool key;
};

// Decodes with libavcodec's own decoder for the code and measures the
// pictures against the originals.
class ReferenceDecoder {
public:
    // Leaves the context null when the decoder is absent or does not open, so callers must check
    // isReady() before decode(). With no decoder found, the frame and packet stay null as well.
    ReferenceDecoder(AVCodecID id, int width, int height)
        : m_width(width)
        , m_height(height)
    {
        const AVCodec* decoder = avcodec_find_decoder(id);
        if (!decoder)
            return;
        m_context.reset(avcodec_alloc_context3(decoder));
        // MS MPEG-4 streams carry no picture size: it comes from the container.
        m_context->width = width;
        m_context->height = height;
        if (avcodec_open2(m_context.get(), decoder, nullptr) < 0)
            m_context.reset();
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
    }

    bool isReady() const { return m_context != nullptr; }

    // Decoded pictures as top-down BGR rows of width × 3 bytes.
    std::vector<std::vector<uint8_t>> decode(const std::vector<Compressed>& frames)
    {
        // Good for one call per decoder: the null packet at the end puts the context into draining
        // mode, after which it takes no more packets. Frames must be passed in the order they were
        // compressed, since frames that are not key frames build on earlier ones.
        std::vector<std::vector<uint8_t>> pictures;
        for (const Compressed& frame : frames) {
            av_new_packet(m_packet.get(), static_cast<int>(frame.data.size()));
            std::memcpy(m_packet->data, frame.data.data(), frame.data.size());
            if (avcodec_send_packet(m_context.get(), m_packet.get()) < 0)
                ADD_FAILURE() << "decoder refused a packet";
            // Drops this side's reference to the data. The decoder keeps its own reference if it
            // still needs the packet, and the packet object is then free for the next frame.
            av_packet_unref(m_packet.get());
            receive(pictures);
        }
        // A null packet tells the decoder that the stream has ended, so pictures it was holding
        // back come out in the last receive(). Without it a decoder with delay would return fewer
        // pictures than frames.
        avcodec_send_packet(m_context.get(), nullptr);
        receive(pictures);
        return pictures;
    }

private:
    void receive(std::vector<std::vector<uint8_t>>& pictures)
    {
        // One packet may yield no picture, one or several, so this loops until the decoder has
        // nothing more to give. A request for more input, the end of the stream and a real error
        // all end the loop alike; a lost picture is noticed by the caller's count.
        while (avcodec_receive_frame(m_context.get(), m_frame.get()) == 0) {
            // The scaler is built from the frame's own size and pixel format, known only after
            // decoding, and turns it into BGR24 at the expected size.
            av::SwsContextPtr scaler(sws_getContext(m_frame->width, m_frame->height,
                static_cast<AVPixelFormat>(m_frame->format), m_width, m_height, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                nullptr, nullptr, nullptr));
            std::vector<uint8_t> picture(static_cast<size_t>(m_width * m_height * 3));
            uint8_t* destination[1] = { picture.data() };
            int destinationStride[1] = { m_width * 3 };
            sws_scale(scaler.get(), m_frame->data, m_frame->linesize, 0, m_frame->height, destination,
                destinationStride);
            pictures.push_back(std::move(picture));
            av_frame_unref(m_frame.get());
        }
    }

    int m_width;
    int m_height;
    av::CodecContextPtr m_context;
    av::FramePtr m_frame;
    av::PacketPtr m_packet;
};

// Peak signal-to-noise ratio in dB over all colour bytes; higher means closer. An error of 4 in
// every byte gives a mean square of 16 and 10 * log10(65025 / 16), about 36.1 dB, just over the
// floor used below.
double psnr(const Bitmap& original, const std::vector<uint8_t>& topDown)
{
    double squares = 0;
    const int rowBytes = original.width() * 3;
    for (int y = 0; y < original.height(); ++y) {
        // Original rows go through scanLine() while decoded rows are packed without gaps, so each
        // side finds its row in its own way.
        const uint8_t* row = original.scanLine(y);
        const uint8_t* decoded = topDown.data() + static_cast<size_t>(y) * rowBytes;
        for (int i = 0; i < rowBytes; ++i) {
            const double difference = static_cast<double>(row[i]) - decoded[i];
            squares += difference * difference;
        }
    }
    const double mean = squares / (static_cast<double>(rowBytes) * original.height());
    // Identical pictures have a mean of zero, which would divide by zero; 99 stands for a perfect
    // match.
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

// ---- The libavcodec compressors -------------------------------------------

struct RoundTrip {
    const char* code;
    AVCodecID decoder;
    int width;
    int height;
};

// A failing case names its codec and size, not the struct's raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* out)
{
    *out << c.code << " " << c.width << "x" << c.height << " through " << avcodec_get_name(c.decoder);
}

// Well below what quality 10000 gives (about 40 dB), well above a picture
// turned over or with its colours swapped.
constexpr double kPsnrFloor = 36.0;

class CodecRoundTrip : public ::testing::TestWithParam<RoundTrip> { };

TEST_P(CodecRoundTrip, FramesDecodeWithTheLibraryDecoderCloseToTheInput)
{
    const RoundTrip& trip = GetParam();
    const uint32_t code = codeOf(trip.code);
    TVideoCoDec codec;
    std::vector<CompressorEntry> installed;
    codec.EnumCompressors(installed);
    // The installed list is searched by the upper-case code, so "xvid" is looked up as "XVID". The
    // codec itself still gets the code as spelled, and the output header must give back that
    // spelling.
    const uint32_t upperCode = codeOf(upper(trip.code).c_str());
    const bool present = std::any_of(installed.begin(), installed.end(),
        [&](const CompressorEntry& entry) { return entry.handler == upperCode; });
    if (!present)
        GTEST_SKIP() << trip.code << " has no encoder in this libavcodec";

    const Formats formats = formatsFor(trip.width, trip.height, code);
    // Key rate 0 makes only the first frame a key frame, so the other five also test prediction
    // from earlier frames.
    ASSERT_TRUE(prepare(codec, formats, 0)) << TVideoCoDec::ErrorText(codec.LastError());

    constexpr int kFrames = 6;
    std::vector<Bitmap> originals;
    std::vector<Compressed> frames;
    for (int i = 0; i < kFrames; ++i) {
        originals.push_back(scene(trip.width, trip.height, i));
        // 9 is neither of the values the codec reports, so a key flag left unwritten cannot pass
        // for 0 or 1.
        uint8_t key = 9;
        uint32_t size = 0;
        const uint8_t* data = codec.CompressFrame(originals.back().data(), key, size);
        ASSERT_NE(data, nullptr) << "frame " << i << ": " << TVideoCoDec::ErrorText(codec.LastError());
        ASSERT_GT(size, 0u);
        ASSERT_LE(size, codec.MaxFrameSize());
        // The bytes are copied before the next call, so the list does not depend on the returned
        // pointer staying valid.
        frames.push_back(Compressed { std::vector<uint8_t>(data, data + size), key == 1 });
    }
    EXPECT_EQ(codec.FrameNumber(), kFrames);

    // The header sent with every frame names the code and keeps the raw size.
    BitmapInfoHeader output;
    codec.GetOutputFormat(output);
    EXPECT_EQ(output.compression, code);
    EXPECT_EQ(output.width, trip.width);
    EXPECT_EQ(output.height, trip.height);
    EXPECT_EQ(output.sizeImage, formats.output.sizeImage);
    codec.EndCompress();
    EXPECT_FALSE(codec.Started());

    ReferenceDecoder decoder(trip.decoder, trip.width, trip.height);
    ASSERT_TRUE(decoder.isReady());
    const auto pictures = decoder.decode(frames);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
        EXPECT_GT(psnr(originals[static_cast<size_t>(i)], pictures[static_cast<size_t>(i)]), kPsnrFloor)
            << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Codes, CodecRoundTrip,
    ::testing::Values(RoundTrip { "MP43", AV_CODEC_ID_MSMPEG4V3, 320, 240 },
        RoundTrip { "MP43", AV_CODEC_ID_MSMPEG4V3, 640, 480 },
        RoundTrip { "MP42", AV_CODEC_ID_MSMPEG4V2, 320, 240 },
        RoundTrip { "DIVX", AV_CODEC_ID_MPEG4, 320, 240 },
        RoundTrip { "xvid", AV_CODEC_ID_MPEG4, 176, 144 },
        RoundTrip { "MJPG", AV_CODEC_ID_MJPEG, 320, 240 },
        RoundTrip { "H264", AV_CODEC_ID_H264, 320, 240 }),
    [](const auto& info) {
        // Test names must be unique within the suite, and MP43 occurs twice, so the size is part
        // of the name: MP43_320x240 and MP43_640x480.
        std::string name = info.param.code;
        return name + "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// Key rate N asks for a key frame at frame 0 and at each Nth frame after it, so rate 3 gives
// frames 0, 3 and 6. Rate 0 means the first frame only.
TEST(VideoCodec, KeyFramesFollowTheKeyRate)
{
    struct Case {
        int32_t keyRate;
        std::vector<bool> keys;
    };
    const Case cases[] = {
        { 1, { true, true, true, true, true, true, true } },
        { 0, { true, false, false, false, false, false, false } },
        { 3, { true, false, false, true, false, false, true } },
    };
    const Formats formats = formatsFor(320, 240, codeOf("MP43"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key rate " << c.keyRate);
        TVideoCoDec codec;
        ASSERT_TRUE(prepare(codec, formats, c.keyRate));
        for (size_t i = 0; i < c.keys.size(); ++i) {
            const Bitmap picture = scene(320, 240, static_cast<int>(i));
            uint8_t key = 9;
            uint32_t size = 0;
            ASSERT_NE(codec.CompressFrame(picture.data(), key, size), nullptr);
            EXPECT_EQ(key, c.keys[i] ? 1 : 0) << "frame " << i;
        }
        EXPECT_EQ(codec.FrameNumber(), static_cast<int32_t>(c.keys.size()));
    }
}

// As the camera runs them: the library keeps the interval itself, and a
// key frame asked for (a lost frame, a film to cut) comes at once and
// starts the interval afresh.
TEST(VideoCodec, LibraryKeepsTheIntervalAndGivesAKeyFrameWhenAsked)
{
    const struct {
        const char* code;
        int32_t quality;
    } codecs[] = { { "MP43", 10000 }, { "H264", QualityForCrf(kFilmH264Crf) } };
    const std::string expected = "K__K_K__K";
    for (const auto& c : codecs) {
        SCOPED_TRACE(c.code);
        const Formats formats = formatsFor(160, 120, codeOf(c.code));
        TVideoCoDec codec;
        ASSERT_FALSE(codec.InitCompressor(formats.input, formats.output, 3, c.quality).isError());
        codec.SetFramesInfo(1024, 1000000 / 25, 1);
        ASSERT_FALSE(codec.BeginCompress().isError());
        std::string keys;
        for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
            if (i == 5)
                codec.RequestKeyFrame();
            const Bitmap picture = scene(160, 120, i);
            uint8_t key = 9;
            uint32_t size = 0;
            ASSERT_NE(codec.CompressFrame(picture.data(), key, size), nullptr);
            keys += key ? 'K' : '_';
        }
        EXPECT_EQ(keys, expected);
    }
}

TEST(VideoCodec, QualityForCrfGivesThatCrfBack)
{
    for (const int crf : { 18, 23, 28, 51 }) {
        const int32_t quality = QualityForCrf(crf);
        EXPECT_EQ(51 - quality * 33 / 10000, crf) << crf;
    }
}

TEST(VideoCodec, LibraryCompressorsReportNoDataRateControlSoNoBudgetIsKept)
{
    TVideoCoDec codec;
    // prepare() does pass a data rate, so the zero budget below comes from the missing DataRate
    // capability and not from a missing request.
    ASSERT_TRUE(prepare(codec, formatsFor(320, 240, codeOf("MP43"))));
    EXPECT_TRUE(codec.CodecFlags() & CodecCaps::Quality);
    EXPECT_FALSE(codec.CodecFlags() & CodecCaps::DataRate);
    EXPECT_EQ(codec.FrameBudget(), 0u);
    EXPECT_EQ(codec.Quality(), 10000);
    EXPECT_FALSE(codec.HasPrevFrame());
    EXPECT_EQ(codec.CodecName(), "msmpeg4");
    EXPECT_FALSE(codec.CodecDescription().empty());
}

TEST(VideoCodec, CodeWithoutEncoderFailsWithBadHandle)
{
    TVideoCoDec codec;
    const Formats formats = formatsFor(320, 240, codeOf("ABCD"));
    codec.SetManageKeyFrames(true);
    auto opened = codec.InitCompressor(formats.input, formats.output, 1, 10000);
    ASSERT_TRUE(opened.isError());
    EXPECT_EQ(opened.error().message(), "opening compressor ABCD: Bad handle");
    codec.SetFramesInfo(1024, 200000, 1);
    EXPECT_TRUE(codec.BeginCompress().isError());
    EXPECT_EQ(TVideoCoDec::ErrorText(codec.LastError()), "Bad handle");
    EXPECT_TRUE(codec.CodecDescription().empty());

    const Bitmap picture = scene(320, 240, 0);
    uint8_t key = 1;
    uint32_t size = 5;
    EXPECT_EQ(codec.CompressFrame(picture.data(), key, size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(VideoCodec, FormatsTheCompressorCannotTakeFailBeginCompress)
{
    struct Case {
        const char* name;
        int width;
        int height;
        uint16_t bitCount;
        int32_t error;
    };
    const Case cases[] = {
        { "odd width", 321, 240, 24, IcErr::BadFormat },
        { "odd height", 320, 241, 24, IcErr::BadFormat },
        { "32 bits", 320, 240, 32, IcErr::BadBitDepth },
        { "no pixels", 0, 240, 24, IcErr::BadImageSize },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Formats formats = formatsFor(c.width, c.height, codeOf("MP43"));
        // Changed after formatsFor(), so the output header still says 24 bits and only the input
        // depth is wrong in the 32-bit case.
        formats.input.bitCount = c.bitCount;
        TVideoCoDec codec;
        EXPECT_FALSE(prepare(codec, formats));
        EXPECT_EQ(codec.LastError(), c.error);
        EXPECT_FALSE(codec.Started());
        // The picture has a valid size whatever the case says, because a codec that never started
        // must refuse it.
        const Bitmap picture = scene(320, 240, 0);
        uint8_t key = 0;
        uint32_t size = 0;
        EXPECT_EQ(codec.CompressFrame(picture.data(), key, size), nullptr);
    }
}

TEST(VideoCodec, CompressFrameBeforeBeginCompressGivesNothing)
{
    TVideoCoDec codec;
    const Formats formats = formatsFor(320, 240, codeOf("MP43"));
    ASSERT_FALSE(codec.InitCompressor(formats.input, formats.output, 1, 10000).isError());
    const Bitmap picture = scene(320, 240, 0);
    uint8_t key = 0;
    uint32_t size = 7;
    EXPECT_EQ(codec.CompressFrame(picture.data(), key, size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(VideoCodec, ReconfigurationStartsANewSequenceAtANewSize)
{
    TVideoCoDec codec;
    ASSERT_TRUE(prepare(codec, formatsFor(320, 240, codeOf("MP43"))));
    const Bitmap small = scene(320, 240, 0);
    uint8_t key = 0;
    uint32_t size = 0;
    ASSERT_NE(codec.CompressFrame(small.data(), key, size), nullptr);

    // Prepared again without an explicit end: the running 320 x 240 sequence is closed inside
    // prepare(), and the frame count must start over at 0.
    ASSERT_TRUE(prepare(codec, formatsFor(640, 480, codeOf("MP43"))));
    EXPECT_EQ(codec.FrameNumber(), 0);
    const Bitmap large = scene(640, 480, 0);
    ASSERT_NE(codec.CompressFrame(large.data(), key, size), nullptr);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(codec.OutputFormat().width, 640);
}

TEST(VideoCodec, EnumCompressorsListsTheLibraryCodes)
{
    TVideoCoDec codec;
    // The list starts with an entry that is no compressor. If results were merely appended, the
    // list would be one longer than the number found.
    std::vector<CompressorEntry> list { CompressorEntry { "stale", 1 } };
    const int count = codec.EnumCompressors(list);
    EXPECT_EQ(count, static_cast<int>(list.size()));
    std::vector<uint32_t> handlers;
    for (const auto& entry : list) {
        EXPECT_FALSE(entry.description.empty());
        handlers.push_back(entry.handler);
    }
    for (const char* code : { "MP43", "MP42", "DIVX", "XVID", "FMP4", "MJPG" })
        EXPECT_NE(std::find(handlers.begin(), handlers.end(), codeOf(code)), handlers.end()) << code;
}

TEST(VideoCodec, ErrorTexts)
{
    struct Case {
        int32_t code;
        const char* text;
    };
    // The last two cases, 5 and -11, are codes without a text of their own and check the fallback
    // on both sides of zero.
    for (const Case c : { Case { 0, "No error" }, Case { 3, "Go to KeyFrame" }, Case { -1, "Unsupported function/format" },
             Case { -8, "Bad handle" }, Case { -10, "Abort" }, Case { -100, "Error" }, Case { -201, "Bad image size" },
             Case { 5, "Unknown error" }, Case { -11, "Unknown error" } })
        EXPECT_EQ(TVideoCoDec::ErrorText(c.code), c.text) << c.code;
}

// ---- The wrapper's bookkeeping, against a scripted compressor --------------

// What the scripted compressor saw and what it answers next.
struct Script {
    // Capabilities the compressor will report. Tests change them before start(), since the wrapper
    // decides from them whether to use quality, a budget or a previous frame.
    uint32_t flags { CodecCaps::Quality };
    uint32_t handler { 0 };
    size_t stateSize { 0 };
    std::vector<std::vector<uint8_t>> answers; // frames to return in turn; empty: one byte 0x55
    // This list and the two after it gain one entry per compress() call, including repeated
    // attempts for the same frame, so their length counts attempts and not delivered frames.
    std::vector<uint32_t> sizeTargets;
    std::vector<bool> keyRequests;
    std::vector<bool> hadPrevious;
    int decompressions { 0 };
    int statesSet { 0 };
    // Whether a requested key frame is also flagged as one in the answer.
    bool markKeys { true };
};

// Shares its script with the test through a shared_ptr: the codec takes ownership of the
// compressor, yet the test still has to set answers and read the records.
class ScriptedCompressor final : public VideoCompressor {
public:
    explicit ScriptedCompressor(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }

    int32_t info(CompressorInfo& info) override
    {
        info.handler = m_script->handler;
        info.flags = m_script->flags;
        info.name = "scripted";
        info.description = "Scripted compressor";
        return IcErr::Ok;
    }
    // An upper bound for the scripted answers, which compress() copies without a length check. The
    // longest one used is 600 bytes.
    uint32_t maxFrameSize(const BitmapInfoHeader&, const BitmapInfoHeader&) override { return 1000; }
    int32_t framesInfo(const FramesInfo&) override { return IcErr::Ok; }
    int32_t compressBegin(const BitmapInfoHeader&, const BitmapInfoHeader&) override { return IcErr::Ok; }
    int32_t compressEnd() override { return IcErr::Ok; }
    int32_t compress(const CompressCall& call, uint32_t& indexFlags) override
    {
        m_script->sizeTargets.push_back(call.sizeTarget);
        m_script->keyRequests.push_back(call.keyFrameRequested);
        m_script->hadPrevious.push_back(call.previousBits != nullptr);
        std::vector<uint8_t> answer { 0x55 };
        // Answers are used up from the front, one per call. Once they run out, each call gives the
        // single byte 0x55.
        if (!m_script->answers.empty()) {
            answer = m_script->answers.front();
            m_script->answers.erase(m_script->answers.begin());
        }
        std::memcpy(call.outBuffer, answer.data(), answer.size());
        // The compressed size goes back to the wrapper through the output header, not through the
        // return value.
        call.output->sizeImage = static_cast<uint32_t>(answer.size());
        indexFlags = call.keyFrameRequested && m_script->markKeys ? kIndexKeyFrame : 0;
        return IcErr::Ok;
    }
    size_t stateSize() override { return m_script->stateSize; }
    size_t getState(uint8_t* buffer, size_t size) override
    {
        std::memset(buffer, 0xAB, size);
        return size;
    }
    void setState(const uint8_t*, size_t) override { ++m_script->statesSet; }
    int32_t decompressBegin(const BitmapInfoHeader&, const BitmapInfoHeader&) override { return IcErr::Ok; }
    // Counts the call and leaves the output buffer untouched, which is enough because the tests
    // check only whether a previous frame was passed, not what it holds.
    int32_t decompress(bool, const BitmapInfoHeader&, const uint8_t*, const BitmapInfoHeader&, uint8_t*) override
    {
        ++m_script->decompressions;
        return IcErr::Ok;
    }
    int32_t decompressEnd() override { return IcErr::Ok; }

private:
    std::shared_ptr<Script> m_script;
};

class ScriptedLibrary final : public CompressorLibrary {
public:
    // Only SCRP is listed, but open() ignores the code it is given, so a test may start the codec
    // under another code such as "05xd".
    std::vector<uint32_t> installed() override { return { codeOf("SCRP") }; }
    std::unique_ptr<VideoCompressor> open(uint32_t, uint32_t) override
    {
        return std::make_unique<ScriptedCompressor>(script);
    }
    std::shared_ptr<Script> script { std::make_shared<Script>() };
};

class ScriptedCodec : public ::testing::Test {
protected:
    bool start(uint32_t code, int32_t keyRate, int fps)
    {
        return prepare(m_codec, formatsFor(64, 48, code), keyRate, fps);
    }
    const uint8_t* compress(uint8_t& key, uint32_t& size) { return m_codec.CompressFrame(m_picture.data(), key, size); }

    // The order of these members matters. m_script refers into m_library and m_codec takes its
    // address, so the library must be built first; being destroyed in reverse order, the codec
    // also goes before the library it points to.
    ScriptedLibrary m_library;
    Script& m_script { *m_library.script };
    TVideoCoDec m_codec { &m_library };
    // Must have the size start() announces. Its content does not matter, as the scripted
    // compressor never reads the pixels.
    Bitmap m_picture { 64, 48 };
};

TEST_F(ScriptedCodec, DataRateBudgetAndSizeTargets)
{
    m_script.flags = CodecCaps::Quality | CodecCaps::DataRate;
    // Frames of 600 bytes overspend a 205-byte budget; the target falls to
    // its floor of half the budget and stays there.
    m_script.answers.assign(6, std::vector<uint8_t>(600, 1));
    ASSERT_TRUE(start(codeOf("SCRP"), 1, 5));
    EXPECT_EQ(m_codec.FrameBudget(), 205u);
    for (int i = 0; i < 6; ++i) {
        uint8_t key = 0;
        uint32_t size = 0;
        ASSERT_NE(compress(key, size), nullptr);
        EXPECT_EQ(size, 600u);
    }
    ASSERT_EQ(m_script.sizeTargets.size(), 6u);
    // The first frame has no spending to go by yet and gets a target far above the budget.
    EXPECT_EQ(m_script.sizeTargets[0], 0xFFFFFFu);
    // The target is the budget plus a quarter of the balance. After one frame the balance is 205 -
    // 600 = -395, so the target is 205 - 98 = 107. After two it is -790, which would give 205 -
    // 197 = 8, and the floor of 205 / 2 = 102 takes over.
    EXPECT_EQ(m_script.sizeTargets[1], 205u - 395 / 4);
    for (size_t i = 2; i < 6; ++i)
        EXPECT_EQ(m_script.sizeTargets[i], 102u) << "frame " << i;
    // The debt is carried on in full even while the target sits at its floor: 6 * -395 = -2370.
    EXPECT_EQ(m_codec.BudgetBalance(), 6 * (205 - 600));
}

TEST_F(ScriptedCodec, UnderspendingRaisesTheTarget)
{
    m_script.flags = CodecCaps::Quality | CodecCaps::DataRate;
    m_script.answers.assign(3, std::vector<uint8_t>(5, 1));
    ASSERT_TRUE(start(codeOf("SCRP"), 1, 5));
    uint8_t key = 0;
    uint32_t size = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(compress(key, size), nullptr);
    // Each 5-byte frame saves 200 bytes, and a quarter of the savings is added: 205 + 50 = 255,
    // then 205 + 100 = 305.
    EXPECT_EQ(m_script.sizeTargets[1], 205u + 200 / 4);
    EXPECT_EQ(m_script.sizeTargets[2], 205u + 400 / 4);
}

TEST_F(ScriptedCodec, WithoutQualityOrDataRateSupportNeitherIsUsed)
{
    m_script.flags = 0;
    ASSERT_TRUE(start(codeOf("SCRP"), 1, 5));
    EXPECT_EQ(m_codec.Quality(), 0);
    EXPECT_EQ(m_codec.FrameBudget(), 0u);
    uint8_t key = 0;
    uint32_t size = 0;
    compress(key, size);
    compress(key, size);
    // Looks at the second frame because the first can carry the special starting target seen in
    // the budget test.
    EXPECT_EQ(m_script.sizeTargets[1], 0u);
}

TEST_F(ScriptedCodec, DroppedFrameLeavesTheCountsAsTheyWere)
{
    // Under the code "05xd" a frame of the single byte 0x7F means that the compressor dropped the
    // picture. The caller gets null and size 0, and the next real frame takes the number the
    // dropped one would have had.
    m_script.answers = { { 0x11 }, { 0x7F }, { 0x22 } };
    ASSERT_TRUE(start(codeOf("05xd"), 3, 5));
    uint8_t key = 0;
    uint32_t size = 0;
    ASSERT_NE(compress(key, size), nullptr);
    const int32_t countdown = m_codec.KeyCountdown();

    EXPECT_EQ(compress(key, size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(m_codec.FrameNumber(), 1);
    EXPECT_EQ(m_codec.KeyCountdown(), countdown);

    const uint8_t* data = compress(key, size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 0x22);
    EXPECT_EQ(m_codec.FrameNumber(), 2);
}

TEST_F(ScriptedCodec, OneByte7FIsAFrameUnderOtherCodes)
{
    m_script.answers = { { 0x7F } };
    ASSERT_TRUE(start(codeOf("SCRP"), 1, 5));
    uint8_t key = 0;
    uint32_t size = 0;
    EXPECT_NE(compress(key, size), nullptr);
    EXPECT_EQ(size, 1u);
}

TEST_F(ScriptedCodec, EmptyEightByteFrameIsCompressedAgainAFewTimesAtMost)
{
    // Eight zero bytes count as an empty result and make the wrapper compress the same picture
    // again within one CompressFrame() call.
    const std::vector<uint8_t> empty(8, 0);
    m_script.answers = { empty, { 0x33, 0x44 } };
    ASSERT_TRUE(start(codeOf("SCRP"), 1, 5));
    uint8_t key = 0;
    uint32_t size = 0;
    const uint8_t* data = compress(key, size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(data[0], 0x33);
    // Two attempts for one delivered frame: the empty answer, then the real one.
    EXPECT_EQ(m_script.sizeTargets.size(), 2u);

    m_script.answers.assign(10, empty);
    EXPECT_EQ(compress(key, size), nullptr);
    EXPECT_EQ(size, 0u);
    // The count rises from 2 to 5, so the wrapper gives up after three empty answers in a row
    // although the script still has more.
    EXPECT_EQ(m_script.sizeTargets.size(), 5u);
    EXPECT_EQ(TVideoCoDec::ErrorText(m_codec.LastError()), "Error");
}

TEST_F(ScriptedCodec, CodecDecidesKeyFramesUnlessTheWrapperManagesThem)
{
    ASSERT_TRUE(start(codeOf("SCRP"), 1, 5));
    // Has to follow start(), because prepare() switches key frame management on. With key rate 1
    // both frames would otherwise be requested as key frames.
    m_codec.SetManageKeyFrames(false);
    // Starts at 1 so that the final 0 proves the flag was written from the compressor's answer.
    uint8_t key = 1;
    uint32_t size = 0;
    compress(key, size);
    compress(key, size);
    EXPECT_EQ(m_script.keyRequests, (std::vector<bool> { false, false }));
    EXPECT_EQ(key, 0);
}

TEST_F(ScriptedCodec, TemporalCompressorWithoutReferenceGetsThePreviousFrame)
{
    m_script.flags = CodecCaps::Quality | CodecCaps::Temporal;
    m_script.markKeys = true;
    ASSERT_TRUE(start(codeOf("SCRP"), 0, 5));
    EXPECT_TRUE(m_codec.HasPrevFrame());
    uint8_t key = 0;
    uint32_t size = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(compress(key, size), nullptr);
    EXPECT_EQ(m_script.keyRequests, (std::vector<bool> { true, false, false }));
    // The opening key frame needs no reference; the two frames after it are given the previous
    // one.
    EXPECT_EQ(m_script.hadPrevious, (std::vector<bool> { false, true, true }));
    // Each frame is decompressed once after compression, the last included, to give the reference
    // for whatever comes next.
    EXPECT_EQ(m_script.decompressions, 3);
}

TEST_F(ScriptedCodec, SavedStateIsPutBackWhenTheSequenceEnds)
{
    m_script.stateSize = 12;
    ASSERT_TRUE(start(codeOf("SCRP"), 1, 5));
    EXPECT_EQ(m_codec.SavedStateSize(), 12u);
    // Beginning the sequence sets the state once; ending it sets it a second time.
    EXPECT_EQ(m_script.statesSet, 1);
    m_codec.EndCompress();
    EXPECT_EQ(m_script.statesSet, 2);
    m_codec.EndCompress(); // nothing running: nothing to restore
    EXPECT_EQ(m_script.statesSet, 2);
}

}
}

namespace vistrel {
namespace {

using test::ScenePlanes;

enum class FrameKind { Bgr, VideoRangePlanes, FullRangePlanes };

struct KindTrip {
    FrameKind kind;
    const char* code;
    AVCodecID decoder;
};

std::string KindName(FrameKind kind)
{
    switch (kind) {
    case FrameKind::Bgr:
        return "Bgr";
    case FrameKind::VideoRangePlanes:
        return "VideoRangePlanes";
    case FrameKind::FullRangePlanes:
        return "FullRangePlanes";
    }
    return "";
}

void PrintTo(const KindTrip& c, std::ostream* out) { *out << KindName(c.kind) << " into " << c.code; }

class FrameKindRoundTrip : public ::testing::TestWithParam<KindTrip> { };

// Planes in either range reach the film as the same picture a BGR frame
// gives: not shifted, not turned over, with its levels and colours.
TEST_P(FrameKindRoundTrip, TheFilmShowsTheSourceWhateverTheFrameCameIn)
{
    const KindTrip& trip = GetParam();
    TVideoCoDec codec;
    std::vector<CompressorEntry> installed;
    codec.EnumCompressors(installed);
    if (std::none_of(installed.begin(), installed.end(),
            [&](const CompressorEntry& entry) { return entry.handler == codeOf(trip.code); }))
        GTEST_SKIP() << trip.code << " has no encoder in this libavcodec";
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    ASSERT_TRUE(prepare(codec, formatsFor(kWidth, kHeight, codeOf(trip.code)), 0));

    std::vector<Bitmap> originals;
    std::vector<Compressed> frames;
    for (int i = 0; i < 4; ++i) {
        originals.push_back(scene(kWidth, kHeight, i));
        uint8_t key = 0;
        uint32_t size = 0;
        const uint8_t* data = nullptr;
        if (trip.kind == FrameKind::Bgr) {
            data = codec.CompressFrame(originals.back().data(), key, size);
        } else {
            const ScenePlanes planes(originals.back(), trip.kind == FrameKind::FullRangePlanes);
            data = codec.CompressFrame(planes.planes(), key, size);
        }
        ASSERT_NE(data, nullptr) << "frame " << i << ": " << TVideoCoDec::ErrorText(codec.LastError());
        frames.push_back(Compressed { std::vector<uint8_t>(data, data + size), key == 1 });
    }
    ReferenceDecoder decoder(trip.decoder, kWidth, kHeight);
    ASSERT_TRUE(decoder.isReady());
    const auto pictures = decoder.decode(frames);
    ASSERT_EQ(pictures.size(), frames.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_GT(psnr(originals[i], pictures[i]), kPsnrFloor) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FrameKindRoundTrip,
    ::testing::Values(KindTrip { FrameKind::Bgr, "MP43", AV_CODEC_ID_MSMPEG4V3 },
        KindTrip { FrameKind::VideoRangePlanes, "MP43", AV_CODEC_ID_MSMPEG4V3 },
        KindTrip { FrameKind::FullRangePlanes, "MP43", AV_CODEC_ID_MSMPEG4V3 },
        KindTrip { FrameKind::VideoRangePlanes, "MJPG", AV_CODEC_ID_MJPEG },
        KindTrip { FrameKind::FullRangePlanes, "MJPG", AV_CODEC_ID_MJPEG },
        KindTrip { FrameKind::VideoRangePlanes, "H264", AV_CODEC_ID_H264 },
        KindTrip { FrameKind::FullRangePlanes, "H264", AV_CODEC_ID_H264 }),
    [](const auto& info) { return KindName(info.param.kind) + "_" + info.param.code; });

TEST(VideoCodec, PlanesOfAnotherSizeAreRefused)
{
    TVideoCoDec codec;
    ASSERT_TRUE(prepare(codec, formatsFor(320, 240, codeOf("MP43"))));
    const ScenePlanes planes(scene(160, 120, 0), false);
    uint8_t key = 0;
    uint32_t size = 0;
    EXPECT_EQ(codec.CompressFrame(planes.planes(), key, size), nullptr);
    EXPECT_EQ(size, 0u);
}

}
}
