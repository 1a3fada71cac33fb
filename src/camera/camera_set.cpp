#include "camera/camera_set.h"

#include "base/language.h"
#include "base/log.h"
#include "base/station_ui.h"
#include "camera/camera_unit.h"
#include "camera/camera_worker.h"
#include "motion/med.h"
#include "platform/capture.h"
#include "platform/local_addresses.h"
#include "recording/video_codec.h"

#include <atomic>

namespace vistrel {

namespace {

std::atomic<TObrazyKam*> g_cameraSet { nullptr };
std::shared_mutex g_frameLock;

}

TObrazyKam* CameraSet() { return g_cameraSet.load(std::memory_order_acquire); }

void SetCameraSet(TObrazyKam* set)
{
    g_cameraSet.store(set, std::memory_order_release);
    SetFileUseQuery(set);
}

std::shared_mutex& FrameLock() { return g_frameLock; }

TObrazyKam::TObrazyKam(SetGeometry geometry)
    : m_geometry(geometry)
{
    m_devices = EnumerateVideoDevices();
    TVideoCoDec enumerator;
    std::vector<CompressorEntry> compressors;
    enumerator.EnumCompressors(compressors);
    for (const auto& entry : compressors)
        m_compressors.push_back(entry.description);

    m_watchdog.setInterval(10000);
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] { serverWatchdog(); });
    NetworkChanged();
}

TObrazyKam::~TObrazyKam()
{
    // The cameras go first: each stops its graph and closes its films.
    SetMaxObrazyKam(0);
    m_watchdog.stop();
    if (CameraSet() == this)
        SetCameraSet(nullptr);
}

void TObrazyKam::SetMaxObrazyKam(int n)
{
    if (!m_cameras.empty()) {
        Ui().showInfo(Text(209));
        // Destroyed from the last to the first, as they were built up.
        while (!m_cameras.empty())
            m_cameras.pop_back();
    }
    if (n <= 0)
        return;
    // The start routine reaches the set through CameraSet().
    if (!CameraSet())
        SetCameraSet(this);
    m_cameras.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        m_cameras.push_back(std::make_unique<TObrazKam>(this, i, n));
    Ui().showInfo(Text(135));
    for (int i = 0; i < n; ++i)
        m_cameras[static_cast<size_t>(i)]->PopUpClick(PopupItem::CameraOnline);
    Ui().showInfo({});
}

TObrazKam* TObrazyKam::camera(int index)
{
    if (index < 0 || index >= static_cast<int>(m_cameras.size()))
        return nullptr;
    return m_cameras[static_cast<size_t>(index)].get();
}

int TObrazyKam::StopOtherCameras(int index)
{
    try {
        for (int i = 0; i < MaxObrazyKam(); ++i) {
            TObrazKam* other = camera(i);
            if (i != index && other->settings().active && other->graphActive())
                other->graph()->stop();
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

int TObrazyKam::RunOtherCameras(int index)
{
    try {
        for (int i = 0; i < MaxObrazyKam(); ++i) {
            TObrazKam* other = camera(i);
            if (i != index && other->settings().active && other->graphActive())
                other->graph()->run();
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

void TObrazyKam::NetworkChanged()
{
    const bool online = !LocalAddresses().empty();
    Ui().setInternetState(online);
    // The HTTP and stream servers attach here; without them (or with
    // "Connect Mode" 0) the station runs its cameras alone.
    m_watchdog.stop();
    const GeneralSettings general = General();
    if (general.modeComm == 0 && general.connectMode != kConnectNone)
        m_watchdog.start();
}

void TObrazyKam::serverWatchdog() { }

bool TObrazyKam::isFileInUse(const std::string& path) const
{
    for (const auto& camera : m_cameras)
        if (camera->isFileInUse(path))
            return true;
    return false;
}

void TObrazyKam::captureIntervalChanged(int cameraIndex, int intervalMs)
{
    if (TObrazKam* c = camera(cameraIndex))
        c->setDetectionInterval(intervalMs);
}

void TObrazyKam::detectionLevelChanged(int cameraIndex, int level)
{
    if (TObrazKam* c = camera(cameraIndex))
        c->detector().SetGlobalSensitivity(level);
}

void TObrazyKam::stopPublishing(int cameraIndex)
{
    if (TObrazKam* c = camera(cameraIndex)) {
        c->worker(0).Disconnect();
        c->worker(1).Disconnect();
    }
}

bool TObrazyKam::connectPublishing(int, PublishSide, const ServerAccount&) { return false; }

bool TObrazyKam::publishPages(int, PublishSide, const CameraSettings&) { return false; }

void TObrazyKam::showPublishResult(int cameraIndex, PublishSide side, bool success)
{
    if (TObrazKam* c = camera(cameraIndex))
        c->SetStatusText(side == PublishSide::Www ? 3 : 4, Text(success ? 44 : 45));
}

void TObrazyKam::startPeriodicUpload(int, PublishSide) { }

void TObrazyKam::configureEmailSender(int, const ServerAccount&, bool) { }

void TObrazyKam::configureAlarmUploads(int, const ServerAccount&) { }

int TObrazyKam::deviceCount() const { return static_cast<int>(EnumerateVideoDevices().size()); }

int TObrazyKam::formatCount(int device) const
{
    std::shared_ptr<CaptureDevice> opened;
    if (OpenVideoDevice(device, opened) != 0 || !opened)
        return 0;
    std::vector<CaptureFormat> formats;
    if (opened->formats(formats) != 0)
        return 0;
    return static_cast<int>(formats.size());
}

}
