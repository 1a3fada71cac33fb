#pragma once

#include "platform/capture_device.h"
#include "platform/capture_thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVCodecContext;

namespace vistrel {

// How a network camera's decoder divides its work among threads; set after
// the stream's parameters and before the decoder is opened. The benchmark
// decodes with the same.
void SetStreamDecoderThreads(AVCodecContext& codec);

// Where a network camera is and how to reach it. The URL never carries the
// credentials; they are handed to libavformat in memory only.
struct StreamSource {
    std::string url;
    std::string user;
    std::string password;
    bool udp { false };  // RTSP over UDP instead of TCP
    int pollFps { 5 };   // how often a JPEG snapshot URL is fetched
    bool packets { false }; // hand the compressed packets to the sink too
    // False: the packets are only handed over, never decoded (a stream kept
    // for the films while another stream of the camera is looked at).
    bool decode { true };
    // Ask the sink before drawing each decoded frame, as with packets.
    bool picturesOnDemand { false };
    // A stream that breaks off (or does not answer) is connected again by
    // the device itself, with a pause growing from 1 s to 30 s, instead of
    // ending the capture: the sink hears StreamLost once and StreamBack
    // when pictures come again.
    bool keepTrying { false };
    // Read this many frames at a time: after a read that had to wait for
    // the network the thread sleeps as many frame periods, so the next reads
    // find whole frames waiting instead of waking for every network packet.
    // 0 reads each packet as it comes. For streams nobody waits for long.
    int batchFrames { 0 };
    // Every wait on the network gives up after this long.
    std::chrono::milliseconds networkWait { std::chrono::seconds(10) };

    friend bool operator==(const StreamSource&, const StreamSource&) = default;
};

// Error codes of a stream in the graph events (ErrorAbort's code).
namespace StreamError {
inline constexpr int32_t ConnectFailed = 1001;   // no answer, refused, or no video in it
inline constexpr int32_t Unauthorized = 1002;    // the server refused the credentials
inline constexpr int32_t ReadFailed = 1003;      // the stream broke off or timed out
inline constexpr int32_t DecodeFailed = 1004;    // no decoder for its codec
}

// A short English text for a StreamError code.
const char* StreamErrorText(int32_t code);

// A network camera's device as the camera's watch drives it: one stream, or
// a main stream and a second one.
class NetworkCaptureDevice : public CaptureDevice {
public:
    // Called on a probe's thread when a connection started by formats()
    // has ended. Set on the driving thread.
    virtual void setProbeFinished(std::function<void()> finished) = 0;
    // A probe runs, or its answer waits for the next formats().
    virtual bool isProbing() const = 0;
    // Ends a probe under way (its answer is dropped) and forgets the
    // callback; returns once the probe's thread is gone.
    virtual void cancelProbe() = 0;
    // Why the last connection attempt failed (a StreamError code), 0 when
    // it did not. Read on the driving thread while stopped.
    virtual int32_t lastError() const = 0;
};

// A network camera as a capture device: RTSP (H.264, H.265, MJPEG), HTTP
// multipart MJPEG, or an HTTP JPEG snapshot fetched at pollFps. Frames are
// decoded with libavcodec (threaded) and delivered as bottom-up BGR24 of the
// stream's own size, exactly as a V4L2 camera delivers them, or as the
// decoder's 4:2:0 planes to a sink that takes them. A stream that
// breaks off ends the capture thread with one ErrorAbort event; re-opening
// is the owner's business.
class StreamCaptureDevice final : public NetworkCaptureDevice {
public:
    explicit StreamCaptureDevice(StreamSource source);
    ~StreamCaptureDevice() override;

    StreamCaptureDevice(const StreamCaptureDevice&) = delete;
    StreamCaptureDevice& operator=(const StreamCaptureDevice&) = delete;

    const StreamSource& source() const { return m_source; }

    // The URL, which never holds credentials.
    std::string name() const override { return m_source.url; }
    // Before the first connection: the size pictures are drawn at whatever
    // the stream's own (a stream that did not answer its probe). Driving
    // thread, while stopped.
    void setPictureSize(int width, int height);
    // The stream's one format, its own size. Learning it takes a connection
    // (bounded by networkWait), which runs on a thread of its own so the
    // caller never waits on the network: the first call starts it and gives
    // Pending, the probe-finished callback says when it ended, and the next
    // call gives its answer (Ok, or OpenFailed with lastError). Once known,
    // the size is answered from memory.
    int formats(std::vector<CaptureFormat>& out) override;

