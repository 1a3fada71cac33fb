#include "recording/avi_repair.h"

#include "base/datetime.h"
#include "base/log.h"
#include "images/file_use.h"
#include "recording/avi_format.h"
#include "recording/avi_inspect.h"
#include "recording/avi_io.h"
#include "recording/avi_keyframe.h"
#include "recording/avi_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

using namespace avi;

namespace {

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares in lower case, so "X.AVI" counts too. A film already moved aside ends in ".damaged" and
// is not picked up again.
bool EndsWithAvi(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".avi";
}

// A RIFF AVI that does not carry the station's header layout.
bool IsForeignAvi(int fd, uint64_t fileSize)
{
    // 24 bytes reach through the first list's type: RIFF at 0, the form at 8, LIST at 12, hdrl at
    // 20. The sizes at 4 and 16 play no part in the decision.
    uint8_t head[24];
    if (fileSize < layout::kHeaderSize || !ReadAt(fd, 0, head, sizeof head))
        return false;
    return Get32(head) == kRiff && Get32(head + 8) == kFormAvi && Get32(head + 12) == kList && Get32(head + 20) == kHdrl;
}

// Tries "x.avi.damaged", then "x.avi.2.damaged" and so on while the name is taken. Another rename
// error ends the search as Failed, with the film still under its old name.
FilmRepair MoveAside(const std::string& path)
{
    const std::string name = NameOf(path);
    // Never over an older damaged film: numbered names until one is free.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string target = path + (attempt == 1 ? "" : "." + std::to_string(attempt)) + ".damaged";
        // RENAME_NOREPLACE makes the existence check and the rename one step in the kernel, so a
        // taken name gives EEXIST instead of a lost file.
        int result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse to replace; look first.
            struct stat existing {};
            if (::lstat(target.c_str(), &existing) == 0)
                continue;
            // Sets result and errno anew, so the tests below judge both ways of renaming alike.
            result = ::rename(path.c_str(), target.c_str());
        }
        if (result == 0) {
            // The new name must survive a power cut like the film did.
            const size_t slash = path.rfind('/');
            // The slash is kept, so a film directly under the root gives "/" and not an empty
            // folder name.
            const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
            UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (directory.valid())
                ::fsync(directory.get());
            WriteLogNow(" Uszkodzony film " + name + " przeniesiony jako " + NameOf(target));
            return FilmRepair::MovedAside;
        }
        if (errno != EEXIST)
            break;
    }
    WriteLogNow(" Uszkodzony film " + name + " - nie mozna przeniesc");
    return FilmRepair::Failed;
}

