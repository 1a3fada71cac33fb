#pragma once

#include "platform/capture_device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vistrel {

// The FourCC a camera's compressed buffers are kept under in a film ("MJPG",
// "H264"); empty for a pixel format that is no such video. Both V4L2's JPEG
// and MJPEG formats are Motion JPEG.
std::string CompressedFourCC(uint32_t pixelFormat);

// True when an H.264 access unit in Annex B form holds an IDR slice.
bool H264HoldsKeyFrame(const uint8_t* data, size_t size);

// A V4L2 camera's compressed buffers (MJPEG or H.264) on their way to the
// sink: each buffer is first handed over as the source's own packet, with
// its key-frame flag, then decoded into the bottom-up BGR24 frame detection,
// the web images and the stream server take, or handed over as the
// decoder's 4:2:0 planes to a sink that takes them. Used on the capture thread
// only.
class CompressedFrames {
public:
    // Null when the pixel format is no compressed video or no decoder opens.
    static std::unique_ptr<CompressedFrames> create(uint32_t pixelFormat, int width, int height);
    ~CompressedFrames();

    CompressedFrames(const CompressedFrames&) = delete;
    CompressedFrames& operator=(const CompressedFrames&) = delete;

    const std::string& fourCC() const { return m_fourCC; }

    // One buffer as the driver filled it; bufferFlags are its V4L2 flags,
    // whose key/delta marks are used when the driver sets them. Packets go
    // to the sink only when packets is set. A buffer that does not decode
    // gives no frame.
    void deliver(FrameSink& sink, const uint8_t* data, size_t size, uint32_t bufferFlags, double sampleTime,
        bool packets);
    // A buffer dropped (the device is paused): what follows up to the next
    // key frame lacks its reference and is dropped too.
    void skip() { m_awaitingKey = true; }

private:
    struct Decoder;

    CompressedFrames(std::string fourCC, std::unique_ptr<Decoder> decoder, int width, int height);

    bool isKey(const uint8_t* data, size_t size, uint32_t bufferFlags) const;
    void deliverPacket(FrameSink& sink, const uint8_t* data, size_t size, bool key, double sampleTime);
    void rememberParameterSets(const uint8_t* data, size_t size);

    std::string m_fourCC;
    std::unique_ptr<Decoder> m_decoder;
    int m_width { 0 };
    int m_height { 0 };
    std::vector<uint8_t> m_frame;
    // H.264 cameras may send their parameter sets once, ahead of the first
    // key frame; every key packet carries them so a film cut there decodes.
    std::vector<uint8_t> m_parameterSets;
    std::vector<uint8_t> m_keyPacket;
    bool m_awaitingKey { false };
};

}
