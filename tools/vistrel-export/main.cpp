// vistrel-export: one MP4 of a camera's films over a span of local time.
#include "base/station_paths.h"
#include "recording/clip_writer.h"
#include "web/clip_request.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

using namespace vistrel;

namespace {

const char* const kUsage = "usage: vistrel-export --home DIR --camera N --from \"YYYY-MM-DD HH:MM:SS\" "
                           "--to \"YYYY-MM-DD HH:MM:SS\" -o FILE.mp4\n";
constexpr int kCameraCount = 16;

struct Options {
    std::string home;
    int camera { 0 };
    std::string from;
    std::string to;
    std::string output;
};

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
    const ClipSpanCheck checked = CheckClipSpan(options->from, options->to);
    if (!checked.span)
        return Fail(checked.error);
    const std::string folder = FilmsFolderOf(options->home);
    if (folder.empty())
        return Fail("no films folder in " + options->home);
    const ClipSpan span = *checked.span;
    const ClipSources sources = FindClipSources(folder, options->camera, span);
    if (sources.films.empty())
        return Fail(sources.error);
    const ClipResult result = WriteClip(sources.films, span, options->output, [](double done, double total) {
        std::cerr << "\r" << static_cast<int>(std::clamp(done / total, 0.0, 1.0) * 100) << "%" << std::flush;
    });
    std::cerr << "\r";
    if (!result.ok)
        return Fail(result.error);
    std::cerr << options->output << ": " << result.frames << " frames, " << result.seconds << " s"
              << (result.reencoded ? ", re-encoded to H.264" : ", copied") << "\n";
    return 0;
}
