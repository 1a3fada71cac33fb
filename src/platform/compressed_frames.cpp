#include "platform/compressed_frames.h"

#include "platform/av_helpers.h"

#include <linux/videodev2.h>

namespace vistrel {

namespace {

// As for a network camera: real time at 1080p without a thread per core for
// each of sixteen cameras.
constexpr int kDecoderThreads = 2;

constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;

// One NAL unit of an Annex B buffer: where its start code begins, where its
// header byte is, and where the next start code begins.
struct NalUnit {
    size_t start;
    size_t header;
    size_t end;
};

// The offset of the next start code (00 00 01, or 00 00 00 01) at or after
// from, and its length; size when there is none.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from, size_t& length)
{
    // Both tests stay inside the buffer, the longer code needing one byte more. For 00 00 00 01
    // the four-byte form matches at its first zero, before the three-byte form could match one
    // position later.
    for (size_t i = from; i + 3 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0)
            continue;
        if (data[i + 2] == 1) {
            length = 3;
            return i;
        }
        if (i + 4 <= size && data[i + 2] == 0 && data[i + 3] == 1) {
            length = 4;
            return i;
        }
    }
    length = 0;
    return size;
}

// Visits the units in order. In 00 00 01 67 AA 00 00 01 65 the first has start 0, header 3 and end
// 5, the second start 5, header 8 and end 9. Bytes before the first start code are passed over,
// and a buffer without one gives no visits.
template <typename Visit>
void ForEachNalUnit(const uint8_t* data, size_t size, Visit visit)
{
    size_t length = 0;
    size_t start = NextStartCode(data, size, 0, length);
    while (start < size) {
        const size_t header = start + length;
        size_t nextLength = 0;
        const size_t next = NextStartCode(data, size, header, nextLength);
        // A start code with nothing after it has no header byte, and NalType would read past the
        // unit.
        if (header < next)
            visit(NalUnit { start, header, next });
        start = next;
        length = nextLength;
    }
}

// The low five bits of the header byte are the type: 0x65 gives 5, a key frame slice, and 0x67
// gives 7, a sequence parameter set.
uint8_t NalType(const uint8_t* data, const NalUnit& unit) { return data[unit.header] & 0x1F; }

bool HoldsNal(const uint8_t* data, size_t size, uint8_t type)
{
    bool found = false;
    ForEachNalUnit(data, size, [&](const NalUnit& unit) { found = found || NalType(data, unit) == type; });
    return found;
}

}

std::string CompressedFourCC(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return "MJPG";
    case V4L2_PIX_FMT_H264:
        return "H264";
    default:
        return {};
    }
}

bool H264HoldsKeyFrame(const uint8_t* data, size_t size) { return HoldsNal(data, size, kNalIdr); }

struct CompressedFrames::Decoder {
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame { av_frame_alloc() };
    std::unique_ptr<AVPacket, PacketFreer> packet { av_packet_alloc() };
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
};

std::unique_ptr<CompressedFrames> CompressedFrames::create(uint32_t pixelFormat, int width, int height)
{
    std::string fourCC = CompressedFourCC(pixelFormat);
    if (fourCC.empty() || width <= 0 || height <= 0)
        return nullptr;
    // CompressedFourCC returns H264, MJPG or nothing, and nothing was turned away above, so two
    // decoders cover the choice.
    const AVCodec* codec = avcodec_find_decoder(fourCC == "H264" ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG);
    auto decoder = std::make_unique<Decoder>();
    if (!codec || !decoder->frame || !decoder->packet)
        return nullptr;
    decoder->codec.reset(avcodec_alloc_context3(codec));
    if (!decoder->codec)
        return nullptr;
    decoder->codec->thread_count = kDecoderThreads;
    decoder->codec->thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
    if (avcodec_open2(decoder->codec.get(), codec, nullptr) < 0)
        return nullptr;
    return std::unique_ptr<CompressedFrames>(new CompressedFrames(std::move(fourCC), std::move(decoder), width, height));
}

// The picture buffer is sized once and reused, 5760 * 1080 = 6220800 bytes for 1920 by 1080. The
// sizes must be positive, which create checks before it gets here.
CompressedFrames::CompressedFrames(std::string fourCC, std::unique_ptr<Decoder> decoder, int width, int height)
    : m_fourCC(std::move(fourCC))
    , m_decoder(std::move(decoder))
    , m_width(width)
    , m_height(height)
    , m_frame(DibStride(width, 24) * static_cast<size_t>(height), 0)
{
}

