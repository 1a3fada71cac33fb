#include "web/browser_interface.h"

#include "base/datetime.h"
#include "base/language.h"
#include "base/text_helpers.h"
#include "images/disk_cleanup.h"
#include "images/file_use.h"
#include "images/film_marks.h"
#include "images/jpeg_writer.h"
#include "images/scaling.h"
#include "web/export_api.h"
#include "web/film_catalogue.h"
#include "web/film_frames.h"
#include "web/film_timeline.h"
#include "web/guarded_server.h"
#include "web/interface_texts.h"
#include "web/json_writer.h"
#include "web/live_feed.h"
#include "web/regular_file.h"
#include "web/settings_api.h"

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace vistrel {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBoundary = LiveFeed::kBoundary;
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
// A viewer whose camera sends nothing for this long is let go (the camera
// stopped); a viewer that cannot take a write for the server's write timeout
// is dropped by the server.
constexpr auto kLiveIdleLimit = 10s;
// A live stream skips to the newest picture, so the system need not hold
// more than a few of them for a viewer; more would only be old pictures
// queued for a slow one, or memory held for one that stopped reading.
constexpr int kLiveSendBuffer = 256 * 1024;
// Waits are cut into slices so that a stopping server is noticed quickly.
constexpr auto kWaitSlice = 250ms;
constexpr int kThumbnailWidth = 160;
// The thumbnail cache is emptied as a whole when it holds this many; no order of use is kept.
constexpr size_t kMaxThumbnails = 512;
// serveFile() reads a file into memory in one go, so anything above 1 MiB is refused.
constexpr size_t kMaxStaticFileBytes = 1 << 20;
// Samples are kept so that the oldest one lies about this far back, which smooths the frame rate.
constexpr auto kRateWindow = 10s;
// Below this span no rate is computed. figures() also sleeps this long between its two samples, so
// a second look is far enough from the first to give a rate.
constexpr auto kRateMinimumSpan = 900ms;
// A running camera whose counter did not move for this long has lost its source.
constexpr auto kLostAfter = 3s;

// Set while the program's globals are initialised, so the uptime counts from the process start and
// not from the creation of a BrowserInterface.
const auto g_processStart = std::chrono::steady_clock::now();

// What a viewer may not do: anything but reading, and the settings and
// devices even to read. Its status and films are filtered instead.
bool IsChangeOrSetting(const std::string& method, const std::string& rest)
{
    if (ExportApi::isViewersRoute(method, rest))
        return false;
    if (method != "GET" && method != "HEAD")
        return true;
    return rest.starts_with("api/") && rest != "api/status" && rest != "api/films" && rest != "api/timeline";
}

struct StaticType {
    const char* extension;
    const char* type;
};
// Also the list of what may be served: serveFile() answers 404 for an ending that is missing here,
// so a new kind of page file needs an entry.
constexpr StaticType kStaticTypes[] = {
    { ".html", "text/html; charset=utf-8" },
    { ".css", "text/css; charset=utf-8" },
    { ".js", "text/javascript; charset=utf-8" },
    { ".svg", "image/svg+xml" },
    { ".png", "image/png" },
};

// The first entry whose extension ends the name wins, and case counts: "logo.png" gives
// "image/png", "logo.PNG" gives null.
const char* StaticTypeOf(const std::string& name)
{
    for (const StaticType& entry : kStaticTypes)
        if (name.ends_with(entry.extension))
            return entry.type;
    return nullptr;
}

// The interface's own files have plain names: letters, digits, '-', '_' and
// one extension, never a folder.
bool IsPlainFileName(const std::string& name)
{
    // A leading dot would hide a file or name a parent folder; an empty name must leave here
    // before front() is called on it.
    if (name.empty() || name.size() > 64 || name.front() == '.')
        return false;
    // With no slash or backslash among the allowed characters a name cannot leave the folder.
    // Exactly one dot is required, so "app.js" passes while "app.min.js" and "readme" do not.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.';
    }) && std::count(name.begin(), name.end(), '.') == 1;
}

// Keeps a missing parameter apart from a given 0, so that callers can choose their own default.
std::optional<int> IntParam(const httplib::Request& request, const char* name)
{
    if (!request.has_param(name))
        return std::nullopt;
    return ParseInteger(request.get_param_value(name));
}

// "?w=W&h=H", clamped like the image names; both or neither (the camera's own size).
LiveSize RequestedSize(const httplib::Request& request)
{
    const auto width = IntParam(request, "w");
    const auto height = IntParam(request, "h");
    if (!width || !height)
        return {};
    // The clamp applies to each side alone, so the proportions may change: a width over the
    // maximum is cut while a fitting height stays as asked.
    return { static_cast<int>(std::clamp<long long>(*width, BrowserInterface::kMinWidth, BrowserInterface::kMaxWidth)),
        static_cast<int>(std::clamp<long long>(*height, BrowserInterface::kMinHeight, BrowserInterface::kMaxHeight)) };
}

