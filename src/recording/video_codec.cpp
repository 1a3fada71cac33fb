#include "recording/video_codec.h"

#include "base/text_helpers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vistrel {

namespace av {

// The libav free functions want the address of a pointer so they can null it; here that is the
// deleter's own parameter, and the unique_ptr drops its copy itself. sws_freeContext takes the
// plain pointer.
void CodecContextDeleter::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void SwsContextDeleter::operator()(SwsContext* context) const { sws_freeContext(context); }

}

namespace {

constexpr uint32_t kHuffyuv = PackFourCC('H', 'F', 'Y', 'U');
constexpr uint32_t kDivxDropped = PackFourCC('0', '5', 'x', 'd');
constexpr uint32_t kDivxDroppedUpper = PackFourCC('0', '5', 'X', 'D');
constexpr uint32_t kFirstFrameSizeTarget = 0xFFFFFF;
// A codec that keeps answering with the 8-byte empty frame gets this many
// more tries before the frame is given up.
constexpr int kUnusableFrameRetries = 2;

// Clears size, planes and bitCount explicitly, so a codec object that has not been initialised
// holds formats that describe no picture.
BitmapInfoHeader zeroHeader()
{
    BitmapInfoHeader header;
    header.size = 0;
    header.planes = 0;
    header.bitCount = 0;
    return header;
}

uint32_t upperFourCC(uint32_t code)
{
    uint32_t upper = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // std::toupper is undefined for negative values, hence the unsigned char. Working byte by
        // byte makes "h264" and "H264" the same code.
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
        upper |= static_cast<uint32_t>(std::toupper(c)) << shift;
    }
    return upper;
}

std::string fourCCText(uint32_t code)
{
    std::string text;
    for (int shift = 0; shift < 32; shift += 8)
        text += static_cast<char>((code >> shift) & 0xFF);
    return text;
}

std::string truncated(std::string text, size_t characters)
{
    if (text.size() > characters)
        text.resize(characters);
    return text;
}

// Counts CPU time of the calling thread only, so time spent waiting or preempted is left out. Two
// readings can be subtracted only if both were taken on the same thread.
int64_t ThreadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Adds in 64 bits and clamps to the int32_t range, so a long run of frames under or over budget
// pins the balance at its limit instead of wrapping to the opposite sign.
int32_t saturatingAdd(int32_t balance, int64_t change)
{
    const int64_t sum = static_cast<int64_t>(balance) + change;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max()));
}

// ---- The libavcodec compressors ------------------------------------------

enum class Family { MpegVideo, Mjpeg, X264 };

// Ties a FourCC to a libavcodec encoder name. The family selects how quality is passed and which
// colour range is used; needsEvenSize makes compressBegin refuse odd widths or heights.
struct CodeEntry {
    uint32_t code;
    const char* encoder;
    Family family;
    bool needsEvenSize;
};

// Codes must be in upper case, because findCode compares them with an upper-cased handler. Several
// codes may share one encoder, as DIVX, XVID and FMP4 do with mpeg4.
constexpr CodeEntry kCodes[] = {
    { PackFourCC('M', 'P', '4', '3'), "msmpeg4", Family::MpegVideo, true },
    { PackFourCC('M', 'P', '4', '2'), "msmpeg4v2", Family::MpegVideo, true },
    { PackFourCC('D', 'I', 'V', 'X'), "mpeg4", Family::MpegVideo, true },
    { PackFourCC('X', 'V', 'I', 'D'), "mpeg4", Family::MpegVideo, true },
    { PackFourCC('F', 'M', 'P', '4'), "mpeg4", Family::MpegVideo, true },
    { PackFourCC('M', 'J', 'P', 'G'), "mjpeg", Family::Mjpeg, false },
    { PackFourCC('H', '2', '6', '4'), "libx264", Family::X264, true },
};

// Returns a pointer into the static table, valid for the whole run, or nullptr for a code that is
// not listed.
const CodeEntry* findCode(uint32_t handler)
{
    const uint32_t upper = upperFourCC(handler);
    for (const auto& entry : kCodes) {
        if (entry.code == upper)
            return &entry;
    }
    return nullptr;
}

