#include "platform/v4l2_frames.h"

#include "platform/v4l2_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

namespace vistrel {

namespace {

constexpr uint8_t kNeutralChroma = 128;

// libv4lconvert asks its device what it is when it is made; buffers of no
// device come from a capture device that answers nothing else.
int NoDeviceIoctl(void*, int, unsigned long request, void* argument)
{
    if (request != VIDIOC_QUERYCAP) {
        errno = ENOTTY;
        return -1;
    }
    auto* capability = static_cast<v4l2_capability*>(argument);
    *capability = {};
    capability->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    capability->device_caps = capability->capabilities;
    return 0;
}

ssize_t NoDeviceTransfer(void*, int, void*, size_t)
{
    errno = ENOTTY;
    return -1;
}

ssize_t NoDeviceWrite(void*, int, const void*, size_t)
{
    errno = ENOTTY;
    return -1;
}

const libv4l_dev_ops* NoDevice()
{
    static const libv4l_dev_ops operations = [] {
        libv4l_dev_ops made {};
        made.ioctl = NoDeviceIoctl;
        made.read = NoDeviceTransfer;
        made.write = NoDeviceWrite;
        return made;
    }();
    return &operations;
}

int ShiftOfFactor(int factor) { return factor >= 4 ? 2 : factor >= 2 ? 1 : 0; }

// Brings a chroma plane subsampled by 2^horizontalShift × 2^verticalShift
// to 4:2:0 of width × height, averaging what covers each 2 × 2 block.
void ChromaTo420(const uint8_t* source, int sourceStride, int horizontalShift, int verticalShift, uint8_t* target,
    int width, int height)
{
    if (horizontalShift == 1 && verticalShift == 0) {
        // 4:2:2, most webcams: each two rows averaged, which vectorises.
        for (int y = 0; y < height; ++y) {
            const uint8_t* top = source + static_cast<size_t>(2 * y) * static_cast<size_t>(sourceStride);
            const uint8_t* bottom = top + sourceStride;
            uint8_t* row = target + static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int x = 0; x < width; ++x)
                row[x] = static_cast<uint8_t>((top[x] + bottom[x] + 1) >> 1);
        }
        return;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* top = source + static_cast<size_t>((2 * y) >> verticalShift) * static_cast<size_t>(sourceStride);
        const uint8_t* bottom
            = source + static_cast<size_t>((2 * y + 1) >> verticalShift) * static_cast<size_t>(sourceStride);
        uint8_t* row = target + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            const int left = (2 * x) >> horizontalShift;
            const int right = (2 * x + 1) >> horizontalShift;
            row[x] = static_cast<uint8_t>((top[left] + top[right] + bottom[left] + bottom[right] + 2) >> 2);
        }
    }
}

}

bool TakesNativeFrames(uint32_t pixelFormat, int width, int height)
{
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return false;
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return true;
    default:
        return false;
    }
}

void V4l2Frames::ConverterFreer::operator()(v4lconvert_data* converter) const { v4lconvert_destroy(converter); }

void V4l2Frames::JpegFreer::operator()(void* handle) const { tjDestroy(handle); }

std::unique_ptr<V4l2Frames> V4l2Frames::create(const V4l2Layout& layout, int deviceFd)
{
    const int width = layout.width;
    const int height = layout.height;
    if (width <= 0 || height <= 0)
        return nullptr;
    Kind kind = Kind::Bgr24;
    size_t rowBytes = static_cast<size_t>(width) * 3;
    switch (layout.pixelFormat) {
    case V4L2_PIX_FMT_BGR24:
        break;
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        kind = Kind::Packed422;
        rowBytes = static_cast<size_t>(width) * 2;
        break;
    case V4L2_PIX_FMT_NV12:
        kind = Kind::Nv12;
        rowBytes = static_cast<size_t>(width);
        break;
    case V4L2_PIX_FMT_YUV420:
        kind = Kind::I420;
        rowBytes = static_cast<size_t>(width);
        break;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        kind = Kind::Jpeg;
        rowBytes = 0;
        break;
    default:
        return nullptr;
    }
    const size_t bytesPerLine = std::max<size_t>(layout.bytesPerLine, rowBytes);
    if (kind != Kind::Bgr24 && !TakesNativeFrames(layout.pixelFormat, width, height))
        return nullptr;
    // The chroma rows of YU12 are half a luma row apart.
    if (kind == Kind::I420 && bytesPerLine % 2 != 0)
        return nullptr;

    std::unique_ptr<V4l2Frames> frames(new V4l2Frames(layout, kind, bytesPerLine));
    if (kind == Kind::Bgr24)
        return frames;
    if (kind == Kind::Jpeg) {
        frames->m_jpeg.reset(tjInitDecompress());
        return frames->m_jpeg ? std::move(frames) : nullptr;
    }
    frames->m_converter.reset(
        deviceFd >= 0 ? v4lconvert_create(deviceFd) : v4lconvert_create_with_dev_ops(-1, nullptr, NoDevice()));
    if (!frames->m_converter)
        return nullptr;
    return frames;
}

