#pragma once

#include "base/result.h"
#include "recording/avi_format.h"
#include "recording/avi_writer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vistrel {

class DurableFilm;

// One open film on disk: the RIFF structure written chunk by chunk at the
// end of the file, the index kept in memory until the RIFF part closes.
// Every frame is in the file when writeSample returns (no user-space
// buffer), so the film is recoverable at any instant; a film past the part
// limit goes on in OpenDML "AVIX" parts. Its one video stream (the
// documents' TAviStreamList of TAVIVideoStream over TAVIBaseStream) is the
// avi::StreamInfo it was created with.
class TAviFileHandler {
public:
    // An error when the file cannot be created or its header not written; no
    // file is left behind then. A file that exists is never opened: the
    // error is then EEXIST.
    static Result<std::unique_ptr<TAviFileHandler>> Create(
        const std::string& path, const avi::StreamInfo& stream, const AviWriterOptions& options);
    // Hands the descriptor to the durability thread for its last sync.
    ~TAviFileHandler();
    TAviFileHandler(const TAviFileHandler&) = delete;
    TAviFileHandler& operator=(const TAviFileHandler&) = delete;

    // Appends one frame chunk. On failure the film stays whole (the next
    // chunk goes where this one should have been) and the frame is indexed as
    // dropped, so the film keeps its timing.
    Result<void> writeSample(const void* data, size_t size, bool keyFrame);
    // Writes the indexes and the final header. An error when the film could
    // not be completed (it is then left for the repair at the next start).
    Result<void> finish();
    // The stream's rate field (offset 132), after finish.
    Result<void> writeRate(uint32_t rate);
    // Notes the first frame's time for the repair, as an offset from the
    // time in the film's name.
    Result<void> writeStart(int32_t offsetMs);
    // The stream's rate while the film is written, noted as measured: the
    // repair keeps it.
    Result<void> noteRate(uint32_t rate);

    // Frames in the index, dropped ones included.
    int64_t frameCount() const { return m_framesBefore + static_cast<int64_t>(m_entries.size()); }
    int parts() const { return static_cast<int>(m_superIndex.size()) + 1; }

private:
    TAviFileHandler(std::shared_ptr<DurableFilm> film, const avi::StreamInfo& stream, const AviWriterOptions& options);

    bool fitsInPart(size_t size) const;
    Result<void> closePart();
    Result<void> startPart();
    Result<void> writeHeader();
    void dropFrame();
    avi::HeaderState headerState() const;
    uint64_t moviBase() const { return m_moviList + 8; }
    bool isFirstPart() const { return m_superIndex.empty(); }

    std::shared_ptr<DurableFilm> m_film;
    int m_fd { -1 };
    avi::StreamInfo m_stream;
    AviWriterOptions m_options;
    uint64_t m_end { avi::layout::kFirstChunk }; // where the next chunk goes
    uint64_t m_partStart { 0 };                  // the current RIFF header
    uint64_t m_moviList { avi::layout::kMoviList };
    std::vector<avi::IndexEntry> m_entries;      // of the current part
    std::vector<avi::SuperIndexEntry> m_superIndex;
    int64_t m_framesBefore { 0 };                // in the closed parts
    uint32_t m_firstPartFrames { 0 };
    uint32_t m_firstRiffSize { 0 };
    uint32_t m_firstMoviSize { 0 };
    uint32_t m_largestChunk { 0 };
    avi::RepairNote m_note;
    // A part could not be closed: the structure behind m_end is unknown, so
    // nothing more is written and the repair takes over at the next start.
    bool m_broken { false };
};

}
