#pragma once

#include "base/bitmap.h"
#include "base/datetime.h"
#include "base/result.h"
#include "camera/film_faults.h"
#include "camera/privacy_mask.h"
#include "base/yuv_planes.h"
#include "platform/planes_picture.h"
#include "config/settings.h"
#include "recording/film_clock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vistrel {

class TObrazKam;
class TVideoCoDec;
class TAviWriter;
class TFifo;
class PassthroughPackets;
struct EncodedPacket;
struct BitmapInfoHeader;
class ImageRequests;
class LiveFeed;

// "CodecMPEG4": 0 no compression, 1 the station's codec ("FourCC", MP43),
// 2 H.264.
inline constexpr int kCodecH264 = 2;
inline constexpr int kMaxKeyFrameInterval = 250;

// The code of the films' compressor for a camera's "CodecMPEG4": fourCC for
// 1, "H264" for 2 where libavcodec has libx264 (logged and fourCC otherwise).
uint32_t FilmCodecFor(int codecChoice, int cameraNumber, const std::string& fourCC);

enum class ModeWrite : uint8_t { Brak = 0, Ciagly = 1, Wyzw = 2 };
enum class ModeWyzw : uint8_t { Pre = 0, Po = 1 };
// The recording's state machine; defined with its table in recording_control.cpp.
enum class RecordState : uint8_t;
enum class RecordStep : uint8_t;

// What a camera does with every frame: the frame bitmap, the codec, the
// FIFO, the film writer, the recording state machine and the publishing
// timers. Owned by its TObrazKam.
//
// Owner: the camera's capture thread, for each frame under the camera's
// recording lock. The main thread touches it only while capture is stopped
// (the start routine, ResetRecording, the camera's destruction); nothing
// here is read by another thread except where a member says so.
class CapturePipeline {
public:
    explicit CapturePipeline(TObrazKam& camera);
    ~CapturePipeline();
    CapturePipeline(const CapturePipeline&) = delete;
    CapturePipeline& operator=(const CapturePipeline&) = delete;

    // The frame callback: copy, detection frame, compression, stream,
    // recording, image requests, periodic pictures. A device's lent frame
    // is taken by exchanging pixels with the camera's frame, not copied.
    // No sample: a frame the device did not draw (wantsPicture said no); it
    // is counted and its packets recorded, the camera's frame stays as it was.
    void FrameArrived(double sampleTime, const uint8_t* sample, size_t length, Bitmap* lent = nullptr);
    // A picture of the camera's second stream, taken by exchange like a lent
    // frame: everything that looks gets it, and stream clients; the films
    // keep the main stream's packets, which come as frames of their own.
    void PictureArrived(Bitmap& picture);
    // The same for a frame in the source's 4:2:0 planes, lent for the call:
    // the compressor takes them as they are, and the camera's BGR frame is
    // drawn from them only for what looks at it.
    void FramePlanesArrived(double sampleTime, const YuvPlanes& planes);
    // Frames drawn in BGR from their planes; capture thread.
    uint64_t planesDrawnInBgr() const { return m_planesPicture.drawCount(); }

    // The settings the next frames use; the main thread sets them while
    // capture is stopped, each frame takes the camera's current snapshot.
    void setSettings(std::shared_ptr<const CameraSettings> settings) { m_settings = std::move(settings); }
    const CameraSettings& settings() const { return *m_settings; }

    // keyFrameInterval: frames from one key frame to the next; 1 makes
    // every frame a key frame. Films with predicted frames give the stream
    // clients an intra-only compressor of their own. Returns the
    // compressor's description.
    Result<std::string> StartCompressor(const BitmapInfoHeader& header, int fps, int keyFrameInterval = 1);
    TVideoCoDec& codec() { return *m_codec; }
    // Null while the films' own frames serve the stream clients; null too
    // when the films predict and no MP43 compressor opened: the clients
    // then get nothing rather than frames that do not decode alone.
    const TVideoCoDec* streamCodec() const { return m_streamCodec.get(); }
    bool codecEnabled() const { return m_codecEnabled; }
    void setCodecEnabled(bool enabled) { m_codecEnabled = enabled; }
    const std::string& lastCompressedKindText() const { return m_codecFourCC; }

