#include "motion/motion_steadiness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vistrel::test {

namespace {

// One look: its time and moved cells, 0 for a look without motion; and
// whether motion counts after it.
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
        { "small looks are a pause", 3, 400,
            { { 0, 5, false }, { 200, 2, false }, { 400, 5, true }, { 600, 0, false }, { 1000, 2, false },
                { 1600, 2, false }, { 1800, 5, false } } },
        { "counted motion holds on small looks until a quiet one", 3, 200,
            { { 0, 5, false }, { 200, 5, true }, { 400, 1, true }, { 600, 0, false }, { 800, 1, false } } },
        { "motion back within the pause counts at once", 1, 400,
            { { 0, 5, false }, { 200, 5, false }, { 400, 5, true }, { 600, 0, false }, { 800, 5, true } } },
        { "the tick counter wrapping mid-stretch", 1, 400,
            { { 0xFFFFFF00u, 5, false }, { 0x00000010u, 5, false }, { 0x000000A0u, 5, true } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSteadiness steadiness;
        steadiness.configure(c.minCells, c.minMs);
        for (const Look& look : c.looks) {
            const bool counts = look.cells > 0 ? steadiness.motionLook(look.cells, look.at) : false;
            if (look.cells == 0)
                steadiness.quietLook(look.at);
            EXPECT_EQ(counts, look.counts) << "look at " << look.at;
            EXPECT_EQ(steadiness.counted(), look.counts) << "look at " << look.at;
        }
    }
}

}
