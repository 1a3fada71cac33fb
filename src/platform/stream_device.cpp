#include "platform/stream_device.h"

#include "platform/av_helpers.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

namespace vistrel {

namespace {

using Clock = std::chrono::steady_clock;

// The device whose probe runs on this thread, if any.
thread_local const StreamCaptureDevice* t_probing = nullptr;

struct DictionaryFreer {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

// Keeps characters such as '@', ':' and '/' in a password from being read as parts of the URL:
// "b:c" becomes "b%3Ac". The loop variable is an unsigned char because isalnum() and the table
// index must not see a negative value.
std::string PercentEncoded(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// The URL libavformat is given: the credentials go where it reads them,
// in memory only.
std::string UrlWithCredentials(const StreamSource& source)
{
    if (source.user.empty() && source.password.empty())
        return source.url;
    // The credentials go between the scheme's "://" and the host. A URL without a scheme has no
    // such place and is returned unchanged, without them.
    const size_t afterScheme = source.url.find("://");
    if (afterScheme == std::string::npos)
        return source.url;
    return source.url.substr(0, afterScheme + 3) + PercentEncoded(source.user) + ":" + PercentEncoded(source.password)
        + "@" + source.url.substr(afterScheme + 3);
}

bool IsRtsp(const std::string& url) { return url.size() >= 7 && strncasecmp(url.c_str(), "rtsp://", 7) == 0; }

// A server that answers with one picture and closes: a snapshot URL.
bool IsSingleImageFormat(const AVInputFormat* format)
{
    if (!format || !format->name)
        return false;
    // libavformat names its demuxers for piped single images after the codec, "jpeg_pipe" or
    // "png_pipe" for example, so the ending is what is tested.
    const std::string name = format->name;
    return name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

std::string CodecFourCC(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_H264:
        return "H264";
    case AV_CODEC_ID_HEVC:
        return "HEVC";
    case AV_CODEC_ID_MJPEG:
        return "MJPG";
    case AV_CODEC_ID_MPEG4:
        return "FMP4";
    default:
        break;
    }
    const char* name = avcodec_get_name(id);
    return name ? name : "";
}

// The FourCC under which an AVI film holds the codec's packets as they come.
std::string AviFourCC(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_H264:
        return "H264";
    case AV_CODEC_ID_HEVC:
        return "HEVC";
    case AV_CODEC_ID_MJPEG:
        return "MJPG";
    default:
        return {};
    }
}

// Looks for a start code, 00 00 01 or 00 00 00 01. The size is tested first, so absent extradata
// of size 0 is not read.
bool IsAnnexB(const uint8_t* data, int size)
{
    return (size > 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        || (size > 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}


}

void SetStreamDecoderThreads(AVCodecContext& codec)
{
    // Frame threads keep up with pictures above 1080p; two are few enough
    // that sixteen cameras do not start a thread per core each.
    codec.thread_count = 2;
    codec.thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
    // Up to 1080p a picture decodes in one or two milliseconds on one
    // thread: a second one costs more CPU than it saves, and holds a
    // decoder's state of its own in memory.
    if (codec.width > 0 && codec.width * codec.height <= 1920 * 1088)
        codec.thread_count = 1;
}

const char* StreamErrorText(int32_t code)
{
    switch (code) {
    case StreamError::ConnectFailed:
        return "cannot connect to the stream";
    case StreamError::Unauthorized:
        return "the camera refused the user name or password";
    case StreamError::ReadFailed:
        return "the stream broke off";
    case StreamError::DecodeFailed:
        return "the stream's video cannot be decoded";
    default:
        return "stream error";
    }
}

struct StreamCaptureDevice::Session {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame { av_frame_alloc() };
    std::unique_ptr<AVPacket, PacketFreer> packet { av_packet_alloc() };
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    int stream { -1 };
    int width { 0 };
    int height { 0 };
    AVRational timeBase { 1, 90000 };
    bool snapshot { false };
    // The stream's packets carry time stamps of their own (RTSP); an HTTP
    // MJPEG stream's are made up by libavformat at a rate it guessed.
    bool ownTimes { false };
    // Kept pictures that stand alone (MJPEG) are decoded before they are
    // handed over, so one that does not decode never reaches a film.
    bool checkPictures { false };
    // An untimed stream starts with a burst: what piled up while the
    // connection was set up arrives at once and has no arrival time worth
    // anything. It is over at the first read that had to wait.
    bool burstOver { false };
    Clock::time_point firstRead {};
    int64_t firstStamp { AV_NOPTS_VALUE };
    // A connection made after the stream broke off: its first packet says so.
    bool afterGap { false };
    // The first whole picture came (or the smears at the start lasted too long).
    bool joined { false };
    int smearedAtStart { 0 };
    // Key packets of H.264 and H.265 carry the parameter sets in front, so
    // a film cut at any key frame decodes from its first picture.
    std::vector<uint8_t> parameterSets;
    std::vector<uint8_t> keyPacket;
};

StreamCaptureDevice::StreamCaptureDevice(StreamSource source)
    : m_source(std::move(source))
{
    static std::once_flag networkReady;
    std::call_once(networkReady, [] { avformat_network_init(); });
}

StreamCaptureDevice::~StreamCaptureDevice()
{
    cancelProbe();
    stop();
}

// libavformat calls this during blocking I/O; a nonzero answer makes the call in progress give up.
int StreamCaptureDevice::interruptCallback(void* opaque)
{
    return static_cast<const StreamCaptureDevice*>(opaque)->isInterrupted() ? 1 : 0;
}

bool StreamCaptureDevice::isInterrupted() const
{
    // The probe has its own cancel: stopping capture does not end it.
    if (t_probing == this)
        return m_probeCancelled.load() || Clock::now().time_since_epoch().count() > m_deadline.load();
    if (m_stopping.load() || (m_thread.isOwnThread() && m_thread.stopRequested()))
        return true;
    return Clock::now().time_since_epoch().count() > m_deadline.load();
}

// The limit is renewed before each blocking step, so networkWait bounds a step and not the whole
// connection: with a wait of 5 s, opening and reading the stream info may take 5 s each. The time
// is kept as a plain tick count so that it fits an atomic.
void StreamCaptureDevice::armDeadline()
{
    m_deadline.store((Clock::now() + m_source.networkWait).time_since_epoch().count());
}

int32_t StreamCaptureDevice::connect(std::unique_ptr<Session>& session)
{
    session.reset();
    auto opened = std::make_unique<Session>();
    if (!opened->frame || !opened->packet)
        return StreamError::ConnectFailed;

    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        return StreamError::ConnectFailed;
    format->interrupt_callback.callback = &StreamCaptureDevice::interruptCallback;
    format->interrupt_callback.opaque = this;

    AVDictionary* rawOptions = nullptr;
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(m_source.networkWait).count();
    if (IsRtsp(m_source.url)) {
        av_dict_set(&rawOptions, "rtsp_transport", m_source.udp ? "udp" : "tcp", 0);
        av_dict_set_int(&rawOptions, "timeout", microseconds, 0);
    } else {
        av_dict_set_int(&rawOptions, "rw_timeout", microseconds, 0);
        av_dict_set(&rawOptions, "reconnect", "0", 0);
    }
    std::unique_ptr<AVDictionary, DictionaryFreer> options(rawOptions);

    const std::string url = UrlWithCredentials(m_source);
    armDeadline();
    AVDictionary* passed = options.release();
    const int result = avformat_open_input(&format, url.c_str(), nullptr, &passed);
    options.reset(passed);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        return result == AVERROR_HTTP_UNAUTHORIZED || result == AVERROR_HTTP_FORBIDDEN ? StreamError::Unauthorized
                                                                                          : StreamError::ConnectFailed;
    }
    opened->format.reset(format);
    armDeadline();
    if (avformat_find_stream_info(format, nullptr) < 0)
        return StreamError::ConnectFailed;

    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0)
        return StreamError::ConnectFailed;
    if (!codec && m_source.decode)
        return StreamError::DecodeFailed;
    AVStream* video = format->streams[stream];
    opened->stream = stream;
    opened->timeBase = video->time_base;
    opened->snapshot = IsSingleImageFormat(format->iformat);
    opened->ownTimes = !opened->snapshot && (format->iformat->flags & AVFMT_NOTIMESTAMPS) == 0;
    opened->width = video->codecpar->width;
    opened->height = video->codecpar->height;
    if (m_source.decode) {
        opened->codec.reset(avcodec_alloc_context3(codec));
        if (!opened->codec || avcodec_parameters_to_context(opened->codec.get(), video->codecpar) < 0)
            return StreamError::DecodeFailed;
        SetStreamDecoderThreads(*opened->codec);
        opened->checkPictures = m_source.packets && video->codecpar->codec_id == AV_CODEC_ID_MJPEG;
        // One thread gives each picture's verdict before the next is read.
        if (opened->checkPictures)
            opened->codec->thread_count = 1;
        if (avcodec_open2(opened->codec.get(), codec, nullptr) < 0)
            return StreamError::DecodeFailed;
        opened->width = opened->codec->width;
        opened->height = opened->codec->height;
    }
    // A reconnection already knows the size; the first connection must
    // learn it here.
    const bool sizeKnown = m_width > 0 && m_height > 0;
    if (!sizeKnown && (opened->width <= 0 || opened->height <= 0))
        return StreamError::DecodeFailed;
    const AVCodecParameters* parameters = video->codecpar;
    const bool carriesParameterSets
        = parameters->codec_id == AV_CODEC_ID_H264 || parameters->codec_id == AV_CODEC_ID_HEVC;
    if (carriesParameterSets && IsAnnexB(parameters->extradata, parameters->extradata_size))
        opened->parameterSets.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
    {
        std::lock_guard guard(m_codecLock);
        m_sourceCodec = CodecFourCC(parameters->codec_id);
        m_passthroughFourCC = AviFourCC(parameters->codec_id);
        // A stream without time stamps states no rate: the one libavformat
        // gives it is a guess (25 fps), and its films measure their own.
        const AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
        m_frameRate = opened->ownTimes && rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    }
    session = std::move(opened);
    return 0;
}

// Does not wait for the network: the caller asks again while the answer is Pending. Once a probe
// has given the size, it is kept and later calls answer without connecting.
int StreamCaptureDevice::formats(std::vector<CaptureFormat>& out)
{
    out.clear();
    if (m_width <= 0 || m_height <= 0) {
        if (m_capturing.load())
            return CaptureCode::Busy;
        if (const int probed = takeProbe(); probed != CaptureCode::Ok)
            return probed;
    }
    out.push_back(sampleFormat());
    return CaptureCode::Ok;
}

int StreamCaptureDevice::takeProbe()
{
    std::unique_lock lock(m_probeLock);
    if (m_probeRunning)
        return CaptureCode::Pending;
    if (!m_probeDone) {
        lock.unlock();
        joinProbe();
        m_probeCancelled.store(false);
        lock.lock();
        m_probeRunning = true;
        lock.unlock();
        try {
            m_probeThread = std::thread([this] { probe(); });
        } catch (...) {
            std::lock_guard guard(m_probeLock);
            m_probeRunning = false;
            return CaptureCode::Failed;
        }
        return CaptureCode::Pending;
    }
    m_probeDone = false;
    std::unique_ptr<Session> session = std::move(m_probeSession);
    const int32_t error = m_probeError;
    lock.unlock();
    joinProbe();
    m_lastError.store(error);
    if (error != 0 || !session)
        return CaptureCode::OpenFailed;
    m_pending = std::move(session);
    m_width = m_pending->width;
    m_height = m_pending->height;
    return CaptureCode::Ok;
}

void StreamCaptureDevice::probe()
{
    // Makes isInterrupted() heed the probe's cancel flag on this thread and not the capture's stop
    // flags.
    t_probing = this;
    std::unique_ptr<Session> session;
    const int32_t error = connect(session);
    std::function<void()> finished;
    {
        std::lock_guard guard(m_probeLock);
        m_probeSession = std::move(session);
        m_probeError = error;
        m_probeRunning = false;
        m_probeDone = true;
        // Copied under the lock but called after it is released, so the callback may itself call
        // formats() and collect the result.
        finished = m_probeFinished;
    }
    if (finished)
        finished();
}

// A callback that calls formats() gets here on the probe thread itself, and a thread cannot join
// itself.
void StreamCaptureDevice::joinProbe()
{
    if (m_probeThread.joinable() && m_probeThread.get_id() != std::this_thread::get_id())
        m_probeThread.join();
}

void StreamCaptureDevice::setProbeFinished(std::function<void()> finished)
{
    std::lock_guard guard(m_probeLock);
    m_probeFinished = std::move(finished);
}

bool StreamCaptureDevice::isProbing() const
{
    std::lock_guard guard(m_probeLock);
    // A finished result that nobody has collected still counts as probing.
    return m_probeRunning || m_probeDone;
}

void StreamCaptureDevice::cancelProbe()
{
    {
        std::lock_guard guard(m_probeLock);
        // Cleared first, so a probe that has not yet copied the callback ends without calling it.
        // If it has, the join below waits for the call to end, unless this runs on the probe
        // thread.
        m_probeFinished = nullptr;
        if (m_probeRunning)
            m_probeCancelled.store(true);
    }
    joinProbe();
    std::lock_guard guard(m_probeLock);
    // The probe may have finished before it saw the cancel, so its result is thrown away after the
    // join.
    m_probeDone = false;
    m_probeSession.reset();
}

void StreamCaptureDevice::setPictureSize(int width, int height)
{
    if (m_width > 0 || width <= 0 || height <= 0)
        return;
    m_width = width;
    m_height = height;
}

// There is one format, index 0, in the stream's own size. The second argument is ignored, as the
// camera sets the pace.
int StreamCaptureDevice::setFormat(int index, int64_t)
{
    if (index != 0)
        return CaptureCode::FormatUnavailable;
    return m_width > 0 ? CaptureCode::Ok : CaptureCode::NoFormats;
}

CaptureFormat StreamCaptureDevice::sampleFormat() const { return CaptureFormat { 0, m_width, m_height, 24 }; }

std::string StreamCaptureDevice::sourceCodec() const
{
    std::lock_guard guard(m_codecLock);
    return m_sourceCodec;
}

std::string StreamCaptureDevice::passthroughFourCC() const
{
    std::lock_guard guard(m_codecLock);
    return m_passthroughFourCC;
}

double StreamCaptureDevice::frameRate() const
{
    std::lock_guard guard(m_codecLock);
    return m_frameRate;
}

void StreamCaptureDevice::deliverPacket(Session& session, FrameSink& sink, double arrival)
{
    const AVPacket& packet = *session.packet;
    if (packet.size <= 0 || m_thread.paused())
        return;
    const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    EncodedPacket out { packet.data, static_cast<size_t>(packet.size), key };
    out.afterGap = std::exchange(session.afterGap, false);
    if (session.ownTimes) {
        out.ownTime = true;
        if (packet.pts != AV_NOPTS_VALUE)
            out.time = static_cast<double>(packet.pts) * av_q2d(session.timeBase);
    } else {
        out.time = arrival;
    }
    if (key && !session.parameterSets.empty()) {
        session.keyPacket.assign(session.parameterSets.begin(), session.parameterSets.end());
        session.keyPacket.insert(session.keyPacket.end(), packet.data, packet.data + packet.size);
        out.data = session.keyPacket.data();
        out.size = session.keyPacket.size();
    }
    sink.deliverPacket(out);
}

double StreamCaptureDevice::arrivalTime(Session& session, Clock::time_point readStart)
{
    // Shorter than a frame period of any camera, longer than a read from
    // what is already buffered.
    constexpr auto kWaited = std::chrono::milliseconds(4);
    constexpr auto kLongestBurst = std::chrono::seconds(1);
    const auto now = Clock::now();
    if (session.snapshot)
        return std::chrono::duration<double>(now.time_since_epoch()).count();
    if (session.firstRead == Clock::time_point {})
        session.firstRead = now;
    if (!session.burstOver && (now - readStart >= kWaited || now - session.firstRead >= kLongestBurst))
        session.burstOver = true;
    if (!session.burstOver)
        return std::numeric_limits<double>::quiet_NaN();
    return std::chrono::duration<double>(now.time_since_epoch()).count();
}

int StreamCaptureDevice::start(FrameSink* sink)
{
    if (!sink)
        return CaptureCode::Failed;
    if (m_width <= 0 || m_height <= 0)
        return CaptureCode::NoFormats;
    if (m_capturing.load())
        return CaptureCode::Busy;
    m_thread.stop(); // joins a loop that ended with its stream
    m_stopping.store(false);
    // Flag, frame size and sink are all set before the thread starts: the loop reads the sink once
    // at its beginning, and a loop that ends at once must find the flag set to clear it.
    m_capturing.store(true);
    m_frame.setSize(m_width, m_height);
    m_sink.store(sink);
    if (!m_thread.start([this] {
            captureLoop();
            m_capturing.store(false);
        })) {
        m_capturing.store(false);
        m_sink.store(nullptr);
        return CaptureCode::Failed;
    }
    return CaptureCode::Ok;
}

void StreamCaptureDevice::stop()
{
    // Comes before the join: it makes a blocked read give up, where the join could otherwise last
    // until the deadline.
    m_stopping.store(true);
    m_thread.stop();
    if (!m_thread.isOwnThread())
        m_sink.store(nullptr);
    // Closes a probed connection that was never started; the next start() connects anew.
    m_pending.reset();
}

void StreamCaptureDevice::captureLoop()
{
    FrameSink* sink = m_sink.load();
    std::unique_ptr<Session> session = std::move(m_pending);
    const auto snapshotPeriod = std::chrono::milliseconds(1000 / std::clamp(m_source.pollFps, 1, 25));
    auto nextSnapshot = Clock::now();
    // keepTrying: whether the sink was told of an outage not yet over, and
    // whether the next connection follows a break (a snapshot's is none).
    bool lost = false;
    bool broke = false;
    auto pause = std::chrono::milliseconds(std::chrono::seconds(1));
    const auto fail = [&](int32_t error) {
        m_lastError.store(error);
        if (m_thread.stopRequested())
            return false;
        if (!m_source.keepTrying) {
            sink->deliverEvent(GraphEvent::ErrorAbort, error, 0);
            return false;
        }
        broke = true;
        if (!std::exchange(lost, true))
            sink->deliverEvent(GraphEvent::StreamLost, error, 0);
        return waitToReconnect(pause);
    };
    for (;;) {
        if (m_thread.stopRequested())
            return;
        if (!session) {
            const int32_t error = connect(session);
            if (error != 0) {
                session.reset();
                if (!fail(error))
                    return;
                continue;
            }
            m_lastError.store(0);
            session->afterGap = std::exchange(broke, false);
        }
        if (readAndDeliver(*session, *sink)) {
            if (lost) {
                lost = false;
                pause = std::chrono::seconds(1);
                sink->deliverEvent(GraphEvent::StreamBack, 0, 0);
            }
            continue;
        }
        if (m_thread.stopRequested())
            return;
        if (!session->snapshot) {
            session.reset();
            if (!fail(StreamError::ReadFailed))
                return;
            continue;
        }
        // A snapshot URL gives one picture per request: ask again on time.
        session.reset();
        nextSnapshot += snapshotPeriod;
        const auto now = Clock::now();
        if (nextSnapshot < now)
            nextSnapshot = now;
        if (!m_thread.waitUntil(nextSnapshot))
            return;
    }
}

bool StreamCaptureDevice::waitToReconnect(std::chrono::milliseconds& pause)
{
    constexpr auto kLongestPause = std::chrono::seconds(30);
    const auto until = Clock::now() + pause;
    pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
    return m_thread.waitUntil(until);
}

bool StreamCaptureDevice::readAndDeliver(Session& session, FrameSink& sink)
{
    armDeadline();
    const auto readStart = Clock::now();
    const int read = av_read_frame(session.format.get(), session.packet.get());
    if (read >= 0 && m_source.batchFrames > 0 && Clock::now() - readStart >= std::chrono::milliseconds(2)) {
        // The stream is caught up with: let the next frames gather.
        const double rate = frameRate() > 0.0 ? frameRate() : 25.0;
        const auto pause = std::chrono::duration<double>(std::clamp(m_source.batchFrames / rate, 0.02, 0.25));
        m_thread.waitUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(pause));
    }
    if (read < 0) {
        if (!session.snapshot)
            return false;
        // The one picture may still sit in the decoder.
        avcodec_send_packet(session.codec.get(), nullptr);
        deliverDecoded(session, sink);
        return false;
    }
    const bool ours = session.packet->stream_index == session.stream;
    if (!session.codec) {
        // Kept for the films only: handed over, never decoded.
        if (ours) {
            const double time = session.packet->pts != AV_NOPTS_VALUE
                ? static_cast<double>(session.packet->pts) * av_q2d(session.timeBase)
                : 0.0;
            deliverPacket(session, sink, arrivalTime(session, readStart));
            if (!m_thread.paused())
                sink.deliverFrameWithoutPicture(time);
        }
        av_packet_unref(session.packet.get());
        return true;
    }
    if (ours && session.checkPictures)
        return deliverChecked(session, sink, arrivalTime(session, readStart));
    if (ours && m_source.packets)
        deliverPacket(session, sink, arrivalTime(session, readStart));
    if (ours)
        avcodec_send_packet(session.codec.get(), session.packet.get()); // a damaged packet is skipped
    av_packet_unref(session.packet.get());
    if (!ours)
        return true;
    return deliverDecoded(session, sink);
}

bool StreamCaptureDevice::deliverChecked(Session& session, FrameSink& sink, double arrival)
{
    AVFrame* frame = session.frame.get();
    int result = avcodec_send_packet(session.codec.get(), session.packet.get());
    if (result >= 0)
        result = avcodec_receive_frame(session.codec.get(), frame);
    const bool decoded = result == 0 && (frame->flags & AV_FRAME_FLAG_CORRUPT) == 0 && frame->decode_error_flags == 0;
    if (!decoded) {
        av_frame_unref(frame);
        if (!m_thread.paused()) {
            EncodedPacket skipped { session.packet->data, static_cast<size_t>(session.packet->size), true };
            skipped.undecodable = true;
            sink.deliverPacket(skipped);
        }
        av_packet_unref(session.packet.get());
        return true;
    }
    deliverPacket(session, sink, arrival);
    av_packet_unref(session.packet.get());
    deliverFrame(session, sink);
    return deliverDecoded(session, sink);
}

bool StreamCaptureDevice::deliverDecoded(Session& session, FrameSink& sink)
{
    for (;;) {
        const int received = avcodec_receive_frame(session.codec.get(), session.frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        deliverFrame(session, sink);
    }
}

void StreamCaptureDevice::deliverFrame(Session& session, FrameSink& sink)
{
    AVFrame* frame = session.frame.get();
    // A stream joined between key frames decodes to smears until its next
    // one: a second stream's pictures are for detection, which would take
    // them for motion. A few seconds' worth at most, for a camera whose
    // decoder never calls a picture whole.
    constexpr int kLongestSmear = 150;
    const bool smeared = (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0;
    session.joined = session.joined || !smeared || ++session.smearedAtStart > kLongestSmear;
    if (m_thread.paused() || (m_source.picturesOnDemand && !m_source.packets && !session.joined)) {
        av_frame_unref(frame);
        return;
    }
    int64_t stamp = frame->best_effort_timestamp;
    if (stamp != AV_NOPTS_VALUE && session.firstStamp == AV_NOPTS_VALUE)
        session.firstStamp = stamp;
    const double sampleTime = stamp != AV_NOPTS_VALUE
        ? static_cast<double>(stamp - session.firstStamp) * av_q2d(session.timeBase)
        : 0.0;

    // With the packets kept as they come, a picture nobody looks at is
    // not drawn: the conversion costs about as much as the decoding.
    if ((m_source.packets || m_source.picturesOnDemand) && !sink.wantsPicture()) {
        av_frame_unref(frame);
        sink.deliverFrameWithoutPicture(sampleTime);
        return;
    }
    YuvPlanes planes;
    if (sink.takesPlanes() && PlanesOfFrame(*frame, m_width, m_height, planes)) {
        sink.deliverFramePlanes(sampleTime, planes);
        av_frame_unref(frame);
        return;
    }
    // A camera that changes its size mid-stream is scaled to the size the
    // camera was started with, so the frame path never sees another.
    SwsContext* scaler = session.scaler.release();
    const bool scaled = ScaleToBottomUpBgr(scaler, *frame, m_frame.data(), m_width, m_height,
        static_cast<int>(DibStride(m_width, 24)));
    session.scaler.reset(scaler);
    av_frame_unref(frame);
    if (scaled)
        sink.deliverFrameBitmap(sampleTime, m_frame);
}

}
