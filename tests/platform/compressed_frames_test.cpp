/*
 * Checks that CompressedFrames turns the MJPEG or H.264 buffers of a camera into decoded pictures
 * and, when asked, into packets that can be kept for a film. The tests encode short runs of
 * frames, feed them one by one to deliver and look at what CollectingSink gathered. DecodeAlone
 * then plays kept packets through a decoder that has seen nothing else, which shows whether a film
 * made of them stands on its own. Buffers must go in stream order, since H.264 delta frames build
 * on earlier ones.
 */
#include "platform/compressed_frames.h"

#include "platform/av_helpers.h"
#include "support/encoded_frames.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace vistrel {
namespace {

using test::EncodedFrame;
using test::EncodeFrames;

class CollectingSink : public FrameSink {
public:
    void deliverFrame(double, const uint8_t*, size_t length) override { frameLengths.push_back(length); }
    void deliverEvent(GraphEvent, int32_t, int32_t) override { }
    void deliverPacket(const EncodedPacket& packet) override
    {
        // The bytes are copied so that the packets can be decoded after deliver has returned.
        packets.push_back(EncodedFrame { std::vector<uint8_t>(packet.data, packet.data + packet.size), packet.key });
    }

    // The answers repeat in a cycle: with five entries, calls 0 and 5 both get the first one. When
    // wanted is empty the right side is not evaluated, so asked stays 0.
    bool wantsPicture() override { return wanted.empty() || wanted[asked++ % wanted.size()]; }
    void deliverFrameWithoutPicture(double) override { ++framesWithoutPicture; }

    std::vector<size_t> frameLengths;
    std::vector<EncodedFrame> packets;
    // The answers to wantsPicture, in turn; empty: every picture.
    std::vector<bool> wanted;
    size_t asked { 0 };
    int framesWithoutPicture { 0 };
};

// The pictures a fresh decoder gets out of packets, and whether it
// complained about any.
struct Decoded {
    int pictures { 0 };
    bool clean { true };
};

// Feeds the packets to a new decoder in order, counts the pictures that come out and clears clean
// on any refused packet or damaged picture.
Decoded DecodeAlone(AVCodecID id, const std::vector<EncodedFrame>& packets)
{
    Decoded decoded;
    const AVCodec* codec = avcodec_find_decoder(id);
    std::unique_ptr<AVCodecContext, CodecFreer> context(avcodec_alloc_context3(codec));
    // Makes the decoder report damage as an error where it might otherwise carry on.
    context->err_recognition = AV_EF_EXPLODE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return { 0, false };
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    // One packet may yield no picture or several, so this reads until the decoder has nothing more
    // to give.
    auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            // A picture can be returned successfully and still be marked as damaged, so its flags
            // are checked too.
            decoded.clean = decoded.clean && !frame->decode_error_flags && !(frame->flags & AV_FRAME_FLAG_CORRUPT);
            ++decoded.pictures;
        }
    };
    for (const EncodedFrame& in : packets) {
        // The decoder may read a little past the end of its input. av_new_packet allocates that
        // padding, which the vector's own buffer lacks.
        av_new_packet(packet.get(), static_cast<int>(in.bytes.size()));
        std::copy(in.bytes.begin(), in.bytes.end(), packet->data);
        if (avcodec_send_packet(context.get(), packet.get()) < 0)
            decoded.clean = false;
        av_packet_unref(packet.get());
        drain();
    }
    // A null packet marks the end of the stream and releases pictures still held back; without it
    // the count would come out short.
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return decoded;
}

