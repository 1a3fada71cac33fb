#include "web/film_timeline.h"

#include "web/json_writer.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace vistrel {

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr int kMaxCamera = 16;
// Of the day before, only a camera's newest films can still run past its
// midnight: the last event film and its pre-recording, or a continuous film.
constexpr size_t kFilmsFromTheDayBefore = 2;

std::optional<int> Digits(std::string_view text, size_t from, size_t count)
{
    // from_chars would take a sign.
    if (!std::all_of(text.begin() + from, text.begin() + from + count, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    const char* first = text.data() + from;
    const auto [end, error] = std::from_chars(first, first + count, value);
    if (error != std::errc {} || end != first + count)
        return std::nullopt;
    return value;
}

std::optional<DateTimeParts> ParseDay(std::string_view day)
{
    if (day.size() != 10 || day[4] != '-' || day[7] != '-')
        return std::nullopt;
    const auto year = Digits(day, 0, 4);
    const auto month = Digits(day, 5, 2);
    const auto dayOfMonth = Digits(day, 8, 2);
    if (!year || !month || !dayOfMonth || *year < 1900 || *month < 1 || *month > 12 || *dayOfMonth < 1)
        return std::nullopt;
    DateTimeParts parts;
    parts.year = *year;
    parts.month = *month;
    parts.day = *dayOfMonth;
    // 2026-02-30 would be taken for March the 2nd.
    const DateTimeParts back = DecodeDateTime(EncodeDateTime(parts));
    if (back.year != parts.year || back.month != parts.month || back.day != parts.day)
        return std::nullopt;
    return parts;
}

void NameOrNull(JsonWriter& json, const char* key, const std::string& name)
{
    json.key(key);
    if (name.empty())
        json.null();
    else
        json.value(name);
}

}

std::optional<TimelineQuery> ParseTimelineQuery(std::string_view day, std::string_view cameras)
{
    if (!ParseDay(day))
        return std::nullopt;
    TimelineQuery query;
    query.day = std::string(day);
    while (!cameras.empty()) {
        const size_t comma = cameras.find(',');
        const std::string_view item = cameras.substr(0, comma);
        const auto number
            = item.size() >= 1 && item.size() <= 2 && item.front() != '0' ? Digits(item, 0, item.size()) : std::nullopt;
        if (!number || *number > kMaxCamera)
            return std::nullopt;
        if (std::find(query.cameras.begin(), query.cameras.end(), *number) == query.cameras.end())
            query.cameras.push_back(*number);
        if (comma == std::string_view::npos)
            break;
        cameras.remove_prefix(comma + 1);
        if (cameras.empty())
            return std::nullopt;
    }
    return query;
}

std::string DayOf(TDateTime when) { return FormatDateTime("yyyy-mm-dd", when); }

std::vector<TimelineRow> BuildTimeline(const std::string& folder, const FilmListContext& context,
    const std::string& day, const TimelineCameras& cameras, TDateTime now)
{
    std::vector<TimelineRow> rows;
    const auto parts = ParseDay(day);
    if (!parts)
        return rows;
    const double midnight = EncodeDateTime(*parts) * kSecondsPerDay;
    const std::string dayBefore = DayOf(EncodeDateTime(*parts) - 1);
    std::map<int, size_t> fromTheDayBefore;
    std::map<int, std::string> rowNames;
    for (const TimelineCamera& camera : cameras.listed)
        rowNames[camera.number] = camera.name;
    std::vector<FilmEntry> films = ListFilmNames(folder, { day, dayBefore });
    for (const FilmEntry& film : films)
        if (film.day == day && cameras.others && !rowNames.contains(film.camera) && cameras.others(film.camera))
            rowNames[film.camera] = {};
    auto shown = [&](const FilmEntry& film) { return rowNames.contains(film.camera); };
    // Newest first: the day before's first films of a camera are its last.
    std::erase_if(films, [&](const FilmEntry& film) {
        if (!shown(film))
            return true;
        if (film.day == day)
            return false;
        return film.day != dayBefore || ++fromTheDayBefore[film.camera] > kFilmsFromTheDayBefore;
    });
    films = DescribeFilms(folder, context, std::move(films));

    const double nowSeconds = now * kSecondsPerDay;
    std::map<int, std::vector<TimelineFilm>> byCamera;
    for (FilmEntry& film : films) {
        if (film.open)
            film.lengthSeconds = std::max(0.0, nowSeconds - film.startSeconds);
        TimelineFilm item;
        item.fromSeconds = film.startSeconds - midnight;
        item.toSeconds = item.fromSeconds + film.lengthSeconds;
        if (film.day != day && item.toSeconds <= 0)
            continue;
        item.film = std::move(film);
        byCamera[item.film.camera].push_back(std::move(item));
    }
    for (const auto& [number, name] : rowNames) {
        TimelineRow row { number, name, std::move(byCamera[number]) };
        std::reverse(row.films.begin(), row.films.end());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string TimelineJson(const std::string& day, const std::vector<TimelineRow>& rows, TDateTime now)
{
    const auto parts = ParseDay(day);
    const double midnight = parts ? EncodeDateTime(*parts) * kSecondsPerDay : 0;
    JsonWriter json;
    json.beginObject();
    json.field("day", day);
    // So a page can draw how far today has come, in the station's own time.
    json.field("nowSeconds", now * kSecondsPerDay - midnight);
    json.key("cameras");
    json.beginArray();
    for (const TimelineRow& row : rows) {
        json.beginObject();
        json.field("number", row.camera);
        json.field("name", row.name);
        json.key("films");
        json.beginArray();
        for (const TimelineFilm& item : row.films) {
            const FilmEntry& film = item.film;
            json.beginObject();
            json.field("name", film.name);
            json.field("day", film.day);
            json.field("time", film.time);
            json.field("fromSeconds", item.fromSeconds);
            json.field("toSeconds", item.toSeconds);
            json.field("lengthSeconds", film.lengthSeconds);
            json.field("kind", FilmKindName(film.kind));
            NameOrNull(json, "eventKind", film.eventKind);
            json.field("kept", film.kept);
            json.field("open", film.open);
            NameOrNull(json, "preRecording", film.preRecording);
            NameOrNull(json, "eventFilm", film.eventFilm);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return json.text();
}

}
