#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vistrel {

// A 4:2:0 picture as three planes, rows top-down: a decoder's own output,
// lent for the length of one call. Chroma planes are (width + 1) / 2 by
// (height + 1) / 2. Full range: luma 0-255 (JPEG); otherwise 16-235.
struct YuvPlanes {
    const uint8_t* data[3] { nullptr, nullptr, nullptr };
    int stride[3] { 0, 0, 0 };
    int width { 0 };
    int height { 0 };
    bool fullRange { false };

    bool isEmpty() const { return width <= 0 || height <= 0 || !data[0] || !data[1] || !data[2]; }
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
};

// Levels of one range in the other (luma 0-255 against 16-235, chroma 0-255
// against 16-240 about 128).
struct RangeLevels {
    std::array<uint8_t, 256> luma {};
    std::array<uint8_t, 256> chroma {};
};
// The tables from the given range into the other one.
const RangeLevels& LevelsFromRange(bool fullRange);

// Copies plane index (0 luma) of source into target, in the range asked for.
void CopyPlane(const YuvPlanes& source, int index, uint8_t* target, int targetStride, bool targetFullRange);

// A 4:2:0 picture of its own, which may be painted on: a lent picture is
// copied here when something must change it, since a decoder's planes are
// its references for the pictures that follow. The buffer is kept for the
// next picture of the same size.
class YuvImage {
public:
    void copyFrom(const YuvPlanes& source) { copyFrom(source, source.fullRange); }
    // The copy in the range asked for.
    void copyFrom(const YuvPlanes& source, bool fullRange);

    uint8_t* plane(int index) { return m_pixels.data() + m_offset[index]; }
    int stride(int index) const { return index == 0 ? m_width : (m_width + 1) / 2; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool fullRange() const { return m_fullRange; }
    // The value of black in the luma plane, and of no colour in the chroma planes.
    uint8_t blackLuma() const { return m_fullRange ? 0 : 16; }
    static constexpr uint8_t kNeutralChroma = 128;

    YuvPlanes planes() const;

private:
    int m_width { 0 };
    int m_height { 0 };
    bool m_fullRange { false };
    size_t m_offset[3] { 0, 0, 0 };
    std::vector<uint8_t> m_pixels;
};

}
