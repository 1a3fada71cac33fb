// The start-up repair of films left open, on whatever a disk may hold.
#include "recording/avi_repair.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() / "vistrel-fuzz-XXXXXX").string();
        return std::string(mkdtemp(path.data())) + "/";
    }();
    return folder;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::error_code error;
    std::filesystem::remove_all(Folder(), error);
    std::filesystem::create_directories(Folder(), error);
    // A name the station gives its films, so the rate from the name is used too.
    const std::string film = Folder() + "2026_12_21 10_00_00 Kamera 1.avi";
    std::ofstream(film, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // What a repair wrote must be a film the next start leaves alone.
    if (vistrel::RepairFilm(film) == vistrel::FilmRepair::Repaired
        && vistrel::RepairFilm(film) == vistrel::FilmRepair::Repaired)
        std::abort();
    return 0;
}
