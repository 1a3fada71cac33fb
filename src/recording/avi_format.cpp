#include "recording/avi_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vistrel::avi {

namespace {

constexpr uint32_t kNoteMagic = Fcc("VNOT");
// A RIFF size leaves out the chunk's own 8 bytes of id and size, hence the - 8. The hdrl list runs
// up to the movi list and so takes in the odml list and the note: 4640 - 12 - 8 = 4620.
constexpr uint32_t kHdrlSize = static_cast<uint32_t>(layout::kMoviList - layout::kHdrlList - 8);
// The strl list ends where the odml list starts, with the super index as its last chunk: 4340 - 88
// - 8 = 4244.
constexpr uint32_t kStrlSize = static_cast<uint32_t>(layout::kOdmlChunk - layout::kStrlList - 8);

void PutChunk(uint8_t* p, uint32_t id, uint32_t size)
{
    Put32(p, id);
    Put32(p + 4, size);
}

bool HasChunk(const uint8_t* p, uint32_t id, uint32_t size) { return Get32(p) == id && Get32(p + 4) == size; }

// Takes at most kSuperIndexCapacity entries: 24 bytes of fields and 256 entries of 16 bytes fill
// the chunk exactly, and the odml list follows at once.
void PutSuperIndex(uint8_t* p, const HeaderState& state)
{
    PutChunk(p, kIndx, layout::kSuperIndexSize);
    uint8_t* body = p + 8;
    Put16(body, 4);    // longs per entry
    body[2] = 0;       // sub type
    body[3] = 0;       // index of indexes
    Put32(body + 4, static_cast<uint32_t>(state.superIndex.size()));
    Put32(body + 8, state.stream.chunkId());
    // The 12 bytes between the chunk id and the first entry are reserved and keep the buffer's
    // zeros.
    uint8_t* entry = body + 24;
    for (const SuperIndexEntry& e : state.superIndex) {
        Put64(entry, e.offset);
        Put32(entry + 8, e.size);
        Put32(entry + 12, e.duration);
        entry += 16;
    }
}

void PutOdml(uint8_t* p, uint32_t totalFrames)
{
    PutChunk(p, kList, layout::kOdmlSize);
    Put32(p + 8, kOdml);
    PutChunk(p + 12, kDmlh, 248);
    // The same place as layout::kOdmlTotalFrames: 8 bytes of LIST header, 4 of list type and 8 of
    // dmlh header come first.
    Put32(p + 20, totalFrames);
}

// The state word's low half is the repair state; this bit says the start
// offset is there (notes of earlier repairs have it clear).
constexpr uint32_t kNoteHasStart = 0x10000;
// And this one that the stream's rate is the writer's measure.
constexpr uint32_t kNoteRateNoted = 0x20000;

void PutNote(uint8_t* p, const RepairNote& note)
{
    PutChunk(p, kJunk, layout::kNoteSize);
    if (note.state == NoteState::None && !note.hasStart && !note.rateNoted)
        return;
    Put32(p + 8, kNoteMagic);
    Put32(p + 12,
        static_cast<uint32_t>(note.state) | (note.hasStart ? kNoteHasStart : 0) | (note.rateNoted ? kNoteRateNoted : 0));
    Put64(p + 16, static_cast<uint64_t>(note.lastWriteSeconds));
    Put32(p + 24, note.lastWriteNanoseconds);
    Put32(p + 28, static_cast<uint32_t>(note.startOffsetMs));
}

RepairNote GetNote(const uint8_t* p)
{
    RepairNote note;
    if (Get32(p + 8) != kNoteMagic)
        return note;
    const uint32_t word = Get32(p + 12);
    const uint32_t state = word & 0xFFFF;
    const bool hasStart = (word & kNoteHasStart) != 0;
    const bool rateNoted = (word & kNoteRateNoted) != 0;
    const bool known = state == static_cast<uint32_t>(NoteState::Repairing)
        || state == static_cast<uint32_t>(NoteState::Repaired) || (state == 0 && (hasStart || rateNoted));
    if (!known || (word & ~(0xFFFFu | kNoteHasStart | kNoteRateNoted)) != 0)
        return note;
    note.rateNoted = rateNoted;
    note.state = static_cast<NoteState>(state);
    note.lastWriteSeconds = static_cast<int64_t>(Get64(p + 16));
    note.lastWriteNanoseconds = Get32(p + 24);
    note.hasStart = hasStart;
    note.startOffsetMs = hasStart ? static_cast<int32_t>(Get32(p + 28)) : 0;
    return note;
}

}

