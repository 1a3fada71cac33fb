#include "recording/clip_writer.h"

#include "base/result.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>

namespace vistrel {

namespace {

Error LibavError(std::string why, int code, SourcePlace where = SourcePlace::current())
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return Error::fromLibav(std::move(why), code, text, where);
}

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

// A GOP of a camera is seconds long; this bounds what waits for the span's start.
constexpr size_t kMaxWaitingPackets = 2000;
constexpr AVRational kMilliseconds { 1, 1000 };

bool IsCopyable(AVCodecID codec)
{
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_MJPEG;
}

struct OpenedFilm {
    Input input;
    int stream { -1 };
    double start { 0 };
    double frameSeconds { 0.04 };
    int64_t framesSeen { 0 };

    AVStream* video() const { return input->streams[stream]; }

    // The moment a packet's frame was taken.
    double timeOf(const AVPacket& packet)
    {
        const int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        ++framesSeen;
        if (stamp == AV_NOPTS_VALUE)
            return start + static_cast<double>(framesSeen - 1) * frameSeconds;
        return start + static_cast<double>(stamp) * av_q2d(video()->time_base);
    }
};

std::optional<OpenedFilm> OpenFilm(const ClipSource& source)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, source.path.c_str(), nullptr, nullptr) < 0)
        return std::nullopt;
    OpenedFilm film;
    film.input.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return std::nullopt;
    film.stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (film.stream < 0)
        return std::nullopt;
    film.start = source.startUnixSeconds;
    AVRational rate = film.video()->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = film.video()->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        film.frameSeconds = av_q2d(av_inv_q(rate));
    return film;
}

class ClipMaker {
public:
    ClipMaker(const ClipSpan& span, const ClipProgress& progress, std::stop_token stop)
        : m_span(span)
        , m_progress(progress)
        , m_stop(std::move(stop))
    {
    }

    Result<void> openOutput(const std::string& path, const AVCodecParameters* copied, AVRational rate);
    Result<void> copyFilm(OpenedFilm& film);
    Result<void> encodeFilm(OpenedFilm& film);
    Result<void> finish();

    int64_t m_frames { 0 };
    double m_firstTime { -1 };
    double m_lastTime { 0 };
    double m_frameSeconds { 0.04 };

private:
    Result<void> writePacket(AVPacket& packet, double time);
    Result<void> openEncoder(const AVFrame& frame);
    Result<void> encode(AVFrame* frame);
    // Half a frame of slack: a frame's time is a sum of fractions and may
    // miss the span's whole second by a rounding.
    bool isBeforeSpan(double time) const { return time < m_span.fromUnixSeconds - m_frameSeconds / 2; }
    bool isAfterSpan(double time) const { return time >= m_span.toUnixSeconds - m_frameSeconds / 2; }
    bool isStopped() const { return m_stop.stop_requested(); }

    ClipSpan m_span;
    const ClipProgress& m_progress;
    std::stop_token m_stop;
    std::string m_path;
    Output m_output;
    AVStream* m_stream { nullptr };
    bool m_headerWritten { false };
    int64_t m_lastStamp { -1 };
    std::deque<std::pair<Packet, double>> m_waiting; // copied packets before the span's start
    Codec m_encoder;
    Scaler m_scaler;
    Frame m_scaled;
};

Result<void> ClipMaker::openOutput(const std::string& path, const AVCodecParameters* copied, AVRational rate)
{
    m_path = path;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()) < 0 || raw == nullptr)
        return Error::fromMessage("cannot make an MP4");
    m_output.reset(raw);
    m_stream = avformat_new_stream(raw, nullptr);
    if (m_stream == nullptr)
        return Error::fromMessage("cannot make an MP4 stream");
    if (copied != nullptr) {
        if (avcodec_parameters_copy(m_stream->codecpar, copied) < 0)
            return Error::fromMessage("cannot copy the film's codec");
        m_stream->codecpar->codec_tag = 0;
        m_stream->time_base = kMilliseconds;
        m_stream->avg_frame_rate = rate;
    }
    if (const int opened = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE); opened < 0)
        return LibavError("cannot write " + path, opened);
    return Ok();
}

