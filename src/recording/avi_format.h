#pragma once

#include "base/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The RIFF structures of the station's films, shared by the writer and the
// repair so that both always agree on every byte of the layout.
namespace vistrel::avi {

constexpr uint32_t Fcc(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8)
        | (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16)
        | (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}

inline constexpr uint32_t kRiff = Fcc("RIFF");
inline constexpr uint32_t kList = Fcc("LIST");
inline constexpr uint32_t kFormAvi = Fcc("AVI ");
inline constexpr uint32_t kFormAvix = Fcc("AVIX");
inline constexpr uint32_t kHdrl = Fcc("hdrl");
inline constexpr uint32_t kAvih = Fcc("avih");
inline constexpr uint32_t kStrl = Fcc("strl");
inline constexpr uint32_t kStrh = Fcc("strh");
inline constexpr uint32_t kStrf = Fcc("strf");
inline constexpr uint32_t kIndx = Fcc("indx");
inline constexpr uint32_t kOdml = Fcc("odml");
inline constexpr uint32_t kDmlh = Fcc("dmlh");
inline constexpr uint32_t kJunk = Fcc("JUNK");
inline constexpr uint32_t kMovi = Fcc("movi");
inline constexpr uint32_t kIdx1 = Fcc("idx1");
inline constexpr uint32_t kIx00 = Fcc("ix00");
inline constexpr uint32_t kVids = Fcc("vids");
// Stream 0's chunks: "db" for uncompressed bitmaps, "dc" for compressed ones.
inline constexpr uint32_t kChunkRaw = Fcc("00db");
inline constexpr uint32_t kChunkCompressed = Fcc("00dc");

inline constexpr uint32_t kIndexKeyFrame = 0x10;    // idx1 entry flag
inline constexpr uint32_t kMainHasIndex = 0x10;     // avih flag
inline constexpr uint32_t kStdIndexNotKey = 0x80000000u; // ix00 entry size bit
inline constexpr uint32_t kScale = 1000;

// Byte positions of the fixed header every film starts with. The named
// fields up to the stream format are the classic AVI header; the three
// reserved chunks behind it are JUNK until needed.
namespace layout {
inline constexpr uint64_t kRiffSize = 4;
inline constexpr uint64_t kHdrlList = 12;
inline constexpr uint64_t kAvihChunk = 24;
inline constexpr uint64_t kMainHeader = 32;
inline constexpr uint64_t kMicroSecPerFrame = 32;
inline constexpr uint64_t kMaxBytesPerSec = 36;
inline constexpr uint64_t kMainFlags = 44;
inline constexpr uint64_t kTotalFrames = 48;
inline constexpr uint64_t kStreams = 56;
inline constexpr uint64_t kMainSuggestedBuffer = 60;
inline constexpr uint64_t kWidth = 64;
inline constexpr uint64_t kHeight = 68;
inline constexpr uint64_t kStrlList = 88;
inline constexpr uint64_t kStrhChunk = 100;
inline constexpr uint64_t kStreamType = 108;
inline constexpr uint64_t kHandler = 112;
inline constexpr uint64_t kScale = 128;
inline constexpr uint64_t kRate = 132;
inline constexpr uint64_t kLength = 140;
inline constexpr uint64_t kStreamSuggestedBuffer = 144;
inline constexpr uint64_t kStrfChunk = 164;
inline constexpr uint64_t kFormat = 172;
// "indx" once the film has a second RIFF part.
inline constexpr uint64_t kSuperIndexChunk = 212;
inline constexpr uint32_t kSuperIndexCapacity = 256;
inline constexpr uint32_t kSuperIndexSize = 24 + 16 * kSuperIndexCapacity;
// LIST "odml" with "dmlh" once the film has a second RIFF part.
inline constexpr uint64_t kOdmlChunk = kSuperIndexChunk + 8 + kSuperIndexSize;
inline constexpr uint32_t kOdmlSize = 4 + 8 + 248;
inline constexpr uint64_t kOdmlTotalFrames = kOdmlChunk + 8 + 4 + 8;
// The repair's own note (state and the film's last write time).
inline constexpr uint64_t kNoteChunk = kOdmlChunk + 8 + kOdmlSize;
inline constexpr uint32_t kNoteSize = 24;
inline constexpr uint64_t kMoviList = kNoteChunk + 8 + kNoteSize;
inline constexpr uint64_t kMoviFourCC = kMoviList + 8;
inline constexpr uint64_t kFirstChunk = kMoviList + 12;
inline constexpr uint64_t kHeaderSize = kFirstChunk;
}

// Bytes of the header of a RIFF "AVIX" part with its movi list.
inline constexpr uint64_t kPartHeaderSize = 24;

// Little-endian fields.
inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

// What the stream is: fixed at Open.
struct StreamInfo {
    BitmapInfoHeader format; // compression already holds the code
    uint32_t handler { 0 };  // the four-character code, 0 uncompressed
    uint32_t rate { 0 };     // frames per second × kScale
    uint32_t microSecPerFrame { 0 };

