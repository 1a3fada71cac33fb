#include "base/yuv_planes.h"

#include <cstring>

namespace vistrel {

void YuvImage::copyFrom(const YuvPlanes& source)
{
    m_width = source.width;
    m_height = source.height;
    m_fullRange = source.fullRange;
    const size_t luma = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    const size_t chroma = static_cast<size_t>(source.chromaWidth()) * static_cast<size_t>(source.chromaHeight());
    m_offset[0] = 0;
    m_offset[1] = luma;
    m_offset[2] = luma + chroma;
    m_pixels.resize(luma + 2 * chroma);
    for (int index = 0; index < 3; ++index) {
        const int rows = index == 0 ? m_height : source.chromaHeight();
        const auto bytes = static_cast<size_t>(stride(index));
        for (int y = 0; y < rows; ++y) {
            std::memcpy(plane(index) + static_cast<size_t>(y) * bytes,
                source.data[index] + static_cast<ptrdiff_t>(y) * source.stride[index], bytes);
        }
    }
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
