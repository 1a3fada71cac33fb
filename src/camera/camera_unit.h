#pragma once

#include "base/bitmap.h"
#include "base/datetime.h"
#include "base/tick.h"
#include "camera/alarm_filters.h"
#include "camera/camera_counters.h"
#include "config/settings.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vistrel {

class TObrazyKam;
class TMED;
class TVideoCoDec;
class TAviWriter;
class TFifo;
class CaptureGraph;
class CameraWorker;
class SourceWatch;

// The status panel that shows a camera falling behind its capture rate.
inline constexpr int kFallingBehindPanel = 5;

enum class ModeWrite : uint8_t { Brak = 0, Ciagly = 1, Wyzw = 2 };
enum class ModeWyzw : uint8_t { Pre = 0, Po = 1 };
enum class TModeDisplay { MdNormal, MdDesktop, MdFullScreen };

// The popup menu's items by tag; 2 and 6 are separators.
enum class PopupItem { CameraOnline = 0, CameraFromArchive = 1, Start = 3, Pause = 4, Stop = 5, Configuration = 7 };

// A pending image request of the HTTP server: set by its connection thread,
// served and cleared by the frame callback.
struct ImageRequest {
    std::atomic<bool> pending { false };
    std::mutex nameLock;
    std::string name; // e.g. "1x320x240x50.jpg"
};

// One camera of the station: its capture graph, detector, codec, films,
// FIFO and workers. Created by the camera set for one grid cell.
class TObrazKam {
public:
    // cameraCount: how many cameras the set holds, for the grid cell.
    TObrazKam(TObrazyKam* owner, int index, int cameraCount);
    ~TObrazKam();

    int index() const { return m_index; }
    int number() const { return m_index + 1; }

    // The camera pages: the record the start routine works from and the
    // dialog edits.
    CameraSettings& settings() { return m_settings; }
    const CameraSettings& settings() const { return m_settings; }

