#include "web/serwer_http.h"

#include "base/log.h"
#include "base/station_paths.h"
#include "base/tick.h"
#include "config/settings.h"
#include "web/http_support.h"
#include "web/image_wait.h"
#include "web/page_generation.h"
#include "web/request_names.h"

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/socket.h>

namespace vistrel {

namespace {

constexpr const char* kAuthenticationFailedBody
    = "<html><head><title>Error</title></head><body><h1>Authentication failed</h1>#13</body></html>";
constexpr const char* kWmlType = "text/vnd.wap.wml";
constexpr const char* kHtmlType = "text/html";
constexpr int kCookieMaxAge = 2592000; // 30 days
constexpr const char* kLogSource = " HTTP";
constexpr uint32_t kThrottledAnswerDelayMs = 1000;

bool AcceptsWap(const std::string& accept)
{
    static constexpr const char* wapTypes[] = { "text/vnd.wap.wml", "image/vnd.wap.wbmp", "application/vnd.wap.wmlc",
        "application/vnd.wap.wmlscriptc", "text/vnd.wap.wmlscript" };
    for (const char* type : wapTypes)
        if (accept.find(type) != std::string::npos)
            return true;
    return false;
}

ClientClass Classify(const std::string& accept, const std::string& document)
{
    if (AcceptsWap(accept))
        return ClientClass::Wap;
    if (accept != "*/*")
        return ClientClass::Html;
    const std::string extension = ExtensionOf(document);
    return extension == "wml" || extension == "wbmp" ? ClientClass::Wap : ClientClass::Html;
}

enum class CacheControl { PagesAndImages, Decks };

void SetNoCacheHeaders(httplib::Response& response, CacheControl kind)
{
    const std::time_t now = std::time(nullptr);
    response.set_header("Pragma", "no-cache");
    response.set_header("Cache-control",
        kind == CacheControl::Decks ? "no-cache, max-age=0, must-revalidate" : "no-cache, max-age=0");
    response.set_header("Expires", HttpDate(now - 2 * 24 * 3600));
    response.set_header("Date", HttpDate(now));
    response.set_header("Last-Modified", HttpDate(now));
}

// The browser-side settings of the pages; a cookie the browser already has
// is left as it set it.
void SetDefaultCookies(const httplib::Request& request, httplib::Response& response)
{
    static constexpr std::pair<const char*, const char*> defaults[] = {
        { "vl_dimx", "320" }, { "vl_dimy", "240" }, { "vl_ref", "10" }, { "vl_q", "50" } };
    std::map<std::string, std::string> present;
    for (size_t i = 0; i < request.get_header_value_count("Cookie"); ++i)
        present.merge(ParseCookieHeader(request.get_header_value("Cookie", i)));
    for (const auto& [name, value] : defaults)
        if (!present.contains(name))
            response.set_header("Set-Cookie",
                std::string(name) + "=" + value + "; Max-Age=" + std::to_string(kCookieMaxAge));
}

const char* ImageContentType(const std::string& extension)
{
    if (extension == "wbmp")
        return "image/vnd.wap.wbmp";
    if (extension == "gif")
        return "image/gif";
    if (extension == "jpg")
        return "image/jpeg";
    return nullptr;
}

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// A text file goes out as one line, each former line followed by a blank.
std::string ReadAsOneLine(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string body;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        body += line;
        body += ' ';
    }
    return in.bad() ? std::string() : body;
}

bool IsRegularFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

void NotFound(ClientClass client, httplib::Response& response)
{
    response.status = 404;
    if (client == ClientClass::Html)
        response.set_content("<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>", kHtmlType);
}

// "kamN.html" / "kamN.wml" with N in 1..last; 0 otherwise.
int CameraDocumentNumber(const std::string& document, const std::string& extension, int last)
{
    const std::string prefix = "kam";
    const std::string suffix = "." + extension;
    if (document.size() <= prefix.size() + suffix.size() || !document.starts_with(prefix)
        || !document.ends_with(suffix))
        return 0;
    const std::string digits = document.substr(prefix.size(), document.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 2 || digits.front() == '0'
        || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int n = std::stoi(digits);
    return n >= 1 && n <= last ? n : 0;
}

// Gives the server's claim on an image slot back however the request ends.
struct ImageClaimRelease {
    std::atomic<bool>& claim;
    ~ImageClaimRelease() { claim.store(false); }
};

uint32_t ImageTimeoutMs(double systemFps)
{
    const double fps = systemFps > 0 ? systemFps : 1.0;
    return static_cast<uint32_t>(std::lround(1000.0 / fps)) + 15000;
}

}

TSerwerHttp::TSerwerHttp(CameraAccess& cameras)
    : m_cameras(cameras)
    , m_wwwFolder(Paths().wwwFolder)
    , m_wapFolder(Paths().wapFolder)
    , m_loginThrottle(std::make_unique<LoginThrottle>(kLogSource))
    , m_browser(cameras, m_liveFeed, m_stopping)
{
    std::string data = Paths().dataFolder;
    if (!data.empty() && data.back() != '/')
        data += '/';
    m_browser.setFilesFolder(data + "app/");
    m_browser.setFilmsFolder(Paths().filmsFolder);
}

void TSerwerHttp::setLoginThrottlePolicy(const LoginThrottle::Policy& policy)
{
    m_loginThrottle = std::make_unique<LoginThrottle>(kLogSource, policy);
}

TSerwerHttp::~TSerwerHttp() { stop(); }

bool TSerwerHttp::SetActive(bool active)
{
    if (!active) {
        stop();
        return false;
    }
    if (m_server)
        return true;
    try {
        // A fresh component each start: its one binding is the current address.
        auto server = std::make_unique<GuardedServer>(m_limits);
        // Address reuse for quick restarts, but not port sharing: a second
        // listener on the station's port must fail, not take its viewers.
        server->set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // The library writes a reply's head and body in two sends: with Nagle
        // the body waits for the browser's delayed acknowledgement of the head
        // on a kept-alive connection, a whole frame period for every picture.
        server->set_tcp_nodelay(true);
        server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            CommandGet(request, response);
        });
        // Only the browser interface takes a POST (deleting a film) or a PUT
        // (settings).
        server->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            CommandGet(request, response);
        });
        server->Put(".*", [this](const httplib::Request& request, httplib::Response& response) {
            CommandGet(request, response);
        });
        const std::string host = m_bindAddress.empty() ? "0.0.0.0" : m_bindAddress;
        int bound = m_port;
        if (m_port == 0)
            bound = server->bind_to_any_port(host);
        else if (!server->bind_to_port(host, m_port))
            bound = -1;
        if (bound <= 0 || !server->widenListenBacklog())
            return false;
        m_stopping = false;
        m_listenerDone = false;
        m_listeningPort = bound;
        httplib::Server* raw = server.get();
        m_listener = std::thread([this, raw] {
            raw->listen_after_bind();
            m_listenerDone = true;
        });
        m_server = std::move(server);
        // stop() only reaches a server that has entered its accept loop.
        const uint32_t start = TickCount();
        while (!m_server->is_running() && !m_listenerDone && TicksSince(start) < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!m_server->is_running()) {
            stop();
            return false;
        }
        return true;
    } catch (...) {
        stop();
        return false;
    }
}