// An empty superIndex gives a plain AVI, a filled one an OpenDML film. Length and positions are
// the same for both, so one can be written over the other.
std::vector<uint8_t> BuildHeader(const HeaderState& state)
{
    std::vector<uint8_t> bytes(layout::kHeaderSize, 0);
    uint8_t* b = bytes.data();
    const BitmapInfoHeader& format = state.stream.format;
    const bool openDml = !state.superIndex.empty();

    PutChunk(b, kRiff, state.riffSize);
    Put32(b + 8, kFormAvi);
    PutChunk(b + layout::kHdrlList, kList, kHdrlSize);
    Put32(b + layout::kHdrlList + 8, kHdrl);

    PutChunk(b + layout::kAvihChunk, kAvih, 56);
    Put32(b + layout::kMicroSecPerFrame, state.stream.microSecPerFrame);
    // The product needs 64 bits: a buffer of 6,220,800 bytes at rate 25000 gives 155,520,000,000
    // before the division by 1000. A result too large for the field is capped instead of wrapping.
    const uint64_t bytesPerSec = static_cast<uint64_t>(state.suggestedBufferSize) * state.stream.rate / kScale;
    Put32(b + layout::kMaxBytesPerSec, static_cast<uint32_t>(std::min<uint64_t>(bytesPerSec, UINT32_MAX)));
    Put32(b + layout::kMainFlags, kMainHasIndex);
    Put32(b + layout::kTotalFrames, state.mainTotalFrames);
    Put32(b + layout::kStreams, 1);
    Put32(b + layout::kMainSuggestedBuffer, state.suggestedBufferSize);
    Put32(b + layout::kWidth, static_cast<uint32_t>(format.width));
    // A bitmap stored top-down has a negative height; the main header takes the plain number,
    // while the stream format below keeps the sign.
    Put32(b + layout::kHeight, static_cast<uint32_t>(std::abs(format.height)));

    PutChunk(b + layout::kStrlList, kList, kStrlSize);
    Put32(b + layout::kStrlList + 8, kStrl);
    PutChunk(b + layout::kStrhChunk, kStrh, 56);
    Put32(b + layout::kStreamType, kVids);
    Put32(b + layout::kHandler, state.stream.handler);
    // layout::kScale is the byte position, kScale the value 1000 that goes there.
    Put32(b + layout::kScale, kScale);
    Put32(b + layout::kRate, state.stream.rate);
    Put32(b + layout::kLength, state.streamLength);
    Put32(b + layout::kStreamSuggestedBuffer, state.suggestedBufferSize);

    PutChunk(b + layout::kStrfChunk, kStrf, BitmapInfoHeader::kSize);
    const auto formatBytes = format.toBytes();
    std::memcpy(b + layout::kFormat, formatBytes.data(), formatBytes.size());

    if (openDml) {
        PutSuperIndex(b + layout::kSuperIndexChunk, state);
        PutOdml(b + layout::kOdmlChunk, state.odmlTotalFrames);
    } else {
        // JUNK of the same size holds the place, so readers skip it and the chunks behind it stay
        // where layout puts them.
        PutChunk(b + layout::kSuperIndexChunk, kJunk, layout::kSuperIndexSize);
        PutChunk(b + layout::kOdmlChunk, kJunk, layout::kOdmlSize);
    }
    PutNote(b + layout::kNoteChunk, state.note);

    PutChunk(b + layout::kMoviList, kList, state.moviSize);
    Put32(b + layout::kMoviFourCC, kMovi);
    return bytes;
}

std::optional<HeaderState> ParseHeader(const uint8_t* b, size_t size)
{
    if (size < layout::kHeaderSize)
        return std::nullopt;
    // The classic header with the stream's format is what cannot be rebuilt;
    // its list sizes tell the station's own layout from any other AVI.
    const bool classic = Get32(b) == kRiff && Get32(b + 8) == kFormAvi && HasChunk(b + layout::kHdrlList, kList, kHdrlSize)
        && Get32(b + layout::kHdrlList + 8) == kHdrl && HasChunk(b + layout::kAvihChunk, kAvih, 56)
        && HasChunk(b + layout::kStrlList, kList, kStrlSize) && Get32(b + layout::kStrlList + 8) == kStrl
        && HasChunk(b + layout::kStrhChunk, kStrh, 56) && Get32(b + layout::kStreamType) == kVids
        && HasChunk(b + layout::kStrfChunk, kStrf, BitmapInfoHeader::kSize);
    if (!classic)
        return std::nullopt;

    // Width, height and the byte rate are not read back, since BuildHeader derives them again from
    // the format, the rate and the buffer size.
    HeaderState state;
    state.stream.format = BitmapInfoHeader::fromBytes(b + layout::kFormat);
    state.stream.handler = Get32(b + layout::kHandler);
    state.stream.rate = Get32(b + layout::kRate);
    state.stream.microSecPerFrame = Get32(b + layout::kMicroSecPerFrame);
    state.riffSize = Get32(b + layout::kRiffSize);
    state.moviSize = Get32(b + layout::kMoviList + 4);
    state.mainTotalFrames = Get32(b + layout::kTotalFrames);
    state.streamLength = Get32(b + layout::kLength);
    state.suggestedBufferSize = Get32(b + layout::kStreamSuggestedBuffer);

    // The reserved chunks behind it are checked one by one: a write torn
    // between them leaves a header the repair still reads, and rebuilds.
    const uint8_t* super = b + layout::kSuperIndexChunk;
    const uint8_t* odml = b + layout::kOdmlChunk;
    const uint8_t* note = b + layout::kNoteChunk;
    const bool superJunk = HasChunk(super, kJunk, layout::kSuperIndexSize);
    // The count is checked before the loop below uses it: 256 entries end exactly at the end of
    // the chunk, more would be read from the chunks behind it.
    const bool superIndex = HasChunk(super, kIndx, layout::kSuperIndexSize) && Get32(super + 12) <= layout::kSuperIndexCapacity;
    const bool odmlJunk = HasChunk(odml, kJunk, layout::kOdmlSize);
    const bool odmlList = HasChunk(odml, kList, layout::kOdmlSize) && Get32(odml + 8) == kOdml
        && HasChunk(odml + 12, kDmlh, 248);
    const bool noteChunk = HasChunk(note, kJunk, layout::kNoteSize);
    const bool movi = Get32(b + layout::kMoviList) == kList && Get32(b + layout::kMoviFourCC) == kMovi;
    // The sizes of the RIFF and of the movi list are not judged here, as they change with the
    // film; IsComplete compares them with the file.
    state.reservedIntact = (superJunk || superIndex) && (odmlJunk || odmlList) && noteChunk && movi;
    if (noteChunk)
        state.note = GetNote(note);
    if (odmlList)
        state.odmlTotalFrames = Get32(b + layout::kOdmlTotalFrames);
    if (superIndex) {
        const uint32_t entries = Get32(super + 12);
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = super + 32 + 16 * i;
            state.superIndex.push_back({ Get64(e), Get32(e + 8), Get32(e + 12) });
        }
    }
    return state;
}