// "live/N.mjpg" with N in 1…16; 0 otherwise.
int LiveCameraNumber(const std::string& rest)
{
    const std::string prefix = "live/";
    const std::string suffix = ".mjpg";
    // The length test demands at least one character between the two parts. "live/.mjpg" has
    // exactly 5 + 5 characters and stops here; otherwise digits would be empty and front()
    // invalid.
    if (!rest.starts_with(prefix) || !rest.ends_with(suffix) || rest.size() <= prefix.size() + suffix.size())
        return 0;
    const std::string digits = rest.substr(prefix.size(), rest.size() - prefix.size() - suffix.size());
    // At most two digits keep std::stoi from overflowing or throwing. A leading zero is refused,
    // so each camera has a single address: "live/7.mjpg" works, "live/07.mjpg" does not.
    if (digits.size() > 2 || digits.front() == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int n = std::stoi(digits);
    // Two digits can still exceed the camera count, as in "live/99.mjpg". The 0 then sends
    // handle() on to serveFile(), which answers 404 because the ending has no type.
    return n >= 1 && n <= LiveFeed::kCameras ? n : 0;
}

// One picture of a multipart stream: boundary, headers, an empty line, the JPEG and a closing line
// end. The writes are chained, so the first one that fails ends the part and the false result ends
// the stream.
bool WritePart(httplib::DataSink& sink, const std::vector<uint8_t>& jpeg)
{
    const std::string header = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: "
        + std::to_string(jpeg.size()) + "\r\n\r\n";
    return sink.write(header.data(), header.size())
        && sink.write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()) && sink.write("\r\n", 2);
}

// An endless stream needs no chunks: the connection's end is its end. Said
// on the request, the library writes one Connection header of its own and
// offers no keep-alive beside it. The request is the server's own object,
// handed to the routes as const.
void EndConnectionWithResponse(const httplib::Request& request)
{
    auto& headers = const_cast<httplib::Request&>(request).headers;
    headers.erase("Connection");
    headers.emplace("Connection", "close");
}

void NoCache(httplib::Response& response)
{
    response.set_header("Cache-Control", "no-cache, no-store, max-age=0");
    response.set_header("Pragma", "no-cache");
}

const char* StateName(CameraRunState state)
{
    switch (state) {
    case CameraRunState::Running:
        return "running";
    case CameraRunState::Failing:
        return "failing";
    case CameraRunState::Lost:
        return "lost";
    case CameraRunState::Off:
        return "off";
    }
    return "off";
}

// A path without a slash comes back whole. The status uses this to show an open film without its
// folder, and deleteFilm() to get the thumbnail's key.
std::string FileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A Prometheus label value: backslash, quote and line end escaped.
std::string LabelValue(const std::string& text)
{
    // Works character by character: a"b becomes a\"b, and a line end becomes the two characters
    // \n, since a raw one would split the sample's line in the metrics text.
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

}

// Stream callbacks capture this object and read the feed and the stop flag long after the request
// method returned, so the object must outlive every open stream.
BrowserInterface::BrowserInterface(CameraAccess& cameras, LiveFeed& feed, const std::atomic<bool>& stopping)
    : m_cameras(cameras)
    , m_feed(feed)
    , m_stopping(stopping)
{
}

BrowserInterface::~BrowserInterface() = default;

void BrowserInterface::setExportsFolder(const std::string& folder)
{
    m_exports = folder.empty() ? nullptr : std::make_unique<ExportApi>(m_filmsFolder, folder);
}

void BrowserInterface::setStationSettings(StationSettings* settings)
{
    m_settingsApi = settings ? std::make_unique<SettingsApi>(*settings, m_stopping) : nullptr;
}

