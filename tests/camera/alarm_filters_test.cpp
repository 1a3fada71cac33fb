#include "camera/camera_fixture.h"

#include "camera/camera_worker.h"
#include "config/detection_mask.h"
#include "motion/frames.h"
#include "platform/test_pattern_scene.h"

#include <functional>

namespace vistrel::test {

namespace {

constexpr uint32_t kLookMs = 200;

// Counts the alarm e-mails the camera hands over, and when.
class CountingMail : public CameraWorker {
public:
    explicit CountingMail(std::vector<uint32_t>& sent)
        : m_sent(sent)
    {
    }
    void SendAlarmMail(const std::string&, const std::string&) override { m_sent.push_back(TickCount()); }

private:
    std::vector<uint32_t>& m_sent;
};

// Camera 1 in triggered recording at level 5, fed with a test scene at
// 5 frames per second of the manual clock with a look after every frame,
// as the detection timer gives them.
class AlarmFiltersTest : public CameraFixture {
protected:
    TObrazKam& sceneCamera(SceneKind kind, int width, int height)
    {
        TObrazKam& camera = recordingCamera(2, 1);
        camera.prepareFrameBitmap(width, height);
        updateSettings(camera, [&](CameraSettings& s) { s.drCzulosc = 5; });
        m_frame.setSize(width, height);
        m_scene.render(0.0, m_frame, kind);
        camera.FrameArrived(0.0, m_frame.data(), m_frame.imageSize());
        // As a start leaves it: the first look only learns the picture.
        camera.ResetRecording();
        camera.DetectionTick();
        return camera;
    }

    // Scene time runs from 0 to seconds; touch may draw on each frame,
    // looked sees the outcome of each look.
    void runScene(TObrazKam& camera, SceneKind kind, double seconds,
        const std::function<void(double, Bitmap&)>& touch = {}, const std::function<void(double)>& looked = {})
    {
        for (uint32_t ms = kLookMs; ms <= static_cast<uint32_t>(seconds * 1000); ms += kLookMs) {
            m_clock.advance(kLookMs);
            const double time = ms / 1000.0;
            m_scene.render(time, m_frame, kind);
            if (touch)
                touch(time, m_frame);
            camera.FrameArrived(time, m_frame.data(), m_frame.imageSize());
            camera.DetectionTick();
            if (looked)
                looked(time);
        }
    }

