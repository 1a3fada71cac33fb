#pragma once

#include "base/language.h"

#include <cstdint>
#include <string>

namespace vistrel {

// Folders of the station's home (every folder path ends with '/'), set once
// at start-up by the application and read everywhere else.
struct StationPaths {
    std::string programFolder;   // the home, ending with '/'
    std::string filmsFolder;     // "Filmy/", "Films/", "Filmklipp/"
    std::string picturesFolder;  // "Zdjecia/", "Pictures/", "Bilder/"
    std::string wwwFolder;       // "WWW/"
    std::string wapFolder;       // "WAP/"
    std::string converterFolder; // "Konwerter/"
    std::string audioFolder;     // "Audio/", "Audio_ang/", "Audio_nor/"
    std::string logFile;         // "Vistrel.log"
    std::string dataFolder;      // installation data (voice files, WWW/WAP entry pages)

    // Fills every folder from a home and a language.
    static StationPaths forHome(std::string home, LanguageId language);
};

// Recording defaults copied into every camera unit when it is created.
struct RecordingDefaults {
    uint64_t minFreeDiskBytes { 209715200 };
    uint32_t continuousFileMs { 600000 };
    uint32_t preRecordMs { 5000 };
    uint32_t postRecordMs { 5000 };
};

const StationPaths& Paths();
void SetPaths(const StationPaths& paths);

const RecordingDefaults& Defaults();
void SetDefaults(const RecordingDefaults& defaults);

}
