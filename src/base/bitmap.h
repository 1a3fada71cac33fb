#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vistrel {

// The 40-byte BITMAPINFOHEADER, written and read little-endian by hand.
struct BitmapInfoHeader {
    static constexpr size_t kSize = 40;

    uint32_t size { kSize };
    int32_t width { 0 };
    int32_t height { 0 };
    uint16_t planes { 1 };
    uint16_t bitCount { 24 };
    uint32_t compression { 0 }; // 0 = BI_RGB, otherwise a four-character code
    uint32_t sizeImage { 0 };
    int32_t xPelsPerMeter { 0 };
    int32_t yPelsPerMeter { 0 };
    uint32_t clrUsed { 0 };
    uint32_t clrImportant { 0 };

    std::array<uint8_t, kSize> toBytes() const;
    static BitmapInfoHeader fromBytes(const uint8_t* bytes);
};

// Bytes of one row of a device-independent bitmap, padded to 4 bytes.
constexpr size_t DibStride(int width, int bitCount)
{
    return ((static_cast<size_t>(width) * static_cast<size_t>(bitCount) + 31) / 32) * 4;
}

// The "canvas lock": a try-lock that survives copies of its owner (a copy
// gets a fresh, unlocked mutex).
class CanvasLock {
public:
    CanvasLock() = default;
    CanvasLock(const CanvasLock&) { }
    CanvasLock& operator=(const CanvasLock&) { return *this; }

    bool try_lock() { return m_mutex.try_lock(); }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// A device-independent bitmap: 24-bit BGR or 8-bit palette, rows stored
// bottom-up, each padded to 4 bytes.
class Bitmap {
public:
    enum class Format { Bgr24, Pal8 };

    Bitmap() = default;
    Bitmap(int width, int height, Format format = Format::Bgr24);

    // Keeps the buffer when the new image fits in it, so a frame-sized
    // bitmap reused for every frame allocates once.
    void setSize(int width, int height, Format format = Format::Bgr24);

    int width() const { return m_width; }
    int height() const { return m_height; }
    Format format() const { return m_format; }
    int bitCount() const { return m_format == Format::Bgr24 ? 24 : 8; }
    size_t stride() const { return DibStride(m_width, bitCount()); }
    // The device-independent image size: stride × height.
    size_t imageSize() const { return stride() * static_cast<size_t>(m_height); }
    bool isEmpty() const { return m_width <= 0 || m_height <= 0; }

    // Pixel data in DIB order (the bottom row first).
    uint8_t* data() { return m_pixels.data(); }
    const uint8_t* data() const { return m_pixels.data(); }

    // Row y counted from the top of the picture.
    uint8_t* scanLine(int y) { return m_pixels.data() + static_cast<size_t>(m_height - 1 - y) * stride(); }
    const uint8_t* scanLine(int y) const
    {
        return m_pixels.data() + static_cast<size_t>(m_height - 1 - y) * stride();
    }

    // RGBQUAD entries (blue, green, red, reserved) of an 8-bit bitmap.
    std::array<uint32_t, 256>& palette() { return m_palette; }
    const std::array<uint32_t, 256>& palette() const { return m_palette; }

    BitmapInfoHeader infoHeader() const;

    // Copies pixels from a DIB buffer of this bitmap's size and format.
    void assignPixels(const uint8_t* dib, size_t size);
    void copyFrom(const Bitmap& other);
    // Swaps the pixels with other's, of the same size and format, instead of
    // copying them; false (nothing swapped) when they differ.
    bool exchangePixels(Bitmap& other);
    void fill(uint8_t blue, uint8_t green, uint8_t red);

    CanvasLock& canvasLock() const { return m_canvas; }

private:
    int m_width { 0 };
    int m_height { 0 };
    Format m_format { Format::Bgr24 };
    static constexpr size_t kTailPadding = 64;
    std::vector<uint8_t> m_pixels; // imageSize() bytes, then kTailPadding never drawn
    std::array<uint32_t, 256> m_palette {};
    mutable CanvasLock m_canvas;
};

}
