#include "web/export_api.h"

#include "base/datetime.h"
#include "base/station_paths.h"
#include "web/clip_request.h"
#include "web/json_writer.h"
#include "web/regular_file.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unistd.h>

namespace vistrel {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr int kCameras = 16;
constexpr std::string_view kChangePrefix = "api/export/";

// error in the words vistrel-export uses; fault names the interface text
// the page shows instead, in the station's language, with camera for its "%1".
void ReplyError(
    httplib::Response& response, int status, const std::string& error, const char* fault = nullptr, int camera = 0)
{
    JsonWriter json;
    json.beginObject();
    json.field("error", error);
    if (fault != nullptr)
        json.field("fault", fault);
    if (camera != 0)
        json.field("camera", camera);
    json.endObject();
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(json.text(), kJsonType);
}

std::string LocalTimeText(double unixSeconds)
{
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", UnixToDateTime(unixSeconds));
}

// "Kam" or "Cam", as the film the clip begins with is named.
std::string NamePrefixOf(const ClipSource& film)
{
    const std::string name = film.path.substr(film.path.rfind('/') + 1);
    return name.starts_with("Kam") ? "Kam" : "Cam";
}

struct Asked {
    std::vector<int> cameras;
    std::string from;
    std::string to;
    std::string error;
};

// {"cameras": [1, 3], "from": "…", "to": "…"}, or "camera": 1 for one.
Asked ReadRequest(const std::string& body)
{
    Asked asked;
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("from") || !json.contains("to") || !json["from"].is_string()
        || !json["to"].is_string()) {
        asked.error = "the request is a JSON object with cameras, from and to";
        return asked;
    }
    asked.from = json["from"].get<std::string>();
    asked.to = json["to"].get<std::string>();
    nlohmann::json cameras = json.contains("cameras") ? json["cameras"] : nlohmann::json::array();
    if (json.contains("camera"))
        cameras.push_back(json["camera"]);
    if (!cameras.is_array() || cameras.empty()) {
        asked.error = "choose a camera";
        return asked;
    }
    for (const nlohmann::json& camera : cameras) {
        const bool inRange
            = camera.is_number_integer() && camera.get<int64_t>() >= 1 && camera.get<int64_t>() <= kCameras;
        if (!inRange) {
            asked.error = "the camera must be a number from 1 to " + std::to_string(kCameras);
            return asked;
        }
        const int number = camera.get<int>();
        if (std::find(asked.cameras.begin(), asked.cameras.end(), number) == asked.cameras.end())
            asked.cameras.push_back(number);
    }
    return asked;
}

const char* FaultOf(ClipSpanFault fault)
{
    switch (fault) {
    case ClipSpanFault::None:
        return nullptr;
    case ClipSpanFault::BadTime:
        return "faultTime";
    case ClipSpanFault::EndBeforeStart:
        return "faultEndBeforeStart";
    case ClipSpanFault::TooLong:
        return "faultTooLong";
    }
    return nullptr;
}

const char* FaultOf(ExportJobs::Refusal refusal)
{
    switch (refusal) {
    case ExportJobs::Refusal::None:
    case ExportJobs::Refusal::Stopping:
        return nullptr;
    case ExportJobs::Refusal::QueueFull:
        return "faultQueueFull";
    case ExportJobs::Refusal::TooManyClips:
        return "faultTooManyClips";
    case ExportJobs::Refusal::NoRoom:
        return "faultNoRoom";
    }
    return nullptr;
}

int StatusOf(ExportJobs::Refusal refusal)
{
    switch (refusal) {
    case ExportJobs::Refusal::None:
        return 202;
    case ExportJobs::Refusal::Stopping:
    case ExportJobs::Refusal::QueueFull:
        return 503;
    case ExportJobs::Refusal::TooManyClips:
        return 409;
    case ExportJobs::Refusal::NoRoom:
        return 507;
    }
    return 503;
}

}

ExportApi::ExportApi(std::string filmsFolder, std::string exportsFolder)
    : m_filmsFolder(std::move(filmsFolder))
    , m_exportsFolder(exportsFolder)
    , m_jobs(std::move(exportsFolder))
{
}

bool ExportApi::isViewersRoute(const std::string& method, const std::string& rest)
{
    return (method == "POST" && rest == "api/export")
        || ((method == "GET" || method == "HEAD") && rest == "api/exports");
}

bool ExportApi::handle(
    const std::string& rest, const httplib::Request& request, httplib::Response& response, const AccountGrant& grant)
{
    const bool isGet = request.method == "GET" || request.method == "HEAD";
    if (rest == "api/export" || rest.starts_with(kChangePrefix)) {
        if (request.method != "POST") {
            response.status = 405;
            return true;
        }
        // As for deleting films: no other site's page may start or change an export.
        if (request.get_header_value("X-Requested-With") != "vistrel") {
            ReplyError(response, 403, "the X-Requested-With: vistrel header is missing");
            return true;
        }
        if (rest == "api/export")
            create(request, response, grant);
        else
            change(rest.substr(kChangePrefix.size()), request, response);
        return true;
    }
    if (rest == "api/exports" && isGet) {
        serveList(response, grant);
        return true;
    }
    if (rest == "export" && isGet) {
        serveClip(request, response, grant);
        return true;
    }
    return false;
}

