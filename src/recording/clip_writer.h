#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace vistrel {

// One film a clip is cut from: its path and the moment its first frame was
// taken (the film's name carries it).
struct ClipSource {
    std::string path;
    double startUnixSeconds { 0 };
};

struct ClipSpan {
    double fromUnixSeconds { 0 };
    double toUnixSeconds { 0 };
};

struct ClipResult {
    bool ok { false };
    std::string error;   // why not, a sentence for the owner
    bool reencoded { false };
    int64_t frames { 0 };
    double seconds { 0 }; // from the first frame written to the span's end
};

// Told the seconds of the span written so far.
using ClipProgress = std::function<void(double doneSeconds, double spanSeconds)>;

// Writes one MP4 of the span from the sources (oldest first). H.264, H.265
// and MJPEG packets are copied, the clip starting at the key frame at or
// before the span's start; other codecs are re-encoded to H.264. A film
// still being written is read as far as it is durable. One film is open at
// a time, so a day of short films holds neither their memory nor their
// descriptors together. A stop asked for ends the clip unfinished (its file
// removed, kClipCancelled the error).
ClipResult WriteClip(const std::vector<ClipSource>& sources, const ClipSpan& span, const std::string& outputPath,
    const ClipProgress& progress = {}, std::stop_token stop = {});

inline constexpr const char* kClipCancelled = "the export was cancelled";
}