void TSerwerHttp::stop()
{
    m_stopping = true;
    WakeImageWaiters();
    if (m_server) {
        m_server->closeConnections();
        m_server->stop();
    }
    if (m_listener.joinable())
        m_listener.join();
    m_server.reset();
    m_listeningPort = 0;
}

void TSerwerHttp::setLogin(bool required, std::string userName, std::string password)
{
    std::lock_guard lock(m_loginLock);
    m_login = Login { required, true, std::move(userName), std::move(password) };
}

bool TSerwerHttp::loginRequired() const
{
    std::lock_guard lock(m_loginLock);
    return m_login.required;
}

int TSerwerHttp::armLoginFromStore()
{
    std::string user;
    std::string password;
    int result = ReadUserName(user);
    if (result == 0)
        result = ReadPassword(password);
    std::lock_guard lock(m_loginLock);
    // Unreadable credentials must not open the door: an empty pair would
    // match a request without any.
    const bool usable = result == 0 && !user.empty();
    m_login = Login { true, usable, usable ? user : std::string(), usable ? password : std::string() };
    return result;
}

TSerwerHttp::Authorisation TSerwerHttp::authorise(const httplib::Request& request)
{
    Login login;
    {
        std::lock_guard lock(m_loginLock);
        login = m_login;
    }
    if (!login.required)
        return Authorisation::Granted;
    // A request without credentials is a browser asking which to send, not a
    // failed attempt.
    if (!login.usable || !request.has_header("Authorization"))
        return Authorisation::Refused;
    if (m_loginThrottle->waitBefore(request.remote_addr).count() > 0)
        return Authorisation::Throttled;
    const auto credentials = ParseBasicAuthorization(request.get_header_value("Authorization"));
    if (!credentials) {
        m_loginThrottle->failed(request.remote_addr, {});
        return Authorisation::Refused;
    }
    // Both comparisons always run, so the time says nothing about which failed.
    const bool userMatches = ConstantTimeEquals(credentials->user, login.userName);
    const bool passwordMatches = ConstantTimeEquals(credentials->password, login.password);
    if (!(userMatches & passwordMatches)) {
        m_loginThrottle->failed(request.remote_addr, credentials->user);
        return Authorisation::Refused;
    }
    m_loginThrottle->succeeded(request.remote_addr);
    return Authorisation::Granted;
}