V4l2Frames::V4l2Frames(const V4l2Layout& layout, Kind kind, size_t bytesPerLine)
    : m_layout(layout)
    , m_kind(kind)
    , m_bytesPerLine(bytesPerLine)
{
    const size_t luma = static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height);
    if (kind != Kind::Bgr24)
        m_planes.assign(luma + luma / 2, kNeutralChroma);
}

// The BGR buffers are made with the first frame drawn: a camera whose
// frames all go on as planes never holds them.
Bitmap& V4l2Frames::bgrFrame()
{
    if (m_frame.width() != m_layout.width || m_frame.height() != m_layout.height)
        m_frame.setSize(m_layout.width, m_layout.height);
    return m_frame;
}

V4l2Frames::~V4l2Frames() = default;

bool V4l2Frames::isWhole(size_t size) const
{
    const size_t stride = m_bytesPerLine;
    const auto width = static_cast<size_t>(m_layout.width);
    const auto height = static_cast<size_t>(m_layout.height);
    switch (m_kind) {
    case Kind::Bgr24:
        return size >= stride * (height - 1) + width * 3;
    case Kind::Packed422:
        return size >= stride * (height - 1) + width * 2;
    case Kind::Nv12:
        return size >= stride * height + stride * (height / 2 - 1) + width;
    case Kind::I420:
        return size >= stride * height + stride / 2 * (height - 1) + width / 2;
    case Kind::Jpeg:
        return size > 0; // the header says the rest
    }
    return false;
}

bool V4l2Frames::deliver(FrameSink& sink, const uint8_t* data, size_t size, double sampleTime)
{
    if (!data || !isWhole(size))
        return false;
    switch (m_kind) {
    case Kind::Bgr24: {
        Bitmap& frame = bgrFrame();
        CopyTopDownToDib(data, m_bytesPerLine, m_layout.width, m_layout.height, frame.data());
        sink.deliverFrameBitmap(sampleTime, frame);
        return true;
    }
    case Kind::Jpeg: {
        int subsampling = 0;
        int colourspace = 0;
        if (!jpegHeaderFits(data, size, subsampling, colourspace))
            return false;
        // An RGB or CMYK JPEG has no planes to give: it is drawn.
        const bool inYuv = colourspace == TJCS_YCbCr || colourspace == TJCS_GRAY;
        if (!sink.takesPlanes() || !inYuv)
            return deliverBgr(sink, data, size, sampleTime);
        if (!jpegToPlanes(data, size, subsampling))
            return false;
        sink.deliverFramePlanes(sampleTime, ownPlanes());
        return true;
    }
    case Kind::Packed422:
    case Kind::Nv12:
    case Kind::I420:
        if (!sink.takesPlanes())
            return deliverBgr(sink, data, size, sampleTime);
        sink.deliverFramePlanes(sampleTime, yuvPlanes(data));
        return true;
    }
    return false;
}

YuvPlanes V4l2Frames::yuvPlanes(const uint8_t* data)
{
    switch (m_kind) {
    case Kind::Packed422:
        packedToPlanes(data);
        return ownPlanes();
    case Kind::Nv12:
        nv12ToPlanes(data);
        return ownPlanes();
    case Kind::I420:
        return i420Planes(data);
    case Kind::Bgr24:
    case Kind::Jpeg:
        break;
    }
    return {};
}

YuvPlanes V4l2Frames::ownPlanes() const
{
    YuvPlanes planes;
    const int width = m_layout.width;
    const int height = m_layout.height;
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    planes.data[0] = m_planes.data();
    planes.data[1] = m_planes.data() + luma;
    planes.data[2] = m_planes.data() + luma + luma / 4;
    planes.stride[0] = width;
    planes.stride[1] = planes.stride[2] = width / 2;
    planes.width = width;
    planes.height = height;
    planes.fullRange = true;
    return planes;
}

