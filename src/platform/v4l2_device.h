#pragma once

#include "platform/capture_device.h"
#include "platform/capture_thread.h"
#include "platform/compressed_frames.h"
#include "platform/v4l2_frames.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vistrel {

// A V4L2 camera or capture card through libv4l2. Frames come from a capture
// thread of our own. YUYV, UYVY, NV12, YU12 and MJPEG buffers are taken as
// the driver fills them and handed over as 4:2:0 planes to a sink that
// takes them, as BGR otherwise (V4l2Frames); libv4l2 converts any other
// format to BGR24. When packets are wanted and the chosen format is MJPEG or
// H.264, the driver's buffers are handed over as packets, decoded by us.
class V4l2CaptureDevice final : public CaptureDevice {
public:
    // OpenFailed when the node cannot be opened, NotCaptureDevice when it
    // is no video capture device.
    static int open(const std::string& path, std::unique_ptr<V4l2CaptureDevice>& device);
    ~V4l2CaptureDevice() override;

    std::string name() const override { return m_card; }
    const std::string& path() const { return m_path; }

    // Native formats (the driver's own pixel formats × frame sizes).
    int formats(std::vector<CaptureFormat>& out) override;
    // Asks for the chosen format itself when it is YUV or MJPEG, or when
    // packets are wanted of a compressed one; otherwise for the chosen size
    // in BGR24, which libv4l2 converts to.
    int setFormat(int index, int64_t averageTimePerFrame) override;
    CaptureFormat sampleFormat() const override;

    void setPacketsWanted(bool wanted) override { m_packetsWanted = wanted; }
    std::string sourceCodec() const override { return m_sourceCodec; }
    double frameRate() const override { return m_frameRate; }

    // The inputs of a capture card; a webcam's single camera input is no
    // crossbar.
    Crossbar crossbar() override;
    int route(int output, int input) override;

    int start(FrameSink* sink) override;
    void setPaused(bool paused) override { m_paused = paused; }
    void stop() override;

private:
    class Handle;
    struct Mapping;

    V4l2CaptureDevice(std::string path, std::unique_ptr<Handle> handle, std::string card, uint32_t caps);

    int startStreaming();
    void captureLoop();
    bool readFrame(FrameSink* sink);
    void deliverRaw(FrameSink* sink, const uint8_t* data, size_t bytes, uint32_t flags);
    int setRate(int64_t averageTimePerFrame);
    void stopStreaming();

    std::string m_path;
    std::unique_ptr<Handle> m_handle;
    std::string m_card;
    uint32_t m_caps { 0 };

    // Set by setFormat; 0 × 0 until a format is chosen.
    int m_width { 0 };
    int m_height { 0 };
    uint32_t m_imageBytes { 0 };
    // Set on the driving thread while stopped, like the size.
    bool m_packetsWanted { false };
    std::string m_sourceCodec;
    double m_frameRate { 0.0 };
    // Set by setFormat for a compressed format taken as it comes; used by
    // the capture thread only while it runs.
    std::unique_ptr<CompressedFrames> m_compressed;
    // Set by setFormat for every other format; used by the capture thread
    // only while it runs.
    std::unique_ptr<V4l2Frames> m_frames;

    std::vector<Mapping> m_mappings; // empty: read() instead of streaming
    std::vector<uint8_t> m_readBuffer;
    std::chrono::steady_clock::time_point m_started;
    std::atomic<bool> m_paused { false };
    std::atomic<bool> m_capturing { false }; // from start until the capture loop ends
    std::atomic<FrameSink*> m_sink { nullptr };
    CaptureThread m_thread;
};

}
