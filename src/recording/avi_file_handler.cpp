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
    return options.durability ? *options.durability : AviDurability::instance();
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}

std::unique_ptr<TAviFileHandler> TAviFileHandler::Create(
    const std::string& path, const StreamInfo& stream, const AviWriterOptions& options, bool* nameTaken)
{
    // Never over an existing film: the caller picks another name.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (nameTaken)
        *nameTaken = !fd.valid() && errno == EEXIST;
    if (!fd.valid())
        return nullptr;
    HeaderState initial;
    initial.stream = stream;
    if (!WriteBytes(fd.get(), 0, BuildHeader(initial))) {
        ::unlink(path.c_str());
        return nullptr;
    }
    auto film = DurabilityOf(options).add(std::move(fd), FolderOf(path));
    film->markWritten();
    return std::unique_ptr<TAviFileHandler>(new TAviFileHandler(std::move(film), stream, options));
}

TAviFileHandler::TAviFileHandler(std::shared_ptr<DurableFilm> film, const StreamInfo& stream, const AviWriterOptions& options)
    : m_film(std::move(film))
    , m_fd(m_film->fd())
    , m_stream(stream)
    , m_options(options)
{
}

TAviFileHandler::~TAviFileHandler() { DurabilityOf(m_options).release(std::move(m_film)); }

bool TAviFileHandler::writeSample(const void* data, size_t size, bool keyFrame)
{
    if (m_broken || size > kMaxChunkData || (size > 0 && data == nullptr)) {
        dropFrame();
        return false;
    }
    if (!fitsInPart(size) && !(closePart() && startPart())) {
        m_broken = true;
        dropFrame();
        return false;
    }
    uint8_t head[8];
    Put32(head, m_stream.chunkId());
    Put32(head + 4, static_cast<uint32_t>(size));
    uint8_t pad = 0;
    iovec pieces[3] = { { head, sizeof head }, { const_cast<void*>(data), size }, { &pad, size & 1 } };
    if (!WriteVectorAt(m_fd, m_end, pieces, 3)) {
        // Whatever part of the chunk went through is cut off, so the next
        // chunk follows the last whole one.
        if (::ftruncate(m_fd, static_cast<off_t>(m_end)) != 0)
            m_broken = true;
        dropFrame();
        return false;
    }
    // An uncompressed frame stands on its own: marked as a key frame in
    // every index whatever the caller said, so players can seek in raw films.
    m_entries.push_back({ m_end, static_cast<uint32_t>(size), keyFrame || m_stream.handler == 0 });
    m_end += 8 + size + (size & 1);
    m_largestChunk = std::max(m_largestChunk, static_cast<uint32_t>(size));
    m_film->markWritten();
    return true;
}

void TAviFileHandler::dropFrame() { m_entries.push_back({ m_end, 0, false }); }

bool TAviFileHandler::fitsInPart(size_t size) const
{
    if (m_entries.empty())
        return true;
    const uint64_t frames = m_entries.size() + 1;
    uint64_t indexes = kStandardIndexHeader + 8 * frames;
    if (isFirstPart())
        indexes += 8 + 16 * frames;
    const uint64_t partSize = m_end + 8 + size + (size & 1) + indexes - m_partStart;
    return partSize <= m_options.riffPartLimit;
}

bool TAviFileHandler::closePart()
{
    // The super index needs an entry for this part and for the last one.
    if (m_superIndex.size() + 2 > layout::kSuperIndexCapacity)
        return false;
    const std::vector<uint8_t> index = BuildStandardIndex(m_entries, m_stream.chunkId(), moviBase());
    if (!WriteBytes(m_fd, m_end, index))
        return false;
    const uint64_t indexOffset = m_end;
    m_end += index.size();
    const auto moviSize = static_cast<uint32_t>(m_end - moviBase());
    if (isFirstPart()) {
        const std::vector<uint8_t> legacy = BuildIdx1(m_entries, m_stream.chunkId());
        if (!WriteBytes(m_fd, m_end, legacy))
            return false;
        m_end += legacy.size();
        m_firstPartFrames = static_cast<uint32_t>(m_entries.size());
        m_firstRiffSize = static_cast<uint32_t>(m_end - 8);
        m_firstMoviSize = moviSize;
    } else if (!Write32(m_fd, m_partStart + 4, static_cast<uint32_t>(m_end - m_partStart - 8))
        || !Write32(m_fd, m_moviList + 4, moviSize)) {
        return false;
    }
    m_superIndex.push_back(
        { indexOffset, static_cast<uint32_t>(index.size()), static_cast<uint32_t>(m_entries.size()) });
    m_framesBefore += static_cast<int64_t>(m_entries.size());
    m_entries.clear();
    return writeHeader();
}

