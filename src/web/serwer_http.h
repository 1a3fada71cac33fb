#pragma once

#include "base/guarded.h"
#include "web/browser_interface.h"
#include "web/camera_access.h"
#include "web/guarded_server.h"
#include "web/image_wait.h"
#include "web/live_feed.h"
#include "web/web_sessions.h"
#include "base/account_check.h"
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
    int port() const
    {
        return m_setup.with([](const Setup& setup) { return setup.port; });
    }
    // 0 lets the system choose a free port (see listeningPort()).
    void setPort(int port)
    {
        m_setup.with([&](Setup& setup) { setup.port = port; });
    }
    int listeningPort() const { return m_listeningPort; }
    // HTTPS beside plain HTTP, the same routes, on its own port (0: any free
    // one) with the context's certificate; no context switches it off.
    // Strict-Transport-Security goes out over it only when asked for (a
    // certificate browsers trust). While HTTPS runs, plain HTTP is answered
    // for clients of the station's own networks only, the others sent to
    // HTTPS, unless plainHttpForEveryone. At the next start.
    void setHttps(int port, SslContextPtr context, bool strictTransportSecurity, bool plainHttpForEveryone,
        std::string fingerprint);
    // The HTTPS certificate's SHA-256 fingerprint, "" while HTTPS is off;
    // set with setHttps while the server is stopped.
    const std::string& httpsFingerprint() const { return m_httpsFingerprint; }
    // 0 while HTTPS is off or could not be bound.
    int httpsListeningPort() const { return m_httpsListeningPort; }
    // Both take effect at the next start.
    void setConnectionLimits(const ConnectionLimits& limits)
    {
        m_setup.with([&](Setup& setup) { setup.limits = limits; });
    }
    void setLoginThrottlePolicy(const LoginThrottle::Policy& policy);
    // What the server's front door turned away and holds, over every start.
    const ConnectionCounters& connectionCounters() const { return m_connectionCounters; }
    std::string wwwFolder() const
    {
        return m_setup.with([](const Setup& setup) { return setup.wwwFolder; });
    }
    void setWwwFolder(std::string folder)
    {
        m_setup.with([&](Setup& setup) { setup.wwwFolder = std::move(folder); });
    }
    std::string wapFolder() const
    {
        return m_setup.with([](const Setup& setup) { return setup.wapFolder; });
    }
    void setWapFolder(std::string folder)
    {
        m_setup.with([&](Setup& setup) { setup.wapFolder = std::move(folder); });
    }

    // The login switch; may be changed while the server runs.
    void setLogin(bool required, std::string userName, std::string password);
    bool loginRequired() const;
    // Arms the login with the station's stored "ID" and "P". When they cannot
    // be read the switch stays on and every request is refused. 0 or the
    // store's failure code.
    int armLoginFromStore();
    // The accounts beside the station's own credentials; nullptr: none. Set
    // while the server is stopped; it must outlive the server.
    void setAccountCheck(AccountCheck* accounts) { m_accounts = accounts; }
    // Tells a request that came over HTTPS, whose session cookie is then
    // marked Secure; by default none did. Set while the server is stopped.
    void setSecureRequestTest(std::function<bool(const httplib::Request&)> test) { m_isSecure = std::move(test); }
    // The browser interface's logins (its cookie sessions).
    WebSessions& sessions() { return m_sessions; }

    // Called on a connection thread after an image went to a remote viewer
    // while the link is a dial-up fallback with a disconnect delay: the
    // owner restarts the Internet manager's disconnect-delay timer.
    void setImageServedHandler(std::function<void()> handler) { m_imageServed = std::move(handler); }

    // The cameras' capture threads hand their frames to the live streams here.
    LiveFeed& liveFeed() { return m_liveFeed; }
    // And make the pictures the image requests wait for here.
    ImageRequests& imageRequests() { return m_imageRequests; }
    // Where the status page and the metrics read their figures; set before the start.
    void setStatusSource(StationStatusSource* source) { m_browser.setStatusSource(source); }
    void setStationSettings(StationSettings* settings) { m_browser.setStationSettings(settings); }

private:
    struct Setup {
        int port { 80 };
        std::string wwwFolder;
        std::string wapFolder;
        ConnectionLimits limits;
    };
    struct Login {
        bool required { false };
        bool usable { false }; // false: no credentials could be read, nobody gets in
        std::string userName;
        std::string password;
    };

    void stop();
    Login currentLogin() const;
    void replaceLogin(Login login);
    void CommandGet(const httplib::Request& request, httplib::Response& response);
    void handle(const httplib::Request& request, httplib::Response& response);
    enum class Authorisation { Granted, Refused, Throttled, Busy };
    // grant is who got in when Granted.
    Authorisation authorise(const httplib::Request& request, const std::string& document, AccountGrant& grant);
    // The one decision on a name and password, for Basic and the login form.
    Authorisation checkCredentials(
        const std::string& address, const std::string& user, const std::string& password, AccountGrant& grant);
    void answerRefusal(Authorisation authorisation, const httplib::Request& request, const std::string& document,
        ClientClass client, httplib::Response& response);
    void logIn(const httplib::Request& request, httplib::Response& response);
    void logOut(const httplib::Request& request, httplib::Response& response);
    // false (and a 403 prepared) when the grant does not reach the document.
    bool permits(const AccountGrant& grant, const std::string& document, httplib::Response& response) const;
    void serveImage(const std::string& document, int camera, ClientClass client, httplib::Response& response);
    void serveStaticFile(const std::string& document, ClientClass client, const std::string& folder,
        httplib::Response& response);
    // Waits for the camera's picture; nullopt once timeoutMs have passed
    // since start (logged) or when the server stops.
    std::optional<ImageRequests::Picture> awaitImage(ImageRequests::Wait& wait, uint32_t start, uint32_t timeoutMs) const;

    CameraAccess& m_cameras;
    std::string m_bindAddress;
    // Set by the owner's thread, also while the server runs; read by the
    // starting thread (port, limits) and the connection threads (folders).
    Guarded<Setup> m_setup;
    int m_listeningPort { 0 };
    mutable std::mutex m_loginLock;
    Login m_login;
    // Set while stopped; checked by the connection threads, outside m_loginLock.
    AccountCheck* m_accounts { nullptr };
    std::function<bool(const httplib::Request&)> m_isSecure;
    WebSessions m_sessions;
    std::function<void()> m_imageServed;
    // Replaced only while stopped; used by the connection threads.
    std::unique_ptr<LoginThrottle> m_loginThrottle;

    int m_httpsPort { 0 };
    SslContextPtr m_httpsContext;
    std::string m_httpsFingerprint;
    // Set while stopped; read by the connection threads.
    bool m_strictTransportSecurity { false };
    bool m_plainHttpForEveryone { true };
    int m_httpsListeningPort { 0 };
    // Totals over every start; written by the server's loop thread.
    ConnectionCounters m_connectionCounters;
    std::unique_ptr<GuardedServer> m_server;
    // Lets connection threads waiting on image slots give up when the server stops.
    std::atomic<bool> m_stopping { false };
    // Outlives the connection threads that wait on it, like the live feed.
    ImageRequests m_imageRequests;
    // Live streams and the interface outlive the server's connection threads:
    // stop() ends those first.
    LiveFeed m_liveFeed;
    BrowserInterface m_browser;
};

}
