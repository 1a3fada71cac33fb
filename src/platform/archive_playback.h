#pragma once

#include "platform/capture_device.h"
#include "platform/capture_thread.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vistrel {

// A recorded film played into a graph: decoded with libavcodec, converted
// to bottom-up BGR24 and delivered at the film's own rate. At the end of the
// film it reports Complete and stops; stopping rewinds, pausing holds the
// position.
class ArchivePlayback final : public CaptureDevice {
public:
    // FileOpenFailed, NoVideoStream or DecodeFailed when the film is unusable.
    static int open(const std::string& path, std::unique_ptr<ArchivePlayback>& playback);
    ~ArchivePlayback() override;

    std::string name() const override { return m_path; }
    // The film's one format: its size as 24-bit RGB.
    int formats(std::vector<CaptureFormat>& out) override;
    // The film keeps its own rate; only format 0 exists.
    int setFormat(int index, int64_t averageTimePerFrame) override;
    CaptureFormat sampleFormat() const override { return CaptureFormat { 0, m_width, m_height, 24 }; }

    int start(FrameSink* sink) override;
    void setPaused(bool paused) override
    {
        m_paused = paused;
        m_thread.setPaused(paused);
    }
    void stop() override;

    double frameRate() const { return m_frameRate; }
    // Off: frames follow each other as fast as they decode (tests, benchmarks).
    void setPaced(bool paced) { m_paced = paced; }

private:
    struct Decoder;

    ArchivePlayback(std::string path, std::unique_ptr<Decoder> decoder);

    void playLoop();
    // False when the film ended or a stop came.
    bool deliverDecoded(FrameSink* sink, CaptureThread::Clock::time_point& began, double& firstTime, int64_t& index);
    void rewind();

    std::string m_path;
    std::unique_ptr<Decoder> m_decoder;
    int m_width { 0 };
    int m_height { 0 };
    double m_frameRate { 10.0 };
    std::atomic<bool> m_paced { true };
    std::atomic<bool> m_paused { false };
    std::atomic<bool> m_playing { false }; // from start until the play loop ends
    std::atomic<FrameSink*> m_sink { nullptr };
    std::vector<uint8_t> m_frame; // bottom-up DIB, written by the play thread
    CaptureThread m_thread;
};

}
