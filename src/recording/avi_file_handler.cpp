#include "recording/avi_file_handler.h"

#include "recording/avi_durability.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vistrel {

using namespace avi;

namespace {

// The standard index keeps sizes in 31 bits.
constexpr size_t kMaxChunkData = 0x7FFFFFF0;

AviDurability& DurabilityOf(const AviWriterOptions& options)
{
    // Create and the destructor both choose through here, so a film is released to the instance
    // that took it. One given in the options must outlive the handler.
    return options.durability ? *options.durability : AviDurability::instance();
}

// What a positioned write left in errno; a write that made no progress
// sets none.
Error IoError(std::string what, SourcePlace where = SourcePlace::current())
{
    const int code = errno;
    if (code == 0)
        return Error::fromMessage(std::move(what) + ": nothing written", where);
    return Error::fromErrno(std::move(what), code, where);
}

std::string FolderOf(const std::string& path)
{
    // "film.avi" gives ".", "/film.avi" gives "/" and "/a/film.avi" gives "/a". The durability
    // thread opens this folder to sync the film's directory entry.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}

Result<std::unique_ptr<TAviFileHandler>> TAviFileHandler::Create(
    const std::string& path, const StreamInfo& stream, const AviWriterOptions& options)
{
    // Never over an existing film: the caller picks another name.
    errno = 0;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (!fd.valid())
        return IoError("creating the film");
    HeaderState initial;
    initial.stream = stream;
    errno = 0;
    if (!WriteBytes(fd.get(), 0, BuildHeader(initial))) {
        Error error = IoError("writing the film's header");
        ::unlink(path.c_str());
        return error;
    }
    auto film = DurabilityOf(options).add(std::move(fd), FolderOf(path));
    film->markWritten();
    return std::unique_ptr<TAviFileHandler>(new TAviFileHandler(std::move(film), stream, options));
}

// m_film is declared before m_fd and so is initialised first; m_fd reads from it because the
// parameter has been moved from by then.
TAviFileHandler::TAviFileHandler(std::shared_ptr<DurableFilm> film, const StreamInfo& stream, const AviWriterOptions& options)
    : m_film(std::move(film))
    , m_fd(m_film->fd())
    , m_stream(stream)
    , m_options(options)
{
}

TAviFileHandler::~TAviFileHandler() { DurabilityOf(m_options).release(std::move(m_film)); }

Result<void> TAviFileHandler::writeSample(const void* data, size_t size, bool keyFrame)
{
    if (m_broken) {
        dropFrame();
        return Error::fromMessage("the film's structure is broken; the repair takes it at the next start");
    }
    if (size > kMaxChunkData || (size > 0 && data == nullptr)) {
        dropFrame();
        return Error::fromMessage("a frame of " + std::to_string(size) + " bytes does not fit a chunk");
    }
    if (!fitsInPart(size)) {
        auto next = closePart();
        if (!next.isError())
            next = startPart();
        if (next.isError()) {
            m_broken = true;
            dropFrame();
            return next.releaseError().withContext("starting a RIFF part");
        }
    }
    uint8_t head[8];
    Put32(head, m_stream.chunkId());
    Put32(head + 4, static_cast<uint32_t>(size));
    uint8_t pad = 0;
    iovec pieces[3] = { { head, sizeof head }, { const_cast<void*>(data), size }, { &pad, size & 1 } };
    errno = 0;
    if (!WriteVectorAt(m_fd, m_end, pieces, 3)) {
        Error error = IoError("writing a frame");
        // Whatever part of the chunk went through is cut off, so the next
        // chunk follows the last whole one.
        if (::ftruncate(m_fd, static_cast<off_t>(m_end)) != 0)
            m_broken = true;
        dropFrame();
        return error;
    }
    // An uncompressed frame stands on its own: marked as a key frame in
    // every index whatever the caller said, so players can seek in raw films.
    m_entries.push_back({ m_end, static_cast<uint32_t>(size), keyFrame || m_stream.handler == 0 });
    m_end += 8 + size + (size & 1);
    m_largestChunk = std::max(m_largestChunk, static_cast<uint32_t>(size));
    m_film->markWritten();
    return Ok();
}

// Only the index grows, by an entry of size 0; nothing is written to the file, and the next chunk
// starts at the same offset.
void TAviFileHandler::dropFrame() { m_entries.push_back({ m_end, 0, false }); }

bool TAviFileHandler::fitsInPart(size_t size) const
{
    // An empty part takes a frame of any size, since a new part would offer it no more room.
    if (m_entries.empty())
        return true;
    // Room for the indexes is reserved ahead, counting the frame about to be added. For the 100th
    // frame of the first part that is 800 bytes of standard index entries and 8 + 1600 of idx1,
    // besides the standard index header.
    const uint64_t frames = m_entries.size() + 1;
    uint64_t indexes = kStandardIndexHeader + 8 * frames;
    if (isFirstPart())
        indexes += 8 + 16 * frames;
    const uint64_t partSize = m_end + 8 + size + (size & 1) + indexes - m_partStart;
    return partSize <= m_options.riffPartLimit;
}

Result<void> TAviFileHandler::closePart()
{
    // The super index needs an entry for this part and for the last one.
    if (m_superIndex.size() + 2 > layout::kSuperIndexCapacity)
        return Error::fromMessage("the film has its most RIFF parts");
    const std::vector<uint8_t> index = BuildStandardIndex(m_entries, m_stream.chunkId(), moviBase());
    errno = 0;
    if (!WriteBytes(m_fd, m_end, index))
        return IoError("writing a part's index");
    const uint64_t indexOffset = m_end;
    m_end += index.size();
    const auto moviSize = static_cast<uint32_t>(m_end - moviBase());
    if (isFirstPart()) {
        const std::vector<uint8_t> legacy = BuildIdx1(m_entries, m_stream.chunkId());
        errno = 0;
        if (!WriteBytes(m_fd, m_end, legacy))
            return IoError("writing the legacy index");
        m_end += legacy.size();
        m_firstPartFrames = static_cast<uint32_t>(m_entries.size());
        m_firstRiffSize = static_cast<uint32_t>(m_end - 8);
        m_firstMoviSize = moviSize;
    } else if (!Write32(m_fd, m_partStart + 4, static_cast<uint32_t>(m_end - m_partStart - 8))
        || !Write32(m_fd, m_moviList + 4, moviSize)) {
        return IoError("writing a part's sizes");
    }
    m_superIndex.push_back(
        { indexOffset, static_cast<uint32_t>(index.size()), static_cast<uint32_t>(m_entries.size()) });
    m_framesBefore += static_cast<int64_t>(m_entries.size());
    m_entries.clear();
    return writeHeader();
}

Result<void> TAviFileHandler::startPart()
{
    errno = 0;
    if (!WriteBytes(m_fd, m_end, BuildPartHeader()))
        return IoError("writing a part's header");
    m_partStart = m_end;
    m_moviList = m_end + 12;
    m_end += kPartHeaderSize;
    m_film->markWritten();
    return Ok();
}

HeaderState TAviFileHandler::headerState() const
{
    HeaderState state;
    state.stream = m_stream;
    state.riffSize = m_firstRiffSize;
    state.moviSize = m_firstMoviSize;
    // Counts the first part only, while the stream length and the OpenDML total cover all parts:
    // with 1000 frames in the first part and 2500 overall, this is 1000 and the others 2500.
    state.mainTotalFrames = m_firstPartFrames;
    state.streamLength = static_cast<uint32_t>(frameCount());
    state.suggestedBufferSize = m_largestChunk;
    state.superIndex = m_superIndex;
    state.odmlTotalFrames = static_cast<uint32_t>(frameCount());
    state.note = m_note;
    return state;
}

Result<void> TAviFileHandler::writeHeader()
{
    errno = 0;
    const bool written = WriteBytes(m_fd, 0, BuildHeader(headerState()));
    Result<void> result = written ? Ok() : IoError("writing the film's header");
    m_film->markWritten();
    return result;
}

Result<void> TAviFileHandler::finish()
{
    if (m_broken)
        return Error::fromMessage("the film's structure is broken; the repair takes it at the next start");
    errno = 0;
    if (isFirstPart()) {
        const std::vector<uint8_t> legacy = BuildIdx1(m_entries, m_stream.chunkId());
        if (!WriteBytes(m_fd, m_end, legacy))
            return IoError("writing the legacy index");
        m_firstMoviSize = static_cast<uint32_t>(m_end - moviBase());
        m_end += legacy.size();
        m_firstRiffSize = static_cast<uint32_t>(m_end - 8);
        m_firstPartFrames = static_cast<uint32_t>(m_entries.size());
    } else {
        const std::vector<uint8_t> index = BuildStandardIndex(m_entries, m_stream.chunkId(), moviBase());
        if (!WriteBytes(m_fd, m_end, index))
            return IoError("writing the last part's index");
        m_superIndex.push_back(
            { m_end, static_cast<uint32_t>(index.size()), static_cast<uint32_t>(m_entries.size()) });
        m_end += index.size();
        if (!Write32(m_fd, m_partStart + 4, static_cast<uint32_t>(m_end - m_partStart - 8))
            || !Write32(m_fd, m_moviList + 4, static_cast<uint32_t>(m_end - moviBase())))
            return IoError("writing the last part's sizes");
        m_framesBefore += static_cast<int64_t>(m_entries.size());
        m_entries.clear();
    }
    // Anything a failed write left behind the end goes.
    if (::ftruncate(m_fd, static_cast<off_t>(m_end)) != 0)
        return IoError("cutting the film to its end");
    return writeHeader();
}

Result<void> TAviFileHandler::writeStart(int32_t offsetMs)
{
    m_note.hasStart = true;
    m_note.startOffsetMs = offsetMs;
    errno = 0;
    const bool written = WriteBytes(m_fd, layout::kNoteChunk, BuildNoteChunk(m_note));
    Result<void> result = written ? Ok() : IoError("noting the film's start");
    m_film->markWritten();
    return result;
}

Result<void> TAviFileHandler::noteRate(uint32_t rate)
{
    m_stream.rate = rate;
    errno = 0;
    bool written = Write32(m_fd, layout::kRate, rate);
    if (!m_note.rateNoted) {
        m_note.rateNoted = true;
        written = WriteBytes(m_fd, layout::kNoteChunk, BuildNoteChunk(m_note)) && written;
    }
    Result<void> result = written ? Ok() : IoError("noting the film's rate");
    m_film->markWritten();
    return result;
}

Result<void> TAviFileHandler::writeRate(uint32_t rate)
{
    errno = 0;
    const bool written = Write32(m_fd, layout::kRate, rate);
    Result<void> result = written ? Ok() : IoError("writing the film's rate");
    m_film->markWritten();
    return result;
}

}
