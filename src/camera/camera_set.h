#pragma once

#include "base/added_texts.h"
#include "base/text_id.h"
#include "config/settings.h"
#include "images/file_use.h"

#include <QTimer>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vistrel {

class TObrazKam;
class TInternet;
class TSerwerHttp;
class TTCPServer;
class StreamActions;
class CameraSetBridge;
class FilmRetention;
class SettingsApplier;
class ServerOutlet;
struct CaptureFormat;

// Geometry of the set's panel inside the main window, in pixels.
struct SetGeometry {
    int left { 0 };
    int top { 0 };
    int width { 0 };
    int height { 0 };
};

// The grid of cameras and what they share. One set at a time; a layout
// change throws it away and builds a new one.
class TObrazyKam : public FileUseQuery, public CameraSettingsObserver, public CaptureLists {
public:
    explicit TObrazyKam(SetGeometry geometry);
    ~TObrazyKam() override;

    int MaxObrazyKam() const { return static_cast<int>(m_cameras.size()); }
    // Rebuilds the cameras: destroys the current ones, creates n and starts
    // every active one with its stored settings.
    void SetMaxObrazyKam(int n);
    // Adds cameras up to n, starting the new ones alone: the cameras
    // already in the grid go on recording. A smaller n changes nothing.
    void growTo(int n);

    TObrazKam* camera(int index);
    const SetGeometry& geometry() const { return m_geometry; }
    // Held for reading by the servers' threads while they look at a camera,
    // for writing while the grid is changed.
    std::shared_mutex& cameraLock() const { return m_cameraLock; }

    TInternet& internet() { return *m_internet; }
    TSerwerHttp& httpServer() { return *m_http; }
    // Settings changed from afar or by a reload are applied through it.
    SettingsApplier& settingsApplier() { return *m_settingsApplier; }
    TTCPServer& tcpServer() { return *m_tcp; }

    // Runs work with the address-change notification held back, then
    // catches up with a change that happened meanwhile (the popup's
    // "Camera online", the configuration dialog, the close request).
    void withNetworkHeld(const std::function<void()>& work);

    int StopOtherCameras(int index);
    int RunOtherCameras(int index);

    // Internet state changed: restarts the servers. Without a connection
    // mode the station simply runs without servers.
    void NetworkChanged();

    // Clean-up and the archive dialog ask whether a film is being written or
    // uploaded.
    bool isFileInUse(const std::string& path) const override;

    // Settings observer: the running camera takes what its save decided.
    void captureIntervalChanged(int cameraIndex, int intervalMs) override;
    void detectionLevelChanged(int cameraIndex, int level) override;
    void stopPublishing(int cameraIndex) override;
    bool connectPublishing(int cameraIndex, PublishSide side, const ServerAccount& account) override;
    bool publishPages(int cameraIndex, PublishSide side, const CameraSettings& settings) override;
    void showPublishResult(int cameraIndex, PublishSide side, bool success) override;
    void startPeriodicUpload(int cameraIndex, PublishSide side) override;
    void configureEmailSender(int cameraIndex, const ServerAccount& smtp, bool loginAuthentication) override;
    void configureAlarmUploads(int cameraIndex, const ServerAccount& ftp) override;

    // The device and format lists, for the positions the settings keep.
    int deviceCount() const override;
    int formatCount(int device) const override;
    int findDevice(const std::string& name, int hint) const override;

    std::vector<std::string> deviceList() const { return m_devices; }
    std::vector<std::string> compressorList() const { return m_compressors; }

private:
    void serverWatchdog();
    void updateClientCount();
    bool isOtherAlarmJobBusy(int job) const;
    void stopServers();
    // The console's word on a server port: where the owner finds the
    // station, or what keeps the port from it.
    void announceWebServer(bool listening);
    void announcePortBusy(AddedText server, int port);
    void configureHttps(const GeneralSettings& general);
    void configureStreamTls(const GeneralSettings& general);
    void infoPause(TextId entry);
    std::unique_ptr<TObrazKam> makeCamera(int index, int count);

    SetGeometry m_geometry;
    // Written by the main thread under m_cameraLock (held for writing only
    // while the grid is swapped, never while a camera is destroyed); the
    // servers' and capture threads read under it, the main thread without.
    mutable std::shared_mutex m_cameraLock;
    std::vector<std::unique_ptr<TObrazKam>> m_cameras;
    // Made and destroyed by the main thread; each takes its own locks.
    std::unique_ptr<TInternet> m_internet;
    std::unique_ptr<CameraSetBridge> m_bridge;
    std::unique_ptr<SettingsApplier> m_settingsApplier; // outlives the servers that call it
    std::unique_ptr<TTCPServer> m_tcp;
    std::unique_ptr<StreamActions> m_streamActions;
    std::unique_ptr<ServerOutlet> m_outlet;
    std::unique_ptr<TSerwerHttp> m_http;
    // Main thread only.
    bool m_networkHeld { false };
    bool m_inNetworkChanged { false };
    // The web server was set up but could not open its port (another
    // program held it): the watchdog tries again until it can.
    bool m_httpRetry { false };
    std::vector<std::string> m_devices;
    std::vector<std::string> m_compressors;
    QTimer m_watchdog;
    std::unique_ptr<FilmRetention> m_retention; // main thread only
    int m_failed { 0 };
};

// The set of this process, or null before the grid is built.
TObrazyKam* CameraSet();
void SetCameraSet(TObrazyKam* set);

// Camera start and restart. The others pause while a graph is built, as
// capture cards sharing a bus once needed; a change applied from afar keeps
// them running so that their films have no gap.
enum class OtherCameras { Pause, KeepRunning };
int RestartCamera(int index, OtherCameras others = OtherCameras::Pause);
// Opens a lost camera's source again with its stored settings, quietly (no
// message box, no save), leaving the other cameras running. 0, or a failure
// with its reason in a few words.
int ReopenCamera(int index, std::string* reason);
bool DeviceClaimed(int device, int restartingIndex);
int PrepareCameraPages(int index);
// A format as the dialog lists it: "RGB 320X240, 24 bity".
std::string FormatListText(const CaptureFormat& format);

// Loads the sixteen spoken alarms; 0 or -1.
int LoadVoiceAlarms();
bool VoiceAlarmsReady();

}