bool TAviFileHandler::startPart()
{
    if (!WriteBytes(m_fd, m_end, BuildPartHeader()))
        return false;
    m_partStart = m_end;
    m_moviList = m_end + 12;
    m_end += kPartHeaderSize;
    m_film->markWritten();
    return true;
}

HeaderState TAviFileHandler::headerState() const
{
    HeaderState state;
    state.stream = m_stream;
    state.riffSize = m_firstRiffSize;
    state.moviSize = m_firstMoviSize;
    state.mainTotalFrames = m_firstPartFrames;
    state.streamLength = static_cast<uint32_t>(frameCount());
    state.suggestedBufferSize = m_largestChunk;
    state.superIndex = m_superIndex;
    state.odmlTotalFrames = static_cast<uint32_t>(frameCount());
    state.note = m_note;
    return state;
}

bool TAviFileHandler::writeHeader()
{
    const bool written = WriteBytes(m_fd, 0, BuildHeader(headerState()));
    m_film->markWritten();
    return written;
}

bool TAviFileHandler::finish()
{
    if (m_broken)
        return false;
    if (isFirstPart()) {
        const std::vector<uint8_t> legacy = BuildIdx1(m_entries, m_stream.chunkId());
        if (!WriteBytes(m_fd, m_end, legacy))
            return false;
        m_firstMoviSize = static_cast<uint32_t>(m_end - moviBase());
        m_end += legacy.size();
        m_firstRiffSize = static_cast<uint32_t>(m_end - 8);
        m_firstPartFrames = static_cast<uint32_t>(m_entries.size());
    } else {
        const std::vector<uint8_t> index = BuildStandardIndex(m_entries, m_stream.chunkId(), moviBase());
        if (!WriteBytes(m_fd, m_end, index))
            return false;
        m_superIndex.push_back(
            { m_end, static_cast<uint32_t>(index.size()), static_cast<uint32_t>(m_entries.size()) });
        m_end += index.size();
        if (!Write32(m_fd, m_partStart + 4, static_cast<uint32_t>(m_end - m_partStart - 8))
            || !Write32(m_fd, m_moviList + 4, static_cast<uint32_t>(m_end - moviBase())))
            return false;
        m_framesBefore += static_cast<int64_t>(m_entries.size());
        m_entries.clear();
    }
    // Anything a failed write left behind the end goes.
    if (::ftruncate(m_fd, static_cast<off_t>(m_end)) != 0)
        return false;
    return writeHeader();
}

bool TAviFileHandler::writeStart(int32_t offsetMs)
{
    m_note.hasStart = true;
    m_note.startOffsetMs = offsetMs;
    const bool written = WriteBytes(m_fd, layout::kNoteChunk, BuildNoteChunk(m_note));
    m_film->markWritten();
    return written;
}

bool TAviFileHandler::noteRate(uint32_t rate)
{
    m_stream.rate = rate;
    bool written = Write32(m_fd, layout::kRate, rate);
    if (!m_note.rateNoted) {
        m_note.rateNoted = true;
        written = WriteBytes(m_fd, layout::kNoteChunk, BuildNoteChunk(m_note)) && written;
    }
    m_film->markWritten();
    return written;
}

bool TAviFileHandler::writeRate(uint32_t rate)
{
    const bool written = Write32(m_fd, layout::kRate, rate);
    m_film->markWritten();
    return written;
}

}
