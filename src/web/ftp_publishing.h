#pragma once

#include "config/settings_observer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

class TFtpSender;
struct CameraSettings;

// What one camera of the set contributes to the pages another camera
// publishes: the refresh periods of its own image and its colour WAP
// image format.
struct PublishedCamera {
    double wwwPeriodMs { 1000.0 };
    double wapPeriodMs { 1000.0 };
    int wap121Obraz { 2 };
};

// The pages refresh slowly for a camera the station does not have.
inline constexpr double kAbsentCameraPeriodMs = 10000.0;

// One side's publishing in WWW server mode: the camera's page worker (1 for
// WWW, 2 for WAP), whose FTP session carries the pages and later the
// periodic snapshots, and its companion (5 or 6), which only holds the
// account. Made on the main thread for one save of the camera's settings.
class FtpPublisher {
public:
    // A snapshot upload that was already running when the save began is
    // given this long to end before it is stopped.
    static constexpr uint32_t kRunningUploadWaitMs = 5000;

    FtpPublisher(TFtpSender& pageWorker, TFtpSender& companion);

    // Gives both workers the account and logs in afresh on the page
    // worker: 0, -1 on an error, -2 when the link does not allow publishing
    // (no connection mode, dial-up as fallback, off line).
    int connect(const ServerAccount& account);
    // Disconnects both workers.
    void stop();

    // Uploads the side's entry files and generated pages for camera
    // cameraIndex, whose settings carry the folders and rates; cameras
    // holds every camera of the set by index (its size is the station's
    // number of cameras; the entry of cameraIndex is taken from settings).
    // Meant after a successful connect. 0, or -1 on any failure.
    int publish(PublishSide side, int cameraIndex, const CameraSettings& settings,
        const std::vector<PublishedCamera>& cameras);

    int FTP_PublikujWWW(int cameraIndex, const CameraSettings& settings, const std::vector<PublishedCamera>& cameras);
    int FTP_PublikujWAP(int cameraIndex, const CameraSettings& settings, const std::vector<PublishedCamera>& cameras);

private:
    TFtpSender& m_pageWorker;
    TFtpSender& m_companion;
};

// The camera's own contribution to the pages.
PublishedCamera PublishedCameraOf(const CameraSettings& settings);

}
