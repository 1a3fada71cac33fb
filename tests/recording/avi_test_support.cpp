/*
 * Runs ffprobe and ffmpeg through the shell and reads AVI files byte by byte, so tests can check a
 * film from two independent sides. ProbeFilm, PacketKeys and DecodeErrors build a command with
 * Quote, hand it to Shell and reduce its text to values a test can compare. ListChunks opens a
 * film and lets Walk record the chunk tree, from which ChunksNamed picks by path. Many failures
 * come back only as empty, zero or -1 results, so a test has to assert on what it gets.
 */
#include "recording/avi_test_support.h"


#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vistrel::test {

ShellResult Shell(const std::string& command)
{
    ShellResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer {};
    size_t n = 0;
    // Reading to the end before pclose keeps the child from blocking on a full pipe.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // A child killed by a signal has no exit code and gives -1, like a popen that failed.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Spaces are fine, but the path must hold no single quote, since nothing is escaped.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

Probe ProbeFilm(const std::string& path)
{
    const ShellResult run = Shell("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                  "stream=codec_name,width,height,nb_frames,nb_read_packets,r_frame_rate "
                                  "-of default=noprint_wrappers=1 "
        + Quote(path));
    Probe probe;
    if (run.status != 0)
        return probe;
    std::istringstream lines(run.output);
    std::string line;
    // stol throws on text such as "N/A", which ffprobe prints for an unknown value; the field then
    // becomes -1.
    auto number = [](const std::string& text) {
        try {
            return std::stol(text);
        } catch (...) {
            return -1L;
        }
    };
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "codec_name")
            probe.codec = value;
        else if (key == "width")
            probe.width = static_cast<int>(number(value));
        else if (key == "height")
            probe.height = static_cast<int>(number(value));
        else if (key == "nb_frames")
            probe.frames = number(value);
        else if (key == "nb_read_packets")
            probe.packets = number(value);
        else if (key == "r_frame_rate")
            probe.rate = value;
    }
    // ffprobe can succeed on a file without a video stream; the missing codec line then leaves ok
    // false.
    probe.ok = !probe.codec.empty();
    return probe;
}

std::string PacketKeys(const std::string& path)
{
    const ShellResult run
        = Shell("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " + Quote(path));
    std::string keys;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty())
            keys += line[0] == 'K' ? 'K' : '_';
    }
    return keys;
}

std::string DecodeErrors(const std::string& path)
{
    const ShellResult run = Shell("ffmpeg -nostdin -v error -i " + Quote(path) + " -f null -");
    // Callers take an empty string as success, so a silent failure needs a text of its own.
    if (run.status != 0 && run.output.empty())
        return "ffmpeg failed with status " + std::to_string(run.status);
    return run.output;
}

std::vector<uint8_t> ReadAll(const std::string& file)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return bytes;
    std::array<uint8_t, 65536> buffer {};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    std::fclose(f);
    return bytes;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t o)
{
    // Widening before the shift keeps a top byte of 0x80 or more from overflowing int. Bytes 40 9C
    // 00 00 give 0x9C40 = 40000; at() throws past the end.
    return static_cast<uint32_t>(b.at(o)) | (static_cast<uint32_t>(b.at(o + 1)) << 8)
        | (static_cast<uint32_t>(b.at(o + 2)) << 16) | (static_cast<uint32_t>(b.at(o + 3)) << 24);
}

uint16_t U16(const std::vector<uint8_t>& b, size_t o) { return static_cast<uint16_t>(b.at(o) | (b.at(o + 1) << 8)); }

std::string Text4(const std::vector<uint8_t>& b, size_t o)
{
    // Unlike U32 this has no range check: o + 4 must not exceed the size.
    return std::string(reinterpret_cast<const char*>(b.data() + o), 4);
}

namespace {

bool ReadFileAt(int fd, uint64_t offset, uint8_t* out, size_t size)
{
    return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

// Records each chunk before its children, so the result is in file order. A failed header read
// ends this level and keeps what was found.
void Walk(int fd, uint64_t begin, uint64_t end, const std::string& parent, std::vector<Chunk>& out)
{
    uint64_t position = begin;
    while (position + 8 <= end) {
        uint8_t head[12];
        if (!ReadFileAt(fd, position, head, 8))
            return;
        Chunk chunk;
        chunk.id = std::string(reinterpret_cast<const char*>(head), 4);
        chunk.offset = position;
        chunk.size = Le32(head + 4);
        const bool list = chunk.id == "RIFF" || chunk.id == "LIST";
        std::string type;
        if (list && ReadFileAt(fd, position + 8, head + 8, 4))
            type = std::string(reinterpret_cast<const char*>(head + 8), 4);
        chunk.path = parent + "/" + chunk.id + (list ? ":" + type : "");
        out.push_back(chunk);
        // Chunks start on even offsets, and the pad byte is not part of size: 101 data bytes
        // advance by 8 + 101 + 1 = 110.
        const uint64_t next = position + 8 + chunk.size + (chunk.size & 1);
        // Children start after the 4-byte list type. Capping at end stops a damaged size from
        // leading the walk out of its parent.
        if (list)
            Walk(fd, position + 12, std::min(next, end), chunk.path, out);
        position = next;
    }
}

}

std::vector<Chunk> ListChunks(const std::string& file)
{
    std::vector<Chunk> chunks;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return chunks;
    struct stat info {};
    ::fstat(fd, &info);
    Walk(fd, 0, static_cast<uint64_t>(info.st_size), "", chunks);
    ::close(fd);
    // Walk puts a slash before every name, so the first one goes.
    for (Chunk& chunk : chunks)
        chunk.path.erase(0, 1);
    return chunks;
}

std::vector<Chunk> ChunksNamed(const std::vector<Chunk>& chunks, const std::string& path)
{
    std::vector<Chunk> found;
    for (const Chunk& chunk : chunks) {
        if (chunk.path == path)
            found.push_back(chunk);
    }
    return found;
}

uint32_t FileU32(const std::string& file, uint64_t offset)
{
    uint8_t bytes[4] {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A file that can't be opened reads as 0, just like a stored zero.
        ReadFileAt(fd, offset, bytes, 4);
        ::close(fd);
    }
    return Le32(bytes);
}

uint64_t FileSize(const std::string& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

void CutFile(const std::string& file, uint64_t size)
{
    if (::truncate(file.c_str(), static_cast<off_t>(size)) != 0)
        std::perror("truncate");
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &m_saved);
    // With the default action the signal would kill the test process; ignored, the write fails
    // with an error instead.
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    // Only the soft limit drops, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit goes back first, so the old handler never meets the lowered limit.
    setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_handler);
}

}
