#include "web/settings_api.h"

#include "platform/capture.h"
#include "web/json_writer.h"
#include "web/station_settings.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>

namespace vistrel {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kCamerasPrefix = "api/cameras/";
constexpr std::string_view kCameraSuffix = "/settings";

// 1…16 from "api/cameras/N/settings", 0 for anything else.
int CameraPlace(std::string_view rest)
{
    if (!rest.starts_with(kCamerasPrefix) || !rest.ends_with(kCameraSuffix))
        return 0;
    const std::string_view digits = rest.substr(kCamerasPrefix.size(),
        rest.size() - kCamerasPrefix.size() - kCameraSuffix.size());
    int place = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), place);
    if (digits.empty() || digits.front() == '0' || error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return place >= 1 && place <= kCameraPlaces ? place : 0;
}

void NoCache(httplib::Response& response) { response.set_header("Cache-Control", "no-store"); }

void Reply(httplib::Response& response, int status, const std::string& body)
{
    response.status = status;
    NoCache(response);
    response.set_content(body, kJsonType);
}

void ReplyError(httplib::Response& response, int status, std::string_view error)
{
    JsonWriter json;
    json.beginObject();
    json.field("error", error);
    json.endObject();
    Reply(response, status, json.text());
}

template <typename Record>
std::string ValuesJson(const std::vector<Setting<Record>>& table, const Record& record)
{
    JsonWriter json;
    json.beginObject();
    for (const Setting<Record>& setting : table) {
        json.key(setting.name);
        const OfferedValue value = ValueOf(setting, record);
        if (setting.isSecret()) {
            // Whether one is set, never the password itself.
            json.value(!std::get<std::string>(value).empty());
            continue;
        }
        if (const auto* text = std::get_if<std::string>(&value))
            json.value(std::string_view(*text));
        else if (const auto* number = std::get_if<int64_t>(&value))
            json.value(*number);
        else if (const auto* flag = std::get_if<bool>(&value))
            json.value(*flag);
        else
            json.exactValue(std::get<double>(value));
    }
    json.endObject();
    return json.text();
}

// The JSON value as an offered value; nullopt for null, arrays, objects and
// whole numbers beyond 64 bits.
std::optional<OfferedValue> Offered(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        return OfferedValue(value.get<std::string>());
    case nlohmann::json::value_t::boolean:
        return OfferedValue(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return OfferedValue(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return OfferedValue(static_cast<int64_t>(number));
    }
    case nlohmann::json::value_t::number_float:
        return OfferedValue(value.get<double>());
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        return std::nullopt;
    }
    return std::nullopt;
}

template <typename Record>
struct ParsedChanges {
    std::vector<SettingChange<Record>> changes;
    std::vector<std::pair<std::string, std::string>> problems; // name as sent, why
};

template <typename Record>
ParsedChanges<Record> ParseChanges(const nlohmann::json& body, const Setting<Record>* (*find)(std::string_view))
{
    ParsedChanges<Record> parsed;
    for (const auto& [name, value] : body.items()) {
        const Setting<Record>* setting = find(name);
        if (!setting) {
            parsed.problems.emplace_back(name, "unknown name");
            continue;
        }
        if (!setting->editableFromPages()) {
            parsed.problems.emplace_back(name, "read only here");
            continue;
        }
        const std::optional<OfferedValue> offered = Offered(value);
        if (!offered) {
            parsed.problems.emplace_back(name, "wrong type");
            continue;
        }
        if (std::string problem = ValueProblem(*setting, *offered); !problem.empty()) {
            parsed.problems.emplace_back(name, std::move(problem));
            continue;
        }
        parsed.changes.push_back({ setting, *offered });
    }
    return parsed;
}

// The body as an object, refusing a body too large or nested too deep
// before the parser builds anything of it.
std::optional<nlohmann::json> ParseBody(const std::string& body, std::string& error)
{
    if (body.size() > SettingsApi::kMaxBody) {
        error = "the body is larger than 64 KiB";
        return std::nullopt;
    }
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t limit = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        tooDeep = tooDeep || depth > SettingsApi::kMaxDepth;
        return !tooDeep;
    };
    nlohmann::json parsed = nlohmann::json::parse(body, limit, false);
    if (tooDeep || parsed.is_discarded() || !parsed.is_object()) {
        error = "the body is not a JSON object of settings";
        return std::nullopt;
    }
    return parsed;
}

std::string ProblemsJson(const std::vector<std::pair<std::string, std::string>>& problems)
{
    JsonWriter json;
    json.beginObject();
    json.key("errors");
    json.beginObject();
    for (const auto& [name, why] : problems)
        json.field(name, why);
    json.endObject();
    json.endObject();
    return json.text();
}

