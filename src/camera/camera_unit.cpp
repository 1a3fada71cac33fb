// A camera unit: construction, destruction, popup actions, status panels
// and the waits for its threads.
#include "camera/camera_unit.h"
#include "camera/event_reports.h"

#include "base/datetime.h"
#include "base/language.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/station_paths.h"
#include "base/station_ui.h"
#include "base/text_helpers.h"
#include "base/waits.h"
#include "camera/camera_set.h"
#include "camera/camera_worker.h"
#include "camera/source_watch.h"
#include "motion/med.h"
#include "platform/capture.h"
#include "recording/avi_writer.h"
#include "recording/fifo.h"
#include "recording/video_codec.h"

#include <cmath>

namespace vistrel {

namespace {

// Status texts are set from the capture threads, the workers and the main
// thread; one lock for the whole station keeps each update whole.
std::mutex g_statusLock;

// Picks the smallest square grid, up to 4 by 4, that holds the cameras: 5 cameras give side 3, and
// 10 or more give 4. Zero or a negative count gives 1, so the caller can divide by the result.
int GridSide(int count)
{
    if (count <= 1)
        return 1;
    if (count <= 4)
        return 2;
    if (count <= 9)
        return 3;
    return 4;
}

}

TObrazKam::TObrazKam(TObrazyKam* owner, int index, int cameraCount)
    : m_owner(owner)
    , m_index(index)
{
    placeInGrid(cameraCount);

    m_graph = std::make_unique<CaptureGraph>();
    m_sourceWatch = std::make_unique<SourceWatch>(*this);
    m_graph->setEventCallback([this](GraphEvent event, int32_t code, int32_t param) {
        m_sourceWatch->graphEvent(event, code, param);
        switch (event) {
        case GraphEvent::ErrorAbort:
            WriteLogNow(" FilterGraphGraphErrorAbort - " + std::to_string(code));
            break;
        case GraphEvent::ErrorStillPlaying:
            WriteLogNow(" FilterGraphGraphErrorStillPlaying - " + std::to_string(code));
            break;
        case GraphEvent::StreamErrorStillPlaying:
            WriteLogNow(" FilterGraphGraphStreamErrorStillPlaying - " + std::to_string(code) + " "
                + std::to_string(param));
            break;
        case GraphEvent::Complete:
        case GraphEvent::StreamLost:
        case GraphEvent::StreamBack:
            break;
        }
    });
    m_graph->setFrameCallback(
        [this](double sampleTime, const uint8_t* bgr, size_t length) { FrameArrived(sampleTime, bgr, length); });
    m_graph->setFrameBitmapCallback([this](double sampleTime, Bitmap& frame) {
        m_pipeline->FrameArrived(sampleTime, frame.data(), frame.imageSize(), &frame);
    });
    m_graph->setPictureCallback([this](double, Bitmap& picture) { m_pipeline->PictureArrived(picture); });
    m_graph->setFramePlanesCallback(
        [this](double sampleTime, const YuvPlanes& planes) { FramePlanesArrived(sampleTime, planes); });
    m_graph->setPacketCallback([this](const EncodedPacket& packet) { m_pipeline->packetArrived(packet); });
    m_graph->setPictureFilter([this] { return m_pipeline->wantsPicture(); },
        [this](double sampleTime) { m_pipeline->FrameArrived(sampleTime, nullptr, 0); });

    for (auto& slot : m_workers)
        slot = std::make_unique<CameraWorker>();

    m_detectionTimer.setInterval(1000);
    m_detectionTimer.setSingleShot(false);
    QObject::connect(&m_detectionTimer, &QTimer::timeout, [this] { DetectionTick(); });

    m_detector = std::make_unique<TMED>();
    m_detector->SetVisible(false);
    m_detector->SetShowItem({});
    m_detector->SetOnMotion([this](TMED& detector) {
        if (m_alarmFilters.motionCounts(detector, TickCount()))
            MotionStart();
        else
            PersonLookWhileQuiet();
    });
    m_detector->SetOnNotMotion([this](TMED&) {
        if (!m_alarmFilters.motionHolds(TickCount()) && !PersonLookWhileQuiet())
            MotionEnd();
    });
    m_pipeline = std::make_unique<CapturePipeline>(*this);

    SetStatusText(0, Text(TextId::Camera122) + std::to_string(number()));

    m_pending.active = false;
    m_pending.zapis = 0;
    m_pending.systemFps = 5;
    m_pending.fps = 5;
    m_pending.fpsWww = 1.0;
    m_pending.fpsWap = 0.1;
    m_pending.RecordPeriodMs = 200;
    m_pending.WwwPeriodMs = 1000;
    m_pending.WapPeriodMs = 10000;
    m_pending.zezwEmail = false;
    m_pending.zezwSms = false;
    m_pending.zezwMms = false;
    m_pending.zezwBeep = false;
    m_pending.zezwGlos = false;
    applySettings(m_pending);
}

TObrazKam::~TObrazKam()
{
    try {
        m_sourceWatch->stopped();
        enableDetectionTimer(false);
        m_captureEnabled.store(false);
        m_graph->clear();
        WaitForWatki();
        for (int slot = 0; slot < 6; ++slot)
            m_workers[slot]->Disconnect();
        {
            std::lock_guard lock(m_recordLock);
            m_pipeline->finishAtDestruction();
        }
        setCurrentFilmName({});
        if (const auto last = settings(); last && last->active)
            ReportCameraState(number(), last->nazwaKam, CameraEventState::Off);
    } catch (const std::exception& error) {
        WriteCameraLog(number(), std::string(" Blad zamykania kamery: ") + error.what());
    } catch (...) {
        // Nothing may leave a destructor.
        WriteCameraLog(number(), " Blad zamykania kamery (przyczyna nieznana)");
    }
}

std::shared_ptr<const CameraSettings> TObrazKam::settings() const
{
    // The lock covers only the copying of the pointer. A caller that keeps the result goes on
    // reading the old snapshot, which stays alive, after applySettings has replaced it.
    std::lock_guard lock(m_settingsLock);
    return m_settings;
}

void TObrazKam::applySettings(const CameraSettings& settings)
{
    VISTREL_ASSERT_MAIN_THREAD();
    auto snapshot = std::make_shared<const CameraSettings>(settings);
    {
        std::lock_guard lock(m_settingsLock);
        m_settings = snapshot;
    }
    std::lock_guard lock(m_recordLock);
    m_pipeline->setSettings(std::move(snapshot));
}

void TObrazKam::FramePlanesArrived(double sampleTime, const YuvPlanes& planes)
{
    m_pipeline->FramePlanesArrived(sampleTime, planes);
}

uint64_t TObrazKam::planesDrawnInBgr() const { return m_pipeline->planesDrawnInBgr(); }

void TObrazKam::FrameArrived(double sampleTime, const uint8_t* sample, size_t length)
{
    m_pipeline->FrameArrived(sampleTime, sample, length);
}

Result<void> TObrazKam::RecordFrame() { return m_pipeline->RecordFrame(); }
Result<void> TObrazKam::WritePreRecording() { return m_pipeline->WritePreRecording(); }

void TObrazKam::UploadEventFilms(const std::string& eventFilm, const std::string& preRecordingFilm)
{
    m_pipeline->UploadEventFilms(eventFilm, preRecordingFilm);
}

int TObrazKam::PublishWAPImage(int type, const std::string& imageName)
{
    return m_pipeline->PublishWAPImage(type, imageName);
}

void TObrazKam::ResetRecording()
{
    VISTREL_ASSERT_MAIN_THREAD();
    const uint32_t now = TickCount();
    {
        std::lock_guard lock(m_recordLock);
        m_pipeline->ResetRecording(now);
    }
    m_suppressDetection.store(true);
    {
        // The next detection must see a frame of the new source first.
        std::lock_guard canvas(m_detectionFrame.lock());
        m_detectionFrame.clear();
    }
    m_ruch.store(false);
    m_detectionFrameWanted.store(true);
    setCurrentFilmName({});
    m_lastVoiceAlarm = 0;
    m_voiceAlarmed = false;
}

void TObrazKam::applyRecordingMode()
{
    VISTREL_ASSERT_MAIN_THREAD();
    m_pipeline->applyRecordingMode();
}
bool TObrazKam::isRecording() const { return isCapturing() && m_pipeline->modeWrite() != ModeWrite::Brak; }
ModeWyzw TObrazKam::modeWyzw() const { return m_pipeline->modeWyzw(); }
TVideoCoDec& TObrazKam::codec() { return m_pipeline->codec(); }
const TVideoCoDec* TObrazKam::streamCodec() const { return m_pipeline->streamCodec(); }
bool TObrazKam::codecEnabled() const { return m_pipeline->codecEnabled(); }
void TObrazKam::setCodecEnabled(bool enabled) { m_pipeline->setCodecEnabled(enabled); }
const Bitmap& TObrazKam::frameBitmap() const { return m_pipeline->frame(); }
const std::string& TObrazKam::lastCompressedKindText() const { return m_pipeline->lastCompressedKindText(); }

void TObrazKam::prepareFrameBitmap(int width, int height)
{
    // Readers hold the same canvas lock, so the size cannot change under them.
    std::lock_guard canvas(m_pipeline->frame().canvasLock());
    m_pipeline->frame().setSize(width, height);
}

void TObrazKam::setCaptureEnabled(bool enabled)
{
    // The counters restart before the flag goes up, so the first frame let through falls into the
    // new count. Disabling leaves them alone, and the last run's figures can still be read.
    if (enabled)
        m_tally.restart(TickCount(), settings()->systemFps);
    m_captureEnabled.store(enabled);
}

uint64_t TObrazKam::fifoBytes() const { return m_pipeline->fifoBytes(); }

std::string TObrazKam::currentFilmName() const
{
    std::lock_guard lock(m_filmNameLock);
    return m_currentFilmName;
}

void TObrazKam::setCurrentFilmName(std::string name)
{
    std::lock_guard lock(m_filmNameLock);
    m_currentFilmName = std::move(name);
}

// An out-of-range slot is clamped, not refused: -1 gives slot 0 and 9 gives slot 7.
CameraWorker& TObrazKam::worker(int slot) { return *m_workers[std::clamp(slot, 0, 7)]; }

void TObrazKam::setWorker(int slot, std::unique_ptr<CameraWorker> worker)
{
    if (slot < 0 || slot > 7 || !worker)
        return;
    // The assignment destroys the previous worker, so a reference obtained earlier from
    // worker(slot) must not be used afterwards.
    m_workers[slot] = std::move(worker);
}

void TObrazKam::SetStatusText(int panel, const std::string& text)
{
    if (panel < 0 || panel > 5)
        return;
    {
        std::lock_guard lock(g_statusLock);
        m_status[panel] = text;
    }
    // Called after the lock is released, so a slow interface does not hold up the other cameras'
    // status updates.
    Ui().setCameraStatus(m_index, panel, text);
}

std::string TObrazKam::statusText(int panel) const
{
    if (panel < 0 || panel > 5)
        return {};
    std::lock_guard lock(g_statusLock);
    return m_status[panel];
}

void TObrazKam::enableDetectionTimer(bool enabled)
{
    VISTREL_ASSERT_MAIN_THREAD();
    m_detectionWanted = enabled;
    if (enabled) {
        m_detectionTimer.setInterval(std::max(1, settings()->CaptureTimerInterval));
        m_detectionTimer.start();
    } else {
        m_detectionTimer.stop();
    }
}

void TObrazKam::setDetectionInterval(int intervalMs)
{
    // Does not start a stopped timer; only enableDetectionTimer does that.
    m_detectionTimer.setInterval(std::max(1, intervalMs));
}

// Waits for the frame callback first, then for detection, each with its own limit. A flag that
// does not clear in time is only logged, so returning from here does not prove that both are idle.
void TObrazKam::WaitForSimpleGraber_DR(uint32_t callbackTimeoutMs, uint32_t detectionTimeoutMs)
{
    if (!OczekujNaFalse(m_inCallback, callbackTimeoutMs))
        WriteCameraLog(number(), " OczekujNaFalse - SimpleGraberBuffer");
    if (!OczekujNaFalse(m_inDetection, detectionTimeoutMs))
        WriteCameraLog(number(), " OczekujNaFalse - DR");
    enableDetectionTimer(false);
}

uint32_t TObrazKam::callbackTimeoutMs() const
{
    const int systemFps = std::max(1, settings()->systemFps);
    // One frame period plus 25 seconds: at 5 fps 200 + 25000 = 25200 ms. A rate of 0 counts as 1
    // and gives 26000, avoiding a division by zero.
    return static_cast<uint32_t>(std::lround(1000.0 / systemFps)) + 25000;
}

void TObrazKam::WaitForFrameCallback()
{
    if (!OczekujNaFalse(m_inCallback, callbackTimeoutMs()))
        WriteCameraLog(number(), " OczekujNaFalse - SimpleGraberBuffer");
}

// Both callers here lower m_captureEnabled and clear the graph before calling this. The workers
// are stopped one after another, so slow ones add up, and slot 7 gets a shorter limit than the
// rest.
void TObrazKam::WaitForWatki()
{
    WaitForSimpleGraber_DR(callbackTimeoutMs(), 1000);
    for (int slot = 0; slot < 7; ++slot)
        m_workers[slot]->StopWorker(60000);
    m_workers[7]->StopWorker(20000);
}

void TObrazKam::StopCapture()
{
    VISTREL_ASSERT_MAIN_THREAD();
    enableDetectionTimer(false);
    m_captureEnabled.store(false);
}

bool TObrazKam::graphActive() const { return m_graph->isActive(); }

Result<std::string> TObrazKam::StartCompressor(const BitmapInfoHeader& header, int fps, int keyFrameInterval)
{
    std::lock_guard lock(m_recordLock);
    return m_pipeline->StartCompressor(header, fps, keyFrameInterval);
}

int TObrazKam::RenderStreams()
{
    const int result = m_graph->renderStreams();
    // Any non-zero result of the graph is folded into -2, so callers cannot tell the causes apart.
    return result == 0 ? 0 : -2;
}

void TObrazKam::stopGraph()
{
    m_graph->stop();
    m_graph->deactivate();
}

void TObrazKam::runGraph()
{
    // Pairs with stopGraph, which deactivates after stopping; a graph that is still active is run
    // without a second activation.
    if (!m_graph->isActive())
        m_graph->activate();
    m_graph->run();
}

void TObrazKam::placeInGrid(int cameraCount)
{
    if (!m_owner)
        return;
    const int n = GridSide(cameraCount);
    const SetGeometry& g = m_owner->geometry();
    m_width = g.width / n;
    m_height = g.height / n;
    m_left = (m_index % n) * m_width;
    m_top = (m_index / n) * m_height;
}

bool TObrazKam::isFileInUse(const std::string& path) const
{
    // The current film name is empty when no film is being written, so an empty path must not
    // count as a match. The workers are asked too, since a finished film may still be uploading.
    if (!path.empty() && path == currentFilmName())
        return true;
    for (const auto& slot : m_workers)
        if (slot->isUploading(path))
            return true;
    return false;
}

void TObrazKam::PopUpClick(PopupItem item, const std::string& archivePath)
{
    VISTREL_ASSERT_MAIN_THREAD();
    try {
        switch (item) {
        case PopupItem::CameraOnline: {
            m_sourceItem.store(PopupItem::CameraOnline);
            auto start = [this] {
                if (PrepareCameraPages(m_index) == 0) {
                    RestartCamera(m_index);
                    return;
                }
                // The camera stays off; its owner must hear why.
                WriteLogNow(" Blad odczytu ustawien kamery " + std::to_string(number()));
                SetStatusText(1, Text(TextId::None));
                Ui().messageBox(Text(TextId::VistrelInformation), Text(TextId::CriticalErrorTheSettingsStoreCannot),
                    MessageIcon::Information);
            };
            if (m_owner)
                m_owner->withNetworkHeld(start);
            else
                start();
            break;
        }
        case PopupItem::CameraFromArchive: {
            if (archivePath.empty())
                break;
            if (archivePath == currentFilmName()) {
                Ui().messageBox(Text(TextId::VistrelInformation), Text(TextId::ThisFilmIsStillBeingRecorded),
                    MessageIcon::Information);
                break;
            }
            m_sourceItem.store(PopupItem::CameraFromArchive);
            enableDetectionTimer(false);
            m_captureEnabled.store(false);
            m_graph->clear();
            WaitForWatki();
            for (int slot = 0; slot < 6; ++slot)
                m_workers[slot]->Disconnect();
            m_graph->setMode(GraphMode::Playback);
            m_graph->activate();
            m_graph->renderFile(archivePath);
            m_transportItem = PopupItem::Stop;
            break;
        }
        case PopupItem::Start:
            m_transportItem = item;
            m_graph->run();
            break;
        case PopupItem::Pause:
            m_transportItem = item;
            m_graph->pause();
            break;
        case PopupItem::Stop:
            m_transportItem = item;
            m_graph->stop();
            break;
        case PopupItem::Configuration:
            if (m_configurationRequested)
                m_configurationRequested(m_index);
            break;
        }
    } catch (const std::exception& error) {
        WriteCameraLog(number(), std::string(" Blad polecenia menu: ") + error.what());
    } catch (...) {
        // Called from the event loop, which nothing may leave.
        WriteCameraLog(number(), " Blad polecenia menu (przyczyna nieznana)");
    }
}

}
