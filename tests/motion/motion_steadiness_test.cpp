#include "motion/motion_steadiness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vistrel::test {

namespace {

// One look: its time and moved cells, 0 for a look without motion; and
// whether there is motion after it.
struct Look {
    uint32_t at;
    int cells;
    bool counts;
};

}

TEST(MotionSteadiness, MotionCountsOnlyWhenLargeEnoughForLongEnough)
{
    struct Case {
        const char* name;
        int minCells;
        uint32_t minMs;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        { "no filter: every look of motion counts", 1, 0, { { 0, 1, true }, { 200, 0, false }, { 400, 1, true } } },
        { "too few cells never count", 4, 0, { { 0, 3, false }, { 200, 3, false }, { 400, 4, true } } },
        { "counts once the stretch lasted", 1, 400,
            { { 1000, 5, false }, { 1200, 5, false }, { 1400, 5, true }, { 1600, 5, true } } },
        { "a short pause keeps the stretch going", 1, 400, { { 0, 5, false }, { 200, 0, false }, { 400, 5, true } } },
        { "a long pause starts the stretch again", 1, 400,
            { { 0, 5, false }, { 200, 5, false }, { 400, 0, false }, { 800, 0, false }, { 1400, 0, false },
                { 1600, 5, false }, { 1800, 5, false }, { 2000, 5, true } } },
        { "counted motion holds over short pauses and small looks", 3, 400,
            { { 0, 5, false }, { 200, 2, false }, { 400, 5, true }, { 600, 0, true }, { 1000, 2, true },
                { 1600, 0, true }, { 1800, 5, true }, { 3000, 0, false }, { 3200, 2, false } } },
        { "with no minimum time the first quiet look ends the motion", 3, 0,
            { { 0, 5, true }, { 200, 1, true }, { 400, 0, false }, { 600, 1, false }, { 600, 5, true },
                { 600, 0, false } } },
        { "motion back within the pause goes on", 1, 400,
            { { 0, 5, false }, { 200, 5, false }, { 400, 5, true }, { 600, 0, true }, { 800, 5, true } } },
        { "the tick counter wrapping mid-stretch", 1, 400,
            { { 0xFFFFFF00u, 5, false }, { 0x00000010u, 5, false }, { 0x000000A0u, 5, true } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSteadiness steadiness;
        steadiness.configure(c.minCells, c.minMs);
        for (const Look& look : c.looks) {
            const bool counts
                = look.cells > 0 ? steadiness.motionLook(look.cells, look.at) : steadiness.quietLook(look.at);
            EXPECT_EQ(counts, look.counts) << "look at " << look.at;
            EXPECT_EQ(steadiness.counted(), look.counts) << "look at " << look.at;
        }
    }
}

}