// Quality 0..10000 onto the MPEG quantiser 31..2; 1 only adds bits and
// clipping. Negative means the codec's default.
int qscaleFor(int32_t quality)
{
    if (quality < 0)
        return 4;
    const int clamped = std::min<int32_t>(quality, 10000);
    // The scale is inverted, as a lower quantiser means better quality: 0 gives 31, 10000 gives 2,
    // and 7500 gives 31 - 21 = 10 because the division rounds down.
    return 31 - clamped * 29 / 10000;
}

constexpr int kWorstCrf = 51;
constexpr int kCrfSpan = 33;

int crfFor(int32_t quality)
{
    if (quality < 0)
        return 23;
    const int clamped = std::min<int32_t>(quality, 10000);
    return kWorstCrf - clamped * kCrfSpan / 10000;
}

class LibavCompressor final : public VideoCompressor {
public:
    LibavCompressor(const AVCodec* codec, const CodeEntry& entry)
        : m_codec(codec)
        , m_entry(entry)
    {
    }
    ~LibavCompressor() override { compressEnd(); }
    LibavCompressor(const LibavCompressor&) = delete;
    LibavCompressor& operator=(const LibavCompressor&) = delete;

    int32_t info(CompressorInfo& info) override
    {
        // Reports the upper-case code from the table, even when the compressor was opened with a
        // lower-case handler.
        info.handler = m_entry.code;
        // No data-rate flag: the size target is not honoured, so the
        // wrapper keeps no budget. Each encoder keeps its own reference
        // picture, hence fast temporal compression where it predicts at all.
        info.flags = CodecCaps::Quality;
        if (m_entry.family != Family::Mjpeg)
            info.flags |= CodecCaps::Temporal | CodecCaps::FastTemporal;
        info.name = m_codec->name;
        info.description = std::string(m_codec->long_name ? m_codec->long_name : m_codec->name) + " ("
            + fourCCText(m_entry.code) + ")";
        return IcErr::Ok;
    }

    // The bound the MPEG encoders size their own bit buffers by: the worst
    // macroblock times the macroblock count, plus headers.
    uint32_t maxFrameSize(const BitmapInfoHeader& input, const BitmapInfoHeader&) override
    {
        const int64_t width = std::max(input.width, 1);
        const int64_t height = std::max(std::abs(input.height), 1);
        // Sizes are rounded up to whole 16x16 blocks. For 640x480 that is 40 * 30 = 1200 blocks,
        // so the bound becomes 1200 * 3000 + 10000 = 3610000 bytes.
        const int64_t macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
        const int64_t bound = macroblocks * 3000 + 10000;
        return static_cast<uint32_t>(std::min<int64_t>(bound, std::numeric_limits<int32_t>::max()));
    }

    int32_t framesInfo(const FramesInfo& frames) override
    {
        m_frames = frames;
        m_haveFramesInfo = true;
        return IcErr::Ok;
    }

    int32_t compressBegin(const BitmapInfoHeader& input, const BitmapInfoHeader& output) override
    {
        // Drops whatever an earlier begin left behind, so a repeated compressBegin starts from
        // nothing even if the new format is then rejected.
        compressEnd();
        if (input.bitCount != 24)
            return IcErr::BadBitDepth;
        if (input.compression != 0)
            return IcErr::BadFormat;
        if (input.width <= 0 || input.height == 0 || input.width > 8192 || std::abs(input.height) > 8192)
            return IcErr::BadImageSize;
        // Only the magnitudes of the heights must agree, since the sign gives row order and not
        // size. There is no scaling to another size.
        if (output.width != input.width || std::abs(output.height) != std::abs(input.height))
            return IcErr::BadFormat;
        m_width = input.width;
        m_height = std::abs(input.height);
        m_bottomUp = input.height > 0;
        // The encoders are fed yuv420p, whose chroma planes have half the width and height.
        // Families marked in the table therefore need both dimensions even.
        if (m_entry.needsEvenSize && (m_width % 2 || m_height % 2))
            return IcErr::BadFormat;

        const int32_t opened = openContext();
        // openContext can fail with the context already allocated. Without this cleanup compress
        // would find a non-null m_context and go on with a missing frame or scaler.
        if (opened != IcErr::Ok)
            compressEnd();
        return opened;
    }

