#pragma once

#include "base/yuv_planes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace vistrel {

// Owners of libav's objects, for std::unique_ptr.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// The JPEG-range formats are deprecated inputs to swscale: convert them as
// their plain twins with the full range stated.
inline AVPixelFormat PlainFormat(AVPixelFormat format, bool& fullRange)
{
    fullRange = true;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    default:
        fullRange = false;
        return format;
    }
}

// A decoded picture's own planes, when it is 4:2:0 of width × height: what
// a sink that takes planes is handed instead of BGR.
inline bool PlanesOfFrame(const AVFrame& frame, int width, int height, YuvPlanes& planes)
{
    const bool planar = frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P;
    if (!planar || frame.width != width || frame.height != height)
        return false;
    for (int index = 0; index < 3; ++index) {
        planes.data[index] = frame.data[index];
        planes.stride[index] = frame.linesize[index];
    }
    planes.width = frame.width;
    planes.height = frame.height;
    planes.fullRange = frame.format == AV_PIX_FMT_YUVJ420P;
    return true;
}

// Writes a decoded picture into a bottom-up BGR24 bitmap of width × height
// (rows padded to 4 bytes), scaling when the sizes differ. False when no
// scaler could be made for the picture's format.
inline bool ScaleToBottomUpBgr(SwsContext*& scaler, const AVFrame& frame, uint8_t* target, int width, int height,
    int stride)
{
    bool fullRange = false;
    const AVPixelFormat pixels = PlainFormat(static_cast<AVPixelFormat>(frame.format), fullRange);
    scaler = sws_getCachedContext(scaler, frame.width, frame.height, pixels, width, height, AV_PIX_FMT_BGR24,
        SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return false;
    if (fullRange) {
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    // A negative stride from the last row writes the picture bottom-up.
    uint8_t* planes[4] = { target + static_cast<size_t>(height - 1) * static_cast<size_t>(stride), nullptr, nullptr,
        nullptr };
    int strides[4] = { -stride, 0, 0, 0 };
    sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    return true;
}

}
