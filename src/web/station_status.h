#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// What a camera is doing, as the browser interface reports it.
// Failing: running, but its pictures keep failing to decode.
enum class CameraRunState { Running, Failing, Lost, Off };

struct CameraStatus {
    int number { 0 };
    std::string name;  // "NazwaKam", may be empty
    CameraRunState state { CameraRunState::Off };
    int recordingMode { 0 }; // "Zapis": 0 none, 1 continuous, 2 on motion
    uint64_t framesArrived { 0 }; // reached the station since capture started
    uint64_t framesDropped { 0 }; // lost against the capture rate since then
    uint64_t picturesUndecodable { 0 }; // did not decode, so not stored, since then
    bool motion { false };
    std::string openFilm; // the film being written (its path), empty when none
    std::string lastAlarmKind; // "motion" or "person": the newest alarm since the start; empty before one
    int64_t lostSince { 0 }; // seconds of the Unix epoch since the source is lost; 0 while it is not
    // A camera with a second stream that has one of them away: "main" or
    // "detect"; empty otherwise.
    std::string streamLost;
};

// The stream server's connections that have not logged in yet.
struct StreamWaitingFigures {
    uint64_t waiting { 0 };
    uint64_t addresses { 0 };             // that the waiting ones come from
    uint64_t evicted { 0 };               // made way for newer ones, since the start
    uint64_t timedOut { 0 };              // closed at the login deadline
    uint64_t tlsHandshakeFailures { 0 };
};

struct StationStatus {
    bool online { false };
    std::string address;
    std::optional<uint64_t> diskFreeBytes; // of the films folder; nullopt when it cannot be read
    uint64_t cleanupFloorBytes { 0 };      // the clean-up deletes old films below this
    std::string diskShortage;              // why the station's films cannot free the disk; empty when they can
    std::vector<CameraStatus> cameras;     // every camera of the grid
    StreamWaitingFigures streamWaiting;
};

// The figures of the status page and the metrics, implemented by the camera
// set. Called on connection threads, several at once; each call takes a fresh
// snapshot and holds no lock when it returns.
class StationStatusSource {
public:
    virtual ~StationStatusSource() = default;
    virtual StationStatus stationStatus() = 0;
};

}