    int32_t compress(const CompressCall& call, uint32_t& indexFlags) override
    {
        indexFlags = 0;
        if (!m_context)
            return IcErr::Unsupported;
        if ((!call.bits && !call.planes) || !call.outBuffer || !call.output)
            return IcErr::BadParam;
        AVFrame* input = m_frame.get();
        if (call.planes && lendsPlanes(*call.planes)) {
            input = lentFrame(*call.planes);
            if (!input)
                return IcErr::Memory;
        } else if (av_frame_make_writable(m_frame.get()) < 0) {
            return IcErr::Memory;
        } else if (call.planes) {
            const int32_t taken = takePlanes(*call.planes);
            if (taken != IcErr::Ok)
                return taken;
        } else {
            // Rows arrive bottom-up; reading them with a negative stride
            // from the last row hands swscale the picture top-down.
            const int stride = static_cast<int>(DibStride(m_width, 24));
            const uint8_t* source[1] = { call.bits };
            int sourceStride[1] = { stride };
            if (m_bottomUp) {
                source[0] = call.bits + static_cast<ptrdiff_t>(m_height - 1) * stride;
                sourceStride[0] = -stride;
            }
            sws_scale(m_scaler.get(), source, sourceStride, 0, m_height, m_frame->data, m_frame->linesize);
        }

        input->pts = m_nextPts++;
        input->pict_type = call.keyFrameRequested ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (m_entry.family != Family::X264)
            input->quality = FF_QP2LAMBDA * qscaleFor(call.quality);

        const int sent = avcodec_send_frame(m_context.get(), input);
        const int received = sent < 0 ? sent : avcodec_receive_packet(m_context.get(), m_packet.get());
        if (input == m_lent.get())
            returnLentPlanes();
        if (received < 0)
            return IcErr::Internal; // one frame in, one packet out: the encoder is set up without delay

        int32_t result = IcErr::Ok;
        const auto size = static_cast<uint32_t>(m_packet->size);
        if (size > call.outCapacity) {
            result = IcErr::BadSize;
        } else {
            std::memcpy(call.outBuffer, m_packet->data, size);
            call.output->sizeImage = size;
            if (m_packet->flags & AV_PKT_FLAG_KEY)
                indexFlags = kIndexKeyFrame;
        }
        av_packet_unref(m_packet.get());
        return result;
    }

    int32_t compressEnd() override
    {
        m_lent.reset();
        av_buffer_unref(&m_lentBuffer);
        m_scaler.reset();
        m_packet.reset();
        m_frame.reset();
        m_context.reset();
        return IcErr::Ok;
    }

private:
    // libx264 copies a picture into its own frame before the call returns
    // (one thread, no lookahead), so a decoder's planes in the encoder's
    // range can go in as they are, without the copy into m_frame. The other
    // encoders may keep their input as a reference past the call.
    bool lendsPlanes(const YuvPlanes& planes) const
    {
        return m_lendPlanes && m_entry.family == Family::X264 && !planes.isEmpty() && !planes.fullRange
            && planes.width == m_width && planes.height == m_height;
    }

