#include "web/serwer_http.h"

#include "base/log.h"
#include "base/station_paths.h"
#include "base/tick.h"
#include "config/settings.h"
#include "web/cross_site.h"
#include "web/http_support.h"
#include "web/https_redirect.h"
#include "web/image_wait.h"
#include "web/page_generation.h"
#include "web/regular_file.h"
#include "web/request_names.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cmath>
#include <ctime>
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
// A plain file of the WWW or WAP folder is read whole into the answer.
constexpr uint64_t kMaxPlainFileBytes = 16 << 20;
constexpr const char* kLoginDocument = "app/api/login";
constexpr const char* kLogoutDocument = "app/api/logout";

// The interface's pages, which show the login form to a browser that has
// not logged in: "app/" and its .html files.
bool IsInterfacePage(const std::string& document)
{
    if (!document.starts_with(BrowserInterface::kPath))
        return false;
    const std::string rest = document.substr(std::char_traits<char>::length(BrowserInterface::kPath));
    return rest.empty() || (rest.ends_with(".html") && rest.find('/') == std::string::npos);
}

// The interface's scripts, styles and pictures: the login form needs them,
// and they hold nothing of the station's.
bool IsPublicInterfaceFile(const std::string& document)
{
    if (!document.starts_with(BrowserInterface::kPath))
        return false;
    const std::string rest = document.substr(std::char_traits<char>::length(BrowserInterface::kPath));
    if (rest.find('/') != std::string::npos)
        return false;
    for (const char* extension : { ".js", ".css", ".svg", ".png" })
        if (rest.ends_with(extension))
            return true;
    return false;
}

// Set by the interface's scripts; another site's form cannot set it.
bool IsInterfaceScriptRequest(const httplib::Request& request)
{
    return request.get_header_value("X-Requested-With") == "vistrel";
}

void NoCacheInterface(httplib::Response& response)
{
    response.set_header("Cache-Control", "no-cache, no-store, max-age=0");
}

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

// A text file goes out as one line, each former line followed by a blank.
std::string AsOneLine(const std::string& text)
{
    std::string body;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t lineEnd = end;
        if (lineEnd > start && text[lineEnd - 1] == '\r')
            --lineEnd;
        body.append(text, start, lineEnd - start);
        body += ' ';
        start = end + 1;
    }
    return body;
}

void NotFound(ClientClass client, httplib::Response& response)
{
    response.status = 404;
    if (client == ClientClass::Html)
        response.set_content("<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>", kHtmlType);
}

// What a page of another site must not make a browser do: anything but
// reading, and naming a WAP mode, which becomes the station's one mode.
bool ChangesSomething(const httplib::Request& request, const std::string& document)
{
    return (request.method != "GET" && request.method != "HEAD") || ParseWmlSettingsName(document).has_value();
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

uint32_t ImageTimeoutMs(double systemFps)
{
    const double fps = systemFps > 0 ? systemFps : 1.0;
    return static_cast<uint32_t>(std::lround(1000.0 / fps)) + 15000;
}

}

TSerwerHttp::TSerwerHttp(CameraAccess& cameras)
    : m_cameras(cameras)
    , m_loginThrottle(std::make_unique<LoginThrottle>(kLogSource))
    , m_browser(cameras, m_liveFeed, m_stopping)
{
    std::string data = Paths().dataFolder;
    if (!data.empty() && data.back() != '/')
        data += '/';
    m_browser.setFilesFolder(data + "app/");
    m_browser.setFilmsFolder(Paths().filmsFolder);
    if (!Paths().programFolder.empty())
        m_browser.setExportsFolder(Paths().programFolder + "Exports/");
    m_browser.setConnectionCounters(&m_connectionCounters);
    m_setup.with([](Setup& setup) {
        setup.wwwFolder = Paths().wwwFolder;
        setup.wapFolder = Paths().wapFolder;
    });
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
        const Setup setup = m_setup.copy();
        auto server = std::make_unique<GuardedServer>(setup.limits, m_connectionCounters, kLogSource);
        server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            CommandGet(request, response);
        });
        // Only the browser interface takes a POST (deleting a film, logging
        // in and out) or a PUT; they reach the same decision on who may.
        server->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            CommandGet(request, response);
        });
        server->Put(".*", [this](const httplib::Request& request, httplib::Response& response) {
            CommandGet(request, response);
        });
        m_stopping = false;
        const std::string host = m_bindAddress.empty() ? "0.0.0.0" : m_bindAddress;
        // HTTPS first: plain requests read its port for their redirects.
        if (m_httpsContext) {
            // The server keeps a reference of its own: a restart reuses ours.
            SSL_CTX_up_ref(m_httpsContext.get());
            const int secure = server->openTls(host, m_httpsPort, SslContextPtr(m_httpsContext.get()));
            if (secure > 0)
                m_httpsListeningPort = secure;
            else
                WriteLogNow(std::string(kLogSource) + " HTTPS port " + std::to_string(m_httpsPort)
                    + " cannot be bound; plain HTTP only");
        }
        const int bound = server->open(host, setup.port);
        if (bound <= 0) {
            m_httpsListeningPort = 0;
            return false;
        }
        m_listeningPort = bound;
        m_server = std::move(server);
        return true;
    } catch (...) {
        stop();
        return false;
    }
}

