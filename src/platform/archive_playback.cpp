/*
 * Plays a film file as if it were a capture device. After open has set up the decoder, start runs
 * playLoop on the capture thread: it feeds packets in, and deliverDecoded takes the pictures out,
 * waits for their time, converts them and hands them to the sink. The decoder and the frame buffer
 * belong to the play thread while it runs, so start joins an old thread before it touches the
 * buffer. However the loop ends, it rewinds, and the next start plays from the beginning.
 */
#include "platform/archive_playback.h"

#include "platform/av_helpers.h"

#include <cmath>

namespace vistrel {

struct ArchivePlayback::Decoder {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame { av_frame_alloc() };
    std::unique_ptr<AVPacket, PacketFreer> packet { av_packet_alloc() };
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    int stream { -1 };
    AVRational timeBase { 1, 1 };
    // Set once the input has run out, and cleared by rewind.
    bool flushing { false };
};

int ArchivePlayback::open(const std::string& path, std::unique_ptr<ArchivePlayback>& playback)
{
    playback.reset();
    auto decoder = std::make_unique<Decoder>();
    if (!decoder->frame || !decoder->packet)
        return CaptureCode::Failed;
    AVFormatContext* format = nullptr;
    // On failure avformat_open_input frees the context itself, so ownership is taken only after
    // success.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return CaptureCode::FileOpenFailed;
    decoder->format.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0)
        return CaptureCode::FileOpenFailed;

    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        return CaptureCode::NoVideoStream;
    AVStream* video = format->streams[stream];
    decoder->stream = stream;
    decoder->timeBase = video->time_base;
    decoder->codec.reset(avcodec_alloc_context3(codec));
    if (!decoder->codec || avcodec_parameters_to_context(decoder->codec.get(), video->codecpar) < 0
        || avcodec_open2(decoder->codec.get(), codec, nullptr) < 0)
        return CaptureCode::DecodeFailed;
    if (decoder->codec->width <= 0 || decoder->codec->height <= 0)
        return CaptureCode::DecodeFailed;

    playback.reset(new ArchivePlayback(path, std::move(decoder)));
    // The average rate comes first, then the stream's base rate; 30000/1001 gives about 29.97.
    // With neither, the default of 10 stays. The rate times only frames that carry no time stamp.
    AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        playback->m_frameRate = av_q2d(rate);
    return CaptureCode::Ok;
}

ArchivePlayback::ArchivePlayback(std::string path, std::unique_ptr<Decoder> decoder)
    : m_path(std::move(path))
    , m_decoder(std::move(decoder))
    , m_width(m_decoder->codec->width)
    , m_height(m_decoder->codec->height)
{
}

ArchivePlayback::~ArchivePlayback() { stop(); }

int ArchivePlayback::formats(std::vector<CaptureFormat>& out)
{
    out.assign(1, sampleFormat());
    return CaptureCode::Ok;
}

int ArchivePlayback::setFormat(int index, int64_t)
{
    return index == 0 ? CaptureCode::Ok : CaptureCode::FormatUnavailable;
}

int ArchivePlayback::start(FrameSink* sink)
{
    if (!sink)
        return CaptureCode::Failed;
    if (m_playing)
        return CaptureCode::Busy;
    m_thread.stop(); // joins a loop that ended with the film
    m_thread.setPaused(m_paused);
    // Rows are padded to 4 bytes: 10 pixels take 30 bytes, padded to 32.
    m_frame.assign(DibStride(m_width, 24) * static_cast<size_t>(m_height), 0);
    // Both are set before the thread starts, because playLoop reads the sink first and clears
    // m_playing last; set afterwards, the flag could stay true for a film already over.
    m_sink = sink;
    m_playing = true;
    if (!m_thread.start([this] { playLoop(); })) {
        m_playing = false;
        m_sink = nullptr;
        return CaptureCode::Failed;
    }
    return CaptureCode::Ok;
}

void ArchivePlayback::stop()
{
    m_thread.stop();
    m_paused = false;
    // When called on the play thread itself, the loop is still running, so its sink is left in
    // place.
    if (!m_thread.isOwnThread())
        m_sink = nullptr;
}

