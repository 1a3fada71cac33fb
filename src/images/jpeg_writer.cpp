#include "images/jpeg_writer.h"

#include "base/bitmap.h"
#include "base/yuv_planes.h"
#include "images/file_replace.h"
#include "images/palette.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <turbojpeg.h>

namespace vistrel {

namespace {

struct TurboJpegDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegDeleter>;

struct TurboJpegBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TurboJpegBuffer = std::unique_ptr<unsigned char, TurboJpegBufferDeleter>;

// One compressor per thread: capture threads save pictures side by side and a
// handle must not be shared.
tjhandle Compressor()
{
    thread_local TurboJpegHandle handle { tjInitCompress() };
    return handle.get();
}

tjhandle Decompressor()
{
    thread_local TurboJpegHandle handle { tjInitDecompress() };
    return handle.get();
}

// The encoded bytes stay in the thread's buffer until its next encoding.
struct EncodedJpeg {
    const uint8_t* bytes { nullptr };
    size_t size { 0 };
};

// Encodes into a per-thread buffer of the worst-case size, so a frame-sized
// picture costs no allocation (and no fresh pages) once the buffer exists.
template <typename Encoder> std::optional<EncodedJpeg> Compress(int width, int height, Encoder encode)
{
    thread_local TurboJpegBuffer buffer;
    thread_local unsigned long capacity = 0;
    const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1))
        return std::nullopt;
    if (capacity < needed) {
        buffer.reset(tjAlloc(static_cast<int>(needed)));
        capacity = buffer ? needed : 0;
        if (!buffer)
            return std::nullopt;
    }
    unsigned char* output = buffer.get();
    unsigned long outputSize = capacity;
    if (encode(&output, &outputSize) != 0)
        return std::nullopt;
    return EncodedJpeg { output, outputSize };
}

std::optional<EncodedJpeg> Encode(const Bitmap& bitmap, int quality)
{
    if (bitmap.isEmpty())
        return std::nullopt;
    tjhandle compressor = Compressor();
    if (compressor == nullptr)
        return std::nullopt;

    const Bitmap* source = &bitmap;
    thread_local Bitmap expanded;
    if (bitmap.format() == Bitmap::Format::Pal8) {
        ExpandToBgr(bitmap, expanded);
        source = &expanded;
    }

    return Compress(source->width(), source->height(), [&](unsigned char** output, unsigned long* outputSize) {
        // The bitmap is bottom-up; the flag lets the encoder walk it from
        // the top without a flipped copy.
        return tjCompress2(compressor, source->data(), source->width(), static_cast<int>(source->stride()),
            source->height(), TJPF_BGR, output, outputSize, TJSAMP_420,
            std::clamp(quality, kMinJpegQuality, kMaxJpegQuality), TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC);
    });
}

std::optional<EncodedJpeg> Encode(const YuvPlanes& planes, int quality)
{
    if (planes.isEmpty())
        return std::nullopt;
    tjhandle compressor = Compressor();
    if (compressor == nullptr)
        return std::nullopt;
    YuvPlanes source = planes;
    thread_local YuvImage stretched;
    if (!planes.fullRange) {
        stretched.copyFrom(planes, true);
        source = stretched.planes();
    }
    return Compress(source.width, source.height, [&](unsigned char** output, unsigned long* outputSize) {
        return tjCompressFromYUVPlanes(compressor, source.data, source.width, source.stride, source.height, TJSAMP_420,
            output, outputSize, std::clamp(quality, kMinJpegQuality, kMaxJpegQuality), TJFLAG_NOREALLOC);
    });
}
}

int EncodeJpeg(const Bitmap& bitmap, int quality, std::vector<uint8_t>& jpeg)
{
    const std::optional<EncodedJpeg> encoded = Encode(bitmap, quality);
    if (!encoded)
        return -1;
    jpeg.assign(encoded->bytes, encoded->bytes + encoded->size);
    return 0;
}

int SaveJpeg(const Bitmap& bitmap, const std::string& path, int quality)
{
    const std::optional<EncodedJpeg> encoded = Encode(bitmap, quality);
    if (!encoded)
        return -1;
    return ReplaceFileContents(path, encoded->bytes, encoded->size);
}

int EncodeJpeg(const YuvPlanes& planes, int quality, std::vector<uint8_t>& jpeg)
{
    const std::optional<EncodedJpeg> encoded = Encode(planes, quality);
    if (!encoded)
        return -1;
    jpeg.assign(encoded->bytes, encoded->bytes + encoded->size);
    return 0;
}

int SaveJpeg(const YuvPlanes& planes, const std::string& path, int quality)
{
    const std::optional<EncodedJpeg> encoded = Encode(planes, quality);
    if (!encoded)
        return -1;
    return ReplaceFileContents(path, encoded->bytes, encoded->size);
}

int LoadJpeg(const std::string& path, Bitmap& bitmap)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return -1;
    const std::vector<unsigned char> jpeg { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    if (jpeg.empty())
        return -1;
    tjhandle decompressor = Decompressor();
    if (decompressor == nullptr)
        return -1;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(decompressor, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) != 0)
        return -1;
    if (width <= 0 || height <= 0)
        return -1;
    bitmap.setSize(width, height, Bitmap::Format::Bgr24);
    if (tjDecompress2(decompressor, jpeg.data(), jpeg.size(), bitmap.data(), width, static_cast<int>(bitmap.stride()),
            height, TJPF_BGR, TJFLAG_BOTTOMUP)
        == 0)
        return 0;
    // A warning (a damaged tail, say) still leaves a whole picture.
    return tjGetErrorCode(decompressor) == TJERR_WARNING ? 0 : -1;
}

}