// Does no bounds check: from + count must stay within the text, which FilmStartFromName ensures by
// where its scan starts.
bool IsDigits(const std::string& text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// Expects digits already checked by IsDigits, as std::stoi throws when it finds no number.
int Number(const std::string& text, size_t from, size_t count) { return std::stoi(text.substr(from, count)); }

// One RIFF part as the repaired film will have it.
struct PartPlan {
    uint64_t riffOffset { 0 };
    // Offset of the LIST chunk around the frames: its size field is at + 4, its "movi" type at +
    // 8.
    uint64_t moviList { 0 };
    // Where the movi list stops. With a legacy index behind the list this lies before end.
    uint64_t moviEnd { 0 };
    uint64_t end { 0 };
    std::vector<IndexEntry> entries;
    SuperIndexEntry index;
};

// Repairs one open film: the walk fills m_walk, plan turns it into m_parts, m_inPlace, m_tail and
// m_repaired without writing, and execute puts the result on the disk. The descriptor and the
// options are borrowed, so both must outlive the object.
class FilmRepairer {
public:
    FilmRepairer(int fd, const struct stat& info, HeaderState header, std::string name, const RepairOptions& options)
        : m_fd(fd)
        , m_fileSize(static_cast<uint64_t>(info.st_size))
        , m_info(info)
        , m_header(std::move(header))
        , m_name(std::move(name))
        , m_options(options)
    {
    }

    FilmRepair run();

private:
    std::vector<bool> keyFlags() const;
    void plan();
    uint32_t repairedRate(size_t frames) const;
    bool proceed(RepairStep step) const { return !m_options.proceed || m_options.proceed(step); }
    // Logs and gives false, so execute can return it directly. A stop asked for by proceed returns
    // plain false and logs nothing.
    bool ioFailed() const
    {
        WriteLogNow(" Nie mozna naprawic filmu " + m_name);
        return false;
    }
    bool execute();

    const int m_fd;
    const uint64_t m_fileSize;
    const struct stat m_info;
    HeaderState m_header;
    const std::string m_name;
    const RepairOptions& m_options;

    FilmWalk m_walk;
    RepairNote m_note;
    std::vector<PartPlan> m_parts;
    // Indexes of closed parts rewritten where they are (whole chunks of the
    // right size), then what goes behind the last whole frame.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> m_inPlace;
    // Right behind the last whole frame's data, before its pad byte.
    uint64_t m_tailOffset { 0 };
    std::vector<uint8_t> m_tail;
    HeaderState m_repaired;
};

std::vector<bool> FilmRepairer::keyFlags() const
{
    const std::vector<std::optional<bool>> indexed = IndexedKeyFlags(m_fd, m_fileSize, m_walk);
    const uint32_t compression = m_header.stream.format.compression;
    const bool intraOnly = IsIntraOnly(compression);
    std::vector<bool> keys(m_walk.frames.size(), false);
    std::vector<uint8_t> probe;
    for (size_t i = 0; i < m_walk.frames.size(); ++i) {
        // Every picture of an intra-only stream is a key frame, whatever an
        // older writer's index said of it.
        if (intraOnly) {
            keys[i] = true;
            continue;
        }
        if (indexed[i]) {
            keys[i] = *indexed[i];
            continue;
        }
        const WalkedFrame& frame = m_walk.frames[i];
        probe.resize(std::min<size_t>(frame.size, kFrameProbeBytes));
        FrameKind kind = FrameKind::Unknown;
        if (ReadAt(m_fd, frame.chunkOffset + 8, probe.data(), probe.size()))
            kind = FrameKindOf(compression, probe.data(), probe.size());
        // A codec we cannot read: only the first frame is surely a key frame.
        keys[i] = kind == FrameKind::Key || (kind == FrameKind::Unknown && i == 0);
    }
    return keys;
}

uint32_t FilmRepairer::repairedRate(size_t frames) const
{
    // The writer measured the rate from its frames' own times: when they
    // reached the disk (a connection's first burst) says less.
    if (m_note.rateNoted && m_header.stream.rate != 0)
        return m_header.stream.rate;
    const std::optional<double> named = FilmStartFromName(m_name);
    if (!named || frames < 2)
        return m_header.stream.rate;
    // The writer's note holds the first frame's own time; without it only
    // the name's whole second is known.
    const double start = *named + (m_note.hasStart ? m_note.startOffsetMs / 1000.0 : 0.0);
    const double lastWrite = static_cast<double>(m_note.lastWriteSeconds) + m_note.lastWriteNanoseconds / 1e9;
    const double spanMs = (lastWrite - start) * 1000.0;
    // Below a second the name's whole seconds say too little.
    const double shortest = m_note.hasStart ? 1.0 : 1000.0;
    if (spanMs < shortest || spanMs >= 4294967295.0)
        return m_header.stream.rate;
    const uint32_t rate = MeasuredAviRate(static_cast<int64_t>(frames), 0, static_cast<uint32_t>(spanMs));
    return rate != 0 ? rate : m_header.stream.rate;
}

// Deals the frames out to their parts, assembles the tail and fills in a matching header state.
// Nothing is written here, so run can still refuse the film afterwards.
void FilmRepairer::plan()
{
    // Parts that begin behind the last whole frame hold nothing worth keeping.
    std::vector<WalkedPart> parts = m_walk.parts;
    // One part stays even when the film has no whole frame. The dropped parts hold no frames, so
    // frame.part remains a valid index into m_parts.
    while (parts.size() > 1 && parts.back().riffOffset >= m_walk.frameEnd)
        parts.pop_back();
    const std::vector<bool> keys = keyFlags();
    m_parts.resize(parts.size());
    uint32_t largest = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        m_parts[k].riffOffset = parts[k].riffOffset;
        m_parts[k].moviList = parts[k].moviList;
    }
    for (size_t i = 0; i < m_walk.frames.size(); ++i) {
        const WalkedFrame& frame = m_walk.frames[i];
        m_parts[frame.part].entries.push_back({ frame.chunkOffset, frame.size, keys[i] });
        largest = std::max(largest, frame.size);
    }

    const uint32_t chunkId = m_header.stream.chunkId();
    // The file offset that the next appended byte will get. Without frames the index goes where
    // the first chunk would start.
    uint64_t position = layout::kFirstChunk;
    if (!m_walk.frames.empty()) {
        const WalkedFrame& last = m_walk.frames.back();
        position = last.chunkOffset + 8 + last.size;
        m_tailOffset = position;
        // RIFF chunks are padded to even length, and the pad may be missing after a crash. A last
        // chunk at 5000 with 101 bytes of data ends at 5109: the pad goes there and the index
        // starts at 5110.
        if (last.size & 1) {
            m_tail.push_back(0);
            ++position;
        }
    } else {
        m_tailOffset = position;
    }
    // Gives back the offset where the bytes will land; m_tail and position must grow together for
    // that to hold.
    auto append = [&](const std::vector<uint8_t>& bytes) {
        const uint64_t at = position;
        m_tail.insert(m_tail.end(), bytes.begin(), bytes.end());
        position += bytes.size();
        return at;
    };

    m_repaired = m_header;
    m_repaired.note = m_note;
    m_repaired.suggestedBufferSize = largest;
    m_repaired.streamLength = static_cast<uint32_t>(m_walk.frames.size());
    m_repaired.stream.rate = repairedRate(m_walk.frames.size());

    if (m_parts.size() == 1) {
        PartPlan& only = m_parts.front();
        // The index starts where the movi list stops, so its offset serves as the list's end.
        only.moviEnd = append(BuildIdx1(only.entries, chunkId));
        only.end = position;
        // A RIFF size leaves out its own 8 bytes of id and size: a film ending at 1000008 gets
        // 1000000. The movi size likewise counts from the "movi" type on.
        m_repaired.riffSize = static_cast<uint32_t>(only.end - 8);
        m_repaired.moviSize = static_cast<uint32_t>(only.moviEnd - layout::kMoviFourCC);
        m_repaired.mainTotalFrames = static_cast<uint32_t>(only.entries.size());
        m_repaired.superIndex.clear();
        m_repaired.odmlTotalFrames = 0;
        return;
    }

    m_repaired.superIndex.clear();
    for (size_t k = 0; k < m_parts.size(); ++k) {
        PartPlan& part = m_parts[k];
        const bool last = k + 1 == m_parts.size();
        const std::vector<uint8_t> index = BuildStandardIndex(part.entries, chunkId, part.moviList + 8);
        // Size without the 8-byte chunk header, to compare with found.size. The super index entry
        // below takes the full size instead.
        const auto indexData = static_cast<uint32_t>(index.size() - 8);
        // A closed part reaches up to the next RIFF header. The last part's end is known once the
        // tail is complete, after the loop.
        part.end = last ? 0 : m_parts[k + 1].riffOffset;
        part.moviEnd = part.end;
        uint64_t indexOffset = 0;
        bool placed = false;
        for (const WalkedIndex& found : m_walk.indexes) {
            // Indexes found in the last part are not reused; its new index goes into the tail.
            if (last || found.part != k)
                continue;
            // The new index must fill the old one to the byte, because the chunks behind it cannot
            // move. Otherwise it goes into the tail.
            if (found.id == kIx00 && found.size == indexData && !placed) {
                m_inPlace.emplace_back(found.offset, index);
                indexOffset = found.offset;
                placed = true;
            }
            // The first part's legacy index closes its movi list.
            if (found.id == kIdx1 && k == 0) {
                part.moviEnd = found.offset;
                // A legacy entry takes 16 bytes, so 3 frames need exactly 48. With another size
                // the old index is not rewritten, but the movi list still ends in front of it.
                if (found.size == 16 * part.entries.size())
                    m_inPlace.emplace_back(found.offset, BuildIdx1(part.entries, chunkId));
            }
        }
        if (!placed)
            indexOffset = append(index);
        part.index = { indexOffset, static_cast<uint32_t>(index.size()), static_cast<uint32_t>(part.entries.size()) };
        m_repaired.superIndex.push_back(part.index);
    }
    // Set after the loop, because indexes of earlier parts that did not fit in place land in this
    // part as well.
    PartPlan& lastPart = m_parts.back();
    lastPart.end = position;
    lastPart.moviEnd = position;
    const PartPlan& first = m_parts.front();
    m_repaired.riffSize = static_cast<uint32_t>(first.end - 8);
    m_repaired.moviSize = static_cast<uint32_t>(first.moviEnd - layout::kMoviFourCC);
    // The main header counts the first part's frames, the OpenDML count below those of the whole
    // film.
    m_repaired.mainTotalFrames = static_cast<uint32_t>(first.entries.size());
    m_repaired.odmlTotalFrames = m_repaired.streamLength;
}