void ArchivePlayback::playLoop()
{
    FrameSink* sink = m_sink.load();
    Decoder& decoder = *m_decoder;
    auto began = CaptureThread::Clock::now();
    double firstTime = -1.0;
    int64_t index = 0;
    bool ended = false;
    while (!m_thread.stopRequested()) {
        if (!decoder.flushing) {
            int read = av_read_frame(decoder.format.get(), decoder.packet.get());
            if (read < 0) {
                // The end (or an unreadable rest): drain what the decoder holds.
                decoder.flushing = true;
                avcodec_send_packet(decoder.codec.get(), nullptr);
            } else {
                if (decoder.packet->stream_index == decoder.stream)
                    avcodec_send_packet(decoder.codec.get(), decoder.packet.get()); // a damaged packet is skipped
                av_packet_unref(decoder.packet.get());
            }
        }
        if (!deliverDecoded(sink, began, firstTime, index)) {
            // False from deliverDecoded means either the film's end or a stop; only the end is
            // reported as Complete.
            ended = !m_thread.stopRequested();
            break;
        }
    }
    // Rewinding and clearing m_playing come before the event, so its handler finds the film ready
    // at its beginning.
    rewind();
    m_playing = false;
    if (ended)
        sink->deliverEvent(GraphEvent::Complete, 0, 0);
}

bool ArchivePlayback::deliverDecoded(FrameSink* sink, CaptureThread::Clock::time_point& began, double& firstTime,
    int64_t& index)
{
    Decoder& decoder = *m_decoder;
    for (;;) {
        int received = avcodec_receive_frame(decoder.codec.get(), decoder.frame.get());
        // The decoder wants more input: true sends playLoop for the next packet, but once draining
        // there is none, so the film is over.
        if (received == AVERROR(EAGAIN))
            return !decoder.flushing;
        if (received < 0)
            return false; // AVERROR_EOF after the drain, or a broken decoder
        AVFrame* frame = decoder.frame.get();

        // The film's own clock where it has one, the frame count otherwise.
        int64_t stamp = frame->best_effort_timestamp;
        // A stamp of 3600 in units of 1/90000 s is 0.04 s; without stamps, frame 25 at 10 per
        // second is at 2.5 s.
        double time = stamp != AV_NOPTS_VALUE ? static_cast<double>(stamp) * av_q2d(decoder.timeBase)
                                              : static_cast<double>(index) / m_frameRate;
        if (firstTime < 0.0)
            firstTime = time;
        // Times count from the film's first frame: if that is at 5.0 s, a frame at 5.04 s is due
        // at 0.04 s.
        double sampleTime = std::max(0.0, time - firstTime);
        ++index;

        // A pause shifts the film's clock by its length, so the rest keeps
        // its pace after it.
        for (;;) {
            if (m_thread.paused()) {
                CaptureThread::Clock::duration pausedFor {};
                if (!m_thread.waitWhilePaused(&pausedFor))
                    return false;
                // After a pause of 3 s, a frame due 2 s after the old start is due 5 s after it.
                began += pausedFor;
            }
            if (!m_paced)
                break;
            auto offset = std::chrono::duration_cast<CaptureThread::Clock::duration>(std::chrono::duration<double>(sampleTime));
            if (!m_thread.waitUntil(began + offset))
                return false;
            // A pause may have begun during the wait. The frame is then held and its due time
            // worked out again from the shifted start.
            if (!m_thread.paused())
                break;
        }

        // The scaling call may free this context and return another, so the unique_ptr must let go
        // first or it would free the old one twice.
        SwsContext* scaler = decoder.scaler.release();
        const bool scaled = ScaleToBottomUpBgr(scaler, *frame, m_frame.data(), m_width, m_height,
            static_cast<int>(DibStride(m_width, 24)));
        decoder.scaler.reset(scaler);
        if (!scaled) {
            av_frame_unref(frame);
            continue;
        }
        av_frame_unref(frame);
        // The next frame overwrites this buffer, so its content holds only until the sink returns.
        sink->deliverFrame(sampleTime, m_frame.data(), m_frame.size());
    }
}

void ArchivePlayback::rewind()
{
    Decoder& decoder = *m_decoder;
    av_seek_frame(decoder.format.get(), decoder.stream, 0, AVSEEK_FLAG_BACKWARD);
    // A drained decoder takes no new packets until it is flushed, so without this a second start
    // would show nothing.
    avcodec_flush_buffers(decoder.codec.get());
    decoder.flushing = false;
}

}
