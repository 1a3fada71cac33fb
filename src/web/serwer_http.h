#pragma once

#include "web/browser_interface.h"
#include "web/camera_access.h"
#include "web/guarded_server.h"
#include "web/live_feed.h"
#include "base/login_throttle.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>


namespace vistrel {

// The station's own web server for browsers and WAP telephones in direct
// mode: generated pages and decks, live camera images made on request, and
// plain files of the WWW and WAP folders. Owned by the camera set, which
// sets the address, port and login before every start.
class TSerwerHttp {
public:
    static constexpr const char* kRealm = "Vistrel";
    static constexpr const char* kServerName = "Vistrel";

    explicit TSerwerHttp(CameraAccess& cameras);
    ~TSerwerHttp();
    TSerwerHttp(const TSerwerHttp&) = delete;
    TSerwerHttp& operator=(const TSerwerHttp&) = delete;

    // true starts listening on (bindAddress, port) and returns true, or false
    // when the port cannot be bound; false stops and returns false.
    bool SetActive(bool active);
    bool isActive() const { return m_server != nullptr; }

    // Set while the server is stopped; read by the connection threads.
    const std::string& bindAddress() const { return m_bindAddress; }
    void setBindAddress(std::string address) { m_bindAddress = std::move(address); }
    int port() const { return m_port; }
    // 0 lets the system choose a free port (see listeningPort()).
    void setPort(int port) { m_port = port; }
    int listeningPort() const { return m_listeningPort; }
    // Both take effect at the next start.
    void setConnectionLimits(const ConnectionLimits& limits) { m_limits = limits; }
    void setLoginThrottlePolicy(const LoginThrottle::Policy& policy);
    const std::string& wwwFolder() const { return m_wwwFolder; }
    void setWwwFolder(std::string folder) { m_wwwFolder = std::move(folder); }
    const std::string& wapFolder() const { return m_wapFolder; }
    void setWapFolder(std::string folder) { m_wapFolder = std::move(folder); }

    // The login switch; may be changed while the server runs.
    void setLogin(bool required, std::string userName, std::string password);
    bool loginRequired() const;
    // Arms the login with the station's stored "ID" and "P". When they cannot
    // be read the switch stays on and every request is refused. 0 or the
    // store's failure code.
    int armLoginFromStore();

    // Called on a connection thread after an image went to a remote viewer
    // while the link is a dial-up fallback with a disconnect delay: the
    // owner restarts the Internet manager's disconnect-delay timer.
    void setImageServedHandler(std::function<void()> handler) { m_imageServed = std::move(handler); }

    // The cameras' capture threads hand their frames to the live streams here.
    LiveFeed& liveFeed() { return m_liveFeed; }
    // Where the status page and the metrics read their figures; set before the start.
    void setStatusSource(StationStatusSource* source) { m_browser.setStatusSource(source); }
    void setStationSettings(StationSettings* settings) { m_browser.setStationSettings(settings); }

private:
    struct Login {
        bool required { false };
        bool usable { false }; // false: no credentials could be read, nobody gets in
        std::string userName;
        std::string password;
    };

    void stop();
    void CommandGet(const httplib::Request& request, httplib::Response& response);
    void handle(const httplib::Request& request, httplib::Response& response);
    enum class Authorisation { Granted, Refused, Throttled };
    Authorisation authorise(const httplib::Request& request);
    void serveImage(const std::string& document, int camera, ClientClass client, const std::string& folder,
        httplib::Response& response);
    void serveStaticFile(const std::string& document, ClientClass client, const std::string& folder,
        httplib::Response& response);
    // Waits for the camera to clear the slot; false once timeoutMs have
    // passed since start (logged) or when the server stops.
    bool awaitImage(const std::atomic<bool>& pending, uint32_t start, uint32_t timeoutMs) const;

    CameraAccess& m_cameras;
    std::string m_bindAddress;
    int m_port { 80 };
    int m_listeningPort { 0 };
    std::string m_wwwFolder;
    std::string m_wapFolder;
    mutable std::mutex m_loginLock;
    Login m_login;
    std::function<void()> m_imageServed;
    // Replaced only while stopped; used by the connection threads.
    std::unique_ptr<LoginThrottle> m_loginThrottle;

    ConnectionLimits m_limits;
    std::unique_ptr<GuardedServer> m_server;
    std::thread m_listener;
    std::atomic<bool> m_listenerDone { false };
    // Lets connection threads waiting on image slots give up when the server stops.
    std::atomic<bool> m_stopping { false };
    // A connection thread's hold on a camera's image slot (browser, WAP), from
    // before its old file is deleted until the new one is read.
    std::array<std::array<std::atomic<bool>, 2>, 16> m_imageClaims {};
    // Live streams and the interface outlive the server's connection threads:
    // stop() ends those first.
    LiveFeed m_liveFeed;
    BrowserInterface m_browser;
};

}
