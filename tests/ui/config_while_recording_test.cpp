#include "ui/config_dialog.h"

#include "base/station_paths.h"
#include "base/station_ui.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "platform/capture.h"
#include "platform/test_pattern.h"
#include "support/ffprobe.h"
#include "ui_test_support.h"

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <set>

namespace vistrel {
namespace {

// Cameras that record on alarm while their configuration is loaded and saved
// again and again through the dialog, as an owner adjusting a running
// station does: every film a camera began must be on the disk and whole.
class ConfigWhileRecordingTest : public StoreFixture {
protected:
    static constexpr int kCameras = 4;

    void SetUp() override
    {
        StoreFixture::SetUp();
        StationPaths paths = StationPaths::forHome(m_folder.string() + "/", LanguageId::Polish);
        std::filesystem::create_directories(paths.filmsFolder);
        SetPaths(paths);
        SetDefaults(RecordingDefaults {});
        for (int i = 0; i < kCameras; ++i) {
            // A restart stops and runs the other cameras' graphs too, which
            // starts their scenes anew: bursts come early enough to be seen
            // between two saves.
            MotionScript script;
            script.period = std::chrono::milliseconds(4000);
            script.offset = std::chrono::milliseconds(1000 + 500 * i);
            script.length = std::chrono::milliseconds(1000);
            TestPattern(i + 1)->setMotionScript(script);
            const int device = FindVideoDevice("Vistrel test pattern " + std::to_string(i + 1));
            ASSERT_GE(device, 0);
            const std::string key = CameraKey(i);
            ASSERT_TRUE(m_store->writeBoolean(key, "Active", true));
            ASSERT_TRUE(m_store->writeInteger(key, "Device", device));
            ASSERT_TRUE(m_store->writeInteger(key, "Format", 0));
            ASSERT_TRUE(m_store->writeInteger(key, "System Fps", 10));
            ASSERT_TRUE(m_store->writeInteger(key, "Zapis", 2));
            ASSERT_TRUE(m_store->writeInteger(key, "DR-czułość", 5));
        }
        m_set = std::make_unique<TObrazyKam>(SetGeometry { 0, 0, 640, 480 });
        SetCameraSet(m_set.get());
        m_set->SetMaxObrazyKam(kCameras);
    }

    void TearDown() override
    {
        m_set.reset();
        for (int i = 0; i < kCameras; ++i)
            TestPattern(i + 1)->resetToDefaults();
        StoreFixture::TearDown();
    }

    // Runs the event loop for a while, noting every film a camera writes.
    void runFor(std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            for (int i = 0; i < kCameras; ++i)
                if (std::string name = m_set->camera(i)->currentFilmName(); !name.empty())
                    m_begun[i].insert(std::move(name));
            QTest::qWait(10);
        }
    }

    std::unique_ptr<TObrazyKam> m_set;
    std::set<std::string> m_begun[kCameras];
};

// The dialog's Apply restarts its own camera only: the one beside it keeps
// its graph running and its film open.
TEST_F(ConfigWhileRecordingTest, ADialogApplyRestartsOnlyItsCamera)
{
    ASSERT_TRUE(m_store->writeInteger(CameraKey(0), "Zapis", 1));
    m_set->SetMaxObrazyKam(kCameras);
    TObrazKam* recording = m_set->camera(0);
    const auto filmOpen = [&] { return !recording->currentFilmName().empty(); };
    for (int waited = 0; waited < 500 && !filmOpen(); ++waited)
        runFor(std::chrono::milliseconds(20));
    ASSERT_TRUE(filmOpen());
    const std::string film = recording->currentFilmName();
    int64_t startsBefore[kCameras];
    for (int i = 0; i < kCameras; ++i)
        startsBefore[i] = TestPattern(i + 1)->starts();

    TForm2 dialog;
    ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 1), 0);
    dialog.ButtonApplyClick();
    EXPECT_TRUE(m_set->camera(1)->isCapturing());
    EXPECT_GT(TestPattern(2)->starts(), startsBefore[1]);
    for (int i : { 0, 2, 3 })
        EXPECT_EQ(TestPattern(i + 1)->starts(), startsBefore[i]) << "camera " << i + 1 << " was stopped";
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(recording->currentFilmName(), film);
}

// A longer soak is the same test with VISTREL_SOAK_SECONDS set.
std::chrono::seconds SoakDuration()
{
    const char* text = std::getenv("VISTREL_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 30);
}

TEST_F(ConfigWhileRecordingTest, EveryFilmSurvivesTheConfigurationSavedEveryFiveSeconds)
{
    for (int i = 0; i < kCameras; ++i)
        ASSERT_TRUE(m_set->camera(i)->isCapturing());
    const auto duration = SoakDuration();
    int saves = 0;
    for (auto elapsed = std::chrono::seconds(0); elapsed < duration; elapsed += std::chrono::seconds(5)) {
        runFor(std::chrono::seconds(5));
        TForm2 dialog;
        const int index = saves++ % kCameras;
        ASSERT_EQ(dialog.prepare(ConfigMode::Camera, index), 0);
        dialog.ButtonApplyClick();
        EXPECT_TRUE(m_set->camera(index)->isCapturing()) << "camera " << index + 1 << " after save " << saves;
    }
    runFor(std::chrono::seconds(1));
    m_set.reset();

    for (int i = 0; i < kCameras; ++i) {
        SCOPED_TRACE("camera " + std::to_string(i + 1));
        EXPECT_FALSE(m_begun[i].empty()) << "the bursts of the test pattern start event films";
        for (const std::string& film : m_begun[i]) {
            ASSERT_TRUE(std::filesystem::exists(film)) << film;
            EXPECT_GT(test::FfprobeFrameCount(film), 0) << film;
            EXPECT_TRUE(test::DecodesCleanly(film)) << film;
        }
    }
}

}
}
