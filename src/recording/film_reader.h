#pragma once

#include "base/bitmap.h"
#include "base/unique_fd.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vistrel {

// One of the station's films read back picture by picture for playback,
// whatever its codec: where its whole frames lie (a film being written as
// far as it is on disk), when each was taken, and its pictures decoded from
// any frame on. Used by one thread at a time.
class FilmReader {
public:
    // startSeconds: when the film's name says it began, on any scale of
    // seconds; frame times are on the same scale. nullptr when the file is
    // not one of the station's films or its codec cannot be decoded here.
    static std::unique_ptr<FilmReader> open(UniqueFd fd, double startSeconds);
    ~FilmReader();
    FilmReader(const FilmReader&) = delete;
    FilmReader& operator=(const FilmReader&) = delete;

    int64_t frameCount() const { return static_cast<int64_t>(m_frames.size()); }
    double frameSeconds() const { return m_frameSeconds; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // When frame index was taken.
    double timeOf(int64_t index) const { return m_firstFrameTime + static_cast<double>(index) * m_frameSeconds; }
    // The frame on show at time: the last one taken at or before it, with
    // a quarter frame of slack for sums of fractions; -1 before the first.
    int64_t frameAt(double time) const;

    // The next frame decodeNext gives is index: decoding starts again at
    // the key frame at or before it.
    void seek(int64_t index);
    // Decodes the next frame in order; false when the frames on disk are
    // used up (a decoder may still hold the last of them: see drain) or the
    // decoder cannot go on. A damaged frame is left out.
    bool decodeNext(int64_t& index);
    // No frame follows those on disk: decodeNext gives what the decoder
    // still holds, then false.
    void drain() { m_draining = true; }
    bool isDraining() const { return m_draining; }
    // The frame decodeNext gave, as a bottom-up 24-bit bitmap of the film's
    // size. Converting only the frames that are shown keeps fast playback cheap.
    bool picture(Bitmap& target);

    // Looks again at a film being written; true when frames were added,
    // which decodeNext then goes on with (unless it drained already).
    bool refresh();
    // The writer closed the film: no frame will be added.
    bool isComplete() const;

private:
    struct Frame {
        uint64_t dataOffset { 0 };
        uint32_t size { 0 };
        int8_t key { -1 }; // -1 not looked at yet
    };
    struct Decoder;

    FilmReader() = default;
    void walk();
    bool isKey(int64_t index);
    int64_t keyAtOrBefore(int64_t index);
    bool readFrame(int64_t index, std::vector<uint8_t>& bytes) const;
    bool decodeRaw(int64_t& index);

    UniqueFd m_fd;
    uint64_t m_fileBytes { 0 };
    uint32_t m_chunkId { 0 };
    uint32_t m_compression { 0 };
    bool m_raw { false };
    int m_width { 0 };
    int m_height { 0 };
    double m_firstFrameTime { 0 };
    double m_frameSeconds { 0.1 };
    std::vector<Frame> m_frames;
    std::vector<uint8_t> m_packet;
    int64_t m_nextToSend { 0 };
    int64_t m_firstWanted { 0 }; // frames decoded before it are only the way to it
    int64_t m_decoded { -1 };    // the frame picture() converts
    bool m_draining { false };
    bool m_drainSent { false };
    std::unique_ptr<Decoder> m_decoder;
};

}
