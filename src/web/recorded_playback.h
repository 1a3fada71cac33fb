#pragma once

#include "base/bitmap.h"

#include <chrono>
#include <memory>
#include <string>

namespace vistrel {

class FilmReader;

// A camera's recordings as one stream of pictures from any instant on: it
// starts at the picture on show at that instant (decoded from the key frame
// before it), goes on film after film of the camera without a pause between
// them, and follows a film being written as far as it is on disk. Each
// picture says when it was taken and when it is due at the chosen speed;
// the caller does the waiting. Used by one thread; holds one decoder.
class RecordedPlayback {
public:
    // Pictures shown at most this often, however fast the speed: the
    // others are decoded (later ones need them) but never converted or sent.
    static constexpr double kMinShowSeconds = 1.0 / 30;
    // A pause in the recordings longer than this is skipped: the next film
    // follows as if it were the next frame.
    static constexpr double kLongestHold = 1.0;

    struct Picture {
        Bitmap bitmap;
        double time { 0 };   // local seconds since 1899-12-30, as the film names count them
        double showAt { 0 }; // seconds after the first picture, at the chosen speed
        std::string film;    // the film it comes from
    };
    enum class Result { Picture, Waiting, End };

    // nullptr when camera has no film to play in folder (ending with '/').
    // at: local seconds since 1899-12-30; speed: 1 plays in real time.
    static std::unique_ptr<RecordedPlayback> open(const std::string& folder, int camera, double at, double speed);
    ~RecordedPlayback();
    RecordedPlayback(const RecordedPlayback&) = delete;
    RecordedPlayback& operator=(const RecordedPlayback&) = delete;

    // The next picture to show. Waiting: nothing more is on disk yet (the
    // newest film is still being written); ask again later. End: the
    // camera's last film was played to its end.
    Result next(Picture& picture);

private:
    RecordedPlayback(std::string folder, int camera, double speed);
    // Opens the camera's first film that starts after the current one; false when there is none yet.
    bool openNextFilm();
    bool openFilm(const std::string& name, double start);
    // Whether the camera began a film after the current one; the folder is
    // listed at most once a second, however often a waiting viewer asks.
    bool hasNewerFilm();

    const std::string m_folder;
    const int m_camera;
    const double m_speed;
    std::unique_ptr<FilmReader> m_reader;
    std::string m_film;
    double m_filmStart { 0 };
    bool m_hasPicture { false }; // a frame was decoded; the times below hold
    double m_lastTime { 0 };     // of the last frame decoded
    double m_showAt { 0 };       // of the last frame decoded
    bool m_hasShown { false };
    double m_lastShownAt { 0 };
    std::chrono::steady_clock::time_point m_listedAt;
};

// "YYYY-MM-DDTHH:MM:SS" with optional ".mmm" (or a blank for the T), local
// time, as local seconds since 1899-12-30; false when it is no such time.
bool ParseLocalInstant(const std::string& text, double& seconds);
// The same seconds as "YYYY-MM-DDTHH:MM:SS.mmm".
std::string LocalInstantText(double seconds);

}
