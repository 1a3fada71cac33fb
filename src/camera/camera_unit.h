#pragma once

#include "base/bitmap.h"
#include "base/datetime.h"
#include "base/tick.h"
#include "camera/alarm_filters.h"
#include "camera/person_gate.h"
#include "net/webhook_sender.h"
#include "camera/camera_counters.h"
#include "camera/capture_pipeline.h"
#include "camera/detection_frame.h"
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
class CaptureGraph;
class CameraWorker;
class SourceWatch;
class PassthroughPackets;

enum class TModeDisplay { MdNormal, MdDesktop, MdFullScreen };

// The popup menu's items by tag; 2 and 6 are separators.
enum class PopupItem { CameraOnline = 0, CameraFromArchive = 1, Start = 3, Pause = 4, Stop = 5, Configuration = 7 };

// The status panel that shows a camera falling behind its capture rate.
inline constexpr int kFallingBehindPanel = 5;

// One camera of the station as the rest of the station sees it: its capture
// graph, detector, workers, status and settings. What happens to each frame
// is its CapturePipeline's, on the capture thread. Created by the camera set
// for one grid cell; lives on the main thread.
class TObrazKam {
public:
    // cameraCount: how many cameras the set holds, for the grid cell.
    TObrazKam(TObrazyKam* owner, int index, int cameraCount);
    ~TObrazKam();

    int index() const { return m_index; }
    // The set the camera belongs to; null for a camera made on its own.
    TObrazyKam* owner() const { return m_owner; }
    int number() const { return m_index + 1; }

    // The settings the camera runs with: an immutable snapshot that any
    // thread may hold; replaced only by applySettings.
    std::shared_ptr<const CameraSettings> settings() const;
    // The record the start routine loads and edits (main thread only); the
    // dialog edits its own copy and hands it here before a restart.
    CameraSettings& pendingSettings() { return m_pending; }
    // Hands the record over as the running snapshot; main thread, while
    // capture is stopped (the start routine, tests).
    void applySettings(const CameraSettings& settings);

