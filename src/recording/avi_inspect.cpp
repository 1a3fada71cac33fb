/*
 * Reads a film back in two ways. The quick one takes the header from ReadHeader and lets
 * IsComplete compare its counts and sizes with the file, probing a few index entries. The thorough
 * one is WalkFilm, which goes from chunk to chunk and lists the frames, parts and indexes it
 * meets; IndexedKeyFlags then matches the listed indexes against the listed frames. Both rest on
 * the offsets that the builders in avi_format write, so a change to an index there must be
 * followed here.
 */
#include "recording/avi_inspect.h"

#include "recording/avi_io.h"

#include <algorithm>
#include <array>

namespace vistrel::avi {

namespace {

bool IsFrameId(uint32_t id) { return id == kChunkCompressed || id == kChunkRaw; }

// Reads the small pieces of a walk through a block buffer, so a film of
// small compressed frames costs one system call per block, not per chunk.
class BlockReader {
public:
    BlockReader(int fd, uint64_t fileSize)
        : m_fd(fd)
        , m_fileSize(fileSize)
    {
    }

    // size bytes at offset, or nullptr when they are not all in the file.
    const uint8_t* at(uint64_t offset, size_t size)
    {
        if (size > m_block.size() || offset + size > m_fileSize)
            return nullptr;
        // A miss refills from the wanted offset on, which suits a walk that moves forward. A piece
        // that straddles the block's end is a miss as well, so the result is always contiguous.
        if (offset < m_start || offset + size > m_start + m_filled) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(m_block.size(), m_fileSize - offset));
            if (!ReadAt(m_fd, offset, m_block.data(), want))
                return nullptr;
            m_start = offset;
            m_filled = want;
        }
        return m_block.data() + (offset - m_start);
    }

private:
    int m_fd;
    uint64_t m_fileSize;
    std::array<uint8_t, 65536> m_block {};
    uint64_t m_start { 0 };
    size_t m_filled { 0 };
};

// The chunk header at offset, when an entry claims a chunk of id and size there.
bool ChunkIsThere(int fd, uint64_t fileSize, uint64_t offset, uint32_t id, uint32_t size)
{
    uint8_t head[8];
    // The data must fit in the file too, as a chunk header can be whole while its data was cut
    // off.
    if (offset + 8 + size > fileSize || !ReadAt(fd, offset, head, sizeof head))
        return false;
    return Get32(head) == id && Get32(head + 4) == size;
}

// Expects the fixed header, the movi list, then idx1 as the last chunk. One frame of 500 bytes
// gives moviSize 4 + 508 = 512, so idx1 starts at 4648 + 512 = 5160; with its 24 bytes the file is
// 5184 long and riffSize is 5176.
bool PlainFilmIsComplete(int fd, uint64_t fileSize, const HeaderState& header)
{
    if (static_cast<uint64_t>(header.riffSize) + 8 != fileSize)
        return false;
    const uint64_t moviEnd = layout::kMoviFourCC + header.moviSize;
    uint8_t head[8];
    if (moviEnd + 8 > fileSize || !ReadAt(fd, moviEnd, head, sizeof head) || Get32(head) != kIdx1)
        return false;
    const uint32_t indexSize = Get32(head + 4);
    if (moviEnd + 8 + indexSize != fileSize || indexSize % 16 != 0)
        return false;
    const uint32_t frames = indexSize / 16;
    if (frames != header.streamLength || frames != header.mainTotalFrames)
        return false;
    // The ends of the index must lead to real chunks: after a power cut the
    // headers may have reached the disk while the index did not.
    for (const uint32_t i : { uint32_t { 0 }, frames - 1 }) {
        // With no frames, frames - 1 has wrapped around; leaving here keeps it from being used as
        // an index.
        if (frames == 0)
            break;
        uint8_t entry[16];
        if (!ReadAt(fd, moviEnd + 8 + 16 * static_cast<uint64_t>(i), entry, sizeof entry))
            return false;
        const uint32_t size = Get32(entry + 12);
        const uint64_t chunk = layout::kMoviFourCC + Get32(entry + 8);
        // A size of 0 is a dropped frame, which has no data to look for. Any other chunk must end
        // inside the movi list, not merely inside the file.
        if (size != 0 && (chunk + 8 + size > moviEnd || !ChunkIsThere(fd, fileSize, chunk, Get32(entry), size)))
            return false;
    }
    return true;
}