CompressedFrames::~CompressedFrames() = default;

bool CompressedFrames::isKey(const uint8_t* data, size_t size, uint32_t bufferFlags) const
{
    if (m_fourCC == "MJPG")
        return true;
    // The driver's flags are believed before the data is searched, and the key flag wins if others
    // are set with it.
    if (bufferFlags & V4L2_BUF_FLAG_KEYFRAME)
        return true;
    if (bufferFlags & (V4L2_BUF_FLAG_PFRAME | V4L2_BUF_FLAG_BFRAME))
        return false;
    // Many UVC cameras mark nothing: the slices say it.
    return H264HoldsKeyFrame(data, size);
}

// Units are copied with their start codes, so the result can be put in front of a packet as it
// stands.
void CompressedFrames::rememberParameterSets(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> found;
    ForEachNalUnit(data, size, [&](const NalUnit& unit) {
        const uint8_t type = NalType(data, unit);
        if (type == kNalSps || type == kNalPps)
            found.insert(found.end(), data + unit.start, data + unit.end);
    });
    // A buffer with a picture parameter set alone does not replace what is remembered, since that
    // set is of no use without its sequence parameter set.
    if (!found.empty() && HoldsNal(found.data(), found.size(), kNalSps))
        m_parameterSets = std::move(found);
}

void CompressedFrames::deliverPacket(FrameSink& sink, const uint8_t* data, size_t size, bool key, double sampleTime)
{
    // A local camera's buffers are timed as they are taken from the driver.
    const bool needsParameterSets
        = key && m_fourCC == "H264" && !m_parameterSets.empty() && !HoldsNal(data, size, kNalSps);
    if (!needsParameterSets) {
        sink.deliverPacket(EncodedPacket { data, size, key, sampleTime, false });
        return;
    }
    m_keyPacket.assign(m_parameterSets.begin(), m_parameterSets.end());
    m_keyPacket.insert(m_keyPacket.end(), data, data + size);
    sink.deliverPacket(EncodedPacket { m_keyPacket.data(), m_keyPacket.size(), true, sampleTime, false });
}

void CompressedFrames::deliver(FrameSink& sink, const uint8_t* data, size_t size, uint32_t bufferFlags,
    double sampleTime, bool packets)
{
    if (!data || size == 0)
        return;
    if (m_fourCC == "H264")
        rememberParameterSets(data, size);
    const bool key = isKey(data, size, bufferFlags);
    if (m_awaitingKey && !key)
        return;
    m_awaitingKey = false;
    if (packets)
        deliverPacket(sink, data, size, key, sampleTime);

    // With the packets kept, a picture nobody looks at is not drawn; an
    // MJPEG one, which no later picture refers to, is not even decoded.
    const bool wanted = !packets || sink.wantsPicture();
    if (!wanted && m_fourCC == "MJPG") {
        sink.deliverFrameWithoutPicture(sampleTime);
        return;
    }
    AVPacket& packet = *m_decoder->packet;
    if (av_new_packet(&packet, static_cast<int>(size)) < 0)
        return;
    std::copy(data, data + size, packet.data);
    const int sent = avcodec_send_packet(m_decoder->codec.get(), &packet);
    av_packet_unref(&packet);
    if (sent < 0 && sent != AVERROR(EAGAIN))
        return; // a damaged buffer is skipped, as the driver's own errors are
    AVFrame* frame = m_decoder->frame.get();
    while (avcodec_receive_frame(m_decoder->codec.get(), frame) == 0) {
        if (!wanted) {
            av_frame_unref(frame);
            sink.deliverFrameWithoutPicture(sampleTime);
            continue;
        }
        YuvPlanes planes;
        if (sink.takesPlanes() && PlanesOfFrame(*frame, m_width, m_height, planes)) {
            sink.deliverFramePlanes(sampleTime, planes);
            av_frame_unref(frame);
            continue;
        }
        SwsContext* scaler = m_decoder->scaler.release();
        const bool scaled = ScaleToBottomUpBgr(scaler, *frame, m_frame.data(), m_width, m_height,
            static_cast<int>(DibStride(m_width, 24)));
        m_decoder->scaler.reset(scaler);
        av_frame_unref(frame);
        if (scaled)
            sink.deliverFrame(sampleTime, m_frame.data(), m_frame.size());
    }
}

}
