#include "platform/libav_log.h"

#include "base/log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdarg>
#include <map>
#include <mutex>

namespace vistrel {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRepeatPause = std::chrono::minutes(1);
// Distinct texts remembered for the pause; a flood of ever new texts only
// forgets older ones sooner.
constexpr size_t kRemembered = 64;

// Written by whichever thread libav reports on, under its lock.
struct Repeats {
    std::mutex lock;
    std::map<std::string, Clock::time_point> lastWritten;
};

Repeats& SharedRepeats()
{
    static Repeats repeats;
    return repeats;
}

bool FirstInAWhile(const std::string& line)
{
    Repeats& repeats = SharedRepeats();
    const auto now = Clock::now();
    std::lock_guard lock(repeats.lock);
    auto& written = repeats.lastWritten;
    if (const auto it = written.find(line); it != written.end() && now - it->second < kRepeatPause)
        return false;
    if (written.size() >= kRemembered) {
        auto oldest = written.begin();
        for (auto it = written.begin(); it != written.end(); ++it)
            if (it->second < oldest->second)
                oldest = it;
        written.erase(oldest);
    }
    written[line] = now;
    return true;
}

void Callback(void* object, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level())
        return;
    char buffer[1024];
    int printPrefix = 1;
    va_list copy;
    va_copy(copy, arguments);
    const int length = av_log_format_line2(object, level, format, copy, buffer, sizeof buffer, &printPrefix);
    va_end(copy);
    if (length <= 0)
        return;
    const std::string line = LibavLogLine(buffer);
    if (!line.empty() && FirstInAWhile(line))
        WriteLogNow(" libav " + line);
}

}

std::string LibavLogLine(std::string_view formatted)
{
    std::string_view text = formatted;
    std::string component;
    // "[name @ 0xADDRESS] " or "[name] ": the name stays, the address goes.
    while (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            break;
        std::string_view name = text.substr(1, close - 1);
        if (const auto at = name.find(" @ "); at != std::string_view::npos)
            name = name.substr(0, at);
        if (!name.empty())
            component = std::string(name);
        text.remove_prefix(close + 1);
        while (text.starts_with(' '))
            text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty())
        return {};
    return component.empty() ? std::string(text) : component + ": " + std::string(text);
}

void RouteLibavMessagesToLog()
{
    // Warnings are what a working camera says all day (clipped coefficients,
    // late packets); errors are what an owner may act on.
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(Callback);
}

}