// Called only with a filled superIndex, which front() and back() need.
bool OpenDmlFilmIsComplete(int fd, uint64_t fileSize, const HeaderState& header)
{
    size_t parts = 1;
    uint64_t position = static_cast<uint64_t>(header.riffSize) + 8;
    // Hops from part to part by their RIFF sizes and must land exactly on the file's end. A part
    // still holding size 0 fails: the next hop is 8 bytes on, at its "AVIX" and not at a "RIFF".
    while (position < fileSize) {
        uint8_t head[12];
        if (!ReadAt(fd, position, head, sizeof head) || Get32(head) != kRiff || Get32(head + 8) != kFormAvix)
            return false;
        position += 8 + static_cast<uint64_t>(Get32(head + 4));
        ++parts;
    }
    // Each part has one entry in the super index, the first part included.
    if (position != fileSize || parts != header.superIndex.size())
        return false;

    uint64_t frames = 0;
    for (const SuperIndexEntry& entry : header.superIndex) {
        uint8_t head[kStandardIndexHeader];
        if (entry.offset + entry.size > fileSize || !ReadAt(fd, entry.offset, head, sizeof head))
            return false;
        // The length is held in three ways that must agree: for 3 frames entry.size is 32 + 8 * 3
        // = 56, the chunk's own size field 48 and its count 3.
        if (Get32(head) != kIx00 || static_cast<uint64_t>(Get32(head + 4)) + 8 != entry.size
            || Get32(head + 12) != entry.duration || entry.size != kStandardIndexHeader + 8ull * entry.duration)
            return false;
        frames += entry.duration;
    }
    if (frames != header.streamLength || frames != header.odmlTotalFrames
        || header.superIndex.front().duration != header.mainTotalFrames)
        return false;

    const SuperIndexEntry& last = header.superIndex.back();
    // A last part without frames has no entry to probe, and duration - 1 would wrap around.
    if (last.duration == 0)
        return true;
    uint8_t head[kStandardIndexHeader];
    uint8_t entry[8];
    if (!ReadAt(fd, last.offset, head, sizeof head)
        || !ReadAt(fd, last.offset + kStandardIndexHeader + 8ull * (last.duration - 1), entry, sizeof entry))
        return false;
    const uint32_t size = Get32(entry + 4) & ~kStdIndexNotKey;
    // Entries point at the data, so 8 is taken off to reach the chunk header.
    const uint64_t chunk = Get64(head + 20) + Get32(entry) - 8;
    return size == 0 || ChunkIsThere(fd, fileSize, chunk, Get32(head + 16), size);
}

}

std::optional<HeaderState> ReadHeader(int fd, uint64_t fileSize)
{
    if (fileSize < layout::kHeaderSize)
        return std::nullopt;
    std::vector<uint8_t> bytes(layout::kHeaderSize);
    if (!ReadAt(fd, 0, bytes.data(), bytes.size()))
        return std::nullopt;
    return ParseHeader(bytes.data(), bytes.size());
}

bool IsComplete(int fd, uint64_t fileSize, const HeaderState& header)
{
    // What the header alone can tell comes first and saves the reads. Repairing means that a
    // repair started and did not note its end; a film marked Repaired is judged like any other.
    if (!header.reservedIntact || header.note.state == NoteState::Repairing)
        return false;
    if (header.superIndex.empty())
        return PlainFilmIsComplete(fd, fileSize, header);
    return OpenDmlFilmIsComplete(fd, fileSize, header);
}