// The order is what makes an interruption harmless: the note (with the last
// write time the rate needs) first, then the indexes behind the frames, then
// the cut, then the sizes and counts, and only when all of that is on the
// disk the note that says the repair is done. Until then the next start sees
// the film as open and repairs it again from the same frames.
bool FilmRepairer::execute()
{
    // m_repaired takes the same note, so the header state written further down does not carry a
    // finished mark too early.
    m_note.state = NoteState::Repairing;
    m_repaired.note = m_note;
    if (!WriteBytes(m_fd, layout::kNoteChunk, BuildNoteChunk(m_note)) || ::fdatasync(m_fd) != 0)
        return ioFailed();
    if (!proceed(RepairStep::NoteWritten))
        return false;

    for (const auto& [offset, bytes] : m_inPlace) {
        if (!WriteBytes(m_fd, offset, bytes))
            return ioFailed();
    }
    if (!WriteBytes(m_fd, m_tailOffset, m_tail) || ::fdatasync(m_fd) != 0)
        return ioFailed();
    if (!proceed(RepairStep::IndexWritten))
        return false;

    // The tail just written stops here, so the cut removes what the crash left behind it.
    const uint64_t end = m_parts.back().end;
    if (::ftruncate(m_fd, static_cast<off_t>(end)) != 0 || ::fdatasync(m_fd) != 0)
        return ioFailed();
    if (!proceed(RepairStep::TailCut))
        return false;

    // Starts at 1 because the first part's sizes are in m_repaired and go out with the header. A
    // part from 2000 to 5000 gets the RIFF size 2992.
    for (size_t k = 1; k < m_parts.size(); ++k) {
        const PartPlan& part = m_parts[k];
        if (!Write32(m_fd, part.riffOffset + 4, static_cast<uint32_t>(part.end - part.riffOffset - 8))
            || !Write32(m_fd, part.moviList + 4, static_cast<uint32_t>(part.moviEnd - part.moviList - 8)))
            return ioFailed();
    }
    if (!WriteBytes(m_fd, 0, BuildHeader(m_repaired)) || ::fdatasync(m_fd) != 0)
        return ioFailed();
    if (!proceed(RepairStep::HeadersWritten))
        return false;

    m_note.state = NoteState::Repaired;
    const timespec times[2] = { m_info.st_atim, { m_note.lastWriteSeconds, m_note.lastWriteNanoseconds } };
    // Writing the note changes the modification time, so futimens has to follow it. fsync is used
    // here because fdatasync need not flush time stamps.
    if (!WriteBytes(m_fd, layout::kNoteChunk, BuildNoteChunk(m_note)) || ::futimens(m_fd, times) != 0
        || ::fsync(m_fd) != 0)
        return ioFailed();
    return true;
}

