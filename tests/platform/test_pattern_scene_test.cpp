/*
 * Checks the test pattern's scenes as a motion detector would see them. CellLumas() reduces a
 * rendered frame to 625 average brightnesses, and Compare() turns two such lists into the largest
 * change, the number of cells changed and whether the change left the bottom right quarter. The
 * tests step through time in 200 ms looks and set those figures against the detector's thresholds.
 * The scene setting is shared by the whole process, so the fixture puts it back to 0 after each
 * test, while the longer runs pass the scene to render() and do not depend on it.
 */
#include "platform/test_pattern_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vistrel {
namespace {

constexpr int kGrid = 25;
// Cell luma changes the detector's most sensitive level and its level 3
// take for motion.
constexpr int kMostSensitiveChange = 36;
// Being above the change of 36 counted by Compare(), a look that reaches this one has changed
// cells as well.
constexpr int kLevelThreeChange = 111;

// Luma averages of a 25 × 25 grid laid over the whole picture, row by row
// from the top left: what any detector of that grid sees of a frame.
std::vector<int> CellLumas(const Bitmap& frame)
{
    std::vector<long> sums(kGrid * kGrid, 0);
    std::vector<long> counts(kGrid * kGrid, 0);
    for (int y = 0; y < frame.height(); ++y) {
        const uint8_t* row = frame.scanLine(y);
        // Integer scaling spreads the rows over the cells without gaps: at 240 rows, rows 0 to 9
        // fall in cell row 0 and row 10 gives 250 / 240 = 1. Cells may differ by a row or column
        // in size, which is why their pixels are counted.
        const int cellRow = y * kGrid / frame.height();
        for (int x = 0; x < frame.width(); ++x) {
            const size_t cell = static_cast<size_t>(cellRow * kGrid + x * kGrid / frame.width());
            // Bytes lie in blue, green, red order. The weights add up to 256, so the shift by 8
            // keeps luma within 0 to 255.
            sums[cell] += (29 * row[3 * x] + 150 * row[3 * x + 1] + 77 * row[3 * x + 2]) >> 8;
            ++counts[cell];
        }
    }
    // The division needs at least one pixel in each cell, so a frame must be no smaller than 25
    // pixels either way. The smallest used here is 160 × 120.
    std::vector<int> lumas(sums.size());
    for (size_t i = 0; i < sums.size(); ++i)
        lumas[i] = static_cast<int>(sums[i] / counts[i]);
    return lumas;
}

struct Look {
    int largestChange { 0 };
    int cellsChanged { 0 }; // by at least the most sensitive level's change
    bool outsideBottomRight { false };
};

// Both lists must come from CellLumas(), as the index is turned back into a row and a column of
// the 25 × 25 grid.
Look Compare(const std::vector<int>& before, const std::vector<int>& after)
{
    Look look;
    for (int i = 0; i < kGrid * kGrid; ++i) {
        const int change = std::abs(after[static_cast<size_t>(i)] - before[static_cast<size_t>(i)]);
        look.largestChange = std::max(look.largestChange, change);
        // Smaller changes, such as camera noise, still raise largestChange but count neither as a
        // changed cell nor as movement outside the quarter.
        if (change < kMostSensitiveChange)
            continue;
        ++look.cellsChanged;
        // Cells 12 straddle the quarter's edge.
        if (i / kGrid < 12 || i % kGrid < 12)
            look.outsideBottomRight = true;
    }
    return look;
}

class TestPatternSceneTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a scene set by one test cannot leak into the next.
    void TearDown() override { SetTestPatternScene(0); }
};

TEST_F(TestPatternSceneTest, SceneSettingOutsideItsRangeSelectsTheFlatScene)
{
    const struct {
        int setting;
        SceneKind expected;
    } cases[] = { { 0, SceneKind::Flat }, { 1, SceneKind::Camera }, { 2, SceneKind::CameraLight },
        { 3, SceneKind::CameraCorner }, { 4, SceneKind::Flat }, { -1, SceneKind::Flat } };
    for (const auto& c : cases) {
        SetTestPatternScene(c.setting);
        EXPECT_EQ(TestPatternSceneKind(), c.expected) << c.setting;
    }
}

TEST_F(TestPatternSceneTest, RenderFollowsTheProcessWideScene)
{
    TestPatternScene scene(1);
    Bitmap flat(320, 240);
    Bitmap room(320, 240);
    // Drawn before the setting is changed. The same scene object is used for both pictures, which
    // shows that render() looks up the setting at each call and not once at construction.
    scene.render(1.0, flat);
    SetTestPatternScene(1);
    scene.render(1.0, room);
    Bitmap expected(320, 240);
    // Naming the kind gives the picture the setting should have led to, at the same time and from
    // the same device.
    scene.render(1.0, expected, SceneKind::Camera);
    EXPECT_NE(std::vector<uint8_t>(flat.data(), flat.data() + flat.imageSize()),
        std::vector<uint8_t>(room.data(), room.data() + room.imageSize()));
    EXPECT_EQ(std::vector<uint8_t>(room.data(), room.data() + room.imageSize()),
        std::vector<uint8_t>(expected.data(), expected.data() + expected.imageSize()));
}

