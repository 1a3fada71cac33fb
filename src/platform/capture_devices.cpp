/*
 * Builds the list of video devices and opens a device by its position in it. Names, search and
 * opening go through CurrentList, so they share one order. The folder to scan and the added
 * devices live in a process-wide registry behind a lock. Since the list is built anew for each
 * call, a position found earlier can mean another device once a camera has come or gone.
 */
#include "platform/capture.h"

#include "platform/test_pattern.h"
#include "platform/v4l2_device.h"
#include "platform/v4l2_helpers.h"

#include <algorithm>

namespace vistrel {

namespace {

struct Registry {
    std::mutex lock;
    std::string folder { "/dev/" };
    std::vector<std::shared_ptr<CaptureDevice>> added;
};

// Created on the first call, which the language makes safe between threads.
Registry& registry()
{
    static Registry instance;
    return instance;
}

// One entry of the list: a V4L2 node to open, or a process-wide device.
struct Entry {
    std::string name;
    std::string path;
    std::shared_ptr<CaptureDevice> device;
};

// With two cameras found, positions 0 and 1 are the cameras, 2 to 17 the test patterns, and 18 the
// first added device.
std::vector<Entry> CurrentList()
{
    std::string folder;
    std::vector<std::shared_ptr<CaptureDevice>> added;
    {
        // Copied out so that the lock is not held while the folder is scanned and the devices are
        // asked for their names.
        std::lock_guard guard(registry().lock);
        folder = registry().folder;
        added = registry().added;
    }
    std::vector<Entry> list;
    for (auto& node : ScanV4l2Devices(folder))
        list.push_back(Entry { std::move(node.card), std::move(node.path), nullptr });
    for (int number = 1; number <= kTestPatternCount; ++number) {
        std::shared_ptr<CaptureDevice> pattern = TestPattern(number);
        list.push_back(Entry { pattern->name(), {}, pattern });
    }
    for (auto& device : added)
        list.push_back(Entry { device->name(), {}, device });
    return list;
}

}

std::vector<std::string> EnumerateVideoDevices()
{
    std::vector<std::string> names;
    for (auto& entry : CurrentList())
        names.push_back(std::move(entry.name));
    return names;
}

int FindVideoDevice(const std::string& name)
{
    auto names = EnumerateVideoDevices();
    auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

int OpenVideoDevice(int index, std::shared_ptr<CaptureDevice>& device)
{
    // Cleared first, so after a failure the caller holds no device left from before.
    device.reset();
    auto list = CurrentList();
    if (index < 0 || index >= static_cast<int>(list.size()))
        return CaptureCode::NoDevice;
    Entry& entry = list[static_cast<size_t>(index)];
    // An entry with a device is shared as it is; one without has a path and gets a new camera
    // object.
    if (entry.device) {
        device = entry.device;
        return CaptureCode::Ok;
    }
    std::unique_ptr<V4l2CaptureDevice> camera;
    int result = V4l2CaptureDevice::open(entry.path, camera);
    if (result != CaptureCode::Ok)
        return result;
    device = std::move(camera);
    return CaptureCode::Ok;
}

void SetVideoDeviceFolder(std::string folder)
{
    std::lock_guard guard(registry().lock);
    registry().folder = std::move(folder);
}

void AddVideoDevice(std::shared_ptr<CaptureDevice> device)
{
    if (!device)
        return;
    std::lock_guard guard(registry().lock);
    registry().added.push_back(std::move(device));
}

void RemoveVideoDevice(const std::shared_ptr<CaptureDevice>& device)
{
    std::lock_guard guard(registry().lock);
    auto& added = registry().added;
    // A device added twice loses both entries. The list drops just its own references, so a graph
    // that holds the device keeps it alive.
    added.erase(std::remove(added.begin(), added.end(), device), added.end());
}

}
