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
    const std::atomic<bool>* requestImage(int, ClientClass, const std::string&) override
    {
        return m_count > 0 ? &m_neverReady : nullptr;
    }

private:
    std::atomic<int> m_count { 0 };
    const std::atomic<bool> m_neverReady { true };
};

// The threads of this process now.
inline int ThreadCount()
{
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

}
