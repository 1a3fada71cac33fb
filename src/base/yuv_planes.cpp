#include "base/yuv_planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vistrel {

namespace {

RangeLevels MakeLevels(bool fromFullRange)
{
    RangeLevels levels;
    for (int level = 0; level < 256; ++level) {
        const double luma = fromFullRange ? 16.0 + level * 219.0 / 255.0 : (level - 16) * 255.0 / 219.0;
        const double chroma
            = fromFullRange ? 128.0 + (level - 128) * 224.0 / 255.0 : 128.0 + (level - 128) * 255.0 / 224.0;
        levels.luma[static_cast<size_t>(level)] = static_cast<uint8_t>(std::clamp(std::lround(luma), 0L, 255L));
        levels.chroma[static_cast<size_t>(level)] = static_cast<uint8_t>(std::clamp(std::lround(chroma), 0L, 255L));
    }
    return levels;
}

}

const RangeLevels& LevelsFromRange(bool fullRange)
{
    static const RangeLevels fromFull = MakeLevels(true);
    static const RangeLevels fromVideo = MakeLevels(false);
    return fullRange ? fromFull : fromVideo;
}

void CopyPlane(const YuvPlanes& source, int index, uint8_t* target, int targetStride, bool targetFullRange)
{
    const int columns = index == 0 ? source.width : source.chromaWidth();
    const int rows = index == 0 ? source.height : source.chromaHeight();
    const auto bytes = static_cast<size_t>(columns);
    if (source.fullRange == targetFullRange) {
        for (int y = 0; y < rows; ++y)
            std::memcpy(target + static_cast<ptrdiff_t>(y) * targetStride,
                source.data[index] + static_cast<ptrdiff_t>(y) * source.stride[index], bytes);
        return;
    }
    const RangeLevels& tables = LevelsFromRange(source.fullRange);
    const std::array<uint8_t, 256>& levels = index == 0 ? tables.luma : tables.chroma;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* from = source.data[index] + static_cast<ptrdiff_t>(y) * source.stride[index];
        uint8_t* to = target + static_cast<ptrdiff_t>(y) * targetStride;
        for (int x = 0; x < columns; ++x)
            to[x] = levels[from[x]];
    }
}

void YuvImage::copyFrom(const YuvPlanes& source, bool fullRange)
{
    m_width = source.width;
    m_height = source.height;
    m_fullRange = fullRange;
    const size_t luma = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    const size_t chroma = static_cast<size_t>(source.chromaWidth()) * static_cast<size_t>(source.chromaHeight());
    m_offset[0] = 0;
    m_offset[1] = luma;
    m_offset[2] = luma + chroma;
    m_pixels.resize(luma + 2 * chroma);
    for (int index = 0; index < 3; ++index)
        CopyPlane(source, index, plane(index), stride(index), fullRange);
}

YuvPlanes YuvImage::planes() const
{
    YuvPlanes out;
    for (int index = 0; index < 3; ++index) {
        out.data[index] = m_pixels.data() + m_offset[index];
        out.stride[index] = stride(index);
    }
    out.width = m_width;
    out.height = m_height;
    out.fullRange = m_fullRange;
    return out;
}

}