bool BrowserInterface::handle(const std::string& document, const httplib::Request& request,
    httplib::Response& response, const AccountGrant& grant)
{
    if (document.empty() || document == "app") {
        response.set_redirect("/app/");
        return true;
    }
    if (!document.starts_with(kPath))
        return false;
    const std::string rest = document.substr(std::char_traits<char>::length(kPath));
    response.status = 200;
    if (!grant.mayChange() && IsChangeOrSetting(request.method, rest)) {
        response.status = 403;
        return true;
    }
    if (m_settingsApi && m_settingsApi->handle(rest, request, response))
        return true;
    if (m_exports && m_exports->handle(rest, request, response, grant))
        return true;
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
        response.status = 405;
        return true;
    }
    if (request.method == "POST") {
        if (rest == "api/delete")
            deleteFilm(request, response);
        else if (rest == "api/keep" || rest == "api/unkeep")
            keepFilm(request, response, rest == "api/keep" ? KeepMark::Set : KeepMark::Remove);
        else
            response.status = 405;
        return true;
    }
    if (rest.empty())
        serveFile("index.html", response);
    else if (rest == "api/status") {
        NoCache(response);
        response.set_content(statusJson(grant), kJsonType);
    } else if (rest == "metrics")
        response.set_content(metricsText(grant), kMetricsType);
    else if (rest == "texts.js")
        response.set_content(InterfaceTextsScript(), "text/javascript; charset=utf-8");
    else if (rest == "api/films")
        serveFilmList(request, response, grant);
    else if (rest == "api/timeline")
        serveTimeline(request, response, grant);
    else if (rest == "play" && request.has_param("camera"))
        serveRecordings(request, response, grant);
    else if (rest == "film" || rest == "thumb" || rest == "play") {
        if (!mayWatchFilm(request, response, grant))
            return true;
        if (rest == "film")
            serveFilm(request, response);
        else if (rest == "thumb")
            serveThumbnail(request, response);
        else
            servePlayback(request, response);
    } else if (rest == "live/grid")
        serveGrid(request, response, grant);
    else if (const int camera = LiveCameraNumber(rest)) {
        if (grant.maySee(camera))
            serveLive(camera, request, response);
        else
            response.status = 403;
    } else
        serveFile(rest, response);
    return true;
}

bool BrowserInterface::mayWatchFilm(
    const httplib::Request& request, httplib::Response& response, const AccountGrant& grant) const
{
    const auto film = ParseFilmName(request.get_param_value("name"));
    if (!film || grant.maySee(film->camera))
        return true;
    response.status = 403;
    return false;
}

void BrowserInterface::serveFile(const std::string& name, httplib::Response& response)
{
    const char* type = StaticTypeOf(name);
    const auto bytes = type && IsPlainFileName(name) ? ReadRegularFile(m_filesFolder, name, kMaxStaticFileBytes)
                                                     : std::nullopt;
    if (!bytes) {
        response.status = 404;
        response.set_content("Not Found", "text/plain");
        return;
    }
    response.set_content(*bytes, type);
}

void BrowserInterface::serveLive(int camera, const httplib::Request& request, httplib::Response& response)
{
    const int index = camera - 1;
    if (camera > m_cameras.cameraCount() || !m_cameras.isRunning(index)) {
        response.status = 404;
        return;
    }
    auto slot = m_liveViewers.take(GuardedServer::cutOfCurrentConnection(), request.remote_addr);
    if (!slot) {
        response.status = 503;
        response.set_header("Retry-After", "5");
        return;
    }
    GuardedServer::limitSendBufferOfCurrentConnection(kLiveSendBuffer);
    std::shared_ptr<LiveFeed::Subscription> subscription = m_feed.subscribe(index, RequestedSize(request));
    if (!subscription) {
        response.status = 503;
        return;
    }
    NoCache(response);
    EndConnectionWithResponse(request);
    auto sent = std::make_shared<uint64_t>(0);
    response.set_content_provider(std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
        [this, slot, subscription, sent](size_t, httplib::DataSink& sink) {
            auto idle = std::chrono::steady_clock::duration::zero();
            while (!m_stopping && idle < kLiveIdleLimit) {
                const auto picture = m_feed.next(*subscription, *sent, kWaitSlice);
                if (!picture) {
                    idle += kWaitSlice;
                    continue;
                }
                *sent = picture->sequence;
                return slot->whileWriting([&] { return sink.write(picture->part.data(), picture->part.size()); });
            }
            sink.done();
            return true;
        });
}

// Every running camera's pictures on one connection, so that a grid of
// sixteen does not run into a browser's six connections per server. Each
// record: "VLF1", camera number, flags (1: motion), two zero bytes, the JPEG's
// length (4 bytes, little-endian), then the JPEG.
void BrowserInterface::serveGrid(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant)
{
    auto slot = m_liveViewers.take(GuardedServer::cutOfCurrentConnection(), request.remote_addr);
    if (!slot) {
        response.status = 503;
        response.set_header("Retry-After", "5");
        return;
    }
    GuardedServer::limitSendBufferOfCurrentConnection(kLiveSendBuffer);
    const LiveSize size = RequestedSize(request);
    auto subscriptions = std::make_shared<std::vector<std::unique_ptr<LiveFeed::Subscription>>>();
    const int count = std::min(m_cameras.cameraCount(), LiveFeed::kCameras);
    for (int index = 0; index < count; ++index)
        if (m_cameras.isRunning(index) && grant.maySee(index + 1))
            if (auto subscription = m_feed.subscribe(index, size))
                subscriptions->push_back(std::move(subscription));
    if (subscriptions->empty()) {
        response.status = 404;
        return;
    }
    NoCache(response);
    EndConnectionWithResponse(request);
    auto sent = std::make_shared<std::vector<uint64_t>>(subscriptions->size(), 0);
    response.set_content_provider("application/octet-stream",
        [this, slot, subscriptions, sent](size_t, httplib::DataSink& sink) {
            std::vector<const LiveFeed::Subscription*> held;
            for (const auto& subscription : *subscriptions)
                held.push_back(subscription.get());
            auto idle = std::chrono::steady_clock::duration::zero();
            while (!m_stopping && idle < kLiveIdleLimit) {
                const auto pictures = m_feed.nextOfAny(held, *sent, kWaitSlice);
                if (pictures.empty()) {
                    idle += kWaitSlice;
                    continue;
                }
                for (size_t i = 0; i < pictures.size(); ++i) {
                    if (!pictures[i])
                        continue;
                    (*sent)[i] = pictures[i]->sequence;
                    const uint32_t length = static_cast<uint32_t>(pictures[i]->bytes.size());
                    const char header[12] = { 'V', 'L', 'F', '1', static_cast<char>(held[i]->index() + 1),
                        static_cast<char>(pictures[i]->motion ? 1 : 0), 0, 0, static_cast<char>(length & 0xFF),
                        static_cast<char>((length >> 8) & 0xFF), static_cast<char>((length >> 16) & 0xFF),
                        static_cast<char>((length >> 24) & 0xFF) };
                    if (!slot->whileWriting([&] {
                            return sink.write(header, sizeof header)
                                && sink.write(reinterpret_cast<const char*>(pictures[i]->bytes.data()), length);
                        }))
                        return false;
                }
                return true;
            }
            sink.done();
            return true;
        });
}

