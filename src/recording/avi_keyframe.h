#pragma once

#include <cstddef>
#include <cstdint>

namespace vistrel::avi {

enum class FrameKind { Key, Delta, Unknown };

// Leading bytes of a frame that FrameKindOf looks at; enough to pass the
// parameter sets and the encoder's info message in front of an H.264 picture.
inline constexpr size_t kFrameProbeBytes = 16384;

// Whether every frame of the stream is a key frame whatever its bytes
// (uncompressed bitmaps, Motion JPEG).
bool IsIntraOnly(uint32_t compression);

// The frame type as the codec's bitstream tells it: the picture type of
// msmpeg4 (v2, v3) and MPEG-4 part 2 frames, the IDR slice of H.264, the
// random-access picture of H.265.
// Unknown for codecs it does not know and for frames it cannot read.
FrameKind FrameKindOf(uint32_t compression, const uint8_t* data, size_t size);

}
