#pragma once

#include "base/bitmap.h"
#include "base/yuv_planes.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace vistrel::test {

// A BGR picture as a decoder would give it: 4:2:0 planes in the range asked for.
class ScenePlanes {
public:
    ScenePlanes(const Bitmap& scene, bool fullRange)
    {
        m_frame = av_frame_alloc();
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = scene.width();
        m_frame->height = scene.height();
        av_frame_get_buffer(m_frame, 0);
        SwsContext* scaler = sws_getContext(scene.width(), scene.height(), AV_PIX_FMT_BGR24, scene.width(),
            scene.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
        const int stride = static_cast<int>(scene.stride());
        const uint8_t* source[1] = { scene.scanLine(0) };
        int sourceStride[1] = { -stride };
        sws_scale(scaler, source, sourceStride, 0, scene.height(), m_frame->data, m_frame->linesize);
        sws_freeContext(scaler);
        for (int index = 0; index < 3; ++index) {
            m_planes.data[index] = m_frame->data[index];
            m_planes.stride[index] = m_frame->linesize[index];
        }
        m_planes.width = scene.width();
        m_planes.height = scene.height();
        m_planes.fullRange = fullRange;
    }
    ~ScenePlanes() { av_frame_free(&m_frame); }
    ScenePlanes(const ScenePlanes&) = delete;
    ScenePlanes& operator=(const ScenePlanes&) = delete;

    const YuvPlanes& planes() const { return m_planes; }

private:
    AVFrame* m_frame { nullptr };
    YuvPlanes m_planes;
};

}
