#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// What RepairFilm did with one film.
enum class FilmRepair {
    Intact = 0,      // closed properly, left as it was
    Repaired = 1,    // was left open; rebuilt in place
    Foreign = 2,     // an AVI file the station did not write; left alone
    MovedAside = -1, // cannot be repaired; renamed with ".damaged"
    Failed = -2,     // could not be read or written (or not moved aside); left for the next start
};

// The points of a repair after which everything before is on the disk.
enum class RepairStep { NoteWritten, IndexWritten, TailCut, HeadersWritten };

struct RepairOptions {
    // Asked after each step; false stops the repair there, as a power cut
    // would (tests of an interrupted repair).
    std::function<bool(RepairStep)> proceed;
};

// Checks one film and repairs it in place when it was left open by a crash
// or a power cut: keeps every whole frame chunk, cuts a torn tail, rebuilds
// the indexes (key-frame flags from the old index where it still matches,
// otherwise from the codec's bitstream), fixes the RIFF and list sizes and
// the frame counts, and keeps the rate the writer measured from its frames'
// times where it noted one; otherwise sets the rate from the frames and the
// time between the film's first frame (the time in its name, made exact by
// the writer's note) and its last write (modification time). The frames themselves are
// never moved or rewritten, and every step is ordered so that an
// interrupted repair leaves a film the next one handles.
// Logs " Naprawiono film <name> <frames>" for a repaired film.
FilmRepair RepairFilm(const std::string& path, const RepairOptions& options = {});

// Repairs every ".avi" film of the folder that isInUse does not claim;
// meant for start-up, before any camera records. Returns the number of
// films repaired or moved aside, or -1 when the folder cannot be read.
// failed, when given, receives the paths of the films that could not be
// read or written (a full disk), left as they were for another try.
int RepairFilms(const std::string& folder, const std::function<bool(const std::string& path)>& isInUse = {},
    std::vector<std::string>* failed = nullptr);

// The start time in a film's name ("... yyyy_mm_dd hh_nn_ss.avi"), as Unix
// seconds of that local time; nullopt when the name holds none.
std::optional<double> FilmStartFromName(const std::string& fileName);

}