std::string WarningsJson(const std::vector<std::string>& warnings)
{
    JsonWriter json;
    json.beginObject();
    json.key("warnings");
    json.beginArray();
    for (const std::string& warning : warnings)
        json.value(std::string_view(warning));
    json.endArray();
    json.endObject();
    return json.text();
}

// The checks every PUT passes before its body is read. True when it may go on.
bool MayWrite(const httplib::Request& request, httplib::Response& response)
{
    // A form of another site cannot set this header, so a visited page
    // cannot change settings with the credentials the browser remembers.
    if (request.get_header_value("X-Requested-With") != "vistrel") {
        ReplyError(response, 403, "the X-Requested-With: vistrel header is missing");
        return false;
    }
    if (!MayChangeSettings(request)) {
        ReplyError(response, 403, "this account may not change settings");
        return false;
    }
    return true;
}

void ReplyOutcome(httplib::Response& response, StationSettings::Outcome outcome, const std::vector<std::string>& warnings)
{
    switch (outcome) {
    case StationSettings::Outcome::Applied:
        Reply(response, 200, WarningsJson(warnings));
        return;
    case StationSettings::Outcome::StoreFailed:
        ReplyError(response, 500, "the settings store cannot be written; nothing was changed");
        return;
    case StationSettings::Outcome::Unavailable:
        ReplyError(response, 503, "the station is stopping");
        return;
    }
}

const char* TypeName(ValueKind kind, const OfferedValue& value)
{
    switch (kind) {
    case ValueKind::Plain:
    case ValueKind::PersonAlarm:
        break;
    case ValueKind::Secret:
        return "secret";
    case ValueKind::Mask:
        return "mask";
    case ValueKind::StreamUrl:
    case ValueKind::WebhookUrl:
        return "url";
    case ValueKind::HexKey:
        return "key";
    }
    if (std::holds_alternative<std::string>(value))
        return "text";
    if (std::holds_alternative<int64_t>(value))
        return "integer";
    if (std::holds_alternative<bool>(value))
        return "boolean";
    return "number";
}

const char* NeedsName(ChangeNeeds needs)
{
    switch (needs) {
    case ChangeNeeds::Nothing:
        return "nothing";
    case ChangeNeeds::RestartCamera:
        return "camera restart";
    case ChangeNeeds::RestartWebServer:
        return "web server restart";
    case ChangeNeeds::RestartStreamServer:
        return "stream server restart";
    case ChangeNeeds::Reconnect:
        return "reconnection";
    case ChangeNeeds::RestartMqtt:
        return "MQTT reconnection";
    case ChangeNeeds::RestartStation:
        return "station restart";
    }
    return "nothing";
}

// What the pages need to build a form: one entry per row of the table.
template <typename Record>
std::string FieldsJson(const std::vector<Setting<Record>>& table)
{
    static const Record defaults {};
    JsonWriter json;
    json.beginArray();
    for (const Setting<Record>& setting : table) {
        const OfferedValue value = ValueOf(setting, defaults);
        json.beginObject();
        json.field("name", setting.name);
        json.field("type", TypeName(setting.kind, value));
        json.field("editable", setting.editableFromPages());
        json.field("needs", NeedsName(setting.needs));
        json.field("caption", std::string_view(CaptionText(setting.caption)));
        const IntegerBounds bounds = BoundsOf(setting.range);
        if (std::holds_alternative<int64_t>(value)) {
            json.field("min", bounds.low);
            json.field("max", bounds.high);
        }
        if (!setting.isSecret()) {
            json.key("default");
            if (const auto* text = std::get_if<std::string>(&value))
                json.value(std::string_view(*text));
            else if (const auto* number = std::get_if<int64_t>(&value))
                json.value(*number);
            else if (const auto* flag = std::get_if<bool>(&value))
                json.value(*flag);
            else
                json.exactValue(std::get<double>(value));
        }
        json.endObject();
    }
    json.endArray();
    return json.text();
}