    int logLines(const std::string& part) const
    {
        const std::string text = logText();
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    TestPatternScene m_scene { 1 };
};

// Every cell of the bottom-right quarter (rows and columns 12 … 24; row and
// column 12 straddle the middle).
std::string BottomRightQuarterMask()
{
    std::string mask;
    for (int row = 12; row < kMaskRows; ++row)
        for (int column = 12; column < kMaskColumns; ++column)
            mask = WithCellMasked(mask.empty() ? std::string(kMaskCells, '0') : mask, row, column, true);
    return mask;
}

}

// The light goes off at 20 s and on at 40 s; nothing moves.
TEST_F(AlarmFiltersTest, LightChangesGiveNoEventFilmOnlyWhenSuppressed)
{
    const struct {
        int lightswitch;
        bool films;
    } cases[] = { { 30, false }, { 0, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Lightswitch " << c.lightswitch);
        TObrazKam& camera = sceneCamera(SceneKind::CameraLight, 320, 240);
        updateSettings(camera, [&](CameraSettings& s) { s.lightswitch = c.lightswitch; });
        runScene(camera, SceneKind::CameraLight, 59.0);
        EXPECT_EQ(!films().empty(), c.films);
        // Logged once per change, however long the change lasts.
        EXPECT_EQ(logLines("Kam1 - zmiana oswietlenia"), c.lightswitch > 0 ? 2 : 0);
        for (const auto& film : films())
            std::filesystem::remove(film);
        std::filesystem::remove(Paths().logFile);
    }
}

// Bursts at 4, 24 and 44 s, only in the bottom-right quarter: outside the
// top-left 320 × 240 of a 640 × 480 frame.
TEST_F(AlarmFiltersTest, CornerMotionOfALargeFrameIsSeenUnlessItsCellsAreMasked)
{
    const struct {
        std::string mask;
        bool films;
    } cases[] = { { "", true }, { BottomRightQuarterMask(), false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask.empty() ? "unmasked" : "bottom-right quarter masked");
        TObrazKam& camera = sceneCamera(SceneKind::CameraCorner, 640, 480);
        updateSettings(camera, [&](CameraSettings& s) { s.drMaska = c.mask; });
        runScene(camera, SceneKind::CameraCorner, 14.0);
        EXPECT_EQ(!films().empty(), c.films);
        for (const auto& film : films())
            std::filesystem::remove(film);
    }
}

// A mask of one column of cells.
std::string ColumnMask(int column)
{
    std::string mask(kMaskCells, '0');
    for (int row = 0; row < kMaskRows; ++row)
        mask = WithCellMasked(mask, row, column, true);
    return mask;
}

// A block flickering inside the last column of cells, in a still room: the
// mask covers that column up to its last pixel, and a masked camera takes a
// new level without a new mask.
TEST_F(AlarmFiltersTest, AMaskedCameraFollowsItsMaskToTheLastColumnAndItsNewLevel)
{
    constexpr int kWidth = 320;
    const int lastColumnStart = kWidth * (kMaskColumns - 1) / kMaskColumns + 1;
    const auto flicker = [&](double time, Bitmap& frame) {
        const int step = static_cast<int>(time * 5.0 + 0.5);
        // Seen at level 7, not at level 2.
        FillRect(frame, lastColumnStart, 60, kWidth, 180, Grey(step % 2 ? 150 : 100));
    };
    const struct {
        const char* name;
        std::string mask;
        int levelBefore;
        int levelAfter; // from half-way through
        bool films;
    } cases[] {
        { "last column masked", ColumnMask(kMaskColumns - 1), 7, 7, false },
        { "first column masked", ColumnMask(0), 7, 7, true },
        { "first column masked, level raised", ColumnMask(0), 2, 7, true },
        { "first column masked, level lowered", ColumnMask(0), 7, 2, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TObrazKam& camera = sceneCamera(SceneKind::CameraLight, kWidth, 240);
        updateSettings(camera, [&](CameraSettings& s) {
            s.drMaska = c.mask;
            s.drCzulosc = c.levelBefore;
        });
        runScene(camera, SceneKind::CameraLight, 0.6);
        // Only what the level after the change sees counts.
        camera.ResetRecording();
        for (const auto& film : films())
            std::filesystem::remove(film);
        updateSettings(camera, [&](CameraSettings& s) { s.drCzulosc = c.levelAfter; });
        runScene(camera, SceneKind::CameraLight, 6.0, flicker);
        EXPECT_EQ(!films().empty(), c.films);
        for (const auto& film : films())
            std::filesystem::remove(film);
    }
}

TEST_F(AlarmFiltersTest, MotionDuringALightChangeIsCaughtOnceTheReferenceIsRebuilt)
{
    TObrazKam& camera = sceneCamera(SceneKind::CameraLight, 320, 240);
    updateSettings(camera, [&](CameraSettings& s) { s.lightswitch = 30; });
    std::vector<double> motionLooks;
    // Someone walks in as the light goes off at 20 s.
    runScene(
        camera, SceneKind::CameraLight, 23.0,
        [](double time, Bitmap& frame) {
            if (time < 20.0)
                return;
            const int left = 40 + static_cast<int>((time - 20.0) * 60);
            FillRect(frame, left, 80, left + 40, 200, Grey(235));
        },
        [&](double time) {
            if (camera.ruch())
                motionLooks.push_back(time);
        });
    ASSERT_FALSE(motionLooks.empty());
    // Not the look that saw the light change, the next one.
    EXPECT_NEAR(motionLooks.front(), 20.2, 1e-9);
    EXPECT_GE(motionLooks.size(), 10u);
    EXPECT_EQ(logLines("Kam1 - zmiana oswietlenia"), 1);
}

// Someone walks through from 18 s until the light goes off at 20 s: the look
// that sees the light change extends the running alarm only while the
// suppression is off.
TEST_F(AlarmFiltersTest, ALightChangeDoesNotExtendARunningAlarm)
{
    const struct {
        int lightswitch;
        double lastMotionLook;
    } cases[] = { { 30, 19.8 }, { 0, 20.0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Lightswitch " << c.lightswitch);
        TObrazKam& camera = sceneCamera(SceneKind::CameraLight, 320, 240);
        updateSettings(camera, [&](CameraSettings& s) { s.lightswitch = c.lightswitch; });
        std::vector<double> motionLooks;
        runScene(
            camera, SceneKind::CameraLight, 25.0,
            [](double time, Bitmap& frame) {
                if (time < 18.0 || time > 19.9)
                    return;
                const int left = 40 + static_cast<int>((time - 18.0) * 60);
                FillRect(frame, left, 80, left + 40, 200, Grey(235));
            },
            [&](double time) {
                if (camera.ruch())
                    motionLooks.push_back(time);
            });
        ASSERT_FALSE(motionLooks.empty());
        EXPECT_NEAR(motionLooks.front(), 18.0, 1e-9);
        EXPECT_NEAR(motionLooks.back(), c.lastMotionLook, 1e-9);
        for (const auto& film : films())
            std::filesystem::remove(film);
    }
}

// Three alarms in a minute (the script's bursts at 4, 24 and 44 s, 3 s each).
TEST_F(AlarmFiltersTest, EmailIntervalLetsTheFirstPictureOfEachAlarmGo)
{
    const struct {
        int interval;
        int least;
        int most;
    } cases[] = {
        { 0, 30, 50 }, // every look with motion
        { 2, 6, 6 },   // 0 and 2 s into each alarm
        { 60, 3, 3 },  // only each alarm's first picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Email interval " << c.interval);
        std::vector<uint32_t> sent;
        TObrazKam& camera = sceneCamera(SceneKind::Camera, 320, 240);
        camera.setWorker(static_cast<int>(WorkerSlot::Email), std::make_unique<CountingMail>(sent));
        updateSettings(camera, [&](CameraSettings& s) { s.zezwEmail = true; });
        updateSettings(camera, [&](CameraSettings& s) { s.emailInterval = c.interval; });
        runScene(camera, SceneKind::Camera, 59.0);
        EXPECT_GE(static_cast<int>(sent.size()), c.least);
        EXPECT_LE(static_cast<int>(sent.size()), c.most);
        for (size_t i = 1; i < sent.size() && c.interval > 0; ++i) {
            const uint32_t gap = sent[i] - sent[i - 1];
            // Closer than the interval only from one alarm to the next.
            if (gap < static_cast<uint32_t>(c.interval) * 1000) {
                EXPECT_GE(gap, 15000u) << "mail " << i;
            }
        }
    }
}

// A look's motion must be large enough and go on long enough before the
// camera calls it motion; blips never start a film.
TEST_F(AlarmFiltersTest, MotionStartsOnlyWhenLargeEnoughForLongEnough)
{
    struct Case {
        const char* name;
        int side;  // of the square jumping about, in pixels of 100
        int looks; // looks in which it jumps; quiet ones follow
        bool motion;
    };
    const Case cases[] = {
        { "a large blip of one look", 40, 1, false },
        { "a large blip of two looks", 40, 2, false },
        { "small motion going on", 6, 10, false },
        { "large motion going on", 40, 10, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TObrazKam& camera = recordingCamera(2, 1);
        m_frame.setSize(100, 100);
        camera.prepareFrameBitmap(100, 100);
        updateSettings(camera, [](CameraSettings& s) {
            s.motionMinCells = 20;
            s.motionMinMs = 500;
        });
        // The first looks at the new size learn the picture, and outlast the
        // pause a stretch survives.
        m_frame.fill(100, 100, 100);
        for (int settle = 0; settle < 8; ++settle) {
            m_clock.advance(kLookMs);
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
            camera.DetectionTick();
        }
        uint32_t firstMotion = 0;
        const uint32_t start = m_clock.elapsed();
        for (int look = 0; look < 16; ++look) {
            m_clock.advance(kLookMs);
            m_frame.fill(100, 100, 100);
            const int offset = look % 2 == 0 ? 10 : 50;
            for (int y = 0; look >= 1 && look <= c.looks && y < c.side; ++y)
                std::fill_n(m_frame.scanLine(offset + y) + 3 * offset, 3 * c.side, uint8_t { 250 });
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
            camera.DetectionTick();
            if (camera.ruch() && firstMotion == 0)
                firstMotion = m_clock.elapsed();
        }
        EXPECT_EQ(firstMotion != 0, c.motion);
        if (c.motion) {
            EXPECT_GE(firstMotion - start, 500u + 2 * kLookMs);
        }
        m_set.reset();
    }
}
}
