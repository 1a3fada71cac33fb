#pragma once

#include "config/settings_changes.h"

#include <atomic>
#include <vector>

namespace vistrel {

// What the settings API needs of the station, implemented by the camera
// set. Called on connection threads, several at once; the implementation
// does the work on the main thread, which owns the store and the cameras,
// and stops waiting for it once abandon is true (the server is stopping,
// and the main thread may be waiting for this very thread). index is the
// camera index 0…15.
class StationSettings {
public:
    enum class Outcome {
        Applied,     // stored, and applied to what depends on it
        StoreFailed, // nothing was stored
        Unavailable, // the station is stopping (a change may still be applied)
    };

    virtual ~StationSettings() = default;

    // The values as stored. False when the station is stopping.
    virtual bool readGeneral(GeneralSettings& settings, const std::atomic<bool>& abandon) = 0;
    virtual bool readCamera(int index, CameraSettings& settings, const std::atomic<bool>& abandon) = 0;
    // Stores every change in one transaction, or none, then applies them
    // the way the dialog's Apply does: a camera's change restarts that
    // camera alone; a general change restarts what depends on it.
    virtual Outcome changeGeneral(const std::vector<GeneralChange>& changes, const std::atomic<bool>& abandon) = 0;
    virtual Outcome changeCamera(
        int index, const std::vector<CameraChange>& changes, const std::atomic<bool>& abandon) = 0;
};

}
