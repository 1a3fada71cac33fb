#pragma once

#include "base/account_check.h"
#include "web/camera_access.h"
#include "web/front_door.h"
#include "web/live_viewer_slots.h"
#include "web/playback_route.h"
#include "web/station_status.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}

namespace vistrel {

class ExportApi;
class LiveFeed;
class SettingsApi;
class StationSettings;

// The interface for today's browsers under "app/": live MJPEG streams, the
// events and their films, the status as a page, as JSON and as Prometheus
// metrics, and its own static files. The HTTP server hands it every
// authorised request under its path; it never sees the file system beyond
// its own folder and the films folder's listing.
class BrowserInterface {
public:
    static constexpr const char* kPath = "app/";
    // Long-lived streams each hold a connection thread: live viewers and
    // film players are counted so that pages and images always find one.
    static constexpr int kMaxLiveViewers = 32;
    // Of which one address may hold this many, so one cannot hold them all.
    static constexpr int kMaxLiveViewersPerAddress = 8;
    // A viewer whose write has waited this long gives its place to a
    // newcomer when every place is taken.
    static constexpr std::chrono::milliseconds kStuckViewerAfter { 1000 };
    static constexpr int kMaxFilmPlayers = 4;
    // Clamped like the image names.
    static constexpr int kMinWidth = 40;
    static constexpr int kMaxWidth = 720;
    static constexpr int kMinHeight = 30;
    static constexpr int kMaxHeight = 576;

    BrowserInterface(CameraAccess& cameras, LiveFeed& feed, const std::atomic<bool>& stopping);
    ~BrowserInterface();
    BrowserInterface(const BrowserInterface&) = delete;
    BrowserInterface& operator=(const BrowserInterface&) = delete;

    // Set before the server starts; nullptr leaves the status empty.
    void setStatusSource(StationStatusSource* source) { m_status = source; }
    // The web server's own front door figures, for the metrics; set before the start.
    void setConnectionCounters(const ConnectionCounters* counters) { m_connections = counters; }
    // Set before the server starts; nullptr leaves the settings API out.
    void setStationSettings(StationSettings* settings);
    // What the status tells of HTTPS: the certificate's fingerprint ("" while
    // it is off) and the port it listens on. Set while the server is stopped.
    void setHttps(std::string fingerprint, std::function<int()> listeningPort)
    {
        m_httpsFingerprint = std::move(fingerprint);
        m_httpsPort = std::move(listeningPort);
    }
    // The folder of the interface's files (ending with '/').
    void setFilesFolder(std::string folder) { m_filesFolder = std::move(folder); }
    void setFilmsFolder(std::string folder) { m_filmsFolder = std::move(folder); }
    // Where exported clips go (ending with '/'); set after the films folder,
    // before the server starts. Unset, there is no export.
    void setExportsFolder(const std::string& folder);

    // document is the request path without its leading '/'. True when it is
    // the interface's ("" and "app" lead to "app/"); the response is then
    // complete or streams. grant is who asks: a viewer sees its cameras only
    // and changes nothing.
    bool handle(const std::string& document, const httplib::Request& request, httplib::Response& response,
        const AccountGrant& grant);
    // The login form, for a page asked for without a login.
    void serveLoginPage(httplib::Response& response) { serveFile("login.html", response); }

    // The status figures as the page, the JSON and the metrics give them.
    struct CameraFigures {
        CameraStatus status;
        double fps { 0 };
        std::string lastEvent; // "YYYY-MM-DD HH:MM:SS" of the newest event film, or empty
        int64_t lastEventUnixSeconds { 0 };
    };
    struct Figures {
        StationStatus station;
        double uptimeSeconds { 0 };
        std::vector<CameraFigures> cameras;
    };
    // Only the cameras the grant may see.
    Figures figures(const AccountGrant& grant);
    std::string statusJson(const AccountGrant& grant);
    std::string metricsText(const AccountGrant& grant);

private:
    void serveLive(int camera, const httplib::Request& request, httplib::Response& response);
    void serveGrid(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant);
    void serveFilmList(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant);
    void serveTimeline(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant);
    // false (and 403 prepared) when the film named by "name" is of a camera the grant may not see.
    bool mayWatchFilm(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant) const;
    void serveFilm(const httplib::Request& request, httplib::Response& response);
    void serveThumbnail(const httplib::Request& request, httplib::Response& response);
    void servePlayback(const httplib::Request& request, httplib::Response& response);
    // A camera's recordings from an instant on ("?camera=N&at=…").
    void serveRecordings(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant);
    void deleteFilm(const httplib::Request& request, httplib::Response& response);
    enum class KeepMark { Set, Remove };
    void keepFilm(const httplib::Request& request, httplib::Response& response, KeepMark mark);
    void serveFile(const std::string& name, httplib::Response& response);

    // Frames per second of each camera from its frame counter, over the
    // last seconds of samples taken by the status requests.
    struct RateSample {
        std::chrono::steady_clock::time_point when;
        uint64_t frames { 0 };
    };
    void sampleRates(const StationStatus& station, std::vector<double>& fps, std::vector<bool>& stalled);

    CameraAccess& m_cameras;
    LiveFeed& m_feed;
    const std::atomic<bool>& m_stopping;
    StationStatusSource* m_status { nullptr };
    const ConnectionCounters* m_connections { nullptr };
    std::unique_ptr<SettingsApi> m_settingsApi; // set before the server starts, then only read
    std::unique_ptr<ExportApi> m_exports;       // as m_settingsApi
    std::string m_httpsFingerprint;             // as m_settingsApi
    std::function<int()> m_httpsPort;           // as m_settingsApi
    std::string m_filesFolder;
    std::string m_filmsFolder;
    LiveViewerSlots m_liveViewers { kMaxLiveViewers, kStuckViewerAfter, kMaxLiveViewersPerAddress };
    LiveViewerSlots m_filmPlayers { kMaxFilmPlayers, kStuckViewerAfter };
    PlaybackRoute m_recordings { m_stopping, kStuckViewerAfter };

    std::mutex m_rateLock;
    std::map<int, std::deque<RateSample>> m_rates; // camera number → samples, under m_rateLock

    std::mutex m_thumbnailLock;
    std::map<std::string, std::shared_ptr<const std::string>> m_thumbnails; // film name → JPEG, under m_thumbnailLock
};

}