// Adds one sample per camera and fills fps and stalled in the order of station.cameras. No timer
// feeds the samples: they come only from requests for status or metrics, so their spacing depends
// on how often those are asked.
void BrowserInterface::sampleRates(const StationStatus& station, std::vector<double>& fps, std::vector<bool>& stalled)
{
    auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(m_rateLock);
    auto take = [&] {
        for (const CameraStatus& camera : station.cameras) {
            auto& samples = m_rates[camera.number];
            if (!samples.empty() && samples.back().frames > camera.framesArrived)
                samples.clear(); // the camera was rebuilt: its counter began anew
            samples.push_back({ now, camera.framesArrived });
            // Drops the oldest sample only while the next one is itself at least 10 s old, so the
            // span stays long enough. With samples at 0, 4, 9 and 11 s and now 15 s, the one at 0
            // goes and the one at 4 stays, because 9 is only 6 s back.
            while (samples.size() > 2 && now - samples[1].when >= kRateWindow)
                samples.pop_front();
        }
    };
    take();
    fps.assign(station.cameras.size(), 0);
    stalled.assign(station.cameras.size(), false);
    for (size_t i = 0; i < station.cameras.size(); ++i) {
        const auto& samples = m_rates[station.cameras[i].number];
        const auto span = samples.back().when - samples.front().when;
        // A single sample, or two requests close together, cannot give a usable rate: fps stays 0
        // and stalled stays false. This also keeps a zero span out of the division.
        if (span < kRateMinimumSpan)
            continue;
        const double seconds = std::chrono::duration<double>(span).count();
        // The mean over the kept span: 300 frames at its start and 450 at its end, 10 s later,
        // give 15.
        fps[i] = static_cast<double>(samples.back().frames - samples.front().frames) / seconds;
        // Stalled: no frame over the last kLostAfter of samples.
        for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
            // Walks back from the newest sample while the counter is the same. Equal counts at 12,
            // 10 and 8 s make 4 s without a frame, so the camera is stalled; a different count at
            // 10 s would stop the walk at once.
            if (it->frames != samples.back().frames)
                break;
            if (samples.back().when - it->when >= kLostAfter) {
                stalled[i] = true;
                break;
            }
        }
    }
}

BrowserInterface::Figures BrowserInterface::figures(const AccountGrant& grant)
{
    Figures figures;
    if (m_status)
        figures.station = m_status->stationStatus();
    auto hidden = [&](const CameraStatus& camera) { return !grant.maySee(camera.number); };
    std::erase_if(figures.station.cameras, hidden);
    figures.uptimeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_processStart).count();
    std::vector<double> fps;
    std::vector<bool> stalled;
    sampleRates(figures.station, fps, stalled);
    bool firstLook = false;
    {
        std::lock_guard lock(m_rateLock);
        firstLook = std::any_of(figures.station.cameras.begin(), figures.station.cameras.end(),
            [&](const CameraStatus& camera) { return m_rates[camera.number].size() < 2; });
    }
    if (firstLook && m_status) {
        // A first look has nothing to compare with: a second sample shortly after.
        std::this_thread::sleep_for(kRateMinimumSpan);
        StationStatus again = m_status->stationStatus();
        std::erase_if(again.cameras, hidden);
        if (again.cameras.size() == figures.station.cameras.size())
            figures.station = std::move(again);
        sampleRates(figures.station, fps, stalled);
    }
    std::map<int, const FilmEntry*> newestEvent;
    const std::vector<FilmEntry> films = m_filmsFolder.empty() ? std::vector<FilmEntry> {} : ListFilmNames(m_filmsFolder);
    for (const FilmEntry& film : films)
        newestEvent.try_emplace(film.camera, &film);
    for (size_t i = 0; i < figures.station.cameras.size(); ++i) {
        CameraFigures camera;
        camera.status = figures.station.cameras[i];
        camera.fps = fps[i];
        if (camera.status.state == CameraRunState::Running && stalled[i])
            camera.status.state = CameraRunState::Lost;
        if (camera.status.recordingMode == 2) {
            if (const auto it = newestEvent.find(camera.status.number); it != newestEvent.end()) {
                camera.lastEvent = it->second->day + " " + it->second->time;
                camera.lastEventUnixSeconds = it->second->unixSeconds;
            }
        }
        figures.cameras.push_back(std::move(camera));
    }
    return figures;
}

