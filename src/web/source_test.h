#pragma once

#include "platform/stream_device.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vistrel {

// What a source gave when it was tried: its first picture, size and codec,
// or why it gave none.
struct SourceTestResult {
    bool ok { false };
    int width { 0 };
    int height { 0 };
    std::string codec;
    std::vector<uint8_t> jpeg;
    std::string error; // in words, when not ok
};

// A capture device and one of its formats, by their positions in the
// devices list.
struct DeviceSource {
    int device { -1 };
    int format { -1 };
};

// Tries a source before it is saved: connects to a network camera or opens
// a capture device the way a camera would, on a thread of its own, and
// answers within kLimit whatever the network or the driver does. A few at
// once, no more.
class SourceTester {
public:
    static constexpr auto kLimit = std::chrono::seconds(10);
    static constexpr size_t kMaxRunning = 2;

    SourceTester() = default;
    // Waits for the tries still running; each ends within its network wait.
    ~SourceTester();
    SourceTester(const SourceTester&) = delete;
    SourceTester& operator=(const SourceTester&) = delete;

    // nullopt when kMaxRunning tries run already. Blocks the caller at most
    // kLimit (and a little).
    std::optional<SourceTestResult> test(StreamSource source);
    std::optional<SourceTestResult> test(DeviceSource source);

private:
    struct Attempt;
    using Source = std::variant<StreamSource, DeviceSource>;

    std::optional<SourceTestResult> start(Source source);

    std::mutex m_lock;
    // Tries started and not yet joined; under m_lock, by the callers of test().
    std::vector<std::pair<std::shared_ptr<Attempt>, std::thread>> m_attempts;
};

}
