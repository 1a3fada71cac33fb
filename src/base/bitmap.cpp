#include "base/bitmap.h"

#include <algorithm>
#include <cstring>

namespace vistrel {

namespace {

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p)
{
    // Widened before the shift, since a byte of 128 or more moved up by 24 would not fit a signed
    // int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

}

std::array<uint8_t, BitmapInfoHeader::kSize> BitmapInfoHeader::toBytes() const
{
    std::array<uint8_t, kSize> b {};
    Put32(&b[0], size);
    Put32(&b[4], static_cast<uint32_t>(width));
    Put32(&b[8], static_cast<uint32_t>(height));
    Put16(&b[12], planes);
    Put16(&b[14], bitCount);
    Put32(&b[16], compression);
    Put32(&b[20], sizeImage);
    Put32(&b[24], static_cast<uint32_t>(xPelsPerMeter));
    Put32(&b[28], static_cast<uint32_t>(yPelsPerMeter));
    Put32(&b[32], clrUsed);
    Put32(&b[36], clrImportant);
    return b;
}

// Reads 40 bytes without checking them; the caller must supply that many and judge the values.
BitmapInfoHeader BitmapInfoHeader::fromBytes(const uint8_t* b)
{
    BitmapInfoHeader h;
    h.size = Get32(&b[0]);
    h.width = static_cast<int32_t>(Get32(&b[4]));
    h.height = static_cast<int32_t>(Get32(&b[8]));
    h.planes = Get16(&b[12]);
    h.bitCount = Get16(&b[14]);
    h.compression = Get32(&b[16]);
    h.sizeImage = Get32(&b[20]);
    h.xPelsPerMeter = static_cast<int32_t>(Get32(&b[24]));
    h.yPelsPerMeter = static_cast<int32_t>(Get32(&b[28]));
    h.clrUsed = Get32(&b[32]);
    h.clrImportant = Get32(&b[36]);
    return h;
}

Bitmap::Bitmap(int width, int height, Format format) { setSize(width, height, format); }

void Bitmap::setSize(int width, int height, Format format)
{
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    m_format = format;
    // swscale's vector loops read a little past a row's end; read top-down
    // from a bottom-up picture, the top row is the last in memory.
    m_pixels.resize(imageSize() + kTailPadding);
}

BitmapInfoHeader Bitmap::infoHeader() const
{
    BitmapInfoHeader h;
    h.width = m_width;
    h.height = m_height;
    h.bitCount = static_cast<uint16_t>(bitCount());
    h.sizeImage = static_cast<uint32_t>(imageSize());
    h.clrUsed = m_format == Format::Pal8 ? 256 : 0;
    return h;
}

void Bitmap::assignPixels(const uint8_t* dib, size_t size)
{
    std::memcpy(m_pixels.data(), dib, std::min(size, imageSize()));
}

bool Bitmap::exchangePixels(Bitmap& other)
{
    if (&other == this || other.m_width != m_width || other.m_height != m_height || other.m_format != m_format)
        return false;
    // Only the buffers change hands; each bitmap keeps its own palette.
    m_pixels.swap(other.m_pixels);
    return true;
}

void Bitmap::copyFrom(const Bitmap& other)
{
    if (&other == this)
        return;
    setSize(other.m_width, other.m_height, other.m_format);
    std::memcpy(m_pixels.data(), other.m_pixels.data(), imageSize());
    m_palette = other.m_palette;
}

void Bitmap::fill(uint8_t blue, uint8_t green, uint8_t red)
{
    if (m_format == Format::Pal8) {
        std::fill_n(m_pixels.begin(), imageSize(), blue);
        return;
    }
    for (int y = 0; y < m_height; ++y) {
        uint8_t* row = scanLine(y);
        for (int x = 0; x < m_width; ++x) {
            row[3 * x] = blue;
            row[3 * x + 1] = green;
            row[3 * x + 2] = red;
        }
    }
}

}