    uint32_t chunkId() const { return handler == 0 ? kChunkRaw : kChunkCompressed; }
};

// One frame of the index: where its chunk header is, its size and whether
// it is a key frame. A frame whose write failed has size 0 (a dropped frame
// that keeps the timing).
struct IndexEntry {
    uint64_t chunkOffset { 0 };
    uint32_t size { 0 };
    bool keyFrame { false };
};

// One "ix00" chunk as the super index lists it.
struct SuperIndexEntry {
    uint64_t offset { 0 };   // of the chunk header
    uint32_t size { 0 };     // of the whole chunk with its header
    uint32_t duration { 0 }; // frames it indexes
};

enum class NoteState : uint32_t { None = 0, Repairing = 1, Repaired = 2 };

// Kept in the header's note chunk. The writer notes when the film's first
// frame was taken (the name holds only whole seconds, and a pre-recording may
// carry an earlier free second); the repair notes the film's last write, so
// that an interrupted repair still knows it.
struct RepairNote {
    NoteState state { NoteState::None };
    int64_t lastWriteSeconds { 0 };
    uint32_t lastWriteNanoseconds { 0 };
    // The first frame's time less the time in the film's name.
    bool hasStart { false };
    int32_t startOffsetMs { 0 };
    // The writer kept the stream's rate field at the rate its frames' times
    // measured; the repair keeps that rate.
    bool rateNoted { false };
};

// Every variable field of the fixed header.
struct HeaderState {
    StreamInfo stream;
    uint32_t riffSize { 0 };        // of the first RIFF part
    uint32_t moviSize { 0 };        // of the first movi list
    uint32_t mainTotalFrames { 0 }; // frames in the first RIFF part
    uint32_t streamLength { 0 };    // frames in the film
    uint32_t suggestedBufferSize { 0 };
    std::vector<SuperIndexEntry> superIndex; // empty: a plain AVI
    uint32_t odmlTotalFrames { 0 };
    RepairNote note;
    // Read back: false when a reserved chunk or the movi list header did not
    // read as written (the film then needs the repair).
    bool reservedIntact { true };
};

// The layout::kHeaderSize bytes from offset 0 to the first frame chunk.
std::vector<uint8_t> BuildHeader(const HeaderState& state);
// Reads back a header written by BuildHeader; nullopt when the classic
// part (up to the stream format) does not follow that layout.
std::optional<HeaderState> ParseHeader(const uint8_t* bytes, size_t size);

std::vector<uint8_t> BuildNoteChunk(const RepairNote& note);
// "RIFF" 0 "AVIX" "LIST" 0 "movi": sizes are filled when the part closes.
std::vector<uint8_t> BuildPartHeader();

// The legacy index of the first RIFF part; offsets relative to its "movi".
std::vector<uint8_t> BuildIdx1(const std::vector<IndexEntry>& entries, uint32_t chunkId);
// The OpenDML standard index of one part; offsets relative to base.
std::vector<uint8_t> BuildStandardIndex(const std::vector<IndexEntry>& entries, uint32_t chunkId, uint64_t base);
inline constexpr uint64_t kStandardIndexHeader = 32;

// The rate as the header holds it: frames per second × kScale.
uint32_t RateFromFps(double fps);

}