    // Grid placement inside the set (cell geometry in pixels).
    int left() const { return m_left; }
    int top() const { return m_top; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    void SetLeft(int value) { m_left = value; }
    void SetTop(int value) { m_top = value; }
    void SetWidth(int value) { m_width = value; }
    void SetHeight(int value) { m_height = value; }
    // The cell of a grid of that many cameras.
    void placeInGrid(int cameraCount);
    TModeDisplay ModeDisplay() const { return m_modeDisplay; }
    void SetModeDisplay(TModeDisplay mode) { m_modeDisplay = mode; }

    // Camera start helpers.
    Result<std::string> StartCompressor(const BitmapInfoHeader& header, int fps, int keyFrameInterval = 1);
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

    // Frame processing (the capture thread), detection and motion (the main thread).
    void FrameArrived(double sampleTime, const uint8_t* sample, size_t length);
    // A frame in the source's 4:2:0 planes, lent for the call.
    void FramePlanesArrived(double sampleTime, const YuvPlanes& planes);
    // Frames that came in planes and were drawn in BGR for what looked at
    // them; read while no frame is being handled.
    uint64_t planesDrawnInBgr() const;
    void DetectionTick();
    void MotionStart();
    void MotionEnd();
    // A tick on which the grid's motion does not count. A camera whose alarms
    // wait for a person looks anyway, starts motion on a person and ends it
    // once nothing was seen for a while; false for one that alarms on motion.
    bool PersonLookWhileQuiet();
    // Whether the alarms wait for a person ("Alarm on" 1 in a build that can see one).
    bool wantsPersonAlarm(const CameraSettings& settings);
    void postWebhook(const CameraSettings& settings, const char* kind);
    WebhookSender* webhook() { return m_webhook.get(); }
    PersonGate& personGate() { return m_personGate; }
    int PublishWAPImage(int type, const std::string& imageName);
    void requestSnapshot() { m_snapshotRequested.store(true); }

    // Recording control (RecordFrame runs under the camera's recording lock).
    Result<void> RecordFrame();
    Result<void> WritePreRecording();
    void UploadEventFilms(const std::string& eventFilm, const std::string& preRecordingFilm);
    void ResetRecording();
    // Takes "Zapis" as the recording mode; done by the start routine once the
    // previous recording has been ended.
    void applyRecordingMode();
    // "Mode Comm" as the frame callback uses it, taken at every camera start
    // (a change of it rebuilds the whole camera set), so no frame copies the
    // general settings.
    void setModeComm(int modeComm) { m_modeComm.store(modeComm, std::memory_order_relaxed); }
    int modeComm() const { return m_modeComm.load(std::memory_order_relaxed); }

    // Start and restart of the capture graph (the camera start routine).
    void StopCapture();
    bool isCapturing() const { return m_captureEnabled.load(); }
    // Capturing with a recording mode (continuous or triggered); main thread.
    bool isRecording() const;
    bool graphActive() const;
    void stopGraph();
    void runGraph();
    CaptureGraph* graph() { return m_graph.get(); }
    // Started and stopped by the start routine while capture is stopped;
    // the stream server asks it for its output format.
    TVideoCoDec& codec();
    // The stream clients' own compressor; null while they share the films' frames.
    const TVideoCoDec* streamCodec() const;
    bool codecEnabled() const;
    void setCodecEnabled(bool enabled);
    void enableDetectionTimer(bool enabled);
    // Enabling starts the frame counters afresh.
    void setCaptureEnabled(bool enabled);
    std::string currentFilmName() const;
    void setCurrentFilmName(std::string name);
    bool isFileInUse(const std::string& path) const;

    bool ruch() const { return m_ruch.load(); }
    ModeWyzw modeWyzw() const;
    CameraWorker& worker(int slot); // 0..5 FTP kinds 1..6, 6 e-mail, 7 SMS
    void setWorker(int slot, std::unique_ptr<CameraWorker> worker);
    void setDetectionInterval(int intervalMs);
    // Sizes the frame bitmap to the capture format, once per start.
    void prepareFrameBitmap(int width, int height);
    // What the popup's configuration item opens (the desktop's dialog).
    void setConfigurationHandler(std::function<void(int)> handler) { m_configurationRequested = std::move(handler); }

    // The newest frame; lock its canvas to read it.
    const Bitmap& frameBitmap() const;
    // The frame the next detection looks at; the capture thread fills it
    // under its lock when detectionFrameWanted is set.
    DetectionFrame& detectionFrame() { return m_detectionFrame; }
    std::atomic<bool>& detectionFrameWanted() { return m_detectionFrameWanted; }
    TMED& detector() { return *m_detector; }
    const std::string& lastCompressedKindText() const;

    // The frames since capture last started, at every place one can be lost.
    CameraCounters counters() const { return m_tally.snapshot(TickCount()); }
    FrameTally& tally() { return m_tally; }
    // Frames delivered while capturing, and those lost in the frame path.
    uint64_t framesArrived() const { return counters().delivered; }
    uint64_t framesDropped() const
    {
        const CameraCounters c = counters();
        return c.skipped.callbackBusy + c.skipped.encoderBusy;
    }
    // Bytes held by the pre-recording FIFO; any thread, no lock taken.
    uint64_t fifoBytes() const;

    // The watch over the camera's source (loss and re-opening), and what it
    // asks of the camera. Main thread.
    SourceWatch& sourceWatch() { return *m_sourceWatch; }
    // The source stopped delivering: the film is closed in order and the
    // detector's reference is dropped, so the next frames rebuild it.
    void sourceLost(const std::string& reason);
    // Films keep the source's own packets (null: compressed here). Main
    // thread, while capture is stopped.
    void setPassthrough(std::unique_ptr<PassthroughPackets> passthrough);
    void sourceBack();
    // The main stream of a camera with a second one broke off while the
    // second goes on: the film in progress is closed in order. Main thread.
    void keptStreamLost();
    void setSourceStatus(const std::string& text);

    // Flags of the frame callback and the detection tick, for the waits.
    const std::atomic<bool>& inCallback() const { return m_inCallback; }
    const std::atomic<bool>& inDetection() const { return m_inDetection; }
    std::atomic<bool>& inCallbackFlag() { return m_inCallback; }
    std::atomic<bool>& snapshotRequested() { return m_snapshotRequested; }
    // Compression, streaming and recording of this camera: held by its
    // capture thread for each frame, by the main thread while it resets the
    // recording.
    std::mutex& recordLock() const { return m_recordLock; }

private:
    uint32_t callbackTimeoutMs() const;
    std::string saveAlarmPicture();

    // Main thread.
    TObrazyKam* m_owner;
    int m_index;
    int m_left { 0 };
    int m_top { 0 };
    int m_width { 0 };
    int m_height { 0 };
    TModeDisplay m_modeDisplay { TModeDisplay::MdNormal };
    CameraSettings m_pending;
    PopupItem m_transportItem { PopupItem::Start };
    AlarmFilters m_alarmFilters; // beside the detector
    PersonGate m_personGate;     // the same; its eventKind is read by the capture thread
    bool m_personCheckMissingSaid { false };
    std::unique_ptr<WebhookSender> m_webhook; // made for the "Webhook URL" it posts to
    std::string m_webhookUrl;
    QTimer m_detectionTimer;
    bool m_detectionWanted { false };
    std::function<void(int)> m_configurationRequested;
    uint32_t m_lastVoiceAlarm { 0 };
    bool m_voiceAlarmed { false };

    // Written by the main thread while capture is stopped, under the lock;
    // any thread copies the pointer under it.
    mutable std::mutex m_settingsLock;
    std::shared_ptr<const CameraSettings> m_settings;

    // Made by the constructor, destroyed by the destructor (main thread);
    // each object's own comments say who uses it.
    std::unique_ptr<CaptureGraph> m_graph;
    std::unique_ptr<TMED> m_detector;
    std::unique_ptr<CameraWorker> m_workers[8];
    mutable std::mutex m_recordLock;
    std::unique_ptr<CapturePipeline> m_pipeline;
    std::unique_ptr<SourceWatch> m_sourceWatch;

    // Filled by the capture thread, read by the main thread's detection;
    // both under its lock.
    DetectionFrame m_detectionFrame;

    // Counted by the capture thread, read by anyone.
    FrameTally m_tally;
    // Cross-thread flags: the main thread, the capture thread and the
    // servers' threads set and read them.
    std::atomic<int> m_modeComm { 0 };
    std::atomic<bool> m_captureEnabled { false };
    std::atomic<bool> m_inCallback { false };
    std::atomic<bool> m_inDetection { false };
    std::atomic<bool> m_ruch { false };
    std::atomic<bool> m_suppressDetection { false };
    std::atomic<bool> m_snapshotRequested { false };
    std::atomic<bool> m_detectionFrameWanted { true };
    std::atomic<PopupItem> m_sourceItem { PopupItem::CameraOnline };

    // The film being written: set by the capture thread (the main thread
    // while stopped), asked by the clean-up on any camera's thread.
    mutable std::mutex m_filmNameLock;
    std::string m_currentFilmName;

    // Under the station's status lock.
    std::string m_status[6];
};

}
