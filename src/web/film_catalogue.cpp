#include "web/film_catalogue.h"

#include "base/datetime.h"
#include "recording/avi_inspect.h"
#include "web/regular_file.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>

namespace vistrel {

namespace {

// A pre-recording may end a little before its event film starts: the FIFO's
// last frame and the event's first are a frame or a clock second apart.
constexpr double kPreRecordingGapSeconds = 3;

}

double FilmLengthSeconds(const std::string& folder, const std::string& name)
{
    const auto file = OpenRegularFile(folder, name);
    if (!file)
        return 0;
    const auto header = avi::ReadHeader(file->fd.get(), file->bytes);
    if (!header || header->stream.microSecPerFrame == 0)
        return 0;
    const uint32_t frames = std::max(header->odmlTotalFrames, header->streamLength);
    return static_cast<double>(frames) * header->stream.microSecPerFrame / 1e6;
}

namespace {

void MarkPreRecordings(std::vector<FilmEntry>& films, double preRecordSeconds)
{
    // Oldest first per camera, so each film's successor is the next one.
    std::vector<FilmEntry*> order;
    for (FilmEntry& film : films)
        order.push_back(&film);
    std::sort(order.begin(), order.end(), [](const FilmEntry* a, const FilmEntry* b) {
        return a->camera != b->camera ? a->camera < b->camera : a->startSeconds < b->startSeconds;
    });
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        FilmEntry& film = *order[i];
        FilmEntry& next = *order[i + 1];
        if (film.kind != FilmKind::Event || next.camera != film.camera || next.kind != FilmKind::Event)
            continue;
        const bool shortEnough = film.lengthSeconds > 0 && film.lengthSeconds <= 2 * preRecordSeconds + 1;
        const double end = film.startSeconds + film.lengthSeconds;
        const bool endsAtNext = end >= next.startSeconds - kPreRecordingGapSeconds
            && film.startSeconds <= next.startSeconds;
        if (!shortEnough || !endsAtNext || !next.preRecording.empty())
            continue;
        film.kind = FilmKind::PreRecording;
        film.eventFilm = next.name;
        next.preRecording = film.name;
    }
}

}

std::optional<FilmEntry> ParseFilmName(const std::string& name)
{
    static const std::regex pattern(
        R"(^(Kam|Cam)([1-9]|1[0-6])( \(.*\))? (\d{4})_(\d{2})_(\d{2}) (\d{2})_(\d{2})_(\d{2})\.avi$)");
    std::smatch match;
    if (!std::regex_match(name, match, pattern))
        return std::nullopt;
    DateTimeParts parts;
    parts.year = std::stoi(match[4]);
    parts.month = std::stoi(match[5]);
    parts.day = std::stoi(match[6]);
    parts.hour = std::stoi(match[7]);
    parts.minute = std::stoi(match[8]);
    parts.second = std::stoi(match[9]);
    if (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31 || parts.hour > 23
        || parts.minute > 59 || parts.second > 59)
        return std::nullopt;
    FilmEntry film;
    film.name = name;
    film.camera = std::stoi(match[2]);
    film.day = std::string(match[4]) + "-" + std::string(match[5]) + "-" + std::string(match[6]);
    film.time = std::string(match[7]) + ":" + std::string(match[8]) + ":" + std::string(match[9]);
    film.startSeconds = EncodeDateTime(parts) * 86400.0;
    // The names are local time; the zone's rules decide.
    film.unixSeconds = static_cast<int64_t>(DateTimeToUnix(EncodeDateTime(parts)));
    return film;
}

std::vector<FilmEntry> ListFilmNames(const std::string& folder)
{
    std::vector<FilmEntry> films;
    for (const FolderEntry& item : ListRegularFiles(folder)) {
        auto film = ParseFilmName(item.name);
        if (!film)
            continue;
        film->bytes = item.bytes;
        films.push_back(std::move(*film));
    }
    std::sort(films.begin(), films.end(), [](const FilmEntry& a, const FilmEntry& b) {
        return a.startSeconds != b.startSeconds ? a.startSeconds > b.startSeconds : a.name > b.name;
    });
    return films;
}

std::vector<FilmEntry> ListFilms(const std::string& folder, const FilmListContext& context, const FilmFilter& filter)
{
    std::vector<FilmEntry> films;
    for (FilmEntry& film : ListFilmNames(folder)) {
        if ((filter.camera != 0 && film.camera != filter.camera) || (!filter.day.empty() && film.day != filter.day))
            continue;
        const std::string path = folder + film.name;
        film.open = std::find(context.openFilms.begin(), context.openFilms.end(), path) != context.openFilms.end();
        film.lengthSeconds = film.open ? 0 : FilmLengthSeconds(folder, film.name);
        const auto mode = context.recordingModes.find(film.camera);
        film.kind = mode != context.recordingModes.end() && mode->second == 1 ? FilmKind::Continuous : FilmKind::Event;
        films.push_back(std::move(film));
    }
    MarkPreRecordings(films, context.preRecordSeconds);
    return films;
}

std::optional<std::string> FindFilm(const std::string& folder, const std::string& name)
{
    if (!ParseFilmName(name))
        return std::nullopt;
    for (const FolderEntry& item : ListRegularFiles(folder))
        if (item.name == name)
            return folder + item.name;
    return std::nullopt;
}

}
