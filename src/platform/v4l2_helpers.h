#pragma once

#include "platform/capture_device.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vistrel {

// Pure pieces of the V4L2 device, apart so they can be checked without a
// camera.

// A V4L2 pixel format as a bitmap header sees it: BGR24 is plain RGB (0),
// everything else keeps its FourCC (V4L2 packs them the same way).
uint32_t CompressionOfPixelFormat(uint32_t pixelFormat);
// Bits per pixel a bitmap header gives the pixel format.
int BitCountOfPixelFormat(uint32_t pixelFormat);

// The crossbar type of a V4L2 input, by its name first (drivers call them
// "Composite1", "S-Video" …), then by its kind.
PhysicalConnector ClassifyVideoInput(const std::string& name, uint32_t inputType);

// Sizes offered for a stepwise or continuous frame-size range: the common
// capture sizes that fit the range, then the largest size.
std::vector<std::pair<int, int>> SizesInRange(int minWidth, int maxWidth, int stepWidth, int minHeight, int maxHeight,
    int stepHeight);

// Copies a top-down picture of 24-bit rows (srcStride bytes apart) into a
// bottom-up bitmap buffer whose rows are padded to 4 bytes.
void CopyTopDownToDib(const uint8_t* source, size_t sourceStride, int width, int height, uint8_t* dib);

// "video0" → 0; -1 for names that are not a video device node.
int VideoNodeNumber(const std::string& fileName);

struct V4l2DeviceInfo {
    std::string path;
    std::string card;
};

// Capture devices in folder, in node-number order.
std::vector<V4l2DeviceInfo> ScanV4l2Devices(const std::string& folder);

}
