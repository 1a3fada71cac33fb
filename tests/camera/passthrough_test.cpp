#include "camera/passthrough.h"

#include <gtest/gtest.h>

namespace vistrel {

namespace {

// Packets numbered in their first byte; 'K' marks a key frame, '|' a clear.
std::vector<std::pair<int, bool>> Taken(PassthroughPackets& packets)
{
    std::vector<std::pair<int, bool>> out;
    for (const auto& packet : packets.take())
        out.emplace_back(packet.bytes[0], packet.key);
    return out;
}

void Add(PassthroughPackets& packets, const std::string& pattern, int firstNumber = 0, size_t size = 10)
{
    int number = firstNumber;
    for (char kind : pattern) {
        if (kind == '|') {
            packets.clear();
            continue;
        }
        std::vector<uint8_t> bytes(size, 0);
        bytes[0] = static_cast<uint8_t>(number++);
        EncodedPacket packet { bytes.data(), bytes.size(), kind == 'K' || kind == 'G' };
        // 'g' and 'G': the first packet after the stream came back.
        packet.afterGap = kind == 'g' || kind == 'G';
        packets.add(packet);
    }
}

}

TEST(PassthroughPackets, AFilmNeverGetsADeltaFrameWithoutItsKeyFrame)
{
    struct Case {
        const char* name;
        std::string pattern;
        std::vector<std::pair<int, bool>> kept;
        uint64_t dropped;
    };
    const Case cases[] = {
        { "starts at the first key frame", "ddKdd", { { 2, true }, { 3, false }, { 4, false } }, 2 },
        { "every packet in order", "KdKd", { { 0, true }, { 1, false }, { 2, true }, { 3, false } }, 0 },
        { "no key frame yet", "ddd", {}, 3 },
        { "after a clear, the next key frame again", "Kd|dKd", { { 3, true }, { 4, false } }, 1 },
    };
    for (const Case& c : cases) {
        PassthroughPackets packets("H264", 25.0);
        Add(packets, c.pattern);
        EXPECT_EQ(Taken(packets), c.kept) << c.name;
        EXPECT_EQ(packets.dropped(), c.dropped) << c.name;
    }
}

TEST(PassthroughPackets, AfterAGapTheNextKeyFrameStartsAFilmOfItsOwn)
{
    struct Case {
        const char* name;
        std::string pattern;
        std::vector<int> kept;
        int gapAt; // the packet marked as a film's start, -1 none
    };
    const Case cases[] = {
        { "a delta frame after the gap waits for a key frame", "KdgddKd", { 0, 1, 5, 6 }, 5 },
        { "a key frame after the gap is the start", "KdGd", { 0, 1, 2, 3 }, 2 },
        { "a gap before anything was kept", "gKd", { 1, 2 }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassthroughPackets packets("H264", 25.0);
        Add(packets, c.pattern);
        std::vector<int> kept;
        int gapAt = -1;
        for (const auto& packet : packets.take()) {
            kept.push_back(packet.bytes[0]);
            if (packet.afterGap)
                gapAt = packet.bytes[0];
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(gapAt, c.gapAt);
    }
}

TEST(PassthroughPackets, ARecordingThatFallsBehindDropsToTheNextKeyFrame)
{
    PassthroughPackets packets("H264", 25.0);
    Add(packets, "K" + std::string(99, 'd'));
    // The 101st waiting packet: what waits goes, and so does every delta
    // frame up to the next key frame.
    Add(packets, "ddK", 100);
    EXPECT_EQ(Taken(packets), (std::vector<std::pair<int, bool>> { { 102, true } }));
    // The 100 waiting packets, the 101st that overflowed the queue and the delta frame after it
    // make 102; key frame 102 is kept.
    EXPECT_EQ(packets.dropped(), 102u);

    // Bytes are bounded too: one large key frame past the limit replaces
    // what waits.
    PassthroughPackets large("MJPG", 10.0);
    // Each packet is 10 MiB, so the second would bring the total to 20 MiB.
    Add(large, "KK", 0, size_t { 10 } << 20);
    EXPECT_EQ(Taken(large), (std::vector<std::pair<int, bool>> { { 1, true } }));
}

TEST(PassthroughPackets, OnlyCodecsAnAviHoldsAreKept)
{
    struct Case {
        const char* source;
        const char* kept;
    };
    const Case cases[] = { { "H264", "H264" }, { "HEVC", "HEVC" }, { "MJPG", "MJPG" }, { "vp8", "" }, { "", "" } };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(PassthroughFourCCFor(c.source, &why), c.kept) << c.source;
        // A reason is given exactly when the codec is refused; the string is fresh on each pass,
        // so an earlier reason cannot hide a missing one.
        EXPECT_EQ(why.empty(), *c.kept != '\0') << c.source << ": " << why;
    }
    EXPECT_EQ(PassthroughPackets("H264", 0.0).frameRate(), 0.0) << "no stated rate";
    EXPECT_EQ(PassthroughPackets("H264", 1000.0).frameRate(), 0.0) << "a rate no camera has";
}

}