    // The planes behind a frame whose buffer frees nothing: the encoder's
    // reference to it must be gone when the call returns.
    AVFrame* lentFrame(const YuvPlanes& planes)
    {
        if (!m_lentBuffer) {
            static uint8_t nothing = 0;
            m_lentBuffer = av_buffer_create(
                &nothing, 1, [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
            m_lent.reset(av_frame_alloc());
            if (!m_lentBuffer || !m_lent)
                return nullptr;
        }
        m_lent->buf[0] = av_buffer_ref(m_lentBuffer);
        if (!m_lent->buf[0])
            return nullptr;
        m_lent->format = AV_PIX_FMT_YUV420P;
        m_lent->width = m_width;
        m_lent->height = m_height;
        m_lent->color_range = AVCOL_RANGE_MPEG;
        for (int index = 0; index < 3; ++index) {
            m_lent->data[index] = const_cast<uint8_t*>(planes.data[index]);
            m_lent->linesize[index] = planes.stride[index];
        }
        return m_lent.get();
    }

    // Should the encoder still hold the planes, no later picture is lent:
    // the planes are the decoder's and change under it.
    void returnLentPlanes()
    {
        av_frame_unref(m_lent.get());
        if (av_buffer_get_ref_count(m_lentBuffer) != 1)
            m_lendPlanes = false;
    }

    // The encoders work in 4:2:0: planes are copied as they are, through
    // a table of levels when they come in the other range.
    int32_t takePlanes(const YuvPlanes& planes)
    {
        if (planes.isEmpty() || planes.width != m_width || planes.height != m_height)
            return IcErr::BadFormat;
        const bool encoderFullRange = m_entry.family == Family::Mjpeg;
        for (int index = 0; index < 3; ++index)
            CopyPlane(planes, index, m_frame->data[index], m_frame->linesize[index], encoderFullRange);
        return IcErr::Ok;
    }

    // One tick is one frame: scale 40000 over rate 1000000 becomes 1/25. Absent or zero values,
    // and a ratio that reduces to nothing usable, fall back to 25 frames per second.
    AVRational timeBase() const
    {
        if (!m_haveFramesInfo || m_frames.scale == 0 || m_frames.rate == 0)
            return AVRational { 1, 25 };
        // MPEG-4 allows denominators up to 65535 only.
        AVRational base = av_d2q(static_cast<double>(m_frames.scale) / m_frames.rate, 65535);
        if (base.num <= 0 || base.den <= 0)
            return AVRational { 1, 25 };
        return base;
    }

    int gopSize() const
    {
        if (!m_haveFramesInfo)
            return 12;
        if (m_frames.keyRate <= 0)
            return 1 << 20; // a key frame only where one is asked for
        return m_frames.keyRate;
    }

    int32_t openContext()
    {
        m_context.reset(avcodec_alloc_context3(m_codec));
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_context || !m_frame || !m_packet)
            return IcErr::Memory;

        AVCodecContext* context = m_context.get();
        context->width = m_width;
        context->height = m_height;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = timeBase();
        context->framerate = av_inv_q(context->time_base);
        context->gop_size = gopSize();
        context->max_b_frames = 0;
        // One packet per frame, at once: no frame threads, no lookahead.
        context->thread_count = 1;
        const int32_t quality = m_haveFramesInfo ? m_frames.quality : -1;
        switch (m_entry.family) {
        case Family::MpegVideo:
            context->flags |= AV_CODEC_FLAG_QSCALE;
            context->global_quality = FF_QP2LAMBDA * qscaleFor(quality);
            break;
        case Family::Mjpeg:
            context->flags |= AV_CODEC_FLAG_QSCALE;
            context->global_quality = FF_QP2LAMBDA * qscaleFor(quality);
            context->color_range = AVCOL_RANGE_JPEG;
            break;
        case Family::X264:
            av_opt_set(context->priv_data, "preset", "ultrafast", 0);
            av_opt_set(context->priv_data, "tune", "zerolatency", 0);
            av_opt_set_double(context->priv_data, "crf", crfFor(quality), 0);
            break;
        }
        if (avcodec_open2(context, m_codec, nullptr) < 0)
            return IcErr::BadFormat;

        m_frame->format = context->pix_fmt;
        m_frame->width = m_width;
        m_frame->height = m_height;
        if (av_frame_get_buffer(m_frame.get(), 0) < 0)
            return IcErr::Memory;

        // BGR24 to yuv420p has a fast path; it writes video range only, so
        // full-range JPEG takes the exact path instead.
        const bool fullRange = m_entry.family == Family::Mjpeg;
        m_scaler.reset(sws_getContext(m_width, m_height, AV_PIX_FMT_BGR24, m_width, m_height, AV_PIX_FMT_YUV420P,
            SWS_BILINEAR | (fullRange ? SWS_ACCURATE_RND : 0), nullptr, nullptr, nullptr));
        if (!m_scaler)
            return IcErr::Memory;
        if (fullRange) {
            int* inverseTable = nullptr;
            int* table = nullptr;
            int sourceRange = 0;
            int destinationRange = 0;
            int brightness = 0;
            int contrast = 0;
            int saturation = 0;
            sws_getColorspaceDetails(m_scaler.get(), &inverseTable, &sourceRange, &table, &destinationRange,
                &brightness, &contrast, &saturation);
            sws_setColorspaceDetails(m_scaler.get(), inverseTable, 1, table, 1, brightness, contrast, saturation);
        }
        m_nextPts = 0;
        return IcErr::Ok;
    }

    const AVCodec* m_codec;
    CodeEntry m_entry;
    FramesInfo m_frames;
    bool m_haveFramesInfo { false };
    int m_width { 0 };
    int m_height { 0 };
    bool m_bottomUp { true };
    int64_t m_nextPts { 0 };
    av::CodecContextPtr m_context;
    av::FramePtr m_frame;
    av::PacketPtr m_packet;
    av::SwsContextPtr m_scaler;
    av::FramePtr m_lent;                   // the lent planes while a call of compress runs
    AVBufferRef* m_lentBuffer { nullptr }; // frees nothing; its count says whether the encoder let go
    bool m_lendPlanes { true };
};

// Stateless apart from the log level set on construction, which applies to libav in the whole
// process. Each open returns a separate compressor owned by the caller.
class LibavLibrary final : public CompressorLibrary {
public:
    LibavLibrary()
    {
        // The MPEG encoders warn about clipped coefficients on nearly every
        // frame at high quality; printing that alone costs a good part of
        // the encoding time.
        av_log_set_level(AV_LOG_ERROR);
    }