// The buffer without its parameter sets, as a camera that sends them only
// once leaves every later key frame.
EncodedFrame WithoutParameterSets(const EncodedFrame& frame)
{
    EncodedFrame out { {}, frame.key };
    const auto& b = frame.bytes;
    size_t i = 0;
    // Holds from one start code to the next, so a unit is kept or dropped as a whole. For 0 0 0 1
    // 67 42 0 0 1 65 (hex), the first zero is copied, then removed again when type 7 is seen, and
    // copying resumes at the second start code, leaving 0 0 1 65.
    bool keep = true;
    while (i < b.size()) {
        const bool startCode = i + 3 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
        // A start code at the very end has no type byte to read, so the current choice stands.
        if (startCode && i + 3 < b.size()) {
            const uint8_t type = b[i + 3] & 0x1F;
            // The low five bits give the unit type; 7 and 8 are the sequence and picture parameter
            // sets.
            keep = type != 7 && type != 8;
            // The zero before a four-byte start code belongs to this unit.
            if (!keep && !out.bytes.empty() && out.bytes.back() == 0)
                out.bytes.pop_back();
        }
        if (keep)
            out.bytes.push_back(b[i]);
        ++i;
    }
    return out;
}

std::vector<bool> KeyFlags(const std::vector<EncodedFrame>& frames)
{
    std::vector<bool> flags;
    for (const EncodedFrame& frame : frames)
        flags.push_back(frame.key);
    return flags;
}

}

TEST(CompressedFrames, OnlyMjpegAndH264AreTakenAsTheyCome)
{
    struct Case {
        uint32_t pixelFormat;
        const char* fourCC;
    };
    const Case cases[] = { { V4L2_PIX_FMT_MJPEG, "MJPG" }, { V4L2_PIX_FMT_JPEG, "MJPG" }, { V4L2_PIX_FMT_H264, "H264" },
        { V4L2_PIX_FMT_YUYV, "" }, { V4L2_PIX_FMT_BGR24, "" } };
    for (const Case& c : cases) {
        EXPECT_EQ(CompressedFourCC(c.pixelFormat), c.fourCC) << c.pixelFormat;
        // create must succeed exactly for the formats that have a code; the raw formats have an
        // empty one and get null.
        EXPECT_EQ(CompressedFrames::create(c.pixelFormat, 64, 48) != nullptr, *c.fourCC != 0) << c.pixelFormat;
    }
    EXPECT_EQ(CompressedFrames::create(V4L2_PIX_FMT_H264, 0, 48), nullptr);
}