    void setProbeFinished(std::function<void()> finished) override;
    bool isProbing() const override;
    // Stopping capture leaves a probe running: the camera's next attempt
    // takes its answer.
    void cancelProbe() override;
    int setFormat(int index, int64_t averageTimePerFrame) override;
    CaptureFormat sampleFormat() const override;

    int start(FrameSink* sink) override;
    void setPaused(bool paused) override { m_thread.setPaused(paused); }
    void stop() override;

    int32_t lastError() const override { return m_lastError.load(); }

    // The codec the source delivers ("H264", "HEVC", "MJPG"…), known once a
    // connection was made; empty before.
    std::string sourceCodec() const override;
    // The FourCC an AVI film keeps the source's packets under ("H264",
    // "HEVC", "MJPG"); empty when the codec is none an AVI can hold, or not
    // known yet.
    std::string passthroughFourCC() const;
    // The source's own frame rate, 0 when it does not say (a stream
    // without time stamps: HTTP MJPEG, snapshots).
    double frameRate() const override;

private:
    struct Session;

    // Opens the stream and its decoder; 0 or a StreamError code.
    int32_t connect(std::unique_ptr<Session>& session);
    void captureLoop();
    // False when the stream ended, broke off or a stop came.
    bool readAndDeliver(Session& session, FrameSink& sink);
    bool deliverDecoded(Session& session, FrameSink& sink);
    // The packet in hand decoded first: handed over with its picture when it
    // decodes, reported as undecodable when it does not.
    bool deliverChecked(Session& session, FrameSink& sink, double arrival);
    // The decoded frame in hand, drawn for the sink.
    void deliverFrame(Session& session, FrameSink& sink);
    void probe();
    // Pending while the probe runs (starting one if none did), then its answer.
    int takeProbe();
    void joinProbe();
    void deliverPacket(Session& session, FrameSink& sink, double arrival);
    // Seconds on the steady clock when a packet of an untimed stream came;
    // NaN inside the burst a connection starts with.
    static double arrivalTime(Session& session, std::chrono::steady_clock::time_point readStart);
    // keepTrying: waits out the pause after a failure; false on a stop.
    bool waitToReconnect(std::chrono::milliseconds& pause);
    bool isInterrupted() const;
    void armDeadline();

    static int interruptCallback(void* opaque);

    StreamSource m_source;
    // The format learned by the first connection; written on the driving
    // thread while stopped, read by the capture thread after start.
    int m_width { 0 };
    int m_height { 0 };
    mutable std::mutex m_codecLock;
    std::string m_sourceCodec; // under m_codecLock
    std::string m_passthroughFourCC; // under m_codecLock
    double m_frameRate { 0.0 };      // under m_codecLock

    // A connection made by formats(), handed to the capture thread by start
    // so the camera start does not connect twice.
    std::unique_ptr<Session> m_pending;
    // The probe: its thread is started and joined on the driving thread;
    // what it found waits under m_probeLock until formats() takes it.
    mutable std::mutex m_probeLock;
    std::thread m_probeThread;
    bool m_probeRunning { false };              // under m_probeLock
    bool m_probeDone { false };                 // under m_probeLock
    std::unique_ptr<Session> m_probeSession;    // under m_probeLock
    int32_t m_probeError { 0 };                 // under m_probeLock
    std::function<void()> m_probeFinished;      // under m_probeLock
    std::atomic<bool> m_probeCancelled { false };
    std::atomic<int32_t> m_lastError { 0 };
    // The deadline of the network wait in progress, in steady-clock ticks;
    // written by whichever thread waits, read by the interrupt callback on it.
    std::atomic<int64_t> m_deadline { 0 };
    std::atomic<bool> m_stopping { false };
    // From start until the capture loop ends, by itself or by a stop.
    std::atomic<bool> m_capturing { false };
    std::atomic<FrameSink*> m_sink { nullptr };
    // Written whole for every frame by the capture thread; the sink may
    // exchange its pixels for others of the same size.
    Bitmap m_frame;
    CaptureThread m_thread;
};
}
