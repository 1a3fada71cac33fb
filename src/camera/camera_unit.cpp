// A camera unit: construction, destruction, popup actions, status panels
// and the waits for its threads.
#include "camera/camera_unit.h"

#include "base/datetime.h"
#include "base/language.h"
#include "base/log.h"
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
    if (owner) {
        const int n = GridSide(cameraCount);
        const SetGeometry& g = owner->geometry();
        const int cellWidth = g.width / n;
        const int cellHeight = g.height / n;
        m_left = (index % n) * cellWidth;
        m_top = (index / n) * cellHeight;
        m_width = cellWidth;
        m_height = cellHeight;
    }

    m_graph = std::make_unique<CaptureGraph>();
    m_sourceWatch = std::make_unique<SourceWatch>(*this);
    m_graph->setEventCallback([this](GraphEvent event, int32_t code, int32_t param) {
        m_sourceWatch->graphEvent(event, code);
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
            break;
        }
    });
    m_graph->setFrameCallback(
        [this](double sampleTime, const uint8_t* bgr, size_t length) { FrameArrived(sampleTime, bgr, length); });

    for (auto& slot : m_workers)
        slot = std::make_unique<CameraWorker>();

    m_detectionTimer.setInterval(1000);
    m_detectionTimer.setSingleShot(false);
    QObject::connect(&m_detectionTimer, &QTimer::timeout, [this] { DetectionTick(); });

    m_detector = std::make_unique<TMED>();
    m_detector->SetVisible(false);
    m_detector->SetShowItem({});
    m_detector->SetOnMotion([this](TMED&) { MotionStart(); });
    m_detector->SetOnNotMotion([this](TMED&) { MotionEnd(); });
    m_codec = std::make_unique<TVideoCoDec>();
    m_fifo = std::make_unique<TFifo>();

    SetStatusText(0, Text(122) + std::to_string(number()));

    const RecordingDefaults& defaults = Defaults();
    m_fileLengthMs = defaults.continuousFileMs;
    m_preRecordMs = defaults.preRecordMs;
    m_postRecordMs = defaults.postRecordMs;
    m_minFreeDiskBytes = defaults.minFreeDiskBytes;

    m_settings.active = false;
    m_codecFourCC.clear();
    m_codecEnabled = false;
    m_settings.zapis = 0;
    m_settings.systemFps = 5;
    m_settings.fps = 5;
    m_settings.fpsWww = 1.0;
    m_settings.fpsWap = 0.1;
    m_settings.RecordPeriodMs = 200;
    m_settings.WwwPeriodMs = 1000;
    m_settings.WapPeriodMs = 10000;
    m_settings.zezwEmail = false;
    m_settings.zezwSms = false;
    m_settings.zezwMms = false;
    m_settings.zezwBeep = false;
    m_settings.zezwGlos = false;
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
        closeFilm();
        if (m_modeWrite == ModeWrite::Wyzw && m_modeWyzw == ModeWyzw::Po && m_fifo->Count() > 0)
            WritePreRecording();
        setCurrentFilmName({});
    } catch (...) {
    }
}

CameraWorker& TObrazKam::worker(int slot) { return *m_workers[std::clamp(slot, 0, 7)]; }

void TObrazKam::setWorker(int slot, std::unique_ptr<CameraWorker> worker)
{
    if (slot < 0 || slot > 7 || !worker)
        return;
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
    m_detectionWanted = enabled;
    if (enabled) {
        m_detectionTimer.setInterval(std::max(1, m_settings.CaptureTimerInterval));
        m_detectionTimer.start();
    } else {
        m_detectionTimer.stop();
    }
}

void TObrazKam::setDetectionInterval(int intervalMs)
{
    m_detectionTimer.setInterval(std::max(1, intervalMs));
}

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
    const int systemFps = std::max(1, m_settings.systemFps);
    return static_cast<uint32_t>(std::lround(1000.0 / systemFps)) + 25000;
}

void TObrazKam::WaitForFrameCallback()
{
    if (!OczekujNaFalse(m_inCallback, callbackTimeoutMs()))
        WriteCameraLog(number(), " OczekujNaFalse - SimpleGraberBuffer");
}

void TObrazKam::WaitForWatki()
{
    WaitForSimpleGraber_DR(callbackTimeoutMs(), 1000);
    for (int slot = 0; slot < 7; ++slot)
        m_workers[slot]->StopWorker(60000);
    m_workers[7]->StopWorker(20000);
}

void TObrazKam::StopCapture()
{
    enableDetectionTimer(false);
    m_captureEnabled.store(false);
}

bool TObrazKam::graphActive() const { return m_graph->isActive(); }

int TObrazKam::StartCompressor(const BitmapInfoHeader& header, int fps, std::string* text)
{
    BitmapInfoHeader input = header;
    input.bitCount = 24;
    input.compression = 0;
    input.sizeImage = static_cast<uint32_t>(header.width) * static_cast<uint32_t>(std::abs(header.height)) * 3;
    BitmapInfoHeader output = header;
    output.bitCount = 24;
    const int rate = std::max(1, fps);
    m_codec->EndCompress();
    m_codecStarted = false;
    bool ok = m_codec->InitCompressor(input, output, 1, 10000);
    if (ok) {
        m_codec->SetFramesInfo(1024, 1000000 / rate, 1);
        ok = m_codec->BeginCompress();
    }
    if (!ok) {
        m_codecFourCC.clear();
        if (text)
            *text = TVideoCoDec::ErrorText(m_codec->LastError());
        return -1;
    }
    m_codecStarted = true;
    BitmapInfoHeader produced;
    m_codec->GetOutputFormat(produced);
    m_codecFourCC = IntToFourCC(produced.compression);
    if (text)
        *text = m_codec->CodecDescription();
    return 0;
}

int TObrazKam::RenderStreams()
{
    const int result = m_graph->renderStreams();
    return result == 0 ? 0 : -2;
}

void TObrazKam::stopGraph()
{
    m_graph->stop();
    m_graph->deactivate();
}

void TObrazKam::runGraph()
{
    if (!m_graph->isActive())
        m_graph->activate();
    m_graph->run();
}

bool TObrazKam::isFileInUse(const std::string& path) const
{
    if (!path.empty() && path == currentFilmName())
        return true;
    for (const auto& slot : m_workers)
        if (slot->isUploading(path))
            return true;
    return false;
}

void TObrazKam::PopUpClick(PopupItem item, const std::string& archivePath)
{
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
                SetStatusText(1, Text(37));
                Ui().messageBox(Text(11), Text(15), MessageIcon::Information);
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
                Ui().messageBox(Text(11), Text(129), MessageIcon::Information);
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
    } catch (...) {
    }
}

}