// Luma as it is; the chroma of each two rows averaged.
void V4l2Frames::packedToPlanes(const uint8_t* data)
{
    const bool lumaFirst = m_layout.pixelFormat == V4L2_PIX_FMT_YUYV;
    const size_t lumaAt = lumaFirst ? 0 : 1;
    const size_t chromaAt = lumaFirst ? 1 : 0;
    const auto width = static_cast<size_t>(m_layout.width);
    const size_t chromaWidth = width / 2;
    const YuvPlanes planes = ownPlanes();
    uint8_t* luma = m_planes.data();
    uint8_t* blue = const_cast<uint8_t*>(planes.data[1]);
    uint8_t* red = const_cast<uint8_t*>(planes.data[2]);
    for (int y = 0; y < m_layout.height; y += 2) {
        const uint8_t* top = data + static_cast<size_t>(y) * m_bytesPerLine;
        const uint8_t* bottom = top + m_bytesPerLine;
        uint8_t* topLuma = luma + static_cast<size_t>(y) * width;
        uint8_t* bottomLuma = topLuma + width;
        for (size_t x = 0; x < width; ++x) {
            topLuma[x] = top[2 * x + lumaAt];
            bottomLuma[x] = bottom[2 * x + lumaAt];
        }
        uint8_t* blueRow = blue + static_cast<size_t>(y / 2) * chromaWidth;
        uint8_t* redRow = red + static_cast<size_t>(y / 2) * chromaWidth;
        for (size_t x = 0; x < chromaWidth; ++x) {
            const size_t at = 4 * x + chromaAt;
            blueRow[x] = static_cast<uint8_t>((top[at] + bottom[at] + 1) >> 1);
            redRow[x] = static_cast<uint8_t>((top[at + 2] + bottom[at + 2] + 1) >> 1);
        }
    }
}

void V4l2Frames::nv12ToPlanes(const uint8_t* data)
{
    const auto width = static_cast<size_t>(m_layout.width);
    const auto height = static_cast<size_t>(m_layout.height);
    const size_t chromaWidth = width / 2;
    const YuvPlanes planes = ownPlanes();
    for (size_t y = 0; y < height; ++y)
        std::memcpy(m_planes.data() + y * width, data + y * m_bytesPerLine, width);
    const uint8_t* chroma = data + m_bytesPerLine * height;
    uint8_t* blue = const_cast<uint8_t*>(planes.data[1]);
    uint8_t* red = const_cast<uint8_t*>(planes.data[2]);
    for (size_t y = 0; y < height / 2; ++y) {
        const uint8_t* pairs = chroma + y * m_bytesPerLine;
        for (size_t x = 0; x < chromaWidth; ++x) {
            blue[y * chromaWidth + x] = pairs[2 * x];
            red[y * chromaWidth + x] = pairs[2 * x + 1];
        }
    }
}

// YU12 as the driver laid it out: the planes are the buffer itself.
YuvPlanes V4l2Frames::i420Planes(const uint8_t* data) const
{
    const size_t chromaStride = m_bytesPerLine / 2;
    YuvPlanes planes;
    planes.data[0] = data;
    planes.data[1] = data + m_bytesPerLine * static_cast<size_t>(m_layout.height);
    planes.data[2] = planes.data[1] + chromaStride * static_cast<size_t>(m_layout.height / 2);
    planes.stride[0] = static_cast<int>(m_bytesPerLine);
    planes.stride[1] = planes.stride[2] = static_cast<int>(chromaStride);
    planes.width = m_layout.width;
    planes.height = m_layout.height;
    planes.fullRange = true;
    return planes;
}

void V4l2Frames::copyToOwnPlanes(const YuvPlanes& source)
{
    const YuvPlanes target = ownPlanes();
    for (int index = 0; index < 3; ++index)
        CopyPlane(source, index, const_cast<uint8_t*>(target.data[index]), target.stride[index], target.fullRange);
}

// A JPEG of another size than the format's is refused before it is
// decoded: nothing a camera sends makes the decoder's buffers grow.
bool V4l2Frames::jpegHeaderFits(const uint8_t* data, size_t size, int& subsampling, int& colourspace)
{
    int width = 0;
    int height = 0;
    if (tjDecompressHeader3(
            m_jpeg.get(), data, static_cast<unsigned long>(size), &width, &height, &subsampling, &colourspace)
        != 0)
        return false;
    return width == m_layout.width && height == m_layout.height && subsampling >= 0 && subsampling < TJ_NUMSAMP;
}