// Gives Failed before anything is written when the film has more parts than the super index can
// list. A stop through proceed also gives Failed, with the note still at Repairing.
FilmRepair FilmRepairer::run()
{
    m_walk = WalkFilm(m_fd, m_fileSize, m_header.stream.chunkId());
    // An interrupted repair already changed the modification time; its
    // note still holds the film's own.
    m_note = m_header.note;
    if (m_header.note.state != NoteState::Repairing) {
        m_note.lastWriteSeconds = m_info.st_mtim.tv_sec;
        m_note.lastWriteNanoseconds = static_cast<uint32_t>(m_info.st_mtim.tv_nsec);
    }
    plan();
    if (m_parts.size() > layout::kSuperIndexCapacity) {
        WriteLogNow(" Nie mozna naprawic filmu " + m_name);
        return FilmRepair::Failed;
    }
    if (!execute())
        return FilmRepair::Failed;
    WriteLogNow(" Naprawiono film " + m_name + " " + std::to_string(m_walk.frames.size()));
    return FilmRepair::Repaired;
}

}

// Slides a 19-character window from the end of the name to its start, so the last valid stamp
// wins. "cam 2024_05_06 07_08_09.avi" has 27 characters: the scan starts at 8 and matches at 4.
std::optional<double> FilmStartFromName(const std::string& fileName)
{
    const std::string name = NameOf(fileName);
    constexpr size_t kLength = 19; // "yyyy_mm_dd hh_nn_ss"
    if (name.size() < kLength)
        return std::nullopt;
    // The first position tried is size - 19, which keeps the reads below inside the name. Testing
    // before the decrement lets the unsigned index reach 0 and still end the loop.
    for (size_t i = name.size() - kLength + 1; i-- > 0;) {
        const bool shaped = IsDigits(name, i, 4) && name[i + 4] == '_' && IsDigits(name, i + 5, 2) && name[i + 7] == '_'
            && IsDigits(name, i + 8, 2) && name[i + 10] == ' ' && IsDigits(name, i + 11, 2) && name[i + 13] == '_'
            && IsDigits(name, i + 14, 2) && name[i + 16] == '_' && IsDigits(name, i + 17, 2);
        if (!shaped)
            continue;
        DateTimeParts parts;
        parts.year = Number(name, i, 4);
        parts.month = Number(name, i + 5, 2);
        parts.day = Number(name, i + 8, 2);
        parts.hour = Number(name, i + 11, 2);
        parts.minute = Number(name, i + 14, 2);
        parts.second = Number(name, i + 17, 2);
        // Digits of the right shape that are no time, such as month 13, send the scan further
        // left.
        if (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31 || parts.hour > 23 || parts.minute > 59
            || parts.second > 59)
            continue;
        return DateTimeToUnix(EncodeDateTime(parts));
    }
    return std::nullopt;
}