    std::vector<uint32_t> installed() override
    {
        std::vector<uint32_t> codes;
        for (const auto& entry : kCodes) {
            // Lists a code only if the linked libavcodec has its encoder, so a build without
            // libx264 does not offer H264.
            if (avcodec_find_encoder_by_name(entry.encoder))
                codes.push_back(entry.code);
        }
        return codes;
    }

    // Gives nullptr for a type other than video, an unknown code or an encoder absent from
    // libavcodec; OpenCodec reports all three as BadHandle.
    std::unique_ptr<VideoCompressor> open(uint32_t type, uint32_t handler) override
    {
        if (upperFourCC(type) != TVideoCoDec::kTypeVidc)
            return nullptr;
        const CodeEntry* entry = findCode(handler);
        if (!entry)
            return nullptr;
        const AVCodec* codec = avcodec_find_encoder_by_name(entry->encoder);
        if (!codec)
            return nullptr;
        return std::make_unique<LibavCompressor>(codec, *entry);
    }
};

}

int32_t QualityForCrf(int crf)
{
    const int steps = std::clamp(kWorstCrf - crf, 0, kCrfSpan);
    return (steps * 10000 + kCrfSpan - 1) / kCrfSpan;
}

CompressorLibrary& LibavCompressors()
{
    // Built on first use, with thread-safe initialisation guaranteed by the language, and shared
    // by every TVideoCoDec created without a library of its own.
    static LibavLibrary library;
    return library;
}

// ---- TVideoCoDec ----------------------------------------------------------

TVideoCoDec::TVideoCoDec(CompressorLibrary* library)
    : m_library(library ? library : &LibavCompressors())
    , m_inputFormat(zeroHeader())
    , m_outputFormat(zeroHeader())
{
}

TVideoCoDec::~TVideoCoDec()
{
    closeCodec();
}

// Returns to the state without a codec but keeps the formats, key rate, quality and last error, so
// OpenCodec can call it first and still open from the stored settings.
void TVideoCoDec::closeCodec()
{
    m_started = false;
    m_compressor.reset();
    m_prevFrame = {};
    m_outBuffer.reset();
    m_savedState = {};
    m_maxFrameSize = 0;
}

Result<void> TVideoCoDec::InitCompressor(
    const BitmapInfoHeader& input, const BitmapInfoHeader& output, int32_t keyRate, int32_t quality)
{
    m_inputFormat = input;
    m_outputFormat = output;
    m_keyRate = keyRate;
    m_quality = quality;
    m_type = kTypeVidc;
    m_handler = output.compression;
    return OpenCodec();
}

// Such a codec predicts from earlier frames but keeps no reference picture, so this class has to
// decode each result and hand the previous picture back.
bool TVideoCoDec::isTemporalWithoutReference() const
{
    return (m_codecFlags & CodecCaps::Temporal) && !(m_codecFlags & CodecCaps::FastTemporal);
}

Error TVideoCoDec::codecError(const char* step, SourcePlace where) const
{
    return Error::fromMessage(std::string(step) + " " + IntToFourCC(m_handler) + ": " + ErrorText(m_lastError), where);
}