void TSerwerHttp::stop()
{
    m_stopping = true;
    m_imageRequests.wakeAll();
    if (m_server)
        m_server->close();
    m_server.reset();
    m_listeningPort = 0;
    m_httpsListeningPort = 0;
}

void TSerwerHttp::setHttps(
    int port, SslContextPtr context, bool strictTransportSecurity, bool plainHttpForEveryone, std::string fingerprint)
{
    m_httpsPort = port;
    m_httpsFingerprint = context ? std::move(fingerprint) : std::string();
    m_browser.setHttps(m_httpsFingerprint, [this] { return m_httpsListeningPort; });
    m_httpsContext = std::move(context);
    m_strictTransportSecurity = strictTransportSecurity;
    m_plainHttpForEveryone = plainHttpForEveryone;
}

void TSerwerHttp::setLogin(bool required, std::string userName, std::string password)
{
    replaceLogin(Login { required, true, std::move(userName), std::move(password) });
}

void TSerwerHttp::replaceLogin(Login login)
{
    bool changed = false;
    {
        std::lock_guard lock(m_loginLock);
        changed = login.userName != m_login.userName || login.password != m_login.password;
        m_login = std::move(login);
    }
    // The owner's new password shuts out the browsers logged in with the old.
    if (changed)
        m_sessions.closeRole(AccountRole::Owner);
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
    // Unreadable credentials must not open the door: an empty pair would
    // match a request without any.
    const bool usable = result == 0 && !user.empty();
    replaceLogin(Login { true, usable, usable ? user : std::string(), usable ? password : std::string() });
    return result;
}

TSerwerHttp::Login TSerwerHttp::currentLogin() const
{
    std::lock_guard lock(m_loginLock);
    return m_login;
}

TSerwerHttp::Authorisation TSerwerHttp::authorise(
    const httplib::Request& request, const std::string& document, AccountGrant& grant)
{
    const Login login = currentLogin();
    if (!login.required) {
        grant = AccountGrant::owner(login.userName);
        return Authorisation::Granted;
    }
    // The interface's own login lasts the session; the camera pages and
    // everyone else's requests carry their credentials each time.
    if (document.starts_with(BrowserInterface::kPath)) {
        for (size_t i = 0; i < request.get_header_value_count("Cookie"); ++i) {
            const std::string token = WebSessions::tokenOf(request.get_header_value("Cookie", i));
            auto session = token.empty() ? std::nullopt : m_sessions.find(token);
            // An account's session follows its account: removed, it ends.
            if (session && session->role != AccountRole::Owner) {
                session = m_accounts ? m_accounts->current(session->name) : std::nullopt;
                if (!session)
                    m_sessions.close(token);
            }
            if (session) {
                grant = std::move(*session);
                return Authorisation::Granted;
            }
        }
    }
    // A request without credentials is a browser asking which to send, not a
    // failed attempt.
    if ((!login.usable && !m_accounts) || !request.has_header("Authorization"))
        return Authorisation::Refused;
    if (m_loginThrottle->waitBefore(request.remote_addr).count() > 0)
        return Authorisation::Throttled;
    const auto credentials = ParseBasicAuthorization(request.get_header_value("Authorization"));
    if (!credentials) {
        m_loginThrottle->failed(request.remote_addr, {});
        return Authorisation::Refused;
    }
    return checkCredentials(request.remote_addr, credentials->user, credentials->password, grant);
}

