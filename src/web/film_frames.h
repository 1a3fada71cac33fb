#pragma once

#include "base/bitmap.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vistrel {

class ArchivePlayback;

// A film decoded for a browser, whatever its codec: its pictures one by one
// at the film's own rate (or as fast as they decode). The decoder runs on its
// own thread and keeps only the newest picture, so a slow reader skips
// pictures instead of piling them up.
class FilmFrames {
public:
    enum class Pace { FilmRate, AsFastAsDecoded };

    // The film called name in folder, opened as a regular file only
    // (web/regular_file.h); nullptr when it cannot be, or has no video.
    static std::unique_ptr<FilmFrames> open(const std::string& folder, const std::string& name, Pace pace);
    ~FilmFrames();
    FilmFrames(const FilmFrames&) = delete;
    FilmFrames& operator=(const FilmFrames&) = delete;

    // Waits for a picture not read before; false at the film's end, on a
    // decoder failure or when the timeout passes.
    bool next(Bitmap& picture, std::chrono::milliseconds timeout);
    // The decoder gave its last picture and it was read.
    bool hasEnded() const;
    double frameRate() const;

private:
    class Sink;
    FilmFrames() = default;

    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<ArchivePlayback> m_playback;
};

// The first picture of the film called name in folder as a JPEG about width
// pixels wide (its own proportions). 0, or -1 when the film gives no picture.
int FilmThumbnail(const std::string& folder, const std::string& name, int width, std::vector<uint8_t>& jpeg);

}