TEST(CompressedFrames, H264KeyFramesAreFoundByTheirSlices)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool key;
    };
    // The type is in the low five bits after a start code: 0x65 gives 5, a key frame slice, and
    // 0x41 gives 1, a delta slice. The cases without a usable start code make sure that a stray
    // 0x65 does not count and that nothing is read past the end.
    const Case cases[] = {
        { "IDR after a three-byte start code", { 0, 0, 1, 0x65, 0x88 }, true },
        { "IDR after parameter sets", { 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88 }, true },
        { "a delta slice", { 0, 0, 0, 1, 0x41, 0x9A }, false },
        { "parameter sets alone", { 0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE }, false },
        { "a start code with nothing after it", { 0x12, 0, 0, 1 }, false },
        { "no start code", { 0x65, 0x65, 0x65 }, false },
        { "empty", {}, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(H264HoldsKeyFrame(c.bytes.data(), c.bytes.size()), c.key) << c.name;
}

TEST(CompressedFrames, EveryBufferBecomesAPacketWithItsKeyFlagAndAFrame)
{
    struct Case {
        const char* name;
        uint32_t pixelFormat;
        const char* encoder;
        bool driverMarksKeys;
    };
    const Case cases[] = {
        { "MJPEG", V4L2_PIX_FMT_MJPEG, "mjpeg", false },
        { "H.264 marked by the driver", V4L2_PIX_FMT_H264, "libx264", true },
        { "H.264 unmarked", V4L2_PIX_FMT_H264, "libx264", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto buffers = EncodeFrames(c.encoder, 64, 48, 25, 10);
        ASSERT_EQ(buffers.size(), 25u);
        auto frames = CompressedFrames::create(c.pixelFormat, 64, 48);
        ASSERT_NE(frames, nullptr);
        CollectingSink sink;
        for (const EncodedFrame& buffer : buffers) {
            // With no marks at all, the key flag has to be found in the bytes themselves; both
            // ways must give the encoder's own flags.
            const uint32_t marks = buffer.key ? V4L2_BUF_FLAG_KEYFRAME : V4L2_BUF_FLAG_PFRAME;
            frames->deliver(sink, buffer.bytes.data(), buffer.bytes.size(), c.driverMarksKeys ? marks : 0, 0, true);
        }
        ASSERT_EQ(sink.packets.size(), buffers.size());
        EXPECT_EQ(KeyFlags(sink.packets), KeyFlags(buffers));
        // Frame threading may hold the last picture back until the next
        // buffer; none is lost beyond that.
        EXPECT_GE(sink.frameLengths.size(), buffers.size() - 1);
        // 64 pixels take 192 bytes, times 48 rows makes 9216, whatever the size of the compressed
        // buffer.
        for (size_t length : sink.frameLengths)
            EXPECT_EQ(length, DibStride(64, 24) * 48);
    }
}

TEST(CompressedFrames, KeyPacketsCarryParameterSetsTheCameraSentOnce)
{
    auto buffers = EncodeFrames("libx264", 64, 48, 30, 10);
    ASSERT_EQ(buffers.size(), 30u);
    // Starts at 1, so only the first buffer still carries the parameter sets.
    for (size_t i = 1; i < buffers.size(); ++i)
        buffers[i] = WithoutParameterSets(buffers[i]);
    av_log_set_level(AV_LOG_QUIET); // the bare decode's complaints are expected
    // The control for this test: the stripped buffers must fail on their own, or the clean decode
    // below would prove nothing about what deliver added.
    const Decoded bare = DecodeAlone(AV_CODEC_ID_H264, { buffers.begin() + 10, buffers.end() });
    av_log_set_level(AV_LOG_ERROR);
    ASSERT_FALSE(bare.pictures == 20 && bare.clean) << "the later key frames lack their parameter sets";

    auto frames = CompressedFrames::create(V4L2_PIX_FMT_H264, 64, 48);
    ASSERT_NE(frames, nullptr);
    CollectingSink sink;
    for (const EncodedFrame& buffer : buffers)
        frames->deliver(sink, buffer.bytes.data(), buffer.bytes.size(), 0, 0, true);
    ASSERT_EQ(sink.packets.size(), buffers.size());

    // A film cut at the second key frame decodes from its first picture.
    ASSERT_TRUE(sink.packets[10].key);
    // Of the 30 packets, 10 to 29 remain, so all 20 pictures must come out.
    const Decoded cut = DecodeAlone(AV_CODEC_ID_H264, { sink.packets.begin() + 10, sink.packets.end() });
    EXPECT_EQ(cut.pictures, 20);
    EXPECT_TRUE(cut.clean);
}

TEST(CompressedFrames, AfterADroppedBufferNothingComesUntilTheNextKeyFrame)
{
    const auto buffers = EncodeFrames("libx264", 64, 48, 25, 10);
    ASSERT_EQ(buffers.size(), 25u);
    auto frames = CompressedFrames::create(V4L2_PIX_FMT_H264, 64, 48);
    ASSERT_NE(frames, nullptr);
    CollectingSink sink;
    for (size_t i = 0; i < buffers.size(); ++i) {
        if (i == 3) {
            // The delta frames 4 to 9 build on the lost buffer, so they are held back too, until
            // buffer 10 starts afresh.
            frames->skip();
            continue;
        }
        frames->deliver(sink, buffers[i].bytes.data(), buffers[i].bytes.size(), 0, 0, true);
    }
    // 0-2, then 10-24.
    ASSERT_EQ(sink.packets.size(), 18u);
    // Packets 0 to 2 came before the gap, so packet 3 is buffer 10.
    EXPECT_TRUE(sink.packets[3].key);
    const Decoded decoded = DecodeAlone(AV_CODEC_ID_H264, sink.packets);
    EXPECT_EQ(decoded.pictures, 18);
    EXPECT_TRUE(decoded.clean);
}

TEST(CompressedFrames, ADamagedBufferGivesNoFrameAndTheNextOnesDecode)
{
    const auto buffers = EncodeFrames("mjpeg", 64, 48, 3, 1);
    ASSERT_EQ(buffers.size(), 3u);
    auto frames = CompressedFrames::create(V4L2_PIX_FMT_MJPEG, 64, 48);
    ASSERT_NE(frames, nullptr);
    CollectingSink sink;
    // The first 20 bytes of a picture hold too little to decode.
    const std::vector<uint8_t> damaged(buffers[0].bytes.begin(), buffers[0].bytes.begin() + 20);
    frames->deliver(sink, damaged.data(), damaged.size(), 0, 0, false);
    frames->deliver(sink, buffers[1].bytes.data(), buffers[1].bytes.size(), 0, 0, false);
    frames->deliver(sink, buffers[2].bytes.data(), buffers[2].bytes.size(), 0, 0, false);
    EXPECT_TRUE(sink.packets.empty()) << "packets only when asked for";
    // Two good buffers follow the damaged one and the last picture may be held back, so one or two
    // frames are right; three would mean that the damaged buffer gave one.
    EXPECT_GE(sink.frameLengths.size(), 1u);
    EXPECT_LE(sink.frameLengths.size(), 2u);
}

}

namespace vistrel {

// Kept packets go to the films whatever; a picture is drawn only when the
// camera will look at it, and one drawn after skipped ones is whole.
TEST(CompressedFrames, PicturesNobodyWantsAreNotDrawnButEveryPacketIsKept)
{
    struct Case {
        const char* name;
        uint32_t pixelFormat;
        const char* encoder;
    };
    const Case cases[] = {
        { "MJPEG", V4L2_PIX_FMT_MJPEG, "mjpeg" },
        { "H.264", V4L2_PIX_FMT_H264, "libx264" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto buffers = EncodeFrames(c.encoder, 64, 48, 25, 10);
        auto frames = CompressedFrames::create(c.pixelFormat, 64, 48);
        ASSERT_NE(frames, nullptr);
        CollectingSink sink;
        // Over 25 buffers this asks for about five pictures. The limits below allow one more or
        // one less, 4 to 6.
        sink.wanted = { true, false, false, false, false }; // a detection look in five frames
        for (const EncodedFrame& buffer : buffers)
            frames->deliver(sink, buffer.bytes.data(), buffer.bytes.size(), 0, 0, true);
        EXPECT_EQ(sink.packets.size(), buffers.size());
        // A buffer whose picture is not drawn must still be reported as a frame, so both counts
        // together cover the buffers, except one that may be held back.
        EXPECT_GE(sink.frameLengths.size() + sink.framesWithoutPicture, buffers.size() - 1);
        EXPECT_LE(sink.frameLengths.size(), buffers.size() / 5 + 1);
        EXPECT_GE(sink.frameLengths.size(), buffers.size() / 5 - 1);
        for (size_t length : sink.frameLengths)
            EXPECT_EQ(length, DibStride(64, 24) * 48);

        // Without kept packets every picture is drawn: nobody is asked.
        CollectingSink plain;
        // Would refuse every picture if it were asked, so the frames counted below show that it
        // was not.
        plain.wanted = { false };
        auto again = CompressedFrames::create(c.pixelFormat, 64, 48);
        for (const EncodedFrame& buffer : buffers)
            again->deliver(plain, buffer.bytes.data(), buffer.bytes.size(), 0, 0, false);
        EXPECT_EQ(plain.asked, 0u);
        EXPECT_EQ(plain.framesWithoutPicture, 0);
        EXPECT_GE(plain.frameLengths.size(), buffers.size() - 1);
    }
}

}
