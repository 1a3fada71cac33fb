#include "web/film_catalogue.h"

#include "base/datetime.h"
#include "recording/avi_inspect.h"
#include "web/regular_file.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <regex>
#include <unordered_map>
#include <set>
#include <string_view>

namespace vistrel {

namespace {

// A pre-recording may end a little before its event film starts: the FIFO's
// last frame and the event's first are a frame or a clock second apart.
constexpr double kPreRecordingGapSeconds = 3;

// The marks beside a film (images/film_marks.h, images/disk_cleanup.h).
constexpr const char* kKeepMark = ".keep";
constexpr const char* kPersonMark = ".person";

// The lengths of closed films by name, each valid while the film keeps its
// size and modification time: a listing then reads no header twice, even
// when recording has pushed the headers out of the page cache. Any thread.
class FilmLengths {
public:
    // A few days of a busy station's films; a full cache starts again.
    static constexpr size_t kMaxEntries = 16384;

    std::optional<double> find(const FilmEntry& film)
    {
        std::lock_guard lock(m_lock);
        const auto it = m_entries.find(film.name);
        if (it == m_entries.end() || it->second.bytes != film.bytes
            || it->second.modifiedNanoseconds != film.modifiedNanoseconds)
            return std::nullopt;
        return it->second.seconds;
    }
    void store(const FilmEntry& film, double seconds)
    {
        std::lock_guard lock(m_lock);
        if (m_entries.size() >= kMaxEntries)
            m_entries.clear();
        m_entries[film.name] = { film.bytes, film.modifiedNanoseconds, seconds };
    }

private:
    struct Entry {
        uint64_t bytes { 0 };
        int64_t modifiedNanoseconds { 0 };
        double seconds { 0 };
    };
    std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_entries; // under m_lock
};

FilmLengths g_filmLengths;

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

double CachedFilmLength(const std::string& folder, const FilmEntry& film)
{
    if (const auto known = g_filmLengths.find(film))
        return *known;
    const double seconds = FilmLengthSeconds(folder, film.name);
    g_filmLengths.store(film, seconds);
    return seconds;
}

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
        // An event film with a pre-recording of its own is no pre-recording,
        // however soon the next event's pre-recording follows it.
        if (film.kind != FilmKind::Event || !film.preRecording.empty() || next.camera != film.camera
            || next.kind != FilmKind::Event)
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

const char* FilmKindName(FilmKind kind)
{
    switch (kind) {
    case FilmKind::Continuous:
        return "continuous";
    case FilmKind::Event:
        return "event";
    case FilmKind::PreRecording:
        return "pre-recording";
    }
    return "event";
}

std::optional<FilmEntry> ParseFilmName(const std::string& name)
{
    // Built once, at the first call. Cameras run from 1 to 16, so Cam17 does not match, and the
    // number groups hold a few digits only, so stoi cannot throw on them.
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

std::vector<FilmEntry> ListFilmNames(const std::string& folder, const std::vector<std::string>& days)
{
    // " 2026_12_21 " of each day: a name without one is never parsed or looked at.
    std::vector<std::string> stamps;
    for (std::string day : days) {
        std::replace(day.begin(), day.end(), '-', '_');
        stamps.push_back(" " + day + " ");
    }
    auto wanted = [&](std::string_view name) {
        return stamps.empty() || std::any_of(stamps.begin(), stamps.end(), [&](const std::string& stamp) {
            return name.find(stamp) != std::string_view::npos;
        });
    };
    std::vector<FilmEntry> films;
    std::set<std::string, std::less<>> marks;
    for (const FolderEntry& item : ListRegularFiles(folder, wanted)) {
        if (item.name.ends_with(kKeepMark) || item.name.ends_with(kPersonMark)) {
            marks.insert(item.name);
            continue;
        }
        auto film = ParseFilmName(item.name);
        if (!film)
            continue;
        film->bytes = item.bytes;
        film->modifiedNanoseconds = item.modifiedNanoseconds;
        films.push_back(std::move(*film));
    }
    for (FilmEntry& film : films) {
        film.kept = marks.contains(film.name + kKeepMark);
        film.personSeen = marks.contains(film.name + kPersonMark);
    }
    std::sort(films.begin(), films.end(), [](const FilmEntry& a, const FilmEntry& b) {
        return a.startSeconds != b.startSeconds ? a.startSeconds > b.startSeconds : a.name > b.name;
    });
    return films;
}

std::vector<FilmEntry> ListFilms(const std::string& folder, const FilmListContext& context, const FilmFilter& filter)
{
    std::vector<FilmEntry> films
        = ListFilmNames(folder, filter.day.empty() ? std::vector<std::string> {} : std::vector { filter.day });
    std::erase_if(films, [&](const FilmEntry& film) {
        return (filter.camera != 0 && film.camera != filter.camera) || (!filter.day.empty() && film.day != filter.day);
    });
    return DescribeFilms(folder, context, std::move(films));
}

std::vector<FilmEntry> DescribeFilms(
    const std::string& folder, const FilmListContext& context, std::vector<FilmEntry> films)
{
    for (FilmEntry& film : films) {
        const std::string path = folder + film.name;
        film.open = std::find(context.openFilms.begin(), context.openFilms.end(), path) != context.openFilms.end();
        film.lengthSeconds = film.open ? 0 : CachedFilmLength(folder, film);
        const auto mode = context.recordingModes.find(film.camera);
        film.kind = mode != context.recordingModes.end() && mode->second == 1 ? FilmKind::Continuous : FilmKind::Event;
    }
    MarkPreRecordings(films, context.preRecordSeconds);
    std::map<std::string_view, const FilmEntry*> byName;
    for (const FilmEntry& film : films)
        byName.emplace(film.name, &film);
    for (FilmEntry& film : films) {
        // A pre-recording belongs to its event: what was seen there names both.
        const auto event = byName.find(film.eventFilm);
        const bool person = film.personSeen || (event != byName.end() && event->second->personSeen);
        film.eventKind = person ? "person" : film.kind == FilmKind::Continuous ? "" : "motion";
    }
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