// Starts at layout::kFirstChunk without looking at the header, so the caller should have read that
// before.
FilmWalk WalkFilm(int fd, uint64_t fileSize, uint32_t frameId)
{
    FilmWalk walk;
    walk.parts.push_back({ 0, layout::kMoviList });
    BlockReader reader(fd, fileSize);
    uint64_t position = layout::kFirstChunk;
    for (;;) {
        const uint8_t* head = reader.at(position, 8);
        if (!head)
            break;
        const uint32_t id = Get32(head);
        const uint32_t size = Get32(head + 4);
        const uint64_t dataEnd = position + 8 + size;
        // A part is entered, not skipped, and its size is ignored, since it is 0 until the part
        // closes. This has to come before the dataEnd test, which goes by the size. The id and
        // size were copied because the next at() may replace what head points to.
        if (id == kRiff) {
            const uint8_t* part = reader.at(position, kPartHeaderSize);
            if (!part || Get32(part + 8) != kFormAvix || Get32(part + 12) != kList || Get32(part + 20) != kMovi)
                break;
            walk.parts.push_back({ position, position + 12 });
            position += kPartHeaderSize;
            continue;
        }
        if (dataEnd > fileSize)
            break;
        // A frame of the other kind is no frame of this film: its index
        // would name a chunk that is not there.
        if (IsFrameId(id) && id != frameId)
            break;
        if (id == frameId) {
            walk.frames.push_back({ position, size, walk.parts.size() - 1 });
            // Chunks start at even distances: a frame of 501 bytes at 4652 ends at 5161, and the
            // next chunk is at 5162. Only frames move frameEnd, so indexes and JUNK behind the
            // last one lie past it.
            position = dataEnd + (size & 1);
            walk.frameEnd = position;
            continue;
        }
        if (id == kIdx1 || id == kIx00) {
            walk.indexes.push_back({ id, position, size, walk.parts.size() - 1 });
            position = dataEnd + (size & 1);
            continue;
        }
        if (id != kJunk)
            break;
        position = dataEnd + (size & 1);
    }
    return walk;
}

// The result runs parallel to walk.frames, and a frame that no index entry matches stays nullopt.
// Where two indexes name the same frame, the later one in the file wins.
std::vector<std::optional<bool>> IndexedKeyFlags(int fd, uint64_t fileSize, const FilmWalk& walk)
{
    std::vector<std::optional<bool>> keys(walk.frames.size());
    auto note = [&](uint64_t chunkOffset, uint32_t size, bool key) {
        // The binary search works because the walk only moves forward and so lists the frames by
        // rising offset.
        const auto it = std::lower_bound(walk.frames.begin(), walk.frames.end(), chunkOffset,
            [](const WalkedFrame& frame, uint64_t offset) { return frame.chunkOffset < offset; });
        if (it != walk.frames.end() && it->chunkOffset == chunkOffset && it->size == size)
            keys[static_cast<size_t>(it - walk.frames.begin())] = key;
    };
    BlockReader reader(fd, fileSize);
    for (const WalkedIndex& index : walk.indexes) {
        const uint64_t data = index.offset + 8;
        if (index.id == kIdx1) {
            // The legacy index belongs to the first part only.
            if (index.part != 0)
                continue;
            for (uint64_t p = 0; p + 16 <= index.size; p += 16) {
                const uint8_t* entry = reader.at(data + p, 16);
                if (!entry)
                    break;
                note(layout::kMoviFourCC + Get32(entry + 8), Get32(entry + 12), (Get32(entry + 4) & kIndexKeyFrame) != 0);
            }
            continue;
        }
        // index.offset + 8 is already behind the chunk header, so 24 of the 32 header bytes
        // remain: the count is at 4 and the base at 12.
        const uint8_t* head = index.size >= kStandardIndexHeader - 8 ? reader.at(data, kStandardIndexHeader - 8) : nullptr;
        if (!head || Get16(head) != 2 || head[3] != 1)
            continue;
        // Both values are copied before the loop, whose at() calls may overwrite the block that
        // head points into.
        const uint32_t entries = Get32(head + 4);
        const uint64_t base = Get64(head + 12);
        // The chunk's size limits the count: with 48 data bytes and a count of 5, only 3 entries
        // are read, as 24 + 8 * 3 = 48.
        for (uint64_t i = 0; i < entries && kStandardIndexHeader - 8 + 8 * (i + 1) <= index.size; ++i) {
            const uint8_t* entry = reader.at(data + kStandardIndexHeader - 8 + 8 * i, 8);
            if (!entry)
                break;
            const uint32_t size = Get32(entry + 4);
            note(base + Get32(entry) - 8, size & ~kStdIndexNotKey, (size & kStdIndexNotKey) == 0);
        }
    }
    return keys;
}

}