Result<void> ClipMaker::writePacket(AVPacket& packet, double time)
{
    if (!m_headerWritten) {
        AVDictionary* options = nullptr;
        // The index first, so a browser plays the clip while it downloads.
        av_dict_set(&options, "movflags", "+faststart", 0);
        const int written = avformat_write_header(m_output.get(), &options);
        av_dict_free(&options);
        if (written < 0)
            return LibavError("cannot write the MP4 header", written);
        m_headerWritten = true;
    }
    if (m_firstTime < 0)
        m_firstTime = time;
    int64_t stamp = av_rescale_q(std::llround((time - m_firstTime) * 1000), kMilliseconds, m_stream->time_base);
    if (stamp <= m_lastStamp)
        stamp = m_lastStamp + 1;
    m_lastStamp = stamp;
    packet.pts = packet.dts = stamp;
    packet.duration = av_rescale_q(std::llround(m_frameSeconds * 1000), kMilliseconds, m_stream->time_base);
    packet.stream_index = 0;
    packet.pos = -1;
    m_lastTime = time;
    ++m_frames;
    if (m_progress && m_frames % 25 == 0)
        m_progress(time - m_span.fromUnixSeconds, m_span.toUnixSeconds - m_span.fromUnixSeconds);
    if (const int written = av_interleaved_write_frame(m_output.get(), &packet); written < 0)
        return LibavError("cannot write to " + m_path, written);
    return Ok();
}

Result<void> ClipMaker::copyFilm(OpenedFilm& film)
{
    Packet packet(av_packet_alloc());
    while (av_read_frame(film.input.get(), packet.get()) >= 0) {
        if (isStopped()) {
            av_packet_unref(packet.get());
            return Error::fromMessage(kClipCancelled);
        }
        if (packet->stream_index != film.stream) {
            av_packet_unref(packet.get());
            continue;
        }
        const double time = film.timeOf(*packet);
        if (isAfterSpan(time)) {
            av_packet_unref(packet.get());
            return Ok();
        }
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (m_firstTime < 0 && isBeforeSpan(time)) {
            // Before the start: only the last key frame and what follows it may be needed.
            if (key)
                m_waiting.clear();
            if (!m_waiting.empty() || key) {
                if (m_waiting.size() >= kMaxWaitingPackets)
                    m_waiting.pop_front();
                m_waiting.emplace_back(Packet(av_packet_clone(packet.get())), time);
            }
            av_packet_unref(packet.get());
            continue;
        }
        // The span's first frame is a key frame itself: nothing before it is needed.
        if (key)
            m_waiting.clear();
        while (!m_waiting.empty()) {
            auto [waiting, waitingTime] = std::move(m_waiting.front());
            m_waiting.pop_front();
            VISTREL_TRY(writePacket(*waiting, waitingTime));
        }
        // A clip begins with a key frame, or nothing before it could be decoded.
        if (m_firstTime < 0 && !key) {
            av_packet_unref(packet.get());
            continue;
        }
        auto written = writePacket(*packet, time);
        av_packet_unref(packet.get());
        if (written.isError())
            return written;
    }
    // A film being written ends where its durable part does.
    return Ok();
}

Result<void> ClipMaker::openEncoder(const AVFrame& frame)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr)
        codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr)
        return Error::fromMessage("no H.264 encoder is installed");
    m_encoder.reset(avcodec_alloc_context3(codec));
    const int width = frame.width & ~1;
    const int height = frame.height & ~1;
    m_encoder->width = width;
    m_encoder->height = height;
    m_encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    m_encoder->time_base = kMilliseconds;
    m_encoder->framerate = av_d2q(1.0 / m_frameSeconds, 1000);
    m_encoder->gop_size = std::max(1, static_cast<int>(std::lround(2.0 / m_frameSeconds)));
    m_encoder->max_b_frames = 0;
    // x264 sizes its frame queue by its threads: a few keep the memory of a
    // 1080p export bounded on a many-core machine.
    m_encoder->thread_count = 4;
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(m_encoder->priv_data, "preset", "veryfast", 0);
    if (const int opened = avcodec_open2(m_encoder.get(), codec, nullptr); opened < 0)
        return LibavError("cannot open the H.264 encoder", opened);
    if (avcodec_parameters_from_context(m_stream->codecpar, m_encoder.get()) < 0)
        return Error::fromMessage("cannot describe the H.264 stream");
    m_stream->time_base = kMilliseconds;
    m_scaled.reset(av_frame_alloc());
    m_scaled->format = AV_PIX_FMT_YUV420P;
    m_scaled->width = width;
    m_scaled->height = height;
    if (av_frame_get_buffer(m_scaled.get(), 0) < 0)
        return Error::fromMessage("out of memory");
    return Ok();
}

Result<void> ClipMaker::encode(AVFrame* frame)
{
    if (const int sent = avcodec_send_frame(m_encoder.get(), frame); sent < 0)
        return LibavError("the H.264 encoder refused a picture", sent);
    Packet packet(av_packet_alloc());
    while (avcodec_receive_packet(m_encoder.get(), packet.get()) == 0) {
        const double time = m_span.fromUnixSeconds + static_cast<double>(packet->pts) / 1000.0;
        // The packet's own stamp already counts from the first frame.
        if (m_firstTime < 0)
            m_firstTime = time;
        auto written = writePacket(*packet, time);
        av_packet_unref(packet.get());
        if (written.isError())
            return written;
    }
    return Ok();
}