Result<void> TVideoCoDec::OpenCodec()
{
    m_codecName.clear();
    m_codecDescription.clear();
    closeCodec();
    try {
        m_compressor = m_library->open(m_type, m_handler);
        if (!m_compressor) {
            m_lastError = IcErr::BadHandle;
            return codecError("opening compressor");
        }
        CompressorInfo info;
        const int32_t result = m_compressor->info(info);
        if (result != IcErr::Ok) {
            m_lastError = result;
            m_compressor.reset();
            return codecError("reading compressor");
        }
        m_lastError = IcErr::Ok;
        m_codecName = truncated(info.name, 16);
        m_codecDescription = truncated(info.description, 128);
        m_codecFlags = info.flags;

        if (isTemporalWithoutReference()) {
            const size_t imageSize = m_inputFormat.sizeImage > 0
                ? m_inputFormat.sizeImage
                : DibStride(m_inputFormat.width, 24) * static_cast<size_t>(std::abs(m_inputFormat.height));
            m_prevFrame.assign(imageSize, 0);
        }
        if (!(m_codecFlags & CodecCaps::Quality))
            m_quality = 0;

        m_maxFrameSize = m_compressor->maxFrameSize(m_inputFormat, m_outputFormat);
        if (info.handler == kHuffyuv) {
            const uint32_t pixels = static_cast<uint32_t>(m_inputFormat.width) * static_cast<uint32_t>(m_inputFormat.height);
            const uint32_t floor = m_inputFormat.compression == 0 ? (pixels * 51) >> 3 : (pixels * 43) >> 3;
            m_maxFrameSize = std::max(m_maxFrameSize, floor);
        }
        // Left uninitialised: the worst-case bound is large, and untouched
        // pages cost no memory.
        m_outBuffer.reset(new uint8_t[std::max<uint32_t>(m_maxFrameSize, 1)]);

        const size_t stateSize = m_compressor->stateSize();
        if (stateSize > 0) {
            m_savedState.assign(stateSize, 0);
            const size_t fetched = m_compressor->getState(m_savedState.data(), m_savedState.size());
            m_savedState.resize(std::min(fetched, stateSize));
            if (!m_savedState.empty())
                m_compressor->setState(m_savedState.data(), m_savedState.size());
        }
    } catch (const std::bad_alloc&) {
        closeCodec();
        m_lastError = IcErr::Memory;
        return codecError("opening compressor");
    } catch (const std::exception& error) {
        closeCodec();
        m_lastError = IcErr::Internal;
        return codecError("opening compressor").withContext(error.what());
    }

    m_frameBudget = 0;
    m_budgetBalance = 0;
    m_keyCountdown = 1;
    return Ok();
}

// Needs an open codec and should come after OpenCodec, which clears the budget, and before
// BeginCompress, where the libavcodec compressors read the values.
void TVideoCoDec::SetFramesInfo(int32_t dataRate, int32_t frameTimeUs, int32_t frameCount)
{
    if (!m_compressor)
        return;
    m_frameBudget = 0;
    if (dataRate > 0 && frameTimeUs > 0 && (m_codecFlags & CodecCaps::DataRate)) {
        // Bytes per second times microseconds per frame, rounded to the nearest byte: 100000 at
        // 33333 microseconds gives 3333. The product is formed in 64 bits because it easily
        // exceeds 32.
        const int64_t product = static_cast<int64_t>(dataRate) * frameTimeUs;
        m_frameBudget = static_cast<uint32_t>((product + 500000) / 1000000);
    }

    FramesInfo frames;
    frames.frameCount = frameCount;
    frames.quality = m_quality;
    frames.dataRate = dataRate;
    frames.keyRate = m_keyRate;
    frames.rate = 1000000;
    // rate over scale is the frame rate, so 40000 microseconds means 1000000 / 40000 = 25 frames
    // per second. A scale of 0 marks the frame time as unknown.
    frames.scale = frameTimeUs > 0 ? static_cast<uint32_t>(frameTimeUs) : 0;
    m_lastError = m_compressor->framesInfo(frames);
}

