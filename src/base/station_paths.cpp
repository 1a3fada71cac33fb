/*
 * Builds the station's paths from a home and a language, and holds the process-wide paths and
 * recording defaults. The getters hand out references to the shared objects without a lock, so
 * both setters must run before other threads start reading.
 */
#include "base/station_paths.h"

#include <mutex>

namespace vistrel {

namespace {
StationPaths g_paths;
RecordingDefaults g_defaults;
}

StationPaths StationPaths::forHome(std::string home, LanguageId language)
{
    // An empty home means the current folder; it is replaced first because back() needs at least
    // one character.
    if (home.empty())
        home = "./";
    if (home.back() != '/')
        home += '/';
    StationPaths p;
    p.programFolder = home;
    // Only these three folder names follow the language.
    switch (language) {
    case LanguageId::Polish:
        p.filmsFolder = home + "Filmy/";
        p.picturesFolder = home + "Zdjecia/";
        p.audioFolder = home + "Audio/";
        break;
    case LanguageId::English:
        p.filmsFolder = home + "Films/";
        p.picturesFolder = home + "Pictures/";
        p.audioFolder = home + "Audio_ang/";
        break;
    case LanguageId::Norwegian:
        p.filmsFolder = home + "Filmklipp/";
        p.picturesFolder = home + "Bilder/";
        p.audioFolder = home + "Audio_nor/";
        break;
    }
    p.wwwFolder = home + "WWW/";
    p.wapFolder = home + "WAP/";
    p.converterFolder = home + "Konwerter/";
    p.logFile = home + "Vistrel.log";
    return p;
}

const StationPaths& Paths() { return g_paths; }
void SetPaths(const StationPaths& paths) { g_paths = paths; }

const RecordingDefaults& Defaults() { return g_defaults; }
void SetDefaults(const RecordingDefaults& defaults) { g_defaults = defaults; }

}