std::string DevicesJson()
{
    JsonWriter json;
    json.beginArray();
    const std::vector<std::string> devices = EnumerateVideoDevices();
    for (size_t i = 0; i < devices.size(); ++i) {
        json.beginObject();
        json.field("position", static_cast<int64_t>(i));
        json.field("name", std::string_view(devices[i]));
        json.key("formats");
        std::shared_ptr<CaptureDevice> device;
        std::vector<CaptureFormat> formats;
        if (OpenVideoDevice(static_cast<int>(i), device) != 0 || !device || device->formats(formats) != 0) {
            json.null();
            json.endObject();
            continue;
        }
        json.beginArray();
        for (size_t f = 0; f < formats.size(); ++f) {
            json.beginObject();
            json.field("position", static_cast<int64_t>(f));
            json.field("width", formats[f].width);
            json.field("height", formats[f].height);
            json.field("compression", std::string_view(CompressionText(formats[f].compression)));
            json.field("bitCount", formats[f].bitCount);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
    return json.text();
}

int FormatCount(int device)
{
    std::shared_ptr<CaptureDevice> opened;
    std::vector<CaptureFormat> formats;
    if (OpenVideoDevice(device, opened) != 0 || !opened || opened->formats(formats) != 0)
        return 0;
    return static_cast<int>(formats.size());
}

// A device or format position that is sent must name one that exists.
std::vector<std::pair<std::string, std::string>> SourceProblems(
    const std::vector<CameraChange>& changes, const CameraSettings& after)
{
    std::vector<std::pair<std::string, std::string>> problems;
    const auto sent = [&](int CameraSettings::*member) {
        const CameraSetting::Member wanted = member;
        return std::any_of(changes.begin(), changes.end(),
            [&](const CameraChange& change) { return change.setting->member == wanted; });
    };
    const bool deviceSent = sent(&CameraSettings::device);
    const int devices = static_cast<int>(EnumerateVideoDevices().size());
    if (deviceSent && after.device >= devices)
        problems.emplace_back("Device", "no such device; api/devices lists " + std::to_string(devices));
    else if ((deviceSent || sent(&CameraSettings::format)) && after.format >= 0
        && (after.device < 0 || after.format >= FormatCount(after.device)))
        problems.emplace_back("Format", "no such format of the device; api/devices lists them");
    return problems;
}

// GET: the record's values. PUT: the body's changes checked, then stored
// and applied, or each wrong field named.
template <typename Record, typename Read, typename Change>
void ServeRecord(const httplib::Request& request, httplib::Response& response,
    const std::vector<Setting<Record>>& table, const Setting<Record>* (*find)(std::string_view), Read read,
    Change change)
{
    if (request.method == "GET") {
        Record settings;
        if (!read(settings))
            return ReplyError(response, 503, "the station is stopping");
        return Reply(response, 200, ValuesJson(table, settings));
    }
    if (request.method != "PUT")
        return ReplyError(response, 405, "GET or PUT");
    if (!MayWrite(request, response))
        return;
    std::string error;
    const std::optional<nlohmann::json> body = ParseBody(request.body, error);
    if (!body)
        return ReplyError(response, 400, error);
    const ParsedChanges<Record> parsed = ParseChanges(*body, find);
    if (!parsed.problems.empty())
        return Reply(response, 400, ProblemsJson(parsed.problems));
    std::vector<std::string> warnings;
    if constexpr (std::is_same_v<Record, CameraSettings>) {
        Record after;
        if (!read(after))
            return ReplyError(response, 503, "the station is stopping");
        for (const CameraChange& item : parsed.changes)
            PutValue(*item.setting, item.value, after);
        if (const auto problems = SourceProblems(parsed.changes, after); !problems.empty())
            return Reply(response, 400, ProblemsJson(problems));
        if (RecordsNothing(after))
            warnings.emplace_back(NothingRecordedWarning());
    }
    ReplyOutcome(response, change(parsed.changes), warnings);
}


std::string Base64(const std::vector<uint8_t>& bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (left > 1 ? uint32_t(bytes[i + 1]) << 8 : 0)
            | (left > 2 ? uint32_t(bytes[i + 2]) : 0);
        text += kDigits[(group >> 18) & 63];
        text += kDigits[(group >> 12) & 63];
        text += left > 1 ? kDigits[(group >> 6) & 63] : '=';
        text += left > 2 ? kDigits[group & 63] : '=';
    }
    return text;
}

std::string SourceTestJson(const SourceTestResult& result)
{
    JsonWriter json;
    json.beginObject();
    json.field("ok", result.ok);
    if (result.ok) {
        json.field("width", result.width);
        json.field("height", result.height);
        json.field("codec", std::string_view(result.codec));
        json.field("picture", std::string_view("data:image/jpeg;base64," + Base64(result.jpeg)));
    } else {
        json.field("error", std::string_view(result.error));
    }
    json.endObject();
    return json.text();
}

void ReplySourceTest(httplib::Response& response, const std::optional<SourceTestResult>& result)
{
    if (!result) {
        response.set_header("Retry-After", "5");
        return ReplyError(response, 503, "other sources are being tested; try again in a few seconds");
    }
    Reply(response, 200, SourceTestJson(*result));
}

// The values of a source a test takes; "Camera" names the place whose
// stored values fill in what the body leaves out (its password above all,
// which the pages never see).
constexpr std::array<std::string_view, 6> kSourceTestNames { "Stream URL", "Stream user", "Stream password",
    "Stream transport", "Device", "Format" };
}