Result<void> TVideoCoDec::BeginCompress()
{
    m_frameNumber = 0;
    m_started = false;
    if (!m_compressor) {
        m_lastError = IcErr::BadHandle;
        return codecError("starting compressor");
    }
    m_lastError = m_compressor->compressBegin(m_inputFormat, m_outputFormat);
    if (m_lastError != IcErr::Ok)
        return codecError("starting compressor");
    if (!m_prevFrame.empty()) {
        const int32_t result = m_compressor->decompressBegin(m_outputFormat, m_inputFormat);
        if (result != IcErr::Ok) {
            m_lastError = result;
            m_compressor->compressEnd();
            return codecError("starting the reference decoder of");
        }
    }
    m_started = true;
    return Ok();
}

// Only what has been spent above or below the budget moves the target; an
// overspent sequence gets a smaller target, never less than half the budget.
uint32_t TVideoCoDec::sizeTargetFor(uint32_t frameBudget) const
{
    if (frameBudget == 0)
        return 0;
    // A quarter of the balance is applied per frame to spread the correction. With a budget of
    // 10000, a balance of -8000 gives 8000, while -40000 would give 0 and is raised to 5000.
    const int64_t target = static_cast<int64_t>(frameBudget) + m_budgetBalance / 4;
    return static_cast<uint32_t>(std::max<int64_t>(target, frameBudget / 2));
}

bool TVideoCoDec::isDroppedFrame(uint32_t size) const
{
    const bool dropsFrames = m_outputFormat.compression == kDivxDropped || m_outputFormat.compression == kDivxDroppedUpper;
    return dropsFrames && size == 1 && m_maxFrameSize >= 1 && m_outBuffer[0] == 0x7F;
}

const uint8_t* TVideoCoDec::compressOnce(
    const uint8_t* bits, const YuvPlanes* planes, uint8_t& key, uint32_t& size, bool& unusable)
{
    unusable = false;
    bool requestKey = false;
    const int32_t previousCountdown = m_keyCountdown;
    if (m_manageKeyFrames) {
        if (m_keyRate == 0) {
            requestKey = m_frameNumber <= 0;
        } else {
            --m_keyCountdown;
            requestKey = m_keyCountdown <= 0;
            if (requestKey)
                m_keyCountdown = m_keyRate;
        }
    }

    requestKey = requestKey || m_keyFrameWanted;
    const uint32_t target = m_frameNumber > 0 ? sizeTargetFor(m_frameBudget) : kFirstFrameSizeTarget;
    const uint32_t imageSize = m_outputFormat.sizeImage;

    CompressCall call;
    call.keyFrameRequested = requestKey;
    call.output = &m_outputFormat;
    call.outBuffer = m_outBuffer.get();
    call.outCapacity = m_maxFrameSize;
    call.input = &m_inputFormat;
    call.bits = bits;
    call.planes = planes;
    call.frameNumber = m_frameNumber;
    call.sizeTarget = target;
    call.quality = m_quality;
    if (!requestKey && !m_prevFrame.empty()) {
        call.previousHeader = &m_inputFormat;
        call.previousBits = m_prevFrame.data();
    }
    uint32_t indexFlags = 0;
    m_outputFormat.sizeImage = 0;
    m_lastError = m_compressor->compress(call, indexFlags);
    const uint32_t frameSize = m_outputFormat.sizeImage;

    if (m_lastError == IcErr::Ok && isDroppedFrame(frameSize)) {
        m_outputFormat.sizeImage = imageSize;
        m_keyCountdown = previousCountdown;
        return nullptr;
    }

    ++m_frameNumber;
    const bool markedKey = (indexFlags & kIndexKeyFrame) != 0;
    if (m_lastError == IcErr::Ok && !m_prevFrame.empty() && (m_keyRate == 0 || m_keyCountdown > 1)) {
        m_lastError = m_compressor->decompress(!markedKey, m_outputFormat, m_outBuffer.get(), m_inputFormat,
            m_prevFrame.data());
    }
    m_outputFormat.sizeImage = imageSize;
    if (m_lastError != IcErr::Ok)
        return nullptr;

    size = frameSize;
    if (m_frameBudget > 0)
        m_budgetBalance = saturatingAdd(m_budgetBalance, static_cast<int64_t>(m_frameBudget) - frameSize);
    key = markedKey ? 1 : 0;
    if (markedKey) {
        m_keyCountdown = m_keyRate;
        m_keyFrameWanted = false;
    }

    unusable = frameSize == 8 && m_maxFrameSize >= 8 && m_outBuffer[0] == 0;
    return m_outBuffer.get();
}