void TSerwerHttp::CommandGet(const httplib::Request& request, httplib::Response& response)
{
    // An error ends the handling; the reply goes out as far as it was prepared.
    try {
        handle(request, response);
    } catch (...) {
        WriteLogNow(" Serwer HTTP - blad obslugi " + request.path);
    }
}

void TSerwerHttp::handle(const httplib::Request& request, httplib::Response& response)
{
    std::string document = request.path;
    if (!document.empty() && document.front() == '/')
        document.erase(0, 1);
    const ClientClass client = Classify(request.get_header_value("Accept"), document);

    const Authorisation authorisation = authorise(request);
    if (authorisation == Authorisation::Throttled) {
        // Held a moment before the answer, so a guesser cannot spin on
        // refusals; only its own address's connections wait.
        const uint32_t held = TickCount();
        while (!m_stopping && TicksSince(held) < kThrottledAnswerDelayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        response.status = 429;
        response.set_header("Retry-After",
            std::to_string(m_loginThrottle->waitBefore(request.remote_addr).count() / 1000 + 1));
        return;
    }
    if (authorisation == Authorisation::Refused) {
        if (client == ClientClass::Html)
            response.set_content(kAuthenticationFailedBody, kHtmlType);
        response.status = 401;
        response.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
        return;
    }

    if (client == ClientClass::Html && m_browser.handle(document, request, response))
        return;
    if (request.method != "GET") {
        response.status = 405;
        return;
    }

    const std::string& folder = client == ClientClass::Html ? m_wwwFolder : m_wapFolder;
    // Nothing outside the folder is ever looked at, whatever the request names.
    if (!IsSafeDocumentPath(document)) {
        NotFound(client, response);
        return;
    }
    if (const auto image = ParseWebImageRequest(document)) {
        serveImage(document, image->camera, client, folder, response);
        return;
    }

    response.set_header("Server", kServerName);
    const char* documentType = client == ClientClass::Wap ? kWmlType : kHtmlType;
    if (document == "login_ok.html") {
        SetNoCacheHeaders(response, CacheControl::PagesAndImages);
        SetDefaultCookies(request, response);
        response.set_content(LoginPageHtml(), documentType);
        return;
    }
    if (const int n = CameraDocumentNumber(document, "html", 4)) {
        SetNoCacheHeaders(response, CacheControl::PagesAndImages);
        SetDefaultCookies(request, response);
        response.set_content(CameraPageHtml(n), documentType);
        return;
    }
    if (const int n = CameraDocumentNumber(document, "wml", 16)) {
        SetNoCacheHeaders(response, CacheControl::Decks);
        response.set_content(CameraDeckWml(n, m_wapFolder), documentType);
        return;
    }
    if (document == "login_ok.wml") {
        SetNoCacheHeaders(response, CacheControl::Decks);
        response.set_content(MenuDeckWml("login_ok", m_wapFolder), documentType);
        return;
    }
    if (ParseWmlSettingsName(document)) {
        SetNoCacheHeaders(response, CacheControl::Decks);
        response.set_content(MenuDeckWml(WmlSettingsBase(document), m_wapFolder), documentType);
        return;
    }
    serveStaticFile(document, client, folder, response);
}

void TSerwerHttp::serveStaticFile(
    const std::string& document, ClientClass client, const std::string& folder, httplib::Response& response)
{
    const std::string path = folder + document;
    if (!IsRegularFile(path)) {
        NotFound(client, response);
        return;
    }
    if (const char* imageType = ImageContentType(ExtensionOf(document))) {
        const auto bytes = ReadWholeFile(path);
        if (!bytes) {
            NotFound(client, response);
            return;
        }
        response.set_content(*bytes, imageType);
        return;
    }
    response.set_content(ReadAsOneLine(path), client == ClientClass::Wap ? kWmlType : kHtmlType);
}

void TSerwerHttp::serveImage(const std::string& document, int camera, ClientClass client, const std::string& folder,
    httplib::Response& response)
{
    response.status = 404;
    const int index = camera - 1;
    if (camera > m_cameras.cameraCount() || !m_cameras.isRunning(index))
        return;
    const std::string path = folder + document;
    // Only the request holding the slot may touch its file: a second one,
    // refused below, would otherwise delete what the first is about to send.
    std::atomic<bool>& claim = m_imageClaims[static_cast<size_t>(index)][client == ClientClass::Html ? 0 : 1];
    if (claim.exchange(true))
        return;
    const ImageClaimRelease release { claim };
    // An image left by an earlier request must not pass for this one when the
    // camera fails to make a new file.
    std::error_code error;
    std::filesystem::remove(path, error);
    const uint32_t timeoutMs = ImageTimeoutMs(m_cameras.systemFps(index));
    // The deadline counts from the posting of the request.
    const uint32_t posted = TickCount();
    const std::atomic<bool>* pending = m_cameras.requestImage(index, client, document);
    if (!pending)
        return;
    // On a time-out the slot stays pending: the camera may still serve it.
    if (!awaitImage(*pending, posted, timeoutMs))
        return;
    const bool alarm = m_cameras.inMotion(index);

    const GeneralSettings general = General();
    if (general.connectMode == kConnectDialUpFallback && general.disconnectDelay > 0 && m_imageServed)
        m_imageServed();

    const char* type = ImageContentType(ExtensionOf(document));
    if (!type || !IsRegularFile(path))
        return;
    const auto bytes = ReadWholeFile(path);
    // Made for this request alone: kept, every distinct name would stay on disk.
    std::filesystem::remove(path, error);
    if (!bytes)
        return;
    response.status = 200;
    response.set_header("Server", kServerName);
    SetNoCacheHeaders(response, CacheControl::PagesAndImages);
    if (alarm)
        response.set_header("Content-Version", "R");
    response.set_content(*bytes, type);
}

bool TSerwerHttp::awaitImage(const std::atomic<bool>& pending, uint32_t start, uint32_t timeoutMs) const
{
    // Woken by the camera that serves the slot; the deadline runs on the
    // station's tick, looked at between waits.
    constexpr auto kDeadlineCheck = std::chrono::milliseconds(50);
    while (!AwaitImageSlot(pending, std::chrono::steady_clock::now() + kDeadlineCheck, m_stopping)) {
        if (m_stopping)
            return false;
        if (TicksSince(start) > timeoutMs) {
            WriteLogNow(" OczekujNaFalseBlock - " + std::to_string(timeoutMs) + "ms");
            return false;
        }
    }
    return true;
}

}
