// The status figures of the browser interface, read from the cameras.
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "camera/network_bridge.h"
#include "camera/source_watch.h"

#include "base/station_paths.h"
#include "images/disk_cleanup.h"
#include "net/internet.h"
#include "streamserver/tcp_server.h"

#include <mutex>

namespace vistrel {

StationStatus CameraSetBridge::stationStatus()
{
    StationStatus status;
    status.online = m_set.internet().Online();
    status.address = m_set.internet().GetLocalAddress();
    status.diskFreeBytes = DiskFreeBytes(Paths().filmsFolder);
    status.cleanupFloorBytes = Defaults().minFreeDiskBytes;
    if (const std::optional<DiskShortage> shortage = CurrentDiskShortage())
        status.diskShortage = DiskShortageText(*shortage);
    const TTCPServer::GateFigures stream = m_set.tcpServer().gateFigures();
    status.streamWaiting = { stream.pending, stream.pendingAddresses, stream.evicted, stream.loginDeadlines,
        stream.tlsHandshakeFailures };
    std::shared_lock lock(m_set.cameraLock());
    for (int index = 0; index < m_set.MaxObrazyKam(); ++index) {
        TObrazKam* camera = m_set.camera(index);
        if (!camera)
            continue;
        CameraStatus entry;
        entry.number = camera->number();
        const auto settings = camera->settings();
        entry.name = settings->nazwaKam;
        entry.state = camera->isCapturing() && camera->isOnline() ? CameraRunState::Running : CameraRunState::Off;
        if (camera->sourceWatch().isLost())
            entry.state = CameraRunState::Lost;
        entry.lostSince = camera->sourceWatch().lostSince();
        if (camera->sourceWatch().isStreamLost(CameraStream::Main))
            entry.streamLost = "main";
        else if (camera->sourceWatch().isStreamLost(CameraStream::Detect))
            entry.streamLost = "detect";
        entry.recordingMode = settings->zapis;
        const CameraCounters counters = camera->counters();
        if (entry.state == CameraRunState::Running && counters.picturesFailing)
            entry.state = CameraRunState::Failing;
        entry.picturesUndecodable = counters.undecodable;
        entry.framesArrived = counters.delivered;
        entry.framesDropped = counters.lost();
        entry.motion = camera->ruch();
        entry.openFilm = camera->currentFilmName();
        entry.lastAlarmKind = camera->personGate().lastAlarmKind();
        status.cameras.push_back(std::move(entry));
    }
    return status;
}

}
