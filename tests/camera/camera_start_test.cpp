#include "camera/camera_fixture.h"

#include "base/text_helpers.h"
#include "camera/image_request.h"
#include "images/jpeg_writer.h"
#include "platform/capture.h"

#include <filesystem>
#include <thread>

namespace vistrel::test {

namespace {

class CameraStartTest : public CameraFixture {
protected:
    // Stores camera n (1-based) as active on a test pattern, format 0.
    void storeActiveCamera(int number, int patternIndex, int zapis = 0)
    {
        const int device = FindVideoDevice("Vistrel test pattern " + std::to_string(patternIndex));
        // A failed ASSERT returns from this helper only; the calling test goes on with nothing
        // stored for this camera.
        ASSERT_GE(device, 0);
        const std::string key = CameraKey(number - 1);
        m_store->writeBoolean(key, "Active", true);
        m_store->writeInteger(key, "Device", device);
        m_store->writeInteger(key, "Format", 0);
        m_store->writeInteger(key, "System Fps", 10);
        m_store->writeInteger(key, "Zapis", zapis);
    }
};

}

TEST_F(CameraStartTest, SecondCameraOnTheSameDeviceFailsAndFirstKeepsRunning)
{
    storeActiveCamera(1, 1);
    storeActiveCamera(2, 1);
    buildSet(2);

    EXPECT_TRUE(m_set->camera(0)->isCapturing()) << logText();
    EXPECT_EQ(m_set->camera(0)->statusText(1), Text(TextId::Active));
    EXPECT_FALSE(m_set->camera(1)->isCapturing());
    EXPECT_EQ(m_set->camera(1)->statusText(1), Text(TextId::None));
    EXPECT_NE(logText().find(" Blad konfiguracji kamery 2: -3"), std::string::npos);
    EXPECT_EQ(RestartCamera(1), -3);
}

TEST_F(CameraStartTest, UnknownCompressorFailsWithItsLogLineAndKeepsStore)
{
    GeneralSettings general;
    general.fourCC = "ZZZZ";
    SetGeneral(general);
    storeActiveCamera(1, 2);
    buildSet(1);

    EXPECT_FALSE(m_set->camera(0)->isCapturing());
    const std::string log = logText();
    EXPECT_NE(
        log.find(" Kam1 Blad inicjalicji kompresora MPEG-4: opening compressor ZZZZ: Bad handle"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" Blad konfiguracji kamery 1: -4"), std::string::npos);
    bool active = false;
    ASSERT_EQ(m_store->readBoolean(CameraKey(0), "Active", active), StoreStatus::Ok);
    EXPECT_TRUE(active) << "a failed start saves nothing";
}

// Active without a device is corrected in the store to false, unlike a start that fails on the
// compressor, which leaves Active as it was.
TEST_F(CameraStartTest, ActiveWithoutDeviceIsStoredInactive)
{
    m_store->writeBoolean(CameraKey(0), "Active", true);
    m_store->writeInteger(CameraKey(0), "Device", -1);
    buildSet(1);

    EXPECT_FALSE(m_set->camera(0)->isCapturing());
    bool active = true;
    ASSERT_EQ(m_store->readBoolean(CameraKey(0), "Active", active), StoreStatus::Ok);
    EXPECT_FALSE(active);
}

TEST_F(CameraStartTest, RunningTestPatternRecordsContinuously)
{
    storeActiveCamera(1, 3, 1);
    buildSet(1);
    TObrazKam& camera = *m_set->camera(0);
    ASSERT_TRUE(camera.isCapturing());
    // The test pattern delivers in real time; wait for the first film.
    for (int i = 0; i < 500 && camera.currentFilmName().empty(); ++i) {
        // The pattern runs in real time but the station's time is the manual clock, so each pass
        // moves both; 500 passes allow 50 seconds of clock and at least 5 real seconds.
        m_clock.advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(camera.currentFilmName().empty());
}

TEST_F(CameraStartTest, DetectionLevelZeroNeverRunsTheDetector)
{
    TObrazKam& camera = recordingCamera(0, 5);
    updateSettings(camera, [](CameraSettings& s) { s.drCzulosc = 0; });
    Bitmap moving(32, 24);
    for (int i = 0; i < 10; ++i) {
        moving.fill(static_cast<uint8_t>(i * 25), 0, static_cast<uint8_t>(255 - i * 25));
        camera.FrameArrived(0, moving.data(), moving.imageSize());
        camera.DetectionTick();
    }
    EXPECT_FALSE(camera.ruch());
}

TEST_F(CameraStartTest, MotionSetsRuchAndStatusUntilItEnds)
{
    TObrazKam& camera = recordingCamera(0, 5);
    updateSettings(camera, [](CameraSettings& s) { s.drCzulosc = 7; });
    Bitmap frame(64, 48);
    // The frame bitmap has to match the 64 by 48 frames before they arrive, because
    // recordingCamera prepared it for 32 by 24.
    camera.prepareFrameBitmap(64, 48);
    frame.fill(0, 0, 0);
    camera.FrameArrived(0, frame.data(), frame.imageSize());
    camera.DetectionTick();
    frame.fill(255, 255, 255);
    camera.FrameArrived(0, frame.data(), frame.imageSize());
    camera.DetectionTick();
    EXPECT_TRUE(camera.ruch());
    EXPECT_EQ(camera.statusText(2), "R");
    // The same white picture again: it still differs from the black one, so motion ending here
    // shows that the detector's reference has moved on from black.
    camera.FrameArrived(0, frame.data(), frame.imageSize());
    camera.DetectionTick();
    EXPECT_FALSE(camera.ruch());
    EXPECT_EQ(camera.statusText(2), "");
}

TEST(ImageRequestName, ClampsSizeAndQuality)
{
    struct Case {
        const char* name;
        bool valid;
        int width, height, quality;
        const char* extension;
    };
    // After the leading number come width, height and quality. Width is held to 40..720, height to
    // 30..576 and quality to 1..99, so 1000x10x120 becomes 720 by 30 at 99. Rows marked invalid
    // are never compared beyond that flag.
    const Case cases[] = {
        { "3x1000x10x120.jpg", true, 720, 30, 99, "jpg" },
        { "1x320x240x50.gif", true, 320, 240, 50, "gif" },
        { "2x10x1000x0.wbmp", true, 40, 576, 1, "wbmp" },
        { "1x320x240.jpg", false, 0, 0, 0, "" },
        { "1x320x240x50.png", false, 0, 0, 0, "" },
        { "ax320x240x50.jpg", false, 0, 0, 0, "" },
    };
    for (const Case& c : cases) {
        const auto parsed = ParseImageRequestName(c.name);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->width, c.width) << c.name;
        EXPECT_EQ(parsed->height, c.height) << c.name;
        EXPECT_EQ(parsed->quality, c.quality) << c.name;
        EXPECT_EQ(parsed->extension, c.extension) << c.name;
    }
}

}