FilmRepair RepairFilm(const std::string& path, const RepairOptions& options)
{
    const std::string name = NameOf(path);
    // Lives until the function returns, so it spans the check, the move and the repair.
    FileRepairMark mark(path);
    // Checked read-only: most films are whole and are never opened for writing.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        WriteLogNow(" Nie mozna naprawic filmu " + name);
        return FilmRepair::Failed;
    }
    const auto fileSize = static_cast<uint64_t>(info.st_size);
    std::optional<HeaderState> header = ReadHeader(fd.get(), fileSize);
    if (!header) {
        if (IsForeignAvi(fd.get(), fileSize))
            return FilmRepair::Foreign;
        fd.reset();
        return MoveAside(path);
    }
    if (IsComplete(fd.get(), fileSize, *header))
        return FilmRepair::Intact;
    fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    // Takes size and times afresh, from the descriptor the repairer will write through.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        WriteLogNow(" Nie mozna naprawic filmu " + name);
        return FilmRepair::Failed;
    }
    FilmRepairer repairer(fd.get(), info, std::move(*header), name, options);
    return repairer.run();
}

int RepairFilms(const std::string& folder, const std::function<bool(const std::string& path)>& isInUse,
    std::vector<std::string>* failed)
{
    std::error_code error;
    std::vector<std::string> names;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return -1;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error)
            return -1;
        std::error_code typeError;
        if (!entries->is_regular_file(typeError))
            continue;
        const std::string name = entries->path().filename().string();
        if (EndsWithAvi(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    int changed = 0;
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        if (isInUse && isInUse(path))
            continue;
        const FilmRepair result = RepairFilm(path);
        if (result == FilmRepair::Repaired || result == FilmRepair::MovedAside)
            ++changed;
        if (result == FilmRepair::Failed && failed)
            failed->push_back(path);
    }
    return changed;
}

}