// A warning is a damaged frame too (a buffer cut short by the bus), as it
// is to libv4lconvert.
bool V4l2Frames::jpegToPlanes(const uint8_t* data, size_t size, int subsampling)
{
    const int width = m_layout.width;
    const int height = m_layout.height;
    const YuvPlanes planes = ownPlanes();
    auto* luma = const_cast<uint8_t*>(planes.data[0]);
    auto* blue = const_cast<uint8_t*>(planes.data[1]);
    auto* red = const_cast<uint8_t*>(planes.data[2]);
    const auto jpegSize = static_cast<unsigned long>(size);
    constexpr int kFlags = TJFLAG_STOPONWARNING;

    if (subsampling == TJSAMP_420 || subsampling == TJSAMP_GRAY) {
        unsigned char* targets[3] = { luma, blue, red };
        int strides[3] = { planes.stride[0], planes.stride[1], planes.stride[2] };
        if (tjDecompressToYUVPlanes(m_jpeg.get(), data, jpegSize, targets, width, strides, height, kFlags) != 0)
            return false;
        if (subsampling == TJSAMP_GRAY) {
            std::fill(blue, blue + static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2), kNeutralChroma);
            std::fill(red, red + static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2), kNeutralChroma);
        }
        return true;
    }
    // 4:2:2 (most webcams), 4:4:4 …: decoded as they are, then averaged.
    const int chromaWidth = tjPlaneWidth(1, width, subsampling);
    const int chromaHeight = tjPlaneHeight(1, height, subsampling);
    if (chromaWidth <= 0 || chromaHeight <= 0)
        return false;
    const size_t chromaBytes = static_cast<size_t>(chromaWidth) * static_cast<size_t>(chromaHeight);
    m_jpegChroma.resize(2 * chromaBytes);
    unsigned char* targets[3] = { luma, m_jpegChroma.data(), m_jpegChroma.data() + chromaBytes };
    int strides[3] = { width, chromaWidth, chromaWidth };
    if (tjDecompressToYUVPlanes(m_jpeg.get(), data, jpegSize, targets, width, strides, height, kFlags) != 0)
        return false;
    const int horizontalShift = ShiftOfFactor(tjMCUWidth[subsampling] / 8);
    const int verticalShift = ShiftOfFactor(tjMCUHeight[subsampling] / 8);
    ChromaTo420(targets[1], chromaWidth, horizontalShift, verticalShift, blue, width / 2, height / 2);
    ChromaTo420(targets[2], chromaWidth, horizontalShift, verticalShift, red, width / 2, height / 2);
    return true;
}

// An NV12 or YU12 buffer with padded rows packed into m_planes, in its own
// layout.
void V4l2Frames::packPlanar(const uint8_t* data)
{
    if (m_kind == Kind::I420) {
        copyToOwnPlanes(i420Planes(data));
        return;
    }
    const auto width = static_cast<size_t>(m_layout.width);
    const auto rows = static_cast<size_t>(m_layout.height) * 3 / 2; // luma, then the chroma pairs
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(m_planes.data() + y * width, data + y * m_bytesPerLine, width);
}

// libv4lconvert draws the picture a BGR24 request would have given. It
// reads NV12 and YU12 only unpadded: padded rows are first packed.
// A JPEG is drawn by libjpeg-turbo straight into the bitmap, and refused
// when cut short as its planes would be (libv4lconvert draws the rest grey).
bool V4l2Frames::deliverBgr(FrameSink& sink, const uint8_t* data, size_t size, double sampleTime)
{
    const int width = m_layout.width;
    const int height = m_layout.height;
    Bitmap& frame = bgrFrame();
    if (m_kind == Kind::Jpeg) {
        if (tjDecompress2(m_jpeg.get(), data, static_cast<unsigned long>(size), frame.data(), width,
                static_cast<int>(frame.stride()), height, TJPF_BGR, TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING)
            != 0)
            return false;
        sink.deliverFrameBitmap(sampleTime, frame);
        return true;
    }
    v4l2_format source {};
    source.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    source.fmt.pix.width = static_cast<uint32_t>(width);
    source.fmt.pix.height = static_cast<uint32_t>(height);
    source.fmt.pix.pixelformat = m_layout.pixelFormat;
    source.fmt.pix.field = V4L2_FIELD_NONE;
    source.fmt.pix.bytesperline = static_cast<uint32_t>(m_bytesPerLine);
    const uint8_t* pixels = data;
    size_t bytes = size;
    const bool planar = m_kind == Kind::Nv12 || m_kind == Kind::I420;
    if (planar && m_bytesPerLine != static_cast<size_t>(width)) {
        packPlanar(data);
        source.fmt.pix.bytesperline = static_cast<uint32_t>(width);
        pixels = m_planes.data();
        bytes = m_planes.size();
    }
    source.fmt.pix.sizeimage = static_cast<uint32_t>(bytes);
    if (m_bgr.empty())
        m_bgr.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    v4l2_format target = source;
    target.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    target.fmt.pix.bytesperline = static_cast<uint32_t>(width) * 3;
    target.fmt.pix.sizeimage = static_cast<uint32_t>(m_bgr.size());
    // libv4lconvert only reads its source, whatever its signature says.
    const int drawn = v4lconvert_convert(m_converter.get(), &source, &target, const_cast<uint8_t*>(pixels),
        static_cast<int>(bytes), m_bgr.data(), static_cast<int>(m_bgr.size()));
    if (drawn != static_cast<int>(m_bgr.size()))
        return false;
    CopyTopDownToDib(m_bgr.data(), static_cast<size_t>(width) * 3, width, height, frame.data());
    sink.deliverFrameBitmap(sampleTime, frame);
    return true;
}

}
