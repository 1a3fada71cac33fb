#include "recording/film_reader.h"

#include "platform/av_helpers.h"
#include "recording/avi_inspect.h"
#include "recording/avi_io.h"
#include "recording/avi_keyframe.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace vistrel {

namespace {

// A camera's key frames are seconds apart; a film whose frames say nothing
// of their kind is never searched further back than this for one.
constexpr int64_t kMaxKeySearch = 1500;
constexpr int32_t kMaxStartOffsetMs = 60000;
// Larger than any picture a camera sends; a chunk claiming more is not read.
constexpr uint32_t kMaxFrameBytes = 64u << 20;

// The codec of a four-character code. The RIFF list of the codec library
// has no H.265 (its AVI reader guesses it from the bytes); a camera's
// H.265 is kept under "HEVC".
AVCodecID CodecOf(uint32_t code)
{
    const AVCodecTag* const tags[] = { avformat_get_riff_video_tags(), nullptr };
    const AVCodecID id = av_codec_get_id(tags, code);
    if (id != AV_CODEC_ID_NONE)
        return id;
    // Case left out the same way on both sides.
    const uint32_t upper = code & ~0x20202020u;
    for (const char* name : { "HEVC", "H265", "HVC1", "HEV1" }) {
        const uint32_t named = static_cast<uint8_t>(name[0]) | (static_cast<uint8_t>(name[1]) << 8)
            | (static_cast<uint8_t>(name[2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(name[3])) << 24);
        if ((named & ~0x20202020u) == upper)
            return AV_CODEC_ID_HEVC;
    }
    return AV_CODEC_ID_NONE;
}

uint64_t FileBytes(int fd)
{
    struct stat status { };
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
}

}

struct FilmReader::Decoder {
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame { av_frame_alloc() };
    std::unique_ptr<AVPacket, PacketFreer> packet { av_packet_alloc() };
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
};

std::unique_ptr<FilmReader> FilmReader::open(UniqueFd fd, double startSeconds)
{
    const uint64_t bytes = FileBytes(fd.get());
    const auto header = avi::ReadHeader(fd.get(), bytes);
    if (!header)
        return nullptr;
    const avi::StreamInfo& stream = header->stream;
    std::unique_ptr<FilmReader> reader(new FilmReader());
    reader->m_fd = std::move(fd);
    reader->m_fileBytes = bytes;
    reader->m_chunkId = stream.chunkId();
    reader->m_compression = stream.handler != 0 ? stream.handler : stream.format.compression;
    reader->m_width = stream.format.width;
    reader->m_height = std::abs(stream.format.height);
    if (reader->m_width <= 0 || reader->m_height <= 0 || reader->m_width > 8192 || reader->m_height > 8192)
        return nullptr;
    if (stream.rate > 0)
        reader->m_frameSeconds = static_cast<double>(avi::kScale) / stream.rate;
    else if (stream.microSecPerFrame > 0)
        reader->m_frameSeconds = stream.microSecPerFrame / 1e6;
    // The name holds whole seconds; the writer noted when the first frame
    // really was. A note far from the name comes from a clock that was wrong.
    const bool noted = header->note.hasStart && std::abs(header->note.startOffsetMs) <= kMaxStartOffsetMs;
    reader->m_firstFrameTime = startSeconds + (noted ? header->note.startOffsetMs / 1000.0 : 0.0);

    reader->m_raw = reader->m_compression == 0;
    if (reader->m_raw) {
        if (stream.format.bitCount != 24 || stream.format.height < 0)
            return nullptr;
    } else {
        const AVCodecID id = CodecOf(reader->m_compression);
        const AVCodec* codec = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
        if (!codec)
            return nullptr;
        auto decoder = std::make_unique<Decoder>();
        decoder->codec.reset(avcodec_alloc_context3(codec));
        if (!decoder->codec || !decoder->frame || !decoder->packet)
            return nullptr;
        AVCodecContext* context = decoder->codec.get();
        context->width = reader->m_width;
        context->height = reader->m_height;
        context->codec_tag = reader->m_compression;
        context->bits_per_coded_sample = stream.format.bitCount;
        // Slices, not frames: frame threads hold the newest frame back until
        // the next one comes, and a film being written has no next one yet.
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = 2;
        if (avcodec_open2(context, codec, nullptr) < 0)
            return nullptr;
        reader->m_decoder = std::move(decoder);
    }
    reader->walk();
    return reader;
}

FilmReader::~FilmReader() = default;

void FilmReader::walk()
{
    const avi::FilmWalk walked = avi::WalkFilm(m_fd.get(), m_fileBytes, m_chunkId);
    const std::vector<std::optional<bool>> keys = avi::IndexedKeyFlags(m_fd.get(), m_fileBytes, walked);
    std::vector<Frame> frames;
    frames.reserve(walked.frames.size());
    for (size_t i = 0; i < walked.frames.size(); ++i) {
        Frame frame { walked.frames[i].chunkOffset + 8, walked.frames[i].size, -1 };
        if (keys[i])
            frame.key = *keys[i] ? 1 : 0;
        else if (i < m_frames.size())
            frame.key = m_frames[i].key;
        frames.push_back(frame);
    }
    // Fewer frames than before: the film is being repaired under us. The
    // frames known stay; one that is gone fails to read and is left out.
    if (frames.size() >= m_frames.size())
        m_frames = std::move(frames);
}

bool FilmReader::refresh()
{
    const uint64_t bytes = FileBytes(m_fd.get());
    if (bytes <= m_fileBytes)
        return false;
    const int64_t before = frameCount();
    m_fileBytes = bytes;
    walk();
    return frameCount() > before;
}

bool FilmReader::isComplete() const
{
    const uint64_t bytes = FileBytes(m_fd.get());
    const auto header = avi::ReadHeader(m_fd.get(), bytes);
    return header && avi::IsComplete(m_fd.get(), bytes, *header);
}

int64_t FilmReader::frameAt(double time) const
{
    if (m_frames.empty())
        return -1;
    const double position = (time - m_firstFrameTime) / m_frameSeconds + 0.25;
    if (position < 0)
        return -1;
    return std::min<int64_t>(static_cast<int64_t>(std::floor(position)), frameCount() - 1);
}

bool FilmReader::readFrame(int64_t index, std::vector<uint8_t>& bytes) const
{
    const Frame& frame = m_frames[static_cast<size_t>(index)];
    if (frame.size > kMaxFrameBytes)
        return false;
    // The decoders read a little past the end of what they are given.
    bytes.resize(frame.size + AV_INPUT_BUFFER_PADDING_SIZE);
    std::fill(bytes.begin() + frame.size, bytes.end(), 0);
    return avi::ReadAt(m_fd.get(), frame.dataOffset, bytes.data(), frame.size);
}

bool FilmReader::isKey(int64_t index)
{
    Frame& frame = m_frames[static_cast<size_t>(index)];
    if (frame.key < 0) {
        std::vector<uint8_t> probe(std::min<size_t>(frame.size, avi::kFrameProbeBytes));
        const bool read = avi::ReadAt(m_fd.get(), frame.dataOffset, probe.data(), probe.size());
        const avi::FrameKind kind
            = read ? avi::FrameKindOf(m_compression, probe.data(), probe.size()) : avi::FrameKind::Unknown;
        // A codec whose frames cannot be told apart is started anywhere.
        frame.key = kind == avi::FrameKind::Delta ? 0 : 1;
    }
    return frame.key == 1;
}

int64_t FilmReader::keyAtOrBefore(int64_t index)
{
    const int64_t lowest = std::max<int64_t>(0, index - kMaxKeySearch);
    for (int64_t i = index; i > lowest; --i)
        if (isKey(i))
            return i;
    return lowest;
}

void FilmReader::seek(int64_t index)
{
    index = std::clamp<int64_t>(index, 0, std::max<int64_t>(0, frameCount()));
    m_firstWanted = index;
    m_nextToSend = m_raw || index >= frameCount() ? index : keyAtOrBefore(index);
    m_decoded = -1;
    m_draining = false;
    m_drainSent = false;
    if (m_decoder)
        avcodec_flush_buffers(m_decoder->codec.get());
}

bool FilmReader::decodeRaw(int64_t& index)
{
    if (m_nextToSend >= frameCount())
        return false;
    index = m_decoded = m_nextToSend++;
    return true;
}

bool FilmReader::decodeNext(int64_t& index)
{
    if (m_raw)
        return decodeRaw(index);
    AVCodecContext* codec = m_decoder->codec.get();
    AVFrame* frame = m_decoder->frame.get();
    AVPacket* packet = m_decoder->packet.get();
    for (;;) {
        const int received = avcodec_receive_frame(codec, frame);
        if (received == 0) {
            const int64_t stamp = frame->best_effort_timestamp;
            if (stamp == AV_NOPTS_VALUE || stamp < m_firstWanted) {
                av_frame_unref(frame);
                continue;
            }
            index = m_decoded = stamp;
            return true;
        }
        if (received != AVERROR(EAGAIN))
            return false; // drained, or a decoder that cannot go on
        if (m_nextToSend >= frameCount()) {
            if (!m_draining || m_drainSent)
                return false;
            m_drainSent = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        const int64_t sending = m_nextToSend++;
        if (!readFrame(sending, m_packet))
            continue;
        av_packet_unref(packet);
        packet->data = m_packet.data();
        packet->size = static_cast<int>(m_frames[static_cast<size_t>(sending)].size);
        packet->pts = packet->dts = sending;
        if (m_frames[static_cast<size_t>(sending)].key == 1)
            packet->flags |= AV_PKT_FLAG_KEY;
        // A damaged frame is refused and left out; the next key frame mends the picture.
        avcodec_send_packet(codec, packet);
        packet->data = nullptr;
        packet->size = 0;
    }
}

bool FilmReader::picture(Bitmap& target)
{
    if (m_decoded < 0)
        return false;
    target.setSize(m_width, m_height);
    if (m_raw) {
        if (m_frames[static_cast<size_t>(m_decoded)].size < target.imageSize())
            return false;
        return avi::ReadAt(
            m_fd.get(), m_frames[static_cast<size_t>(m_decoded)].dataOffset, target.data(), target.imageSize());
    }
    SwsContext* scaler = m_decoder->scaler.release();
    const bool scaled = ScaleToBottomUpBgr(
        scaler, *m_decoder->frame, target.data(), m_width, m_height, static_cast<int>(target.stride()));
    m_decoder->scaler.reset(scaler);
    return scaled;
}

}