// Looks 200 ms apart over one script period (device 1 bursts 4 … 7 s):
// calm looks stay under every level, burst looks pass level 3, and the corner scene moves only its quarter.
TEST_F(TestPatternSceneTest, CellsMoveExactlyDuringTheBurstsAndWhereTheSceneSays)
{
    const struct {
        SceneKind kind;
        int width;
        int height;
        bool onlyBottomRight;
    } cases[] = {
        { SceneKind::Flat, 320, 240, false },
        { SceneKind::Camera, 320, 240, false },
        { SceneKind::Camera, 640, 480, false },
        { SceneKind::CameraCorner, 640, 480, true },
        { SceneKind::CameraCorner, 160, 120, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scene " << static_cast<int>(c.kind) << " at " << c.width);
        TestPatternScene scene(1);
        Bitmap frame(c.width, c.height);
        scene.render(0.0, frame, c.kind);
        std::vector<int> before = CellLumas(frame);
        int burstLooks = 0;
        int largestCalm = 0;
        // 100 looks of 0.2 s cover 20 s, one whole period.
        for (int tick = 1; tick <= 100; ++tick) {
            const double time = tick / 5.0;
            scene.render(time, frame, c.kind);
            const std::vector<int> after = CellLumas(frame);
            const Look look = Compare(before, after);
            before = after;
            // A look is calm only if both its frames lie outside a burst. At 7.0 s the burst is
            // over, but the frame before, at 6.8 s, still shows the block, and its vanishing is a
            // change too.
            const bool calm = !scene.script().isBurst(time) && !scene.script().isBurst(time - 0.2);
            if (calm) {
                largestCalm = std::max(largestCalm, look.largestChange);
                continue;
            }
            if (look.largestChange >= kLevelThreeChange)
                ++burstLooks;
            if (c.onlyBottomRight) {
                EXPECT_FALSE(look.outsideBottomRight) << "at " << time << " s";
            }
        }
        EXPECT_LT(largestCalm, kMostSensitiveChange);
        // The block is in view for most of the 3-second burst.
        EXPECT_GE(burstLooks, 10);
    }
}

TEST_F(TestPatternSceneTest, CameraScenesGiveEveryFrameFreshNoise)
{
    TestPatternScene scene(2);
    Bitmap first(640, 480);
    Bitmap second(640, 480);
    scene.render(1.00, first, SceneKind::Camera);
    // 40 ms later, the distance of two frames at 25 per second.
    scene.render(1.04, second, SceneKind::Camera);
    size_t differing = 0;
    int largest = 0;
    for (size_t i = 0; i < first.imageSize(); ++i) {
        // The bytes are widened to int before the subtraction, so a negative difference does not
        // wrap.
        const int change = std::abs(first.data()[i] - second.data()[i]);
        differing += change != 0 ? 1 : 0;
        largest = std::max(largest, change);
    }
    // Noise has to reach over three quarters of the bytes and yet, by the check below, stay within
    // 16 steps, far under what counts as motion.
    EXPECT_GT(differing, first.imageSize() * 3 / 4);
    EXPECT_LE(largest, 16);
}

// The light goes off at 20 s and on at 40 s; nothing else moves, not even
// in the script's bursts.
TEST_F(TestPatternSceneTest, LightSceneSwitchesTheLightEveryTwentySecondsAndNothingMoves)
{
    TestPatternScene scene(1);
    Bitmap frame(640, 480);
    scene.render(0.0, frame, SceneKind::CameraLight);
    std::vector<int> before = CellLumas(frame);
    std::vector<int> switches;
    // 250 looks of 0.2 s reach 50 s, past both switches and through the bursts in between.
    for (int tick = 1; tick <= 250; ++tick) {
        const double time = tick / 5.0;
        scene.render(time, frame, SceneKind::CameraLight);
        const std::vector<int> after = CellLumas(frame);
        const Look look = Compare(before, after);
        before = after;
        if (look.cellsChanged == 0)
            continue;
        switches.push_back(tick);
        // Most of the picture changes with the light.
        EXPECT_GT(look.cellsChanged, kGrid * kGrid / 2) << "at " << time << " s";
    }
    // Look 100 is 20 s and look 200 is 40 s. Any other look with a changed cell would add an entry
    // and fail here.
    EXPECT_EQ(switches, (std::vector<int> { 100, 200 }));
    EXPECT_TRUE(IsSceneLightOn(19.9));
    // The switch belongs to the new phase: at exactly 20.0 s the light is already off.
    EXPECT_FALSE(IsSceneLightOn(20.0));
    EXPECT_TRUE(IsSceneLightOn(40.0));
}

}
}
