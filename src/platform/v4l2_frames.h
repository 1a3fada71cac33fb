#pragma once

#include "base/bitmap.h"
#include "base/yuv_planes.h"
#include "platform/capture_device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct v4lconvert_data;

namespace vistrel {

// A capture buffer's layout as the driver stated it when the format was set.
struct V4l2Layout {
    uint32_t pixelFormat { 0 };
    int width { 0 };
    int height { 0 };
    uint32_t bytesPerLine { 0 }; // 0 or less than a row: rows are not padded
};

// Whether buffers of the pixel format are taken from the device as they come
// (YUYV, UYVY, NV12, YU12 and MJPEG, at an even size) rather than asked of
// libv4l2 in BGR24: their pixels then reach a compressor working in YUV
// without a round trip through BGR.
bool TakesNativeFrames(uint32_t pixelFormat, int width, int height);

// A V4L2 camera's buffers made frames for its sink. A sink that takes planes
// gets 4:2:0 planes in full range (a YUV format's luma as libv4lconvert's
// BGR drawing has always read it, 0-255, so its pictures look as before),
// lent for the call; any other gets a bottom-up BGR24 frame, drawn as a
// BGR24 request would have drawn it (by libv4lconvert; a JPEG by
// libjpeg-turbo). BGR24 buffers are delivered as BGR whatever the sink takes.
//
// Made while the device is stopped; used by its capture thread only.
class V4l2Frames {
public:
    // deviceFd is the camera's node, whose libv4lconvert quirks (a camera
    // mounted upside down, software white balance) the BGR drawing follows;
    // -1 for buffers of no device. Null for a layout of another pixel format
    // or an odd size, or when the converters cannot be set up.
    static std::unique_ptr<V4l2Frames> create(const V4l2Layout& layout, int deviceFd);
    ~V4l2Frames();
    V4l2Frames(const V4l2Frames&) = delete;
    V4l2Frames& operator=(const V4l2Frames&) = delete;

    // One buffer as the driver filled it. A short buffer, or a JPEG that
    // does not decode or is of another size, is a damaged frame: false, and
    // nothing is delivered.
    bool deliver(FrameSink& sink, const uint8_t* data, size_t size, double sampleTime);

private:
    enum class Kind { Bgr24, Packed422, Nv12, I420, Jpeg };
    struct ConverterFreer {
        void operator()(v4lconvert_data* converter) const;
    };
    struct JpegFreer {
        void operator()(void* handle) const;
    };

    V4l2Frames(const V4l2Layout& layout, Kind kind, size_t bytesPerLine);

    bool isWhole(size_t size) const;
    // The planes of a YUV buffer, drawn into m_planes or the buffer's own.
    YuvPlanes yuvPlanes(const uint8_t* data);
    void packedToPlanes(const uint8_t* data);
    void nv12ToPlanes(const uint8_t* data);
    YuvPlanes i420Planes(const uint8_t* data) const;
    bool jpegToPlanes(const uint8_t* data, size_t size, int subsampling);
    void copyToOwnPlanes(const YuvPlanes& source);
    void packPlanar(const uint8_t* data);
    bool jpegHeaderFits(const uint8_t* data, size_t size, int& subsampling, int& colourspace);
    bool deliverBgr(FrameSink& sink, const uint8_t* data, size_t size, double sampleTime);
    YuvPlanes ownPlanes() const;
    Bitmap& bgrFrame();

    V4l2Layout m_layout;
    Kind m_kind;
    size_t m_bytesPerLine;
    // The packed 4:2:0 picture planes are drawn into: luma, then U, then V
    // (or an NV12 buffer packed for libv4lconvert).
    std::vector<uint8_t> m_planes;
    // A JPEG's chroma in its own subsampling, before it is brought to 4:2:0.
    std::vector<uint8_t> m_jpegChroma;
    // libv4lconvert's top-down BGR24, flipped into m_frame.
    std::vector<uint8_t> m_bgr;
    // Drawn whole for every BGR frame; the sink may exchange its pixels for
    // others of the same size.
    Bitmap m_frame;
    std::unique_ptr<v4lconvert_data, ConverterFreer> m_converter;
    std::unique_ptr<void, JpegFreer> m_jpeg;
};

}
