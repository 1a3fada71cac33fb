#pragma once

#include "web/camera_access.h"

#include <atomic>
#include <filesystem>
#include <iterator>
#include <string>

namespace vistrel::test {

// No cameras, or cameras whose pictures never come: a request for one holds
// its thread until the server stops.
class NoCameras : public CameraAccess {
public:
    void holdPictures(int cameras) { m_count = cameras; }
    int cameraCount() override { return m_count; }
    bool isRunning(int) override { return m_count > 0; }
    double systemFps(int) override { return 25; }
    bool inMotion(int) override { return false; }
    // Nobody ever serves the waiting requests.
    bool makesImages(int, ClientClass) override { return m_count > 0; }

private:
    std::atomic<int> m_count { 0 };
};

// The threads of this process now.
inline int ThreadCount()
{
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

}