    // Grid placement inside the set (cell geometry in pixels).
    int left() const { return m_left; }
    int top() const { return m_top; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    void SetLeft(int value) { m_left = value; }
    void SetTop(int value) { m_top = value; }
    void SetWidth(int value) { m_width = value; }
    void SetHeight(int value) { m_height = value; }
    TModeDisplay ModeDisplay() const { return m_modeDisplay; }
    void SetModeDisplay(TModeDisplay mode) { m_modeDisplay = mode; }

    // Camera start helpers.
    int StartCompressor(const BitmapInfoHeader& header, int fps, std::string* text);
    int RenderStreams();

    // Popup menu actions. For the archive item, archivePath is the chosen film.
    void PopUpClick(PopupItem item, const std::string& archivePath = {});
    PopupItem sourceItem() const { return m_sourceItem.load(); }
    PopupItem transportItem() const { return m_transportItem; }
    bool isOnline() const { return m_sourceItem.load() == PopupItem::CameraOnline; }

    void SetStatusText(int panel, const std::string& text);
    std::string statusText(int panel) const;

    void WaitForSimpleGraber_DR(uint32_t callbackTimeoutMs, uint32_t detectionTimeoutMs);
    // Waits, with the start routine's deadline, until no frame is inside the
    // callback; capture must be stopped first.
    void WaitForFrameCallback();
    void WaitForWatki();

    // Frame processing.
    void FrameArrived(double sampleTime, const uint8_t* sample, size_t length);
    void DetectionTick();
    void MotionStart();
    void MotionEnd();
    int PrepareWWWImg(const std::string& name, const std::string& extension, int quality, int width, int height);
    int PrepareWAPImg(const std::string& name, const std::string& extension, int quality, int width, int height);
    int PublishWAPImage(int type, const std::string& imageName);
    void requestSnapshot() { m_snapshotRequested.store(true); }

    // Recording control (RecordFrame runs under the camera's recording lock).
    int RecordFrame();
    int WritePreRecording();
    void UploadEventFilms(const std::string& eventFilm, const std::string& preRecordingFilm);
    void ResetRecording();
    // Takes "Zapis" as the recording mode; done by the start routine once the
    // previous recording has been ended.
    void applyRecordingMode() { m_modeWrite = static_cast<ModeWrite>(std::clamp(m_settings.zapis, 0, 2)); }
    // "Mode Comm" as the frame callback uses it, taken at every camera start
    // (a change of it rebuilds the whole camera set), so no frame copies the
    // general settings.
    void setModeComm(int modeComm) { m_modeComm.store(modeComm, std::memory_order_relaxed); }

    // Start and restart of the capture graph (the camera start routine).
    void StopCapture();
    bool isCapturing() const { return m_captureEnabled.load(); }
    // Capturing with a recording mode (continuous or triggered); main thread.
    bool isRecording() const { return isCapturing() && m_modeWrite != ModeWrite::Brak; }
    bool graphActive() const;
    void stopGraph();
    void runGraph();
    CaptureGraph* graph() { return m_graph.get(); }
    TVideoCoDec& codec() { return *m_codec; }
    bool codecEnabled() const { return m_codecEnabled; }
    void setCodecEnabled(bool enabled) { m_codecEnabled = enabled; }
    void enableDetectionTimer(bool enabled);
    // Enabling starts the frame counters afresh.
    void setCaptureEnabled(bool enabled)
    {
        if (enabled)
            m_tally.restart(TickCount(), m_settings.systemFps);
        m_captureEnabled.store(enabled);
    }
    std::string currentFilmName() const;
    bool isFileInUse(const std::string& path) const;

    bool ruch() const { return m_ruch.load(); }
    ModeWyzw modeWyzw() const { return m_modeWyzw; }
    ImageRequest& wwwImageRequest() { return m_wwwRequest; }
    ImageRequest& wapImageRequest() { return m_wapRequest; }
    CameraWorker& worker(int slot); // 0..5 FTP kinds 1..6, 6 e-mail, 7 SMS
    void setWorker(int slot, std::unique_ptr<CameraWorker> worker);
    void setDetectionInterval(int intervalMs);
    // Sizes the frame bitmap to the capture format, once per start.
    void prepareFrameBitmap(int width, int height) { m_frame.setSize(width, height); }
    // What the popup's configuration item opens (the desktop's dialog).
    void setConfigurationHandler(std::function<void(int)> handler) { m_configurationRequested = std::move(handler); }

    // The newest frame; lock its canvas to read it.
    const Bitmap& frameBitmap() const { return m_frame; }
    TMED& detector() { return *m_detector; }
    const std::string& lastCompressedKindText() const { return m_codecFourCC; }

    // The frames since capture last started, at every place one can be lost.
    CameraCounters counters() const { return m_tally.snapshot(TickCount()); }
    // Frames delivered while capturing, and those lost in the frame path.
    uint64_t framesArrived() const { return counters().delivered; }
    uint64_t framesDropped() const
    {
        const CameraCounters c = counters();
        return c.skipped.callbackBusy + c.skipped.encoderBusy;
    }
    // Bytes held by the pre-recording FIFO; takes the camera's recording lock.
    uint64_t fifoBytes() const;

    // The watch over the camera's source (loss and re-opening), and what it
    // asks of the camera. Main thread.
    SourceWatch& sourceWatch() { return *m_sourceWatch; }
    // The source stopped delivering: the film is closed in order and the
    // detector's reference is dropped, so the next frames rebuild it.
    void sourceLost(const std::string& reason);
    void sourceBack();
    void setSourceStatus(const std::string& text);

    // Flags of the frame callback and the detection tick, for the waits.
    const std::atomic<bool>& inCallback() const { return m_inCallback; }
    const std::atomic<bool>& inDetection() const { return m_inDetection; }

private:
    uint32_t callbackTimeoutMs() const;
    uint32_t filmStreamCode() const;
    std::unique_ptr<TAviWriter> openFilm(TDateTime start, int stepSeconds);
    void closeFilm();
    void finishEventFilm();
    void setCurrentFilmName(std::string name);
    int32_t addToFifo(uint8_t flag, int32_t size, const uint8_t* data, uint32_t now);
    uint32_t recordPeriodMs() const { return static_cast<uint32_t>(1000 / std::max(1, m_settings.fps)); }
    bool isRecordingFrameDue(uint32_t now) const;
    void recordingFrameTaken(uint32_t now);
    void compressAndRecord();
    void reportFallingBehind();
    bool hasDiskSpace() const;
    void serveImageRequests();
    void publishPeriodicImages();
    int prepareImage(Bitmap& target, const std::string& folder, const std::string& name, const std::string& extension,
        int quality, int width, int height);
    std::string saveAlarmPicture();

    TObrazyKam* m_owner;
    int m_index;
    int m_left { 0 };
    int m_top { 0 };
    int m_width { 0 };
    int m_height { 0 };
    TModeDisplay m_modeDisplay { TModeDisplay::MdNormal };

    CameraSettings m_settings;

    std::unique_ptr<CaptureGraph> m_graph;
    std::unique_ptr<TMED> m_detector;
    AlarmFilters m_alarmFilters; // main thread only, beside the detector
    std::unique_ptr<TVideoCoDec> m_codec;
    std::unique_ptr<TAviWriter> m_aviWriter;
    std::unique_ptr<TFifo> m_fifo;
    std::unique_ptr<CameraWorker> m_workers[8];
    std::unique_ptr<SourceWatch> m_sourceWatch;
    QTimer m_detectionTimer;
    bool m_detectionWanted { false };
    std::function<void(int)> m_configurationRequested;

    Bitmap m_frame;
    Bitmap m_detectionBitmap;
    Bitmap m_wwwImage;
    Bitmap m_wapImage;

    // Counted by the capture thread, read by anyone.
    FrameTally m_tally;
    // Compression, streaming and recording of this camera: held by its
    // capture thread for each frame, by the main thread while it resets the
    // recording or reads the FIFO size.
    mutable std::mutex m_recordLock;
    std::atomic<int> m_modeComm { 0 };
    std::atomic<bool> m_captureEnabled { false };
    std::atomic<bool> m_inCallback { false };
    std::atomic<bool> m_inDetection { false };
    std::atomic<bool> m_ruch { false };
    std::atomic<bool> m_suppressDetection { false };
    std::atomic<bool> m_snapshotRequested { false };
    std::atomic<PopupItem> m_sourceItem { PopupItem::CameraOnline };
    PopupItem m_transportItem { PopupItem::Start };

    // Codec state.
    bool m_codecEnabled { false };
    bool m_codecStarted { false };
    std::string m_codecFourCC;
    const uint8_t* m_compressed { nullptr };
    uint32_t m_compressedSize { 0 };
    bool m_compressedKey { false };
    const uint8_t* m_rawSample { nullptr };

    // Recording state; written by the capture thread under m_recordLock.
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
    uint64_t m_minFreeDiskBytes { 209715200 };
    std::string m_lastPreRecordingFilm;
    mutable std::mutex m_filmNameLock;
    std::string m_currentFilmName;

    uint32_t m_lastWwwUpload { 0 };
    uint32_t m_lastWapUpload { 0 };
    uint32_t m_lastVoiceAlarm { 0 };
    bool m_voiceAlarmed { false };
    bool m_wwwImageMade { false };
    bool m_wapJpegMade { false };
    bool m_wapWbmpMade { false };
    bool m_wapGifMade { false };

    ImageRequest m_wwwRequest;
    ImageRequest m_wapRequest;

    std::string m_status[6];
};

}
