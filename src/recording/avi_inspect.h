#pragma once

#include "recording/avi_format.h"

#include <cstdint>
#include <optional>
#include <vector>

// Reading a film back: is it complete, and if not, what is really in it.
namespace vistrel::avi {

// The fixed header, or nullopt when the file does not start with it.
std::optional<HeaderState> ReadHeader(int fd, uint64_t fileSize);

// True when the film was closed properly: its RIFF parts end where the file
// ends, its index covers what the headers count, the index's ends point at
// real chunks, and no repair was left half done. Reads a handful of bytes
// whatever the film's length, so a large archive is checked quickly.
bool IsComplete(int fd, uint64_t fileSize, const HeaderState& header);

struct WalkedFrame {
    uint64_t chunkOffset { 0 };
    uint32_t size { 0 };
    size_t part { 0 };
};

struct WalkedPart {
    uint64_t riffOffset { 0 };
    uint64_t moviList { 0 };
};

// A whole index chunk met on the way (its header and data are in the file).
struct WalkedIndex {
    uint32_t id { 0 }; // kIdx1 or kIx00
    uint64_t offset { 0 };
    uint32_t size { 0 }; // data bytes
    size_t part { 0 };
};

struct FilmWalk {
    std::vector<WalkedFrame> frames;
    std::vector<WalkedPart> parts; // parts[0] is the "AVI " RIFF
    std::vector<WalkedIndex> indexes;
    // Just behind the last whole frame chunk (its pad byte included), or the
    // first chunk's place when there is none.
    uint64_t frameEnd { layout::kFirstChunk };
};

// Follows the chunks from the first movi list to the first one that is torn
// or is not part of a film (frames of its stream — frameId —, indexes, JUNK
// and "AVIX" parts are). Nothing behind that point is trusted.
FilmWalk WalkFilm(int fd, uint64_t fileSize, uint32_t frameId);

// Key-frame flags that whole index chunks give for walked frames (an entry
// counts only where its position and size match a frame exactly).
std::vector<std::optional<bool>> IndexedKeyFlags(int fd, uint64_t fileSize, const FilmWalk& walk);

}
