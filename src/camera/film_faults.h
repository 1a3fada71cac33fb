#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vistrel {

// Why a frame that was due went into no film.
enum class FilmFault : uint8_t {
    NoDiskSpace, // below the free-space floor and nothing left to clean up
    OpenFailed,  // the film could not be created (folder gone, read-only, no rights)
    WriteFailed, // the film refused a frame (disk full, I/O error)
    CompressFailed, // the compressor gave nothing for the frame
};

// Keeps a camera's films (or its compressor) from failing in silence, and
// the log from filling with one line per frame: the first refused frame is
// reported at once, a lasting failure again at most once a minute with the
// number of frames lost, and the first frame stored afterwards says
// recording is back. Capture thread only.
class FilmFaults {
public:
    static constexpr uint32_t kReportIntervalMs = 60000;

    // A due frame no film took. Returns the log line when one is due; a
    // cause given ends it.
    std::optional<std::string> frameLost(
        uint32_t now, FilmFault fault, const std::string& film, const std::string& cause = {});
    // A frame stored. Returns the log line once after a failure.
    std::optional<std::string> frameStored();

    bool failing() const { return m_failing; }
    void reset() { *this = FilmFaults {}; }

private:
    bool m_failing { false };
    FilmFault m_fault { FilmFault::WriteFailed };
    uint32_t m_lastReport { 0 };
    uint64_t m_lostSinceReport { 0 };
    uint64_t m_lostInAll { 0 };
};

}