TSerwerHttp::Authorisation TSerwerHttp::checkCredentials(
    const std::string& address, const std::string& user, const std::string& password, AccountGrant& grant)
{
    const Login login = currentLogin();
    if (!login.required) {
        grant = AccountGrant::owner(login.userName);
        return Authorisation::Granted;
    }
    if (m_loginThrottle->waitBefore(address, user).count() > 0)
        return Authorisation::Throttled;
    bool ownerName = false;
    if (login.usable) {
        // Both comparisons always run, so the time says nothing about which failed.
        ownerName = ConstantTimeEquals(user, login.userName);
        const bool passwordMatches = ConstantTimeEquals(password, login.password);
        if (ownerName & passwordMatches) {
            m_loginThrottle->succeeded(address, user);
            GuardedServer::currentClientLoggedIn();
            grant = AccountGrant::owner(login.userName);
            return Authorisation::Granted;
        }
    }
    bool knownName = ownerName;
    if (m_accounts && !ownerName) {
        AccountCheck::Result result = m_accounts->check(user, password);
        switch (result.outcome) {
        case AccountCheck::Outcome::Granted:
            m_loginThrottle->succeeded(address, user);
            GuardedServer::currentClientLoggedIn();
            grant = std::move(result.grant);
            return Authorisation::Granted;
        case AccountCheck::Outcome::Busy:
            return Authorisation::Busy;
        case AccountCheck::Outcome::WrongPassword:
            knownName = true;
            break;
        case AccountCheck::Outcome::UnknownName:
            break;
        }
    }
    m_loginThrottle->failed(address, user, knownName ? std::string_view(user) : std::string_view());
    return Authorisation::Refused;
}

bool TSerwerHttp::permits(const AccountGrant& grant, const std::string& document, httplib::Response& response) const
{
    bool allowed = true;
    if (const auto image = ParseWebImageRequest(document))
        allowed = grant.maySee(image->camera);
    else if (const int n = CameraDocumentNumber(document, "html", 16))
        allowed = grant.maySee(n);
    else if (const int n = CameraDocumentNumber(document, "wml", 16))
        allowed = grant.maySee(n);
    else if (ParseWmlSettingsName(document))
        allowed = grant.mayChange(); // the deck sets the WAP mode
    if (!allowed)
        response.status = 403;
    return allowed;
}

