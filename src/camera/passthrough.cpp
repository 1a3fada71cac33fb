#include "camera/passthrough.h"

#include "recording/video_codec.h"

#include <algorithm>
#include <utility>

namespace vistrel {

namespace {

// About four seconds of a 1080p H.264 camera: more than a frame callback
// ever lags behind, bounded whatever a camera sends.
constexpr size_t kMaxWaitingPackets = 100;
// 16 shifted left by 20 is 16,777,216 bytes, or 16 MiB.
constexpr size_t kMaxWaitingBytes = size_t { 16 } << 20;

}

// A rate outside 0 to 120 is stored as 0, which openFilm takes as none stated, using the fps
// setting: 25 stays, 90000 becomes 0.
PassthroughPackets::PassthroughPackets(std::string fourCC, double frameRate)
    : m_fourCC(std::move(fourCC))
    , m_frameRate(frameRate > 0.0 && frameRate <= 120.0 ? frameRate : 0.0)
{
}

uint32_t PassthroughPackets::fourCCCode() const
{
    // The length check comes first because four characters are indexed below; filmStreamCode
    // passes the 0 on.
    if (m_fourCC.size() != 4)
        return 0;
    return PackFourCC(m_fourCC[0], m_fourCC[1], m_fourCC[2], m_fourCC[3]);
}

void PassthroughPackets::add(const EncodedPacket& packet)
{
    if (!packet.data || packet.size == 0)
        return;
    if (packet.afterGap) {
        m_awaitingKey = true;
        m_gapPending = true;
    }
    if (m_awaitingKey && !packet.key) {
        ++m_dropped;
        return;
    }
    m_awaitingKey = false;
    if (m_waiting.size() >= kMaxWaitingPackets || m_waitingBytes + packet.size > kMaxWaitingBytes) {
        m_dropped += m_waiting.size();
        m_waiting.clear();
        m_waitingBytes = 0;
        m_awaitingKey = !packet.key;
        if (m_awaitingKey) {
            ++m_dropped;
            return;
        }
    }
    const FrameTime time = packet.ownTime ? FrameTime::own(packet.time) : FrameTime::arrival(packet.time);
    m_waiting.push_back(Packet { std::vector<uint8_t>(packet.data, packet.data + packet.size), packet.key, time,
        std::exchange(m_gapPending, false) });
    m_waitingBytes += packet.size;
}

std::vector<PassthroughPackets::Packet> PassthroughPackets::take()
{
    std::vector<Packet> packets;
    // The swap hands the packets over without copying their bytes. The key wait is left alone, so
    // the next delta packet still follows on.
    packets.swap(m_waiting);
    m_waitingBytes = 0;
    return packets;
}

void PassthroughPackets::clear()
{
    m_waiting.clear();
    m_waitingBytes = 0;
    m_awaitingKey = true;
    m_gapPending = false;
}

bool FilmsKeepSourcePackets(const CameraSettings& settings)
{
    return settings.passthrough && settings.privacyMask.empty();
}

std::string PassthroughFourCCFor(const std::string& sourceFourCC, std::string* why)
{
    static const char* const kKept[] { "H264", "HEVC", "MJPG" };
    // The match is exact, case included: "h264" is refused.
    const bool kept = std::any_of(std::begin(kKept), std::end(kKept), [&](const char* c) { return sourceFourCC == c; });
    if (kept)
        return sourceFourCC;
    if (why)
        *why = "the camera's video (" + (sourceFourCC.empty() ? std::string("unknown") : sourceFourCC)
            + ") cannot be kept in an AVI film; films are compressed by the station instead";
    return {};
}

}