    // Films keeping the source's own packets; null: films are compressed
    // here. Set by the main thread while capture is stopped.
    void setPassthrough(std::unique_ptr<PassthroughPackets> passthrough);
    bool isPassthrough() const { return m_passthrough != nullptr; }
    // The kept stream broke off: the film in progress ends in order, and
    // what comes after the gap goes into new films. Under the recording
    // lock: the capture thread at the gap's first packet, the main thread
    // when the loss is heard of.
    void breakAtGap();
    // Capture thread: a packet of the source, before its picture.
    void packetArrived(const EncodedPacket& packet);
    // Capture thread, before a frame is drawn: whether anything will look
    // at its picture (a detection look, an image request, a live viewer or
    // stream client, the video window, a picture due). Always true unless
    // the films take the source's own packets.
    bool wantsPicture() const;

    // Recording control. A frame not stored is an error: no disk space
    // (ENOSPC, reported where it was refused) or what failed in storing it.
    Result<void> RecordFrame();
    // Writes the FIFO as a film of its own.
    Result<void> WritePreRecording();
    void UploadEventFilms(const std::string& eventFilm, const std::string& preRecordingFilm);
    // Ends the recording as a restart or a stop does; main thread, capture stopped.
    void ResetRecording(uint32_t now);
    // Closes the film and writes an event's pre-recording: the camera's end.
    void finishAtDestruction();
    // Takes "Zapis" as the recording mode once the previous recording ended.
    void applyRecordingMode() { m_modeWrite = static_cast<ModeWrite>(std::clamp(settings().zapis, 0, 2)); }
    // Written by the main thread while capture is stopped; read by both.
    ModeWrite modeWrite() const { return m_modeWrite; }
    ModeWyzw modeWyzw() const { return m_modeWyzw; }
    // Any thread, without a lock: a status or metrics read never holds up
    // the capture thread's recording.
    uint64_t fifoBytes() const { return m_fifoBytes.load(std::memory_order_relaxed); }

    int PublishWAPImage(int type, const std::string& imageName);

    // The newest frame. Written by the capture thread under its canvas lock;
    // other threads lock the canvas to read it.
    Bitmap& frame() { return m_frame; }
    const Bitmap& frame() const { return m_frame; }

private:
    uint32_t filmStreamCode() const;
    BitmapInfoHeader filmHeader() const;
    [[nodiscard]] std::unique_ptr<TAviWriter> openFilm(TDateTime start, int stepSeconds);
    void closeFilm();
    void finishEventFilm();
    int32_t addToFifo(uint8_t flag, int32_t size, const uint8_t* data, uint32_t now, FrameTime frameAt = {});
    // Counts a frame after a write into a film (or the FIFO) and reports a
    // refused one; fromFifo: it was counted when it entered the FIFO.
    void noteFilmWrite(uint32_t now, const TAviWriter& writer, bool fromFifo);
    void noteFifoAdd(int32_t fifoResult);
    void markPersonFilm();
    void reportNotStored(uint32_t now, FilmFault fault, const std::string& film, const std::string& cause = {});
    // Counts and logs (rate-limited) a frame RecordFrame failed to store.
    void noteRecorded(Result<void> recorded);
    // WritePreRecording, its failure logged.
    void savePreRecording();
    void compressionFailed(uint32_t now, bool recordingFrameDue, const std::string& cause = {});
    uint32_t recordPeriodMs() const { return static_cast<uint32_t>(1000 / std::max(1, settings().fps)); }
    bool isRecordingFrameDue(uint32_t now) const;
    void recordingFrameTaken(uint32_t now);
    // Count the frame in hand as recorded, or as lost in storing, once.
    void frameStored();
    void frameNotStored();
    bool hasDiskSpace() const;
    void lookAtFrame();
    void compressAndRecord();
    void recordPassthrough();
    RecordState recordState() const;
    RecordStep recordStep(uint32_t now);
    bool takeRecordStep(RecordStep step, uint32_t now);
    bool isNewFilmDue(uint32_t now);
    void startFilmPeriod(uint32_t since);
    void openDueFilm(bool newFilm, uint32_t now);
    Result<void> refuseForDiskSpace(uint32_t now);
    void storeFrame(uint32_t now, bool& storingCompressed);
    bool isSplitPoint();
    void askForKeyFrame();
    // Films whose frames are not all key frames: a film, a pre-recording and
    // an event film must each start at one.
    bool filmsStartAtKeyFrames() const { return m_passthrough || m_filmsPredict; }
    bool startStreamCodec(const BitmapInfoHeader& input, int rate);
    void compressForStream();
    void startPassthroughFilm();
    // What asks for a frame's picture, each asked where it is served and by
    // wantsPicture before the frame is drawn; settings as the caller has them.
    bool detectionLookWanted(const CameraSettings& settings) const;
    ImageRequests* imageRequests() const; // nullptr for a camera outside a set
    bool wwwImageDue(const CameraSettings& settings, uint32_t now) const;
    bool wapImageDue(const CameraSettings& settings, uint32_t now) const;
    LiveFeed* watchedLiveFeed() const; // nullptr when nobody watches this camera live
    bool hasStreamClient() const;
    // Counts the frame and takes the camera's canvas; false when the frame
    // is not handled (capture stopped, or the canvas busy).
    bool takeFrame(std::unique_lock<CanvasLock>& canvas);
    // Everything after the pixels are in hand and the privacy cells hidden.
    void handleFrame();
    // The frame in BGR, drawn from its planes when it came so.
    Bitmap& picture();
    bool hasPicture() const { return m_rawSample || m_planesPicture.hasPlanes(); }
    // A JPEG of the frame at quality 90, from its planes when it came so.
    int saveFrameJpeg(const std::string& path);
    void hidePrivateCells();
    void copyDetectionFrame();
    void offerLiveFrame();
    void serveImageRequests();
    void publishPeriodicImages();
    void reportFallingBehind();

