#pragma once

#include "config/settings.h"
#include "platform/capture_device.h"
#include "recording/film_clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

// The source's own compressed packets waiting for the recording, for a
// camera whose films keep them without re-encoding. Packets arrive on the
// capture thread just before their picture is decoded; the frame callback on
// the same thread takes them all, so every packet reaches the film or the
// FIFO once, in order.
//
// Owner: the camera's capture thread. The main thread sets it up and clears
// it only while capture is stopped.
class PassthroughPackets {
public:
    struct Packet {
        std::vector<uint8_t> bytes;
        bool key { false };
        FrameTime time;
        // The stream broke off before it: it starts a film of its own.
        bool afterGap { false };
    };

    PassthroughPackets(std::string fourCC, double frameRate);

    const std::string& fourCC() const { return m_fourCC; }
    uint32_t fourCCCode() const;
    // The rate the source states, 0 when it states none (an HTTP stream):
    // films are declared at the camera's rate then. Either way a film's
    // rate is measured from its packets' times when it closes.
    double frameRate() const { return m_frameRate; }
    // The size of the kept stream's pictures when it is not the size of the
    // camera's frame (a second stream is looked at); 0 × 0 otherwise.
    void setFilmSize(int width, int height)
    {
        m_filmWidth = width;
        m_filmHeight = height;
    }
    int filmWidth() const { return m_filmWidth; }
    int filmHeight() const { return m_filmHeight; }

    // A source that outruns the recording for long drops what waits, and
    // then everything up to its next key frame: a film never holds a delta
    // frame whose reference is missing. After a gap in the stream the same:
    // its next key frame comes marked as the start of a new film.
    void add(const EncodedPacket& packet);
    // The packets in order; the list is empty afterwards.
    std::vector<Packet> take();
    void clear();

    // Packets dropped because the recording fell behind.
    uint64_t dropped() const { return m_dropped; }

private:
    std::string m_fourCC;
    double m_frameRate { 0.0 };
    int m_filmWidth { 0 };
    int m_filmHeight { 0 };
    bool m_gapPending { false };
    std::vector<Packet> m_waiting;
    size_t m_waitingBytes { 0 };
    bool m_awaitingKey { true };
    uint64_t m_dropped { 0 };
};

// The FourCC an AVI film keeps a source's packets under; empty when it has
// no such codec, with the reason in why.
std::string PassthroughFourCCFor(const std::string& sourceFourCC, std::string* why);

// Whether the camera's films keep the source's packets: asked for, and no
// privacy mask to paint into the pictures, which only re-encoding can do.
bool FilmsKeepSourcePackets(const CameraSettings& settings);
}