// Gives the same 32 bytes that BuildHeader puts at layout::kNoteChunk.
std::vector<uint8_t> BuildNoteChunk(const RepairNote& note)
{
    std::vector<uint8_t> bytes(8 + layout::kNoteSize, 0);
    PutNote(bytes.data(), note);
    return bytes;
}

// The RIFF size belongs at byte 4 and the LIST size at byte 16. WalkFilm goes by the codes and not
// by these sizes, so it can follow a part that still has zeros there.
std::vector<uint8_t> BuildPartHeader()
{
    std::vector<uint8_t> bytes(kPartHeaderSize, 0);
    PutChunk(bytes.data(), kRiff, 0);
    Put32(bytes.data() + 8, kFormAvix);
    PutChunk(bytes.data() + 12, kList, 0);
    Put32(bytes.data() + 20, kMovi);
    return bytes;
}

std::vector<uint8_t> BuildIdx1(const std::vector<IndexEntry>& entries, uint32_t chunkId)
{
    std::vector<uint8_t> bytes(8 + 16 * entries.size(), 0);
    PutChunk(bytes.data(), kIdx1, static_cast<uint32_t>(16 * entries.size()));
    uint8_t* p = bytes.data() + 8;
    for (const IndexEntry& e : entries) {
        Put32(p, chunkId);
        Put32(p + 4, e.keyFrame ? kIndexKeyFrame : 0);
        // Counted from the "movi" code and not from the file's start: the first frame chunk, at
        // 4652, gets 4652 - 4648 = 4. The field has 32 bits, so the entries must lie within 4 GiB
        // of that code.
        Put32(p + 8, static_cast<uint32_t>(e.chunkOffset - layout::kMoviFourCC));
        Put32(p + 12, e.size);
        p += 16;
    }
    return bytes;
}

// The caller picks base so that each frame's data lies at or behind it and less than 4 GiB away,
// because an entry holds only a 32-bit distance.
std::vector<uint8_t> BuildStandardIndex(const std::vector<IndexEntry>& entries, uint32_t chunkId, uint64_t base)
{
    std::vector<uint8_t> bytes(kStandardIndexHeader + 8 * entries.size(), 0);
    uint8_t* b = bytes.data();
    PutChunk(b, kIx00, static_cast<uint32_t>(bytes.size() - 8));
    Put16(b + 8, 2);  // longs per entry
    b[10] = 0;        // sub type
    b[11] = 1;        // index of chunks
    Put32(b + 12, static_cast<uint32_t>(entries.size()));
    Put32(b + 16, chunkId);
    Put64(b + 20, base);
    uint8_t* p = b + kStandardIndexHeader;
    for (const IndexEntry& e : entries) {
        // Entries point at the chunk's data, not at its header.
        Put32(p, static_cast<uint32_t>(e.chunkOffset + 8 - base));
        // The top bit marks a frame that is not a key frame, the reverse of the idx1 flag, and
        // leaves 31 bits for the size: 500 bytes without a key frame become 0x800001F4.
        Put32(p + 4, e.size | (e.keyFrame ? 0 : kStdIndexNotKey));
        p += 8;
    }
    return bytes;
}

uint32_t RateFromFps(double fps)
{
    // 0 stands for a rate that cannot be used; NaN and infinity are caught here too.
    if (!std::isfinite(fps) || fps <= 0.0)
        return 0;
    const double rate = std::round(fps * kScale);
    // 29.97 becomes 29970. The limit is tested before the cast, since converting a double that
    // does not fit the integer is undefined.
    return rate >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(rate);
}

}
