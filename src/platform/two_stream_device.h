#pragma once

#include "platform/stream_device.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vistrel {

// A network camera with a second, smaller stream of the same scene: the main
// stream's packets go to the sink for the films and are never decoded; the
// second stream is decoded, and its pictures (deliverPicture) are the
// camera's picture for everything that looks. Each stream connects again by
// itself when it breaks off, so losing one never stops the other; the sink
// hears StreamLost and StreamBack with a CameraStream value as param.
//
// The two streams read on threads of their own; the sink is called by one of
// them at a time (m_deliveryLock), so to the sink they are one capture
// thread. stop() must not be called from inside a delivery.
class TwoStreamCaptureDevice final : public NetworkCaptureDevice {
public:
    TwoStreamCaptureDevice(StreamSource main, StreamSource detect);
    ~TwoStreamCaptureDevice() override;

    TwoStreamCaptureDevice(const TwoStreamCaptureDevice&) = delete;
    TwoStreamCaptureDevice& operator=(const TwoStreamCaptureDevice&) = delete;

    // As given, before the device set the flags each stream needs.
    const StreamSource& mainSource() const { return m_mainSource; }
    const StreamSource& detectSource() const { return m_detectSource; }

    std::string name() const override { return m_mainSource.url; }
    // One format: the second stream's size. Both streams are probed at once
    // (each bounded by its network wait); the answer is Pending until both
    // ended. A main stream that did not answer fails the camera's start; a
    // second stream that did not answer leaves a picture size taken from
    // the main stream's, and is connected again once capture runs.
    int formats(std::vector<CaptureFormat>& out) override;
    int setFormat(int index, int64_t averageTimePerFrame) override;
    CaptureFormat sampleFormat() const override;
    // The main stream's size, 0 × 0 before it answered.
    CaptureFormat mainFormat() const;
    // Whether the second stream answered its probe (its size is its own).
    bool detectAnswered() const { return m_detectAnswered; }

    void setProbeFinished(std::function<void()> finished) override;
    bool isProbing() const override;
    void cancelProbe() override;
    // The main stream's error; the camera's start waits for that one.
    int32_t lastError() const override { return m_main->lastError(); }

    // The films keep the main stream's packets, whatever the caller asks.
    void setPacketsWanted(bool) override { }
    std::string sourceCodec() const override { return m_main->sourceCodec(); }
    double frameRate() const override { return m_main->frameRate(); }

    int start(FrameSink* sink) override;
    void setPaused(bool paused) override;
    void stop() override;

private:
    // What one stream delivers, passed on to the sink under the delivery lock.
    class Half final : public FrameSink {
    public:
        Half(TwoStreamCaptureDevice& owner, int32_t which)
            : m_owner(owner)
            , m_which(which)
        {
        }
        void deliverFrame(double, const uint8_t*, size_t) override { }
        void deliverFrameBitmap(double sampleTime, Bitmap& frame) override;
        void deliverEvent(GraphEvent event, int32_t code, int32_t param) override;
        void deliverPacket(const EncodedPacket& packet) override;
        bool wantsPicture() override;
        void deliverFrameWithoutPicture(double sampleTime) override;

    private:
        TwoStreamCaptureDevice& m_owner;
        const int32_t m_which;
    };

    StreamSource m_mainSource;
    StreamSource m_detectSource;
    std::unique_ptr<StreamCaptureDevice> m_main;
    std::unique_ptr<StreamCaptureDevice> m_detect;
    Half m_mainHalf { *this, CameraStream::Main };
    Half m_detectHalf { *this, CameraStream::Detect };

    // What the probes told; driving thread only.
    bool m_mainKnown { false };
    bool m_detectSettled { false };
    bool m_detectAnswered { false };
    int m_width { 0 };
    int m_height { 0 };

    // Held by whichever stream's thread is calling the sink.
    std::mutex m_deliveryLock;
    // Set by start before the streams run, cleared by stop after they ended.
    std::atomic<FrameSink*> m_sink { nullptr };
};

}