void ExportApi::create(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant)
{
    const Asked asked = ReadRequest(request.body);
    if (!asked.error.empty())
        return ReplyError(response, 400, asked.error);
    for (const int camera : asked.cameras)
        if (!grant.maySee(camera))
            return ReplyError(
                response, 403, "this account may not see camera " + std::to_string(camera), "faultNotYours", camera);
    const ClipSpanCheck checked = CheckClipSpan(asked.from, asked.to);
    if (!checked.span)
        return ReplyError(response, 400, checked.error, FaultOf(checked.fault));
    std::vector<ExportJobs::Request> requests;
    for (const int camera : asked.cameras) {
        ClipSources sources = FindClipSources(m_filmsFolder, camera, *checked.span);
        if (sources.films.empty())
            return ReplyError(response, 400, sources.error, "faultNoFilm", camera);
        ExportJobs::Request job;
        job.camera = camera;
        job.span = *checked.span;
        job.namePrefix = NamePrefixOf(sources.films.front());
        job.sources = std::move(sources.films);
        job.estimatedBytes = sources.estimatedBytes;
        requests.push_back(std::move(job));
    }
    const ExportJobs::Submitted submitted = m_jobs.submit(requests, Defaults().minFreeDiskBytes);
    if (submitted.refusal != ExportJobs::Refusal::None) {
        if (submitted.refusal == ExportJobs::Refusal::QueueFull)
            response.set_header("Retry-After", "30");
        return ReplyError(response, StatusOf(submitted.refusal), submitted.error, FaultOf(submitted.refusal));
    }
    JsonWriter json;
    json.beginObject();
    json.key("exports");
    json.beginArray();
    for (const std::string& name : submitted.names)
        json.value(name);
    json.endArray();
    json.endObject();
    response.status = 202;
    response.set_header("Cache-Control", "no-store");
    response.set_content(json.text(), kJsonType);
}

void ExportApi::serveList(httplib::Response& response, const AccountGrant& grant)
{
    JsonWriter json;
    json.beginObject();
    json.key("exports");
    json.beginArray();
    for (const ExportView& view : m_jobs.list()) {
        if (!grant.maySee(view.camera))
            continue;
        json.beginObject();
        json.field("name", view.name);
        json.field("camera", view.camera);
        json.field("from", LocalTimeText(view.fromUnixSeconds));
        json.field("to", LocalTimeText(view.toUnixSeconds));
        json.field("state", ExportStateName(view.state));
        json.field("progress", view.progress);
        json.key("error");
        if (view.error.empty())
            json.null();
        else
            json.value(view.error);
        json.field("bytes", view.bytes);
        json.field("kept", view.kept);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    response.set_header("Cache-Control", "no-store");
    response.set_content(json.text(), kJsonType);
}

void ExportApi::serveClip(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant)
{
    const std::string name = request.get_param_value("name");
    const std::optional<int> camera = ExportJobs::cameraOfClip(name);
    // A viewer learns nothing of other cameras' clips, not even that they exist.
    if (!camera || !grant.maySee(*camera) || !m_jobs.clipPath(name)) {
        response.status = 404;
        return;
    }
    auto opened = OpenRegularFile(m_exportsFolder, name);
    if (!opened) {
        response.status = 404;
        return;
    }
    auto file = std::make_shared<UniqueFd>(std::move(opened->fd));
    // A player seeks by asking for ranges; the library cuts them when told it may.
    response.status = request.ranges.empty() ? 200 : 206;
    // The station chose the name: letters, digits, blanks, '_' and '-' only.
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_content_provider(
        static_cast<size_t>(opened->bytes), "video/mp4", [file](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            const ssize_t got
                = ::pread(file->get(), buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
            return got > 0 && sink.write(buffer, static_cast<size_t>(got));
        });
}

void ExportApi::change(const std::string& what, const httplib::Request& request, httplib::Response& response)
{
    const std::string name = request.get_param_value("name");
    ExportJobs::Change changed = ExportJobs::Change::NotFound;
    if (what == "delete")
        changed = m_jobs.remove(name);
    else if (what == "keep" || what == "unkeep")
        changed = m_jobs.setKept(name, what == "keep");
    else
        return ReplyError(response, 404, "no such export action");
    switch (changed) {
    case ExportJobs::Change::Done:
        response.status = 204;
        return;
    case ExportJobs::Change::NotFound:
        return ReplyError(response, 404, "no export is called so");
    case ExportJobs::Change::NotFinished:
        return ReplyError(response, 409, "only a finished clip can be kept");
    case ExportJobs::Change::Failed:
        return ReplyError(response, 500, "the clip cannot be changed");
    }
}

}
