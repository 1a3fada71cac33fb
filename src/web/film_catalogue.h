#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

enum class FilmKind { Continuous, Event, PreRecording };
// "continuous", "event", "pre-recording": as the interface's answers name them.
const char* FilmKindName(FilmKind kind);

// A film of the films folder as the browser interface lists it.
struct FilmEntry {
    std::string name; // the file name, which is all a request may name
    int camera { 0 };
    std::string day;  // "YYYY-MM-DD"
    std::string time; // "HH:MM:SS"
    double startSeconds { 0 }; // local time, for ordering and neighbourhood
    int64_t unixSeconds { 0 };  // the same moment as seconds since 1970 UTC
    double lengthSeconds { 0 }; // 0 while the header does not tell (a film being written)
    uint64_t bytes { 0 };
    int64_t modifiedNanoseconds { 0 }; // since 1970
    FilmKind kind { FilmKind::Event };
    bool open { false };        // being written
    bool kept { false };        // the owner's keep mark is beside it
    bool personSeen { false };  // the person check's mark is beside it
    // What its event was: "person" or "motion" for an event film and its
    // pre-recording; "person" or "" for a continuous film.
    std::string eventKind;
    std::string preRecording;   // an event film: the name of its pre-recording, if any
    std::string eventFilm;      // a pre-recording: the name of the event film it leads to
};

// "Kam3 2026_12_21 03_18_20.avi" or "Cam3 (Door) 2026_12_21 03_18_20.avi":
// the camera and start; nullopt for any other name.
std::optional<FilmEntry> ParseFilmName(const std::string& name);

// The film's length from its header; 0 while the header does not tell (a
// film being written) or the film cannot be read.
double FilmLengthSeconds(const std::string& folder, const std::string& name);

// What the catalogue needs to know of the cameras.
struct FilmListContext {
    std::map<int, int> recordingModes; // camera number → "Zapis"
    std::vector<std::string> openFilms; // full paths of films being written
    double preRecordSeconds { 5 };
};

// Which films a listing wants; 0 or empty takes all.
struct FilmFilter {
    int camera { 0 };
    std::string day;
};

// The films of folder (ending with '/') that pass the filter, newest first,
// each with its length and kind; a short film ending where the next event
// film of its camera starts is that film's pre-recording.
std::vector<FilmEntry> ListFilms(const std::string& folder, const FilmListContext& context, const FilmFilter& filter);

// From the names and the marks beside them (no film is opened): every film,
// newest first; with days ("YYYY-MM-DD"), those of these days only, and
// nothing else of the folder is looked at.
std::vector<FilmEntry> ListFilmNames(const std::string& folder, const std::vector<std::string>& days = {});

// Lengths, kinds and pre-recordings of films as ListFilmNames gave them.
std::vector<FilmEntry> DescribeFilms(
    const std::string& folder, const FilmListContext& context, std::vector<FilmEntry> films);

// The path of the film called name in folder, found by listing the folder:
// nothing of the request becomes part of a path. nullopt when no film has
// that name. Open it with OpenRegularFile (web/regular_file.h): it may have
// been replaced since.
std::optional<std::string> FindFilm(const std::string& folder, const std::string& name);

}
