#pragma once

#include "streamserver/stream_cameras.h"
#include "web/camera_access.h"
#include "web/station_status.h"

#include <shared_mutex>

namespace vistrel {

class TObrazyKam;

// The cameras as the servers see them: the HTTP server's image slots and
// status figures and the stream server's camera states. Called on the servers' connection
// threads while the main thread may rebuild the grid, so every call takes
// the set's camera lock for reading.
class CameraSetBridge : public CameraAccess, public StreamCameras, public StationStatusSource {
public:
    explicit CameraSetBridge(TObrazyKam& set)
        : m_set(set)
    {
    }

    int cameraCount() override;
    bool isRunning(int index) override;
    double systemFps(int index) override;
    bool inMotion(int index) override;
    bool makesImages(int index, ClientClass client) override;

    int slotCount() const override;
    StreamCameraState outputFormat(int cameraNumber, BitmapInfoHeader& format) const override;

    StationStatus stationStatus() override;

private:
    TObrazyKam& m_set;
};

}
