// A compressor started as a camera starts one, for the benchmarks.
#pragma once

#include "base/bitmap.h"
#include "recording/video_codec.h"

#include <cstdint>

namespace vistrel::bench {

// codec compresses width × height BGR frames (or their planes) into code,
// with a key frame every keyInterval frames at quality, for a film of fps
// frames a second. False when libavcodec lacks it or it does not start.
inline bool StartCompressor(
    TVideoCoDec& codec, int width, int height, uint32_t code, int keyInterval, int32_t quality, int fps = 25)
{
    BitmapInfoHeader input;
    input.width = width;
    input.height = height;
    input.sizeImage = static_cast<uint32_t>(DibStride(width, 24) * static_cast<size_t>(height));
    BitmapInfoHeader output = input;
    output.compression = code;
    codec.SetManageKeyFrames(true);
    if (codec.InitCompressor(input, output, keyInterval, quality).isError())
        return false;
    codec.SetFramesInfo(1024, 1000000 / fps, 1);
    return !codec.BeginCompress().isError();
}

}
