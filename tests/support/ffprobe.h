#pragma once

#include <array>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace vistrel::test {

// Output of a shell command (tests only; the arguments are our own paths).
inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer {};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The last picture of a film or image as width × height grey levels,
// decoded by ffmpeg; empty when it does not decode.
inline std::vector<uint8_t> LastGreyPicture(const std::string& path, int width, int height)
{
    const std::string grey = CommandOutput("ffmpeg -v error -i " + Quoted(path) + " -f rawvideo -pix_fmt gray -s "
        + std::to_string(width) + "x" + std::to_string(height) + " - 2>/dev/null");
    const size_t frame = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (grey.size() < frame)
        return {};
    return { grey.end() - static_cast<std::ptrdiff_t>(frame), grey.end() };
}

// Frames ffprobe counts by decoding the film's video stream; -1 when it
// cannot read the film.
inline long FfprobeFrameCount(const std::string& path)
{
    const std::string out = CommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                          "stream=nb_read_frames -of csv=p=0 "
        + Quoted(path) + " 2>/dev/null");
    try {
        return std::stol(out);
    } catch (...) {
        return -1;
    }
}

// One field (or several, comma-separated) of the film's video stream.
inline std::string StreamField(const std::string& film, const std::string& field)
{
    std::string out = CommandOutput(
        "ffprobe -v error -select_streams v:0 -show_entries stream=" + field + " -of csv=p=0 " + Quoted(film));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The flags of the film's first packet ("K_" for a key frame).
inline std::string FirstPacketFlags(const std::string& film)
{
    const std::string out = CommandOutput("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
                                          "packet=flags -of csv=p=0 "
        + Quoted(film));
    return out.substr(0, out.find('\n'));
}

// True when ffmpeg decodes the whole film without a single error message.
inline bool DecodesCleanly(const std::string& path)
{
    const std::string errors = CommandOutput("ffmpeg -v error -i " + Quoted(path) + " -f null - 2>&1");
    return errors.empty();
}

// The container's duration in seconds; -1 when ffprobe cannot tell.
inline double FfprobeSeconds(const std::string& path)
{
    const std::string out
        = CommandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(path) + " 2>/dev/null");
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

// The first video stream's codec ("h264", "mjpeg"…); empty when there is none.
inline std::string FfprobeCodec(const std::string& path)
{
    std::string out = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "
        + Quoted(path) + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}
}