void TSerwerHttp::answerRefusal(Authorisation authorisation, const httplib::Request& request,
    const std::string& document, ClientClass client, httplib::Response& response)
{
    switch (authorisation) {
    case Authorisation::Granted:
        return;
    case Authorisation::Throttled: {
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
    case Authorisation::Busy:
        response.status = 503;
        response.set_header("Retry-After", "1");
        return;
    case Authorisation::Refused:
        break;
    }
    // The interface's pages ask with its own form; everything else (the
    // camera pages, api/..., metrics, live streams, scripts) as before.
    if (client == ClientClass::Html && IsInterfacePage(document) && !request.has_header("Authorization")) {
        NoCacheInterface(response);
        m_browser.serveLoginPage(response);
        return;
    }
    if (client == ClientClass::Html)
        response.set_content(kAuthenticationFailedBody, kHtmlType);
    response.status = 401;
    // The interface's scripts show their own form; a challenge would make
    // the browser open its prompt over the page.
    if (!IsInterfaceScriptRequest(request))
        response.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
}

void TSerwerHttp::logIn(const httplib::Request& request, httplib::Response& response)
{
    if (!IsInterfaceScriptRequest(request)) {
        response.status = 403;
        return;
    }
    // The form sends its name and password as Basic credentials: the server
    // takes no request bodies, and a header never ends up in a URL.
    const auto credentials = ParseBasicAuthorization(request.get_header_value("Authorization"));
    AccountGrant grant;
    const Authorisation authorisation = !credentials || credentials->user.empty()
        ? Authorisation::Refused
        : checkCredentials(request.remote_addr, credentials->user, credentials->password, grant);
    if (authorisation != Authorisation::Granted) {
        if (authorisation == Authorisation::Refused) {
            response.status = 401;
            return;
        }
        answerRefusal(authorisation, request, {}, ClientClass::Html, response);
        return;
    }
    const std::string token = m_sessions.open(grant);
    if (token.empty()) {
        response.status = 503;
        return;
    }
    std::string cookie = std::string(WebSessions::kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (GuardedServer::currentRequestIsSecure() || (m_isSecure && m_isSecure(request)))
        cookie += "; Secure";
    response.set_header("Set-Cookie", cookie);
    response.status = 204;
}

void TSerwerHttp::logOut(const httplib::Request& request, httplib::Response& response)
{
    if (!IsInterfaceScriptRequest(request)) {
        response.status = 403;
        return;
    }
    for (size_t i = 0; i < request.get_header_value_count("Cookie"); ++i)
        if (const std::string token = WebSessions::tokenOf(request.get_header_value("Cookie", i)); !token.empty())
            m_sessions.close(token);
    response.set_header("Set-Cookie",
        std::string(WebSessions::kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    response.status = 204;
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
    if (GuardedServer::currentRequestIsSecure()) {
        if (m_strictTransportSecurity)
            response.set_header("Strict-Transport-Security", "max-age=31536000");
    } else if (const auto location = m_plainHttpForEveryone ? std::nullopt
                                                            : HttpsRedirectLocation(request, m_httpsListeningPort)) {
        response.status = 307;
        response.set_header("Location", *location);
        return;
    }

    if (client == ClientClass::Html) {
        if (document.empty() || document == "app") {
            response.set_redirect("/app/");
            return;
        }
        // What the login form itself needs.
        if (IsPublicInterfaceFile(document)) {
            m_browser.handle(document, request, response, AccountGrant {});
            return;
        }
        if (request.method == "POST" && document == kLoginDocument) {
            logIn(request, response);
            return;
        }
        if (request.method == "POST" && document == kLogoutDocument) {
            logOut(request, response);
            return;
        }
    }

    AccountGrant grant;
    const Authorisation authorisation = authorise(request, document, grant);
    if (authorisation != Authorisation::Granted) {
        answerRefusal(authorisation, request, document, client, response);
        return;
    }

    if (ChangesSomething(request, document) && RefusedAsCrossSite(request, response))
        return;
    if (client == ClientClass::Html && m_browser.handle(document, request, response, grant))
        return;
    if (request.method != "GET") {
        response.status = 405;
        return;
    }

    const std::string folder = client == ClientClass::Html ? wwwFolder() : wapFolder();
    // Nothing outside the folder is ever looked at, whatever the request names.
    if (!IsSafeDocumentPath(document)) {
        NotFound(client, response);
        return;
    }
    if (!permits(grant, document, response))
        return;
    if (const auto image = ParseWebImageRequest(document)) {
        serveImage(document, image->camera, client, response);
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
        response.set_content(CameraDeckWml(n, wapFolder()), documentType);
        return;
    }
    if (document == "login_ok.wml") {
        SetNoCacheHeaders(response, CacheControl::Decks);
        response.set_content(MenuDeckWml("login_ok", wapFolder()), documentType);
        return;
    }
    if (ParseWmlSettingsName(document)) {
        SetNoCacheHeaders(response, CacheControl::Decks);
        response.set_content(MenuDeckWml(WmlSettingsBase(document), wapFolder()), documentType);
        return;
    }
    serveStaticFile(document, client, folder, response);
}

void TSerwerHttp::serveStaticFile(
    const std::string& document, ClientClass client, const std::string& folder, httplib::Response& response)
{
    const auto bytes = ReadRegularFile(folder, document, kMaxPlainFileBytes);
    if (!bytes) {
        NotFound(client, response);
        return;
    }
    if (const char* imageType = ImageContentType(ExtensionOf(document))) {
        response.set_content(*bytes, imageType);
        return;
    }
    response.set_content(AsOneLine(*bytes), client == ClientClass::Wap ? kWmlType : kHtmlType);
}

void TSerwerHttp::serveImage(const std::string& document, int camera, ClientClass client, httplib::Response& response)
{
    response.status = 404;
    const int index = camera - 1;
    const char* type = ImageContentType(ExtensionOf(document));
    if (!type || camera > m_cameras.cameraCount() || !m_cameras.isRunning(index)
        || !m_cameras.makesImages(index, client))
        return;
    const uint32_t timeoutMs = ImageTimeoutMs(m_cameras.systemFps(index));
    // The deadline counts from the posting of the request.
    const uint32_t posted = TickCount();
    const auto wait = m_imageRequests.ask(index, document);
    if (!wait)
        return;
    const auto picture = awaitImage(*wait, posted, timeoutMs);
    if (!picture || !*picture)
        return;
    const bool alarm = m_cameras.inMotion(index);

    const GeneralSettings general = General();
    if (general.connectMode == kConnectDialUpFallback && general.disconnectDelay > 0 && m_imageServed)
        m_imageServed();

    response.status = 200;
    response.set_header("Server", kServerName);
    SetNoCacheHeaders(response, CacheControl::PagesAndImages);
    if (alarm)
        response.set_header("Content-Version", "R");
    const std::vector<uint8_t>& bytes = **picture;
    response.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(), type);
}

std::optional<ImageRequests::Picture> TSerwerHttp::awaitImage(
    ImageRequests::Wait& wait, uint32_t start, uint32_t timeoutMs) const
{
    // Woken by the camera that delivers the picture; the deadline runs on
    // the station's tick, looked at between waits.
    constexpr auto kDeadlineCheck = std::chrono::milliseconds(50);
    for (;;) {
        if (auto picture = wait.await(std::chrono::steady_clock::now() + kDeadlineCheck, m_stopping))
            return picture;
        if (m_stopping)
            return std::nullopt;
        if (TicksSince(start) > timeoutMs) {
            WriteLogNow(" OczekujNaFalseBlock - " + std::to_string(timeoutMs) + "ms");
            return std::nullopt;
        }
    }
}

}