Result<void> ClipMaker::encodeFilm(OpenedFilm& film)
{
    const AVCodec* codec = avcodec_find_decoder(film.video()->codecpar->codec_id);
    if (codec == nullptr)
        return Error::fromMessage("no decoder for the film's codec");
    Codec decoder(avcodec_alloc_context3(codec));
    if (avcodec_parameters_to_context(decoder.get(), film.video()->codecpar) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return Error::fromMessage("cannot open the film's decoder");
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    bool ended = false;
    while (!ended && av_read_frame(film.input.get(), packet.get()) >= 0) {
        if (isStopped()) {
            av_packet_unref(packet.get());
            return Error::fromMessage(kClipCancelled);
        }
        if (packet->stream_index != film.stream) {
            av_packet_unref(packet.get());
            continue;
        }
        const double time = film.timeOf(*packet);
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (isAfterSpan(time))
            ended = true;
        // A damaged picture is left out rather than ending the clip.
        if (sent < 0 || avcodec_receive_frame(decoder.get(), frame.get()) < 0 || ended)
            continue;
        if (isBeforeSpan(time))
            continue;
        if (!m_encoder)
            VISTREL_TRY(openEncoder(*frame));
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame->width, frame->height,
            static_cast<AVPixelFormat>(frame->format), m_scaled->width, m_scaled->height, AV_PIX_FMT_YUV420P,
            SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!m_scaler || av_frame_make_writable(m_scaled.get()) < 0)
            return Error::fromMessage("cannot convert the film's pictures");
        sws_scale(m_scaler.get(), frame->data, frame->linesize, 0, frame->height, m_scaled->data, m_scaled->linesize);
        m_scaled->pts = std::llround((time - m_span.fromUnixSeconds) * 1000);
        VISTREL_TRY(encode(m_scaled.get()));
        av_frame_unref(frame.get());
    }
    return Ok();
}

Result<void> ClipMaker::finish()
{
    if (m_encoder)
        VISTREL_TRY(encode(nullptr));
    if (!m_headerWritten)
        return Error::fromMessage("the films hold no picture in that span");
    if (const int finished = av_write_trailer(m_output.get()); finished < 0)
        return LibavError("cannot finish " + m_path, finished);
    return Ok();
}

}

ClipResult WriteClip(const std::vector<ClipSource>& sources, const ClipSpan& span, const std::string& outputPath,
    const ClipProgress& progress, std::stop_token stop)
{
    ClipResult result;
    if (span.toUnixSeconds <= span.fromUnixSeconds) {
        result.error = "the end is not after the start";
        return result;
    }
    // A first look at every film: packets are copied only when all of them
    // carry the same stream.
    std::vector<const ClipSource*> readable;
    bool copy = true;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    for (const ClipSource& source : sources) {
        if (stop.stop_requested()) {
            result.error = kClipCancelled;
            return result;
        }
        const std::optional<OpenedFilm> film = OpenFilm(source);
        if (!film)
            continue;
        const AVCodecParameters* parameters = film->video()->codecpar;
        if (readable.empty()) {
            codec = parameters->codec_id;
            width = parameters->width;
            height = parameters->height;
            copy = IsCopyable(codec);
        }
        copy = copy && parameters->codec_id == codec && parameters->width == width && parameters->height == height;
        readable.push_back(&source);
    }
    if (readable.empty()) {
        result.error = "no film of that span can be read";
        return result;
    }
    ClipMaker maker(span, progress, stop);
    Result<void> made = Ok();
    bool outputOpen = false;
    for (const ClipSource* source : readable) {
        // A film the clean-up took since the first look is left out.
        std::optional<OpenedFilm> film = OpenFilm(*source);
        if (!film)
            continue;
        maker.m_frameSeconds = film->frameSeconds;
        if (!outputOpen) {
            const AVRational rate = av_d2q(1.0 / maker.m_frameSeconds, 1000);
            made = maker.openOutput(outputPath, copy ? film->video()->codecpar : nullptr, rate);
            outputOpen = true;
        }
        if (made.isError())
            break;
        made = copy ? maker.copyFilm(*film) : maker.encodeFilm(*film);
        if (made.isError())
            break;
    }
    if (!made.isError())
        made = maker.finish();
    const bool ok = !made.isError();
    result.ok = ok;
    if (!ok) {
        // The owner reads it: the sentence and the library's reason, not our code's place.
        const Error& error = made.error();
        result.error = error.codeText().empty() ? error.message() : error.message() + ": " + error.codeText();
    }
    result.reencoded = !copy;
    result.frames = maker.m_frames;
    result.seconds = ok ? maker.m_lastTime + maker.m_frameSeconds - maker.m_firstTime : 0;
    if (!ok)
        std::remove(outputPath.c_str());
    return result;
}

}
