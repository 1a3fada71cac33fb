#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vistrel::test {

// Waits until the condition holds, or gives up after `limit`; what it came to.
inline bool AwaitTrue(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}