void SettingsApi::serveSourceTest(const httplib::Request& request, httplib::Response& response)
{
    if (request.method != "POST")
        return ReplyError(response, 405, "POST only");
    if (!MayWrite(request, response))
        return;
    std::string error;
    std::optional<nlohmann::json> body = ParseBody(request.body, error);
    if (!body)
        return ReplyError(response, 400, error);
    CameraSettings settings;
    if (const auto place = body->find("Camera"); place != body->end()) {
        if (!place->is_number_integer() || place->get<int64_t>() < 1 || place->get<int64_t>() > kCameraPlaces)
            return Reply(response, 400, ProblemsJson({ { "Camera", "cameras are numbered 1 to 16" } }));
        if (!m_station.readCamera(place->get<int>() - 1, settings, m_stopping))
            return ReplyError(response, 503, "the station is stopping");
        body->erase(place);
    }
    std::vector<std::pair<std::string, std::string>> problems;
    for (const auto& [name, value] : body->items()) {
        if (std::find(kSourceTestNames.begin(), kSourceTestNames.end(), name) == kSourceTestNames.end())
            problems.emplace_back(name, "not a value a source test takes");
    }
    if (!problems.empty())
        return Reply(response, 400, ProblemsJson(problems));
    const ParsedChanges<CameraSettings> parsed = ParseChanges(*body, &FindCameraSetting);
    if (!parsed.problems.empty())
        return Reply(response, 400, ProblemsJson(parsed.problems));
    for (const CameraChange& item : parsed.changes)
        PutValue(*item.setting, item.value, settings);
    if (!settings.isNetworkCamera()) {
        if (settings.device < 0)
            return Reply(response, 400, ProblemsJson({ { "Stream URL", "no address or device to test" } }));
        if (settings.format < 0)
            return Reply(response, 400, ProblemsJson({ { "Format", "no format chosen for the device" } }));
        return ReplySourceTest(response, m_tester.test(DeviceSource { settings.device, settings.format }));
    }
    StreamSource source;
    source.url = settings.streamUrl;
    source.user = settings.streamUser;
    source.password = settings.streamPassword;
    source.udp = settings.streamTransport == 1;
    ReplySourceTest(response, m_tester.test(std::move(source)));
}

bool MayChangeSettings(const httplib::Request& /*request*/)
{
    // Viewers never get here: the interface refuses them every settings
    // address before the API is asked (BrowserInterface::handle).
    return true;
}

bool SettingsApi::handle(const std::string& rest, const httplib::Request& request, httplib::Response& response)
{
    if (rest == "api/devices") {
        if (request.method != "GET")
            ReplyError(response, 405, "GET only");
        else
            serveDevices(response);
        return true;
    }
    // The table itself, for pages and programs that build forms from it.
    if (rest == "api/settings/fields" || rest == "api/cameras/fields") {
        if (request.method != "GET")
            ReplyError(response, 405, "GET only");
        else if (rest == "api/settings/fields")
            Reply(response, 200, FieldsJson(GeneralSettingTable()));
        else
            Reply(response, 200, FieldsJson(CameraSettingTable()));
        return true;
    }
    if (rest == "api/test-source") {
        serveSourceTest(request, response);
        return true;
    }
    if (rest == "api/settings") {
        serveGeneral(request, response);
        return true;
    }
    if (rest.starts_with(kCamerasPrefix)) {
        const int place = CameraPlace(rest);
        if (place == 0)
            ReplyError(response, 404, "cameras are numbered 1 to 16");
        else
            serveCamera(place - 1, request, response);
        return true;
    }
    return false;
}

void SettingsApi::serveDevices(httplib::Response& response) { Reply(response, 200, DevicesJson()); }

void SettingsApi::serveGeneral(const httplib::Request& request, httplib::Response& response)
{
    ServeRecord(request, response, GeneralSettingTable(), &FindGeneralSetting,
        [&](GeneralSettings& settings) { return m_station.readGeneral(settings, m_stopping); },
        [&](const std::vector<GeneralChange>& changes) { return m_station.changeGeneral(changes, m_stopping); });
}

void SettingsApi::serveCamera(int index, const httplib::Request& request, httplib::Response& response)
{
    ServeRecord(request, response, CameraSettingTable(), &FindCameraSetting,
        [&](CameraSettings& settings) { return m_station.readCamera(index, settings, m_stopping); },
        [&](const std::vector<CameraChange>& changes) { return m_station.changeCamera(index, changes, m_stopping); });
}

}