std::string BrowserInterface::statusJson(const AccountGrant& grant)
{
    const Figures all = figures(grant);
    JsonWriter json;
    json.beginObject();
    json.field("version", VISTREL_VERSION);
    json.field("language", LanguageCode(Language()));
    json.field("uptimeSeconds", all.uptimeSeconds);
    // So the owner can check the certificate a browser shows.
    json.key("https");
    const int httpsPort = m_httpsPort ? m_httpsPort() : 0;
    if (m_httpsFingerprint.empty() || httpsPort <= 0) {
        json.null();
    } else {
        json.beginObject();
        json.field("port", httpsPort);
        json.field("fingerprint", m_httpsFingerprint);
        json.endObject();
    }
    json.key("internet");
    json.beginObject();
    json.field("online", all.station.online);
    json.field("address", all.station.address);
    json.endObject();
    json.key("disk");
    json.beginObject();
    json.key("freeBytes");
    if (all.station.diskFreeBytes)
        json.value(*all.station.diskFreeBytes);
    else
        json.null();
    json.field("cleanupFloorBytes", all.station.cleanupFloorBytes);
    json.field("keptBytes", KeptFilmBytes(m_filmsFolder, "avi") + (m_exports ? m_exports->jobs().keptBytes() : 0));
    // Something else filled the disk: why the clean-up deletes nothing.
    json.key("shortage");
    if (all.station.diskShortage.empty())
        json.null();
    else
        json.value(all.station.diskShortage);
    json.endObject();
    json.key("cameras");
    json.beginArray();
    for (const CameraFigures& camera : all.cameras) {
        json.beginObject();
        json.field("number", camera.status.number);
        json.field("name", camera.status.name);
        json.field("state", StateName(camera.status.state));
        json.field("fps", camera.fps);
        json.field("framesDelivered", camera.status.framesArrived);
        json.field("framesDropped", camera.status.framesDropped);
        json.field("picturesUndecodable", camera.status.picturesUndecodable);
        json.field("motion", camera.status.motion);
        json.field("recording", !camera.status.openFilm.empty());
        json.key("openFilm");
        if (camera.status.openFilm.empty())
            json.null();
        else
            json.value(FileNameOf(camera.status.openFilm));
        json.key("lastEvent");
        if (camera.lastEvent.empty())
            json.null();
        else
            json.value(camera.lastEvent);
        json.key("lastEventKind");
        if (camera.status.lastAlarmKind.empty())
            json.null();
        else
            json.value(camera.status.lastAlarmKind);
        // Seconds of the Unix epoch, for the page to show in its own time.
        json.key("lostSince");
        if (camera.status.lostSince == 0)
            json.null();
        else
            json.value(camera.status.lostSince);
        json.key("streamLost");
        if (camera.status.streamLost.empty())
            json.null();
        else
            json.value(camera.status.streamLost);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return json.text();
}

std::string BrowserInterface::metricsText(const AccountGrant& grant)
{
    const Figures all = figures(grant);
    std::string text;
    auto family = [&](const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    auto sample = [&](const std::string& name, const std::string& labels, const std::string& value) {
        text += name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
    };
    family("vistrel_build_info", "gauge", "The station's version.");
    sample("vistrel_build_info", std::string("version=\"") + VISTREL_VERSION + "\"", "1");
    family("vistrel_uptime_seconds", "gauge", "Seconds since the station started.");
    sample("vistrel_uptime_seconds", {}, DecimalText(all.uptimeSeconds));
    family("vistrel_internet_online", "gauge", "1 while the station is on line.");
    sample("vistrel_internet_online", "address=\"" + LabelValue(all.station.address) + "\"",
        all.station.online ? "1" : "0");
    if (all.station.diskFreeBytes) {
        family("vistrel_disk_free_bytes", "gauge", "Free bytes of the films folder's file system.");
        sample("vistrel_disk_free_bytes", {}, std::to_string(*all.station.diskFreeBytes));
    }
    family("vistrel_disk_cleanup_floor_bytes", "gauge", "Free bytes below which the oldest films are deleted.");
    sample("vistrel_disk_cleanup_floor_bytes", {}, std::to_string(all.station.cleanupFloorBytes));
    family("vistrel_disk_shortage", "gauge", "1 while the station's own films cannot free the disk to the floor.");
    sample("vistrel_disk_shortage", {}, all.station.diskShortage.empty() ? "0" : "1");
    const StreamWaitingFigures& stream = all.station.streamWaiting;
    family("vistrel_stream_connections_waiting", "gauge", "Stream connections waiting for their login.");
    sample("vistrel_stream_connections_waiting", {}, std::to_string(stream.waiting));
    family("vistrel_stream_connections_waiting_addresses", "gauge", "Addresses the waiting stream connections come from.");
    sample("vistrel_stream_connections_waiting_addresses", {}, std::to_string(stream.addresses));
    family("vistrel_stream_connections_evicted_total", "counter",
        "Waiting stream connections closed to make way for newer ones.");
    sample("vistrel_stream_connections_evicted_total", {}, std::to_string(stream.evicted));
    family("vistrel_stream_connections_timed_out_total", "counter",
        "Stream connections closed for want of a login within the deadline.");
    sample("vistrel_stream_connections_timed_out_total", {}, std::to_string(stream.timedOut));
    family("vistrel_stream_tls_handshake_failures_total", "counter", "TLS handshakes on the stream port that failed.");
    sample("vistrel_stream_tls_handshake_failures_total", {}, std::to_string(stream.tlsHandshakeFailures));

    auto perCamera = [&](const char* name, const char* type, const char* help, auto value) {
        family(name, type, help);
        for (const CameraFigures& camera : all.cameras)
            sample(name, "camera=\"" + std::to_string(camera.status.number) + "\"", value(camera));
    };
    family("vistrel_camera_state", "gauge", "1 for the camera's state (running, failing, lost, off).");
    for (const CameraFigures& camera : all.cameras)
        for (const CameraRunState state :
            { CameraRunState::Running, CameraRunState::Failing, CameraRunState::Lost, CameraRunState::Off })
            sample("vistrel_camera_state",
                "camera=\"" + std::to_string(camera.status.number) + "\",state=\"" + StateName(state) + "\"",
                camera.status.state == state ? "1" : "0");
    perCamera("vistrel_camera_frames_total", "counter", "Frames the camera delivered.",
        [](const CameraFigures& c) { return std::to_string(c.status.framesArrived); });
    perCamera("vistrel_camera_frames_dropped_total", "counter", "Frames dropped while the previous one was busy.",
        [](const CameraFigures& c) { return std::to_string(c.status.framesDropped); });
    perCamera("vistrel_camera_fps", "gauge", "Frames per second delivered over the last seconds.",
        [](const CameraFigures& c) { return DecimalText(c.fps); });
    perCamera("vistrel_camera_motion", "gauge", "1 while the camera sees motion.",
        [](const CameraFigures& c) { return std::string(c.status.motion ? "1" : "0"); });
    perCamera("vistrel_camera_recording", "gauge", "1 while a film is being written.",
        [](const CameraFigures& c) { return std::string(c.status.openFilm.empty() ? "0" : "1"); });
    family("vistrel_camera_last_event_timestamp_seconds", "gauge", "Start of the newest event film (Unix time).");
    for (const CameraFigures& camera : all.cameras)
        if (!camera.lastEvent.empty())
            sample("vistrel_camera_last_event_timestamp_seconds",
                "camera=\"" + std::to_string(camera.status.number) + "\"", std::to_string(camera.lastEventUnixSeconds));
    if (m_connections) {
        family("vistrel_http_connections_evicted_total", "counter",
            "Waiting connections closed to make way for newer ones.");
        sample("vistrel_http_connections_evicted_total", {}, std::to_string(m_connections->evicted.load()));
        family("vistrel_http_connections_refused_total", "counter",
            "Connections refused: their address over its limit, or no thread in time.");
        sample("vistrel_http_connections_refused_total", {}, std::to_string(m_connections->refused.load()));
        family("vistrel_http_connections_timed_out_total", "counter",
            "Connections closed for want of a whole request head within the deadline.");
        sample("vistrel_http_connections_timed_out_total", {}, std::to_string(m_connections->timedOut.load()));
        family("vistrel_http_connections_waiting", "gauge", "Connections waiting for a request head.");
        sample("vistrel_http_connections_waiting", {}, std::to_string(m_connections->waiting.load()));
        family("vistrel_http_requests_serving", "gauge", "Requests being served now, a thread each.");
        sample("vistrel_http_requests_serving", {}, std::to_string(m_connections->serving.load()));
    }
    return text;
}

void BrowserInterface::serveFilmList(
    const httplib::Request& request, httplib::Response& response, const AccountGrant& grant)
{
    FilmListContext context;
    if (m_status) {
        for (const CameraStatus& camera : m_status->stationStatus().cameras) {
            context.recordingModes[camera.number] = camera.recordingMode;
            if (!camera.openFilm.empty())
                context.openFilms.push_back(camera.openFilm);
        }
    }
    FilmFilter filter;
    filter.camera = static_cast<int>(IntParam(request, "camera").value_or(0));
    filter.day = request.has_param("day") ? request.get_param_value("day") : std::string();

    // The days each camera has films on, from the names alone.
    std::map<int, std::vector<std::string>> days;
    for (const FilmEntry& film : ListFilmNames(m_filmsFolder)) {
        if (!grant.maySee(film.camera))
            continue;
        auto& list = days[film.camera];
        if (list.empty() || list.back() != film.day)
            list.push_back(film.day);
    }
    std::vector<FilmEntry> films = ListFilms(m_filmsFolder, context, filter);
    std::erase_if(films, [&](const FilmEntry& film) { return !grant.maySee(film.camera); });

    JsonWriter json;
    json.beginObject();
    json.key("days");
    json.beginObject();
    for (const auto& [camera, list] : days) {
        json.key(std::to_string(camera));
        json.beginArray();
        for (const std::string& day : list)
            json.value(day);
        json.endArray();
    }
    json.endObject();
    json.key("films");
    json.beginArray();
    for (const FilmEntry& film : films) {
        json.beginObject();
        json.field("name", film.name);
        json.field("camera", film.camera);
        json.field("day", film.day);
        json.field("time", film.time);
        json.field("lengthSeconds", film.lengthSeconds);
        json.field("bytes", film.bytes);
        json.field("kind", FilmKindName(film.kind));
        json.field("open", film.open);
        json.field("kept", film.kept);
        json.key("eventKind");
        if (film.eventKind.empty())
            json.null();
        else
            json.value(film.eventKind);
        json.key("preRecording");
        if (film.preRecording.empty())
            json.null();
        else
            json.value(film.preRecording);
        json.key("eventFilm");
        if (film.eventFilm.empty())
            json.null();
        else
            json.value(film.eventFilm);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    NoCache(response);
    response.set_content(json.text(), kJsonType);
}

void BrowserInterface::serveTimeline(
    const httplib::Request& request, httplib::Response& response, const AccountGrant& grant)
{
    const TDateTime now = Now();
    const auto query = ParseTimelineQuery(
        request.has_param("day") ? request.get_param_value("day") : DayOf(now), request.get_param_value("camera"));
    if (!query) {
        response.status = 400;
        return;
    }
    FilmListContext context;
    TimelineCameras cameras;
    const std::vector<CameraStatus> known = m_status ? m_status->stationStatus().cameras : std::vector<CameraStatus> {};
    for (const CameraStatus& camera : known) {
        context.recordingModes[camera.number] = camera.recordingMode;
        if (!camera.openFilm.empty())
            context.openFilms.push_back(camera.openFilm);
    }
    auto nameOf = [&](int number) {
        const auto it
            = std::find_if(known.begin(), known.end(), [&](const CameraStatus& c) { return c.number == number; });
        return it == known.end() ? std::string() : it->name;
    };
    if (query->cameras.empty()) {
        for (const CameraStatus& camera : known)
            if (grant.maySee(camera.number))
                cameras.listed.push_back({ camera.number, camera.name });
        // A camera no longer in the grid still has its films.
        cameras.others = [&grant](int camera) { return grant.maySee(camera); };
    }
    for (const int number : query->cameras) {
        if (!grant.maySee(number)) {
            response.status = 403;
            return;
        }
        cameras.listed.push_back({ number, nameOf(number) });
    }
    const auto rows = BuildTimeline(m_filmsFolder, context, query->day, cameras, now);
    NoCache(response);
    response.set_content(TimelineJson(query->day, rows, now), kJsonType);
}

void BrowserInterface::serveFilm(const httplib::Request& request, httplib::Response& response)
{
    const std::string name = request.get_param_value("name");
    auto opened = FindFilm(m_filmsFolder, name) ? OpenRegularFile(m_filmsFolder, name) : std::nullopt;
    if (!opened) {
        response.status = 404;
        return;
    }
    auto file = std::make_shared<UniqueFd>(std::move(opened->fd));
    const uint64_t size = opened->bytes;
    // The name matched a listed film, so it holds no quote or line end worth escaping beyond this.
    std::string quoted = name;
    std::replace(quoted.begin(), quoted.end(), '"', '_');
    response.set_header("Content-Disposition", "attachment; filename=\"" + quoted + "\"");
    response.set_content_provider(static_cast<size_t>(size), "video/x-msvideo",
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            const ssize_t got
                = ::pread(file->get(), buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
            return got > 0 && sink.write(buffer, static_cast<size_t>(got));
        });
}

void BrowserInterface::serveThumbnail(const httplib::Request& request, httplib::Response& response)
{
    const std::string name = request.get_param_value("name");
    {
        std::lock_guard lock(m_thumbnailLock);
        if (const auto it = m_thumbnails.find(name); it != m_thumbnails.end()) {
            response.set_content(*it->second, "image/jpeg");
            return;
        }
    }
    const auto path = FindFilm(m_filmsFolder, name);
    std::vector<uint8_t> jpeg;
    if (!path || IsFileInUse(*path) || FilmThumbnail(m_filmsFolder, name, kThumbnailWidth, jpeg) != 0) {
        response.status = 404;
        return;
    }
    auto bytes = std::make_shared<const std::string>(jpeg.begin(), jpeg.end());
    {
        std::lock_guard lock(m_thumbnailLock);
        if (m_thumbnails.size() >= kMaxThumbnails)
            m_thumbnails.clear();
        m_thumbnails[name] = bytes;
    }
    response.set_header("Cache-Control", "max-age=3600");
    response.set_content(*bytes, "image/jpeg");
}

void BrowserInterface::servePlayback(const httplib::Request& request, httplib::Response& response)
{
    const std::string name = request.get_param_value("name");
    if (!FindFilm(m_filmsFolder, name)) {
        response.status = 404;
        return;
    }
    auto slot = m_filmPlayers.take(GuardedServer::cutOfCurrentConnection(), request.remote_addr);
    if (!slot) {
        response.status = 503;
        response.set_header("Retry-After", "5");
        return;
    }
    std::shared_ptr<FilmFrames> frames = FilmFrames::open(m_filmsFolder, name, FilmFrames::Pace::FilmRate);
    if (!frames) {
        response.status = 415;
        return;
    }
    const LiveSize size = RequestedSize(request);
    NoCache(response);
    // Chunked, so the film's end ends the response and frees the connection.
    response.set_chunked_content_provider(std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
        [this, slot, frames, size](size_t, httplib::DataSink& sink) {
            Bitmap picture;
            Bitmap scaled;
            std::vector<uint8_t> jpeg;
            auto idle = std::chrono::steady_clock::duration::zero();
            while (!m_stopping && idle < kLiveIdleLimit) {
                if (!frames->next(picture, kWaitSlice)) {
                    if (frames->hasEnded())
                        break;
                    idle += kWaitSlice;
                    continue;
                }
                const bool own = size.width == 0;
                if (!own && ScaleBitmap(picture, scaled, size.width, Bitmap::Format::Bgr24, size.height) != 0)
                    return false;
                if (EncodeJpeg(own ? picture : scaled, LiveFeed::kQuality, jpeg) != 0)
                    return false;
                return slot->whileWriting([&] { return WritePart(sink, jpeg); });
            }
            // The film ended: the last picture stays on the page.
            const std::string end = std::string("--") + kBoundary + "--\r\n";
            sink.write(end.data(), end.size());
            sink.done();
            return true;
        });
}

void BrowserInterface::serveRecordings(
    const httplib::Request& request, httplib::Response& response, const AccountGrant& grant)
{
    const int camera = static_cast<int>(IntParam(request, "camera").value_or(0));
    if (camera < 1 || camera > LiveFeed::kCameras) {
        response.status = 400;
        return;
    }
    if (!grant.maySee(camera)) {
        response.status = 403;
        return;
    }
    m_recordings.serve(m_filmsFolder, camera, RequestedSize(request), request, response);
}

void BrowserInterface::keepFilm(const httplib::Request& request, httplib::Response& response, KeepMark mark)
{
    // As for deleting: no other site's form may change what is kept.
    if (request.get_header_value("X-Requested-With") != "vistrel") {
        response.status = 403;
        return;
    }
    const auto path = FindFilm(m_filmsFolder, request.get_param_value("name"));
    if (!path) {
        response.status = 404;
        return;
    }
    response.status = SetFilmKept(*path, mark == KeepMark::Set) ? 204 : 500;
}

void BrowserInterface::deleteFilm(const httplib::Request& request, httplib::Response& response)
{
    // A form of another site cannot set this header, so a visited page cannot
    // make the browser delete films with the credentials it remembers.
    if (request.get_header_value("X-Requested-With") != "vistrel") {
        response.status = 403;
        return;
    }
    const auto path = FindFilm(m_filmsFolder, request.get_param_value("name"));
    if (!path) {
        response.status = 404;
        return;
    }
    if (IsFileInUse(*path)) {
        response.status = 409;
        return;
    }
    std::error_code error;
    if (!std::filesystem::remove(*path, error) || error) {
        response.status = 500;
        return;
    }
    // The owner chose to delete it: its marks have nothing left to tell.
    RemoveFilmMarks(*path);
    {
        std::lock_guard lock(m_thumbnailLock);
        m_thumbnails.erase(FileNameOf(*path));
    }
    response.status = 204;
}

}
