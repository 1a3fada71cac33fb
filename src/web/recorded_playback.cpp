#include "web/recorded_playback.h"

#include "base/datetime.h"
#include "recording/film_reader.h"
#include "web/film_catalogue.h"
#include "web/regular_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vistrel {

namespace {

// The camera's films, oldest first.
std::vector<FilmEntry> FilmsOf(const std::string& folder, int camera)
{
    std::vector<FilmEntry> films = ListFilmNames(folder);
    std::erase_if(films, [&](const FilmEntry& film) { return film.camera != camera; });
    std::sort(films.begin(), films.end(), [](const FilmEntry& a, const FilmEntry& b) {
        return a.startSeconds != b.startSeconds ? a.startSeconds < b.startSeconds : a.name < b.name;
    });
    return films;
}

bool IsAfter(const FilmEntry& film, double start, const std::string& name)
{
    return film.startSeconds > start || (film.startSeconds == start && film.name > name);
}

}

RecordedPlayback::RecordedPlayback(std::string folder, int camera, double speed)
    : m_folder(std::move(folder))
    , m_camera(camera)
    , m_speed(speed)
{
}

RecordedPlayback::~RecordedPlayback() = default;

std::unique_ptr<RecordedPlayback> RecordedPlayback::open(const std::string& folder, int camera, double at, double speed)
{
    if (!(speed > 0))
        return nullptr;
    std::unique_ptr<RecordedPlayback> playback(new RecordedPlayback(folder, camera, speed));
    const std::vector<FilmEntry> films = FilmsOf(folder, camera);
    // The film that began last at or before the instant, else the first one after it.
    size_t first = 0;
    for (size_t i = 0; i < films.size(); ++i)
        if (films[i].startSeconds <= at)
            first = i;
    for (size_t i = first; i < films.size(); ++i) {
        if (!playback->openFilm(films[i].name, films[i].startSeconds))
            continue;
        FilmReader& reader = *playback->m_reader;
        const int64_t last = reader.frameCount() - 1;
        // An instant in a pause of the recordings plays from the next film on.
        const bool pastEnd = last < 0 || at >= reader.timeOf(last) + reader.frameSeconds();
        if (pastEnd && i + 1 < films.size())
            continue;
        reader.seek(std::max<int64_t>(0, reader.frameAt(at)));
        return playback;
    }
    return nullptr;
}

bool RecordedPlayback::openFilm(const std::string& name, double start)
{
    auto file = OpenRegularFile(m_folder, name);
    if (!file)
        return false;
    auto reader = FilmReader::open(std::move(file->fd), start);
    if (!reader)
        return false;
    m_reader = std::move(reader);
    m_film = name;
    m_filmStart = start;
    return true;
}

bool RecordedPlayback::openNextFilm()
{
    for (const FilmEntry& film : FilmsOf(m_folder, m_camera)) {
        if (!IsAfter(film, m_filmStart, m_film))
            continue;
        if (openFilm(film.name, film.startSeconds)) {
            m_reader->seek(0);
            return true;
        }
        // A film that cannot be read is passed over for good.
        m_film = film.name;
        m_filmStart = film.startSeconds;
    }
    return false;
}

bool RecordedPlayback::hasNewerFilm()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_listedAt < std::chrono::seconds(1))
        return false;
    m_listedAt = now;
    const std::vector<FilmEntry> films = FilmsOf(m_folder, m_camera);
    return std::any_of(
        films.begin(), films.end(), [&](const FilmEntry& film) { return IsAfter(film, m_filmStart, m_film); });
}

RecordedPlayback::Result RecordedPlayback::next(Picture& picture)
{
    for (;;) {
        int64_t index = 0;
        if (m_reader->decodeNext(index)) {
            const double time = m_reader->timeOf(index);
            const double frame = m_reader->frameSeconds();
            // The film before may have ended on this very moment: it was shown.
            if (m_hasPicture && time <= m_lastTime + frame / 4)
                continue;
            double step = m_hasPicture ? time - m_lastTime : 0;
            if (step > kLongestHold)
                step = frame;
            m_showAt += step / m_speed;
            m_lastTime = time;
            m_hasPicture = true;
            // The slack lets a film of exactly the highest rate show every picture.
            if (m_hasShown && m_showAt - m_lastShownAt < kMinShowSeconds - 1e-6)
                continue;
            if (!m_reader->picture(picture.bitmap))
                continue;
            picture.time = time;
            picture.showAt = m_showAt;
            picture.film = m_film;
            m_hasShown = true;
            m_lastShownAt = m_showAt;
            return Result::Picture;
        }
        if (!m_reader->isDraining()) {
            if (m_reader->refresh())
                continue;
            if (m_reader->isComplete() || hasNewerFilm()) {
                m_reader->drain();
                continue;
            }
            return Result::Waiting;
        }
        if (!openNextFilm())
            return Result::End;
    }
}

bool ParseLocalInstant(const std::string& text, double& seconds)
{
    DateTimeParts parts;
    char separator = 0;
    int used = 0;
    if (text.size() < 19
        || std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &parts.year, &parts.month, &parts.day, &separator,
               &parts.hour, &parts.minute, &parts.second, &used)
            != 7
        || used != 19 || (separator != 'T' && separator != ' '))
        return false;
    if (parts.year < 1970 || parts.year > 9999 || parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31
        || parts.hour > 23 || parts.minute > 59 || parts.second > 59)
        return false;
    int milliseconds = 0;
    const std::string rest = text.substr(19);
    if (!rest.empty()) {
        if (rest.size() < 2 || rest.size() > 4 || rest[0] != '.'
            || rest.find_first_not_of("0123456789", 1) != std::string::npos)
            return false;
        milliseconds = std::stoi((rest.substr(1) + "00").substr(0, 3));
    }
    seconds = EncodeDateTime(parts) * 86400.0 + milliseconds / 1000.0;
    return true;
}

std::string LocalInstantText(double seconds)
{
    const DateTimeParts parts = DecodeDateTime(seconds / 86400.0);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", parts.year, parts.month, parts.day,
        parts.hour, parts.minute, parts.second, parts.millisecond);
    return text;
}

}
