/*
 * Puts the capture layer's numbers into other forms: result codes into log text, a capture format
 * into a bitmap header, a compression value into a short name. The functions keep no state between
 * calls and work from their arguments or the format's own fields.
 */
#include "platform/capture_device.h"

#include "base/text_helpers.h"

namespace vistrel {

const char* CaptureCodeText(int code)
{
    switch (code) {
    case CaptureCode::Ok:
        return "ok";
    case CaptureCode::NoDevice:
        return "no such device";
    case CaptureCode::OpenFailed:
        return "device cannot be opened";
    case CaptureCode::NotCaptureDevice:
        return "not a video capture device";
    case CaptureCode::NoFormats:
        return "formats cannot be enumerated";
    case CaptureCode::FormatUnavailable:
        return "no such format";
    case CaptureCode::FormatRefused:
        return "format refused";
    case CaptureCode::StreamFailed:
        return "streaming cannot start";
    case CaptureCode::NoCrossbar:
        return "no video input to choose";
    case CaptureCode::CannotRoute:
        return "video input cannot be routed";
    case CaptureCode::Busy:
        return "device busy";
    case CaptureCode::NotActive:
        return "graph not active";
    case CaptureCode::NotRunning:
        return "graph not running";
    case CaptureCode::WrongFrame:
        return "frame of another format";
    case CaptureCode::FileOpenFailed:
        return "film cannot be opened";
    case CaptureCode::NoVideoStream:
        return "film has no video";
    case CaptureCode::DecodeFailed:
        return "film cannot be decoded";
    case CaptureCode::NoSample:
        return "no current frame";
    case CaptureCode::Pending:
        return "connecting";
    // CaptureCode::Failed lands here along with numbers outside the list, so a new code without
    // its own case still gives a usable text.
    default:
        return "capture failure";
    }
}

BitmapInfoHeader CaptureFormat::header() const
{
    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = static_cast<uint16_t>(bitCount);
    h.compression = compression;
    // Rows are padded to 4 bytes and a negative height, which marks top-down rows, counts by its
    // magnitude: 10 by -4 at 24 bits gives 32 * 4 = 128 bytes. Other compressions keep the
    // header's initial image size.
    if (compression == 0)
        h.sizeImage = static_cast<uint32_t>(DibStride(width, bitCount) * static_cast<size_t>(height < 0 ? -height : height));
    return h;
}

std::string CompressionText(uint32_t compression)
{
    switch (compression) {
    case 0:
        return "RGB";
    case 1:
        return "RLE8";
    case 2:
        return "RLE4";
    case 3:
        return "BITFIELDS";
    // Other values hold four characters packed into 32 bits.
    default:
        return IntToFourCC(compression);
    }
}

}
