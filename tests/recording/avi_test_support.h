#pragma once

#include "support/encoded_frames.h"

#include <cstdint>
#include <sys/resource.h>
#include <string>
#include <vector>

// Reading films back in tests: an independent little RIFF walker (so a
// fault shared by the writer and the repair's own parser still shows), the
// ffprobe/ffmpeg verdicts, and real codec frames from libavcodec.
namespace vistrel::test {

struct ShellResult {
    int status { -1 };
    std::string output; // stdout and stderr together
};
// Test-only: the arguments are our own paths, quoted.
ShellResult Shell(const std::string& command);
std::string Quote(const std::string& path);

struct Probe {
    bool ok { false };
    std::string codec;
    int width { 0 };
    int height { 0 };
    long frames { -1 };  // the stream's declared length
    long packets { -1 }; // frames ffprobe actually reads
    std::string rate;    // r_frame_rate, e.g. "25/1"
};
Probe ProbeFilm(const std::string& path);
// "K" or "_" per packet in file order: the key flags a player sees.
std::string PacketKeys(const std::string& path);
// ffmpeg decodes the whole film to nothing; empty when it says nothing.
std::string DecodeErrors(const std::string& path);

struct Chunk {
    std::string path; // e.g. "RIFF:AVI /LIST:movi/00dc"
    std::string id;
    uint64_t offset { 0 }; // of the chunk header
    uint32_t size { 0 };   // data bytes
};
// Every chunk of the file in order, lists descended into.
std::vector<Chunk> ListChunks(const std::string& file);
std::vector<Chunk> ChunksNamed(const std::vector<Chunk>& chunks, const std::string& path);

std::vector<uint8_t> ReadAll(const std::string& file);
uint32_t U32(const std::vector<uint8_t>& bytes, size_t offset);
uint16_t U16(const std::vector<uint8_t>& bytes, size_t offset);
std::string Text4(const std::vector<uint8_t>& bytes, size_t offset);
uint32_t FileU32(const std::string& file, uint64_t offset);
uint64_t FileSize(const std::string& file);
void CutFile(const std::string& file, uint64_t size);

// While it lives, the kernel refuses to let any file grow past bytes (as a
// full disk would refuse the write); SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved {};
    void (*m_handler)(int) { nullptr };
};


}
