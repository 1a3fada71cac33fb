#include "web/clip_request.h"

#include "base/datetime.h"
#include "web/film_catalogue.h"

#include <algorithm>
#include <cstdio>

namespace vistrel {

std::optional<double> ParseLocalTime(std::string_view text)
{
    DateTimeParts parts;
    char tail = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &parts.year, &parts.month, &parts.day, &parts.hour,
            &parts.minute, &parts.second, &tail)
        != 6)
        return std::nullopt;
    if (parts.year < 1970 || parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31 || parts.hour > 23
        || parts.minute > 59 || parts.second > 59)
        return std::nullopt;
    // 31 April and its kind come back as another day.
    const DateTimeParts back = DecodeDateTime(EncodeDateTime(parts));
    if (back.day != parts.day || back.month != parts.month)
        return std::nullopt;
    return DateTimeToUnix(EncodeDateTime(parts));
}

ClipSpanCheck CheckClipSpan(std::string_view from, std::string_view to)
{
    const std::optional<double> start = ParseLocalTime(from);
    const std::optional<double> end = ParseLocalTime(to);
    if (!start || !end)
        return { std::nullopt, ClipSpanFault::BadTime, "the times are written YYYY-MM-DD HH:MM:SS (local time)" };
    if (*end <= *start)
        return { std::nullopt, ClipSpanFault::EndBeforeStart, "the end is not after the start" };
    if (*end - *start > kLongestClipSeconds)
        return { std::nullopt, ClipSpanFault::TooLong, "the span is longer than a day; export it a day at a time" };
    return { ClipSpan { *start, *end }, ClipSpanFault::None, {} };
}

ClipSources FindClipSources(const std::string& folder, int camera, const ClipSpan& span)
{
    std::vector<FilmEntry> films = ListFilmNames(folder);
    std::erase_if(films, [&](const FilmEntry& film) { return film.camera != camera; });
    std::sort(films.begin(), films.end(), [](const FilmEntry& a, const FilmEntry& b) {
        return a.unixSeconds != b.unixSeconds ? a.unixSeconds < b.unixSeconds : a.name < b.name;
    });
    std::vector<const FilmEntry*> chosen;
    for (const FilmEntry& film : films) {
        const double start = static_cast<double>(film.unixSeconds);
        if (start >= span.toUnixSeconds)
            break;
        if (start <= span.fromUnixSeconds)
            chosen.clear();
        chosen.push_back(&film);
    }
    ClipSources sources;
    const double spanSeconds = span.toUnixSeconds - span.fromUnixSeconds;
    for (const FilmEntry* film : chosen) {
        const double start = static_cast<double>(film->unixSeconds);
        const double length = FilmLengthSeconds(folder, film->name);
        // The film before the span may have ended long before it.
        if (length > 0 && start + length <= span.fromUnixSeconds)
            continue;
        sources.films.push_back({ folder + film->name, start });
        const double share = length > 0 ? std::min(1.0, spanSeconds / length) : 1.0;
        sources.estimatedBytes += static_cast<uint64_t>(static_cast<double>(film->bytes) * share);
    }
    if (sources.films.empty())
        sources.error = "camera " + std::to_string(camera) + " has no film in that span";
    return sources;
}

}