std::string TVideoCoDec::FailureText() const
{
    if (!m_started)
        return "the compressor is not started";
    if (m_lastError == IcErr::Ok)
        return {};
    return m_thrown.empty() ? ErrorText(m_lastError) : ErrorText(m_lastError) + ": " + m_thrown;
}

const uint8_t* TVideoCoDec::CompressFrame(const uint8_t* bits, uint8_t& key, uint32_t& size)
{
    return compressFrame(bits, nullptr, key, size);
}

const uint8_t* TVideoCoDec::CompressFrame(const YuvPlanes& planes, uint8_t& key, uint32_t& size)
{
    return compressFrame(nullptr, &planes, key, size);
}

const uint8_t* TVideoCoDec::compressFrame(const uint8_t* bits, const YuvPlanes* planes, uint8_t& key, uint32_t& size)
{
    key = 0;
    size = 0;
    m_thrown.clear();
    if (!m_started || (!bits && !planes))
        return nullptr;
    struct Timed {
        int64_t& total;
        const int64_t started { ThreadCpuNs() };
        ~Timed() { total += ThreadCpuNs() - started; }
    } timed { m_compressNs };
    ++m_compressCalls;
    try {
        for (int attempt = 0; attempt <= kUnusableFrameRetries; ++attempt) {
            bool unusable = false;
            const uint8_t* frame = compressOnce(bits, planes, key, size, unusable);
            if (!frame)
                return nullptr;
            if (!unusable)
                return frame;
        }
    } catch (const std::exception& error) {
        // The frame is lost; the caller counts and reports it, rate-limited.
        m_lastError = IcErr::Internal;
        m_thrown = error.what();
    }
    // Still no usable frame: report it as a failed compression.
    if (m_lastError == IcErr::Ok)
        m_lastError = IcErr::Error;
    key = 0;
    size = 0;
    return nullptr;
}

// Does nothing unless BeginCompress succeeded, so it may be called repeatedly. The codec stays
// open, and its state saved at opening is restored for the next sequence.
void TVideoCoDec::EndCompress()
{
    if (!m_started)
        return;
    if (!m_prevFrame.empty())
        m_compressor->decompressEnd();
    m_compressor->compressEnd();
    m_started = false;
    if (!m_savedState.empty())
        m_compressor->setState(m_savedState.data(), m_savedState.size());
}

// Opens each installed codec briefly to read its description. Codecs that fail to open or to
// answer are left out of the list but still counted in the result, so iterate over the list's own
// size.
int TVideoCoDec::EnumCompressors(std::vector<CompressorEntry>& list)
{
    list.clear();
    const std::vector<uint32_t> codes = m_library->installed();
    for (uint32_t code : codes) {
        const auto compressor = m_library->open(kTypeVidc, code);
        if (!compressor)
            continue;
        CompressorInfo info;
        if (compressor->info(info) != IcErr::Ok)
            continue;
        list.push_back(CompressorEntry { truncated(info.description, 128), code });
    }
    return static_cast<int>(codes.size());
}

// Codes come from whichever compressor is in use, so values outside this table are possible and
// get the generic text at the end.
std::string TVideoCoDec::ErrorText(int32_t code)
{
    switch (code) {
    case IcErr::Ok: return "No error";
    case IcErr::DontDraw: return "Don't draw";
    case IcErr::NewPalette: return "New palette";
    case IcErr::GotoKeyFrame: return "Go to KeyFrame";
    case IcErr::StopDrawing: return "Stop drawing";
    case IcErr::Unsupported: return "Unsupported function/format";
    case IcErr::BadFormat: return "Bad format";
    case IcErr::Memory: return "Not enough memory";
    case IcErr::Internal: return "Internal error";
    case IcErr::BadFlags: return "Bad flags";
    case IcErr::BadParam: return "Bad parameter";
    case IcErr::BadSize: return "Bad size";
    case IcErr::BadHandle: return "Bad handle";
    case IcErr::CantUpdate: return "Can't update";
    case IcErr::Abort: return "Abort";
    case IcErr::Error: return "Error";
    case IcErr::BadBitDepth: return "Bad bit-depth";
    case IcErr::BadImageSize: return "Bad image size";
    }
    return "Unknown error";
}

}
