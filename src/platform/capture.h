#pragma once

#include "platform/capture_device.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vistrel {

// ---- The device list ----------------------------------------------------
//
// V4L2 capture devices (/dev/video*, in number order, by card name), then
// the synthetic "Vistrel test pattern 1" … "Vistrel test pattern 16", then
// any device a test added. A position in this list is the stored "Device".
// Every call enumerates afresh, as the system does.

// One test pattern for every camera the station can show, so a full grid
// can be tried without a single real camera.
inline constexpr int kTestPatternCount = 16;

std::vector<std::string> EnumerateVideoDevices();

// Position of the first device with that name, or -1.
int FindVideoDevice(const std::string& name);

// The device at a list position. V4L2 devices are opened for the caller;
// test patterns and added devices are process-wide objects, so a test and
// the camera reach the same one.
int OpenVideoDevice(int index, std::shared_ptr<CaptureDevice>& device);

// Where V4L2 devices are looked for; "/dev/" unless a test says otherwise.
void SetVideoDeviceFolder(std::string folder);

// Devices a test puts at the end of the list (fakes with a crossbar, with a
// refused format …). Removing one that a graph holds is harmless.
void AddVideoDevice(std::shared_ptr<CaptureDevice> device);
void RemoveVideoDevice(const std::shared_ptr<CaptureDevice>& device);

// ---- The capture graph --------------------------------------------------

enum class GraphMode { Capture, Playback };
enum class GraphState { Stopped, Paused, Running };

// One camera's graph: a source (a capture device or a film) feeding the
// frame callback, with the transport of a media graph (activate, run,
// pause, stop). Driven from one thread; callbacks arrive on the source's
// capture thread. Every call returns a CaptureCode, none throws.
class CaptureGraph final : private FrameSink {
public:
    CaptureGraph() = default;
    // Stops the source: no callback runs once the graph is gone.
    ~CaptureGraph() override;

    CaptureGraph(const CaptureGraph&) = delete;
    CaptureGraph& operator=(const CaptureGraph&) = delete;

    // Set these while stopped.
    void setFrameCallback(FrameCallback callback) { m_frameCallback = std::move(callback); }
    // Given, it takes the frames a device lends (deliverFrameBitmap) in
    // place of the frame callback, which still takes the others.
    void setFrameBitmapCallback(FrameBitmapCallback callback) { m_frameBitmapCallback = std::move(callback); }
    // Given, sources that decode to planes hand them over (deliverFramePlanes)
    // instead of drawing BGR.
    void setFramePlanesCallback(FramePlanesCallback callback) { m_framePlanesCallback = std::move(callback); }
    void setEventCallback(GraphEventCallback callback) { m_eventCallback = std::move(callback); }
    // Given, it takes the pictures of a source whose frames are another
    // stream's packets (deliverPicture); not given, they go as frames.
    void setPictureCallback(FrameBitmapCallback callback) { m_pictureCallback = std::move(callback); }
    void setPacketCallback(PacketCallback callback) { m_packetCallback = std::move(callback); }
    // Given, a source may ask before drawing a frame and hand the frames
    // nobody wants to without; not given, every frame is drawn.
    void setPictureFilter(PictureWantedCallback wanted, FrameWithoutPictureCallback without)
    {
        m_pictureWanted = std::move(wanted);
        m_frameWithoutPicture = std::move(without);
    }

    // The mode is the graph's stated purpose; bindDevice and renderFile
    // each replace whatever source the graph had.
    GraphMode mode() const { return m_mode; }
    void setMode(GraphMode mode) { m_mode = mode; }

    bool isActive() const { return m_active; }
    int activate();
    // Stops the source; the source stays bound.
    void deactivate();
    // Stops and removes the source.
    void clear();

    // The source of capture: the device at a position of the device list.
    int bindDevice(int deviceIndex);
    int bindDevice(std::shared_ptr<CaptureDevice> device);
    bool hasSource() const { return m_source != nullptr; }
    std::string sourceName() const;
    CaptureDevice* source() { return m_source.get(); }

    // Stream configuration of the source.
    int formats(std::vector<CaptureFormat>& out) const;
    int setFormat(int index, int64_t averageTimePerFrame);
    CaptureFormat sampleFormat() const;

    // Video inputs (the crossbar). No crossbar: empty inputs.
    Crossbar crossbar() const;
    bool hasCrossbar() const { return !crossbar().inputs.empty(); }
    int route(int output, int input);

    // Connects the source to the frame callback; 0 when a source is bound.
    int renderStreams();

    // Archive playback: the film becomes the source.
    int renderFile(const std::string& path);

    int run();
    int pause();
    int stop();
    GraphState state() const { return m_state.load(); }

    // Copies the frame being delivered into target (24-bit, bottom-up, the
    // source's size). Only while a frame callback runs: NoSample otherwise.
    int copyCurrentSample(Bitmap& target) const;

private:
    void deliverFrame(double sampleTime, const uint8_t* bgr, size_t length) override;
    void deliverFrameBitmap(double sampleTime, Bitmap& frame) override;
    void deliverPicture(double sampleTime, Bitmap& picture) override;
    bool takesPlanes() override { return m_framePlanesCallback != nullptr; }
    void deliverFramePlanes(double sampleTime, const YuvPlanes& planes) override;
    template <typename Call>
    void runFrameCallback(const uint8_t* bgr, size_t length, Call call);
    void deliverEvent(GraphEvent event, int32_t code, int32_t param) override;
    void deliverPacket(const EncodedPacket& packet) override;
    bool wantsPicture() override;
    void deliverFrameWithoutPicture(double sampleTime) override;
    void stopSource();

    GraphMode m_mode { GraphMode::Capture };
    bool m_active { false };
    std::shared_ptr<CaptureDevice> m_source;
    FrameCallback m_frameCallback;
    FrameBitmapCallback m_frameBitmapCallback;
    FrameBitmapCallback m_pictureCallback;
    FramePlanesCallback m_framePlanesCallback;
    GraphEventCallback m_eventCallback;
    PacketCallback m_packetCallback;
    PictureWantedCallback m_pictureWanted;
    FrameWithoutPictureCallback m_frameWithoutPicture;
    // Written by the driving thread, and by the capture thread when a film ends.
    std::atomic<GraphState> m_state { GraphState::Stopped };

    // The frame being delivered; set and cleared by the capture thread.
    mutable std::mutex m_sampleLock;
    const uint8_t* m_sample { nullptr };
    size_t m_sampleLength { 0 };
    CaptureFormat m_sampleFormat;
};

}
