#pragma once

#include "base/bitmap.h"
#include "recording/avi_writer.h"
#include "support/encoded_frames.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vistrel::test {

inline constexpr uint32_t kFourCcMp43 = 0x3334504D;
inline constexpr uint32_t kFourCcH264 = 0x34363248;
inline constexpr uint32_t kFourCcMjpeg = 0x47504A4D;

// What the station records, as a camera hands it to its film writer.
struct RecordedCodec {
    const char* encoder; // libavcodec's name; empty: uncompressed pictures
    uint32_t fourCC;
};

// One film of `frames` pictures of a moving scene at `rate`, written by the
// station's own writer with the frames' own times, a key frame every gop
// frames. Returns which frames are key frames; empty when the encoder is
// missing or the film cannot be opened.
inline std::vector<bool> WriteRecordedFilm(
    const std::string& path, const RecordedCodec& codec, int width, int height, int frames, int rate, int gop)
{
    std::vector<bool> keys;
    TAviWriter writer;
    if (writer.Open(Bitmap(width, height), path, codec.fourCC, rate).isError())
        return keys;
    if (*codec.encoder == '\0') {
        Bitmap picture(width, height);
        for (int i = 0; i < frames; ++i) {
            std::fill(picture.data(), picture.data() + picture.imageSize(), static_cast<uint8_t>(i));
            writer.WriteFrame(picture.imageSize(), picture.data(), true, FrameTime::own(double(i) / rate));
            keys.push_back(true);
        }
    } else {
        for (const EncodedFrame& frame : EncodeFrames(codec.encoder, width, height, frames, gop)) {
            writer.WriteFrame(
                frame.bytes.size(), frame.bytes.data(), frame.key, FrameTime::own(double(keys.size()) / rate));
            keys.push_back(frame.key);
        }
    }
    if (writer.Close().isError())
        keys.clear();
    return keys;
}

}
