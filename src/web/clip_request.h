#pragma once

#include "recording/clip_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// What vistrel-export and the browser's export both ask of a span before a
// clip is written, with the same words for the same faults.

inline constexpr double kLongestClipSeconds = 24 * 3600;

// "YYYY-MM-DD HH:MM:SS" in local time, as the films are named; nullopt for
// anything else (a day or time that does not exist included).
std::optional<double> ParseLocalTime(std::string_view text);

// The span from two such times, or the sentence saying what is wrong with
// them (badly written, an end not after the start, longer than a day).
enum class ClipSpanFault { None, BadTime, EndBeforeStart, TooLong };
struct ClipSpanCheck {
    std::optional<ClipSpan> span;
    ClipSpanFault fault { ClipSpanFault::None };
    std::string error;
};
ClipSpanCheck CheckClipSpan(std::string_view from, std::string_view to);

// The camera's films of folder that may hold a moment of the span, oldest
// first: the last one started at or before its start (unless its header
// tells it ended before the span) and every one started within it. With
// the bytes of them the clip will roughly take, and when there is none the
// sentence saying so.
struct ClipSources {
    std::vector<ClipSource> films;
    uint64_t estimatedBytes { 0 };
    std::string error;
};
ClipSources FindClipSources(const std::string& folder, int camera, const ClipSpan& span);

}
