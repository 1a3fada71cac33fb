// vistrel-export: one MP4 of a camera's films over a span of local time.
#include "base/datetime.h"
#include "base/station_paths.h"
#include "recording/clip_writer.h"
#include "web/film_catalogue.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace vistrel;

namespace {

const char* const kUsage = "usage: vistrel-export --home DIR --camera N --from \"YYYY-MM-DD HH:MM:SS\" "
                           "--to \"YYYY-MM-DD HH:MM:SS\" -o FILE.mp4\n";
constexpr int kCameraCount = 16;
constexpr double kLongestSpanSeconds = 24 * 3600;

struct Options {
    std::string home;
    int camera { 0 };
    std::string from;
    std::string to;
    std::string output;
};

// Local time, as the films are named.
std::optional<double> ParseLocalTime(const std::string& text)
{
    DateTimeParts parts;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &parts.year, &parts.month, &parts.day, &parts.hour,
            &parts.minute, &parts.second, &tail)
        != 6)
        return std::nullopt;
    if (parts.year < 1970 || parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31 || parts.hour > 23
        || parts.minute > 59 || parts.second > 59)
        return std::nullopt;
    return DateTimeToUnix(EncodeDateTime(parts));
}

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) {
            error = argument + " needs a value";
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (argument == "--home")
            options.home = value;
        else if (argument == "--camera") {
            try {
                size_t used = 0;
                options.camera = std::stoi(value, &used);
                if (used != value.size())
                    options.camera = 0;
            } catch (const std::exception&) {
                options.camera = 0;
            }
        } else if (argument == "--from")
            options.from = value;
        else if (argument == "--to")
            options.to = value;
        else if (argument == "-o")
            options.output = value;
        else {
            error = "unknown option " + argument;
            return std::nullopt;
        }
    }
    if (options.home.empty() || options.from.empty() || options.to.empty() || options.output.empty()) {
        error = "--home, --camera, --from, --to and -o are all needed";
        return std::nullopt;
    }
    if (options.camera < 1 || options.camera > kCameraCount) {
        error = "the camera must be a number from 1 to " + std::to_string(kCameraCount);
        return std::nullopt;
    }
    if (options.home.back() != '/')
        options.home += '/';
    return options;
}

// The films folder of the home, whichever language named it.
std::string FilmsFolderOf(const std::string& home)
{
    for (const LanguageId language : { LanguageId::English, LanguageId::Polish, LanguageId::Norwegian }) {
        const std::string folder = StationPaths::forHome(home, language).filmsFolder;
        if (std::filesystem::is_directory(folder))
            return folder;
    }
    return {};
}

// The camera's films that may hold a moment of the span, oldest first: the
// last one started at or before its start and every one started within it.
std::vector<ClipSource> SourcesOf(const std::string& folder, int camera, const ClipSpan& span)
{
    std::vector<FilmEntry> films = ListFilmNames(folder);
    std::erase_if(films, [&](const FilmEntry& film) { return film.camera != camera; });
    std::sort(films.begin(), films.end(), [](const FilmEntry& a, const FilmEntry& b) {
        return a.unixSeconds != b.unixSeconds ? a.unixSeconds < b.unixSeconds : a.name < b.name;
    });
    std::vector<ClipSource> sources;
    for (const FilmEntry& film : films) {
        const double start = static_cast<double>(film.unixSeconds);
        if (start >= span.toUnixSeconds)
            break;
        if (start <= span.fromUnixSeconds)
            sources.clear();
        sources.push_back({ folder + film.name, start });
    }
    return sources;
}

int Fail(const std::string& why)
{
    std::cerr << "vistrel-export: " << why << "\n";
    return 1;
}

}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    // The codecs' own banners and notes would bury the progress line.
    av_log_set_level(AV_LOG_ERROR);
    std::string error;
    const std::optional<Options> options = ParseOptions(argc, argv, error);
    if (!options)
        return Fail(error + "\n" + kUsage);
    const std::optional<double> from = ParseLocalTime(options->from);
    const std::optional<double> to = ParseLocalTime(options->to);
    if (!from || !to)
        return Fail("the times are written YYYY-MM-DD HH:MM:SS (local time)");
    if (*to <= *from)
        return Fail("the end is not after the start");
    if (*to - *from > kLongestSpanSeconds)
        return Fail("the span is longer than a day; export it a day at a time");
    const std::string folder = FilmsFolderOf(options->home);
    if (folder.empty())
        return Fail("no films folder in " + options->home);
    const ClipSpan span { *from, *to };
    const std::vector<ClipSource> sources = SourcesOf(folder, options->camera, span);
    if (sources.empty())
        return Fail("camera " + std::to_string(options->camera) + " has no film in that span");
    const ClipResult result = WriteClip(sources, span, options->output, [](double done, double total) {
        std::cerr << "\r" << static_cast<int>(std::clamp(done / total, 0.0, 1.0) * 100) << "%" << std::flush;
    });
    std::cerr << "\r";
    if (!result.ok)
        return Fail(result.error);
    std::cerr << options->output << ": " << result.frames << " frames, " << result.seconds << " s"
              << (result.reencoded ? ", re-encoded to H.264" : ", copied") << "\n";
    return 0;
}
