#include "images/jpeg_writer.h"

#include "base/bitmap.h"
#include "images/file_replace.h"
#include "images/palette.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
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

}

int EncodeJpeg(const Bitmap& bitmap, int quality, std::vector<uint8_t>& jpeg)
{
    if (bitmap.isEmpty())
        return -1;
    tjhandle compressor = Compressor();
    if (compressor == nullptr)
        return -1;

    const Bitmap* source = &bitmap;
    thread_local Bitmap expanded;
    if (bitmap.format() == Bitmap::Format::Pal8) {
        ExpandToBgr(bitmap, expanded);
        source = &expanded;
    }

    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    // The bitmap is bottom-up; the flag lets the encoder walk it from the top
    // without a flipped copy.
    const int result = tjCompress2(compressor, source->data(), source->width(), static_cast<int>(source->stride()),
        source->height(), TJPF_BGR, &output, &outputSize, TJSAMP_420,
        std::clamp(quality, kMinJpegQuality, kMaxJpegQuality), TJFLAG_BOTTOMUP);
    TurboJpegBuffer owned(output);
    if (result != 0 || output == nullptr)
        return -1;
    jpeg.assign(output, output + outputSize);
    return 0;
}

int SaveJpeg(const Bitmap& bitmap, const std::string& path, int quality)
{
    thread_local std::vector<uint8_t> jpeg;
    if (EncodeJpeg(bitmap, quality, jpeg) != 0)
        return -1;
    return ReplaceFileContents(path, jpeg.data(), jpeg.size());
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
