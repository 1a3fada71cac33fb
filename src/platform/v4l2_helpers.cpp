/*
 * Translates between V4L2's terms and those of the capture interface: pixel formats, input kinds,
 * frame-size ranges and row order, and finds the usable capture nodes in a folder. The functions
 * keep no state between calls, and only the folder scan touches the system. It filters file names
 * through VideoNodeNumber, sorts what remains, then opens each node to ask the driver what it is.
 */
#include "platform/v4l2_helpers.h"

#include "base/unique_fd.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vistrel {

uint32_t CompressionOfPixelFormat(uint32_t pixelFormat)
{
    return pixelFormat == V4L2_PIX_FMT_BGR24 ? 0 : pixelFormat;
}

int BitCountOfPixelFormat(uint32_t pixelFormat)
{
    // Planar formats give their average over all planes: NV12 has 8 bits of luma plus one 16-bit
    // chroma pair per four pixels, so 8 + 4 = 12. NV16 shares a pair between two pixels only, so 8
    // + 8 = 16.
    switch (pixelFormat) {
    case V4L2_PIX_FMT_GREY:
        return 8;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
        return 12;
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_VYUY:
    case V4L2_PIX_FMT_RGB565:
    case V4L2_PIX_FMT_RGB555:
    case V4L2_PIX_FMT_NV16:
        return 16;
    case V4L2_PIX_FMT_RGB32:
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_XRGB32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_ARGB32:
        return 32;
    default:
        // RGB/BGR24 and the compressed kinds (MJPEG, JPEG, H.264), which
        // decode to 24 bits.
        return 24;
    }
}

PhysicalConnector ClassifyVideoInput(const std::string& name, uint32_t inputType)
{
    // Case, blanks, hyphens and underscores are dropped first, so "S-Video 1" and "s_video1" both
    // become "svideo1". The cast to unsigned char matters because tolower is undefined for
    // negative values.
    std::string lower;
    for (char c : name) {
        if (c != ' ' && c != '-' && c != '_')
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // The first match wins, so a name holding both "S-Video" and "Composite" counts as S-Video.
    if (lower.find("svideo") != std::string::npos || lower.find("svhs") != std::string::npos)
        return PhysicalConnector::SVideo;
    if (lower.find("composite") != std::string::npos || lower.find("cvbs") != std::string::npos)
        return PhysicalConnector::Composite;
    if (lower.find("tuner") != std::string::npos || lower.find("television") != std::string::npos
        || inputType == V4L2_INPUT_TYPE_TUNER)
        return PhysicalConnector::Tuner;
    // Drivers report the camera type for plain analog inputs too, so the name has to say "camera"
    // as well; otherwise the input ends up as Other.
    if (inputType == V4L2_INPUT_TYPE_CAMERA && lower.find("camera") != std::string::npos)
        return PhysicalConnector::Camera;
    return PhysicalConnector::Other;
}

std::vector<std::pair<int, int>> SizesInRange(int minWidth, int maxWidth, int stepWidth, int minHeight, int maxHeight,
    int stepHeight)
{
    static constexpr std::pair<int, int> kCommon[] = { { 160, 120 }, { 176, 144 }, { 320, 240 }, { 352, 288 },
        { 640, 480 }, { 720, 576 }, { 800, 600 }, { 1280, 720 }, { 1920, 1080 } };
    // Steps count from the low end, not from zero: with a low of 160 and a step of 32, 320 fits
    // (160 is 5 steps) but 176 does not. A step of 0 or 1 accepts the whole range and never
    // reaches the modulo, which would divide by zero.
    auto fits = [](int value, int low, int high, int step) {
        return value >= low && value <= high && (step <= 1 || (value - low) % step == 0);
    };
    std::vector<std::pair<int, int>> sizes;
    for (const auto& size : kCommon) {
        if (fits(size.first, minWidth, maxWidth, stepWidth) && fits(size.second, minHeight, maxHeight, stepHeight))
            sizes.push_back(size);
    }
    // A largest size already among the common ones is not listed twice. A range up to 2592 x 1944
    // gets that size appended; a zero maximum adds nothing.
    if (maxWidth > 0 && maxHeight > 0 && std::find(sizes.begin(), sizes.end(), std::pair { maxWidth, maxHeight }) == sizes.end())
        sizes.emplace_back(maxWidth, maxHeight);
    return sizes;
}

void CopyTopDownToDib(const uint8_t* source, size_t sourceStride, int width, int height, uint8_t* dib)
{
    size_t rowBytes = static_cast<size_t>(width) * 3;
    // At a width of 642 a row has 1926 bytes of pixels and a stride of 1928, so two padding bytes
    // follow and are zeroed below rather than left with old contents.
    size_t dibStride = DibStride(width, 24);
    for (int y = 0; y < height; ++y) {
        // Source row 0 goes to the last bitmap row: with a height of 480 that is row 479.
        uint8_t* target = dib + static_cast<size_t>(height - 1 - y) * dibStride;
        std::memcpy(target, source + static_cast<size_t>(y) * sourceStride, rowBytes);
        std::memset(target + rowBytes, 0, dibStride - rowBytes);
    }
}

int VideoNodeNumber(const std::string& fileName)
{
    static constexpr std::string_view kPrefix = "video";
    if (fileName.size() <= kPrefix.size() || fileName.compare(0, kPrefix.size(), kPrefix) != 0)
        return -1;
    int number = 0;
    for (size_t i = kPrefix.size(); i < fileName.size(); ++i) {
        char c = fileName[i];
        // The limit is tested before the next digit is added, so the value cannot exceed 1000009
        // and the multiplication never overflows an int.
        if (c < '0' || c > '9' || number > 100000)
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};


// The card name of a capture device node, or nothing. Plain ioctl, no
// conversion library: enumerating should not set up converters.
bool QueryCaptureCard(const std::string& path, std::string& card)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    v4l2_capability capability {};
    if (::ioctl(fd.get(), VIDIOC_QUERYCAP, &capability) < 0)
        return false;
    // capabilities describes the whole device, device_caps just this node, and the latter is valid
    // only when the flag is set. Without this, a camera's metadata node could pass for a capture
    // node.
    uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE)))
        return false;
    const char* text = reinterpret_cast<const char*>(capability.card);
    // The length is bounded by the field, so a name that fills it without a terminator is not read
    // past its end.
    card.assign(text, strnlen(text, sizeof capability.card));
    return true;
}

}

std::vector<V4l2DeviceInfo> ScanV4l2Devices(const std::string& folder)
{
    std::vector<std::pair<int, std::string>> nodes;
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return {};
    while (dirent* entry = readdir(dir.get())) {
        int number = VideoNodeNumber(entry->d_name);
        if (number >= 0)
            nodes.emplace_back(number, entry->d_name);
    }
    // readdir gives no useful order. Comparing the numbers first puts video2 before video10, which
    // sorting by name would reverse.
    std::sort(nodes.begin(), nodes.end());

    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/')
        prefix.push_back('/');
    std::vector<V4l2DeviceInfo> devices;
    for (const auto& node : nodes) {
        V4l2DeviceInfo info { prefix + node.second, {} };
        // A node that cannot be opened or does not capture is left out without failing the scan.
        if (QueryCaptureCard(info.path, info.card))
            devices.push_back(std::move(info));
    }
    return devices;
}

}