    TObrazKam& m_camera;
    std::shared_ptr<const CameraSettings> m_settings;

    Bitmap m_frame;
    PrivacyMask m_privacyMask; // capture thread only
    // The frame in hand when it came as planes, and their copy when the
    // privacy mask is painted on them; capture thread only.
    PlanesPicture m_planesPicture;
    YuvImage m_maskedPlanes;
    Bitmap m_wwwImage; // the pictures of the web server's image requests, scaled
    Bitmap m_wapImage;

    std::unique_ptr<TVideoCoDec> m_codec;
    // Intra-only frames for the stream clients when the films predict. Both
    // set by StartCompressor and read by the frame callback, each under the
    // camera's recording lock.
    std::unique_ptr<TVideoCoDec> m_streamCodec;
    bool m_filmsPredict { false };
    std::unique_ptr<TAviWriter> m_aviWriter;
    std::unique_ptr<TFifo> m_fifo;
    // The FIFO's bytes: written by whoever changes the FIFO (the capture
    // thread, the main thread while capture is stopped), read by anyone.
    std::atomic<uint64_t> m_fifoBytes { 0 };
    std::unique_ptr<PassthroughPackets> m_passthrough;
    // A kept stream's new film waits for a key frame; the FIFO items from
    // this index on went into the event film instead of the pre-recording.
    bool m_filmAwaitsKey { false };
    int64_t m_fifoTakenByEvent { INT64_MAX };

    // Codec state.
    bool m_codecEnabled { false };
    bool m_codecStarted { false };
    std::string m_codecFourCC;
    const uint8_t* m_compressed { nullptr };
    uint32_t m_compressedSize { 0 };
    bool m_compressedKey { false };
    // When the source took the kept packet in hand; none for our own frames.
    FrameTime m_compressedTime;
    const uint8_t* m_rawSample { nullptr };

    // Recording state.
    ModeWrite m_modeWrite { ModeWrite::Brak };
    ModeWyzw m_modeWyzw { ModeWyzw::Pre };
    uint32_t m_fileLengthMs { 600000 };
    uint32_t m_preRecordMs { 5000 };
    uint32_t m_postRecordMs { 5000 };
    uint32_t m_fileStart { 0 };
    uint32_t m_lastRecordedFrame { 0 };
    // When the next recorded frame is due: advanced by whole frame periods,
    // so frames arriving a little early still keep the film at its rate.
    uint32_t m_nextFrameDue { 0 };
    uint32_t m_fifoPeriodStart { 0 };
    uint32_t m_lastMotion { 0 };
    bool m_recordedSinceNewFile { false };
    // Whether the frame in hand was counted as recorded or as not stored.
    bool m_frameCounted { false };
    uint64_t m_minFreeDiskBytes { 209715200 };
    std::string m_lastPreRecordingFilm;
    // The person check's sightings as last read, whether the motion of the
    // newest one goes on, and the film marked for it; capture thread only.
    std::optional<uint32_t> m_personSightings;
    bool m_personMotion { false };
    std::string m_personFilm;
    // When the current film was last (re)opened; a failed one is retried.
    uint32_t m_filmOpenTried { 0 };
    // The log said the camera's pictures keep failing to decode.
    bool m_picturesFailingSaid { false };
    FilmFaults m_filmFaults;
    FilmFaults m_compressFaults;

    // Publishing timers.
    uint32_t m_lastWwwUpload { 0 };
    uint32_t m_lastWapUpload { 0 };
    bool m_wwwImageMade { false };
    bool m_wapJpegMade { false };
    bool m_wapWbmpMade { false };
    bool m_wapGifMade { false };
};

}
