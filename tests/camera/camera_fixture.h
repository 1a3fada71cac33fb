#pragma once

#include "base/bitmap.h"
#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "images/disk_cleanup.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <vector>

namespace vistrel::test {

// Plenty of room unless a test says otherwise.
class FakeDiskSpace : public DiskSpaceQuery {
public:
    std::optional<uint64_t> freeBytes(const std::string&) const override { return free.load(); }
    // Set by the test, read by the capture threads.
    std::atomic<uint64_t> free { uint64_t { 100 } << 30 };
};

// A station home with a store and a camera set of the given size whose
// cameras are stored inactive; tests then drive a camera by hand.
class CameraFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::English);
        StationPaths paths = StationPaths::forHome(m_home.path(), LanguageId::English);
        for (const auto* folder : { &paths.filmsFolder, &paths.picturesFolder, &paths.wwwFolder, &paths.wapFolder })
            std::filesystem::create_directories(*folder);
        SetPaths(paths);
        SetDefaults(RecordingDefaults {});
        SetLogFile(paths.logFile);
        m_store = SettingsStore::open(StorePath(m_home.path()));
        ASSERT_TRUE(m_store);
        SetStore(m_store.get());
        SetGeneral(GeneralSettings {});
        SetDiskSpaceQuery(&m_disk);
    }

    void TearDown() override
    {
        m_set.reset();
        SetCameraSet(nullptr);
        SetDiskSpaceQuery(nullptr);
        SetStore(nullptr);
        SetLogFile({});
    }

    void buildSet(int cameras)
    {
        m_set = std::make_unique<TObrazyKam>(SetGeometry { 0, 0, 640, 480 });
        SetCameraSet(m_set.get());
        m_set->SetMaxObrazyKam(cameras);
    }

    // Camera 0 recording raw frames in the given mode at fps, as the start
    // routine would leave it, fed by pushFrames.
    TObrazKam& recordingCamera(int zapis, int fps)
    {
        buildSet(1);
        TObrazKam& camera = *m_set->camera(0);
        updateSettings(camera, [&](CameraSettings& s) {
            s.fps = fps;
            s.codecMpeg4 = 0;
            s.zapis = 0;
            s.drCzulosc = 7;
        });
        camera.setCodecEnabled(false);
        camera.prepareFrameBitmap(m_frame.width(), m_frame.height());
        // The first detection after a start, on the first frame, rebuilds the
        // detector's reference and ends the alarm suppression. That frame is
        // neither recorded nor counted.
        camera.applyRecordingMode();
        camera.setCaptureEnabled(true);
        camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
        camera.DetectionTick();
        updateSettings(camera, [&](CameraSettings& s) { s.zapis = zapis; });
        camera.applyRecordingMode();
        camera.setCaptureEnabled(true);
        return camera;
    }

    // Changes the camera's running settings as a restart would hand them over.
    template <typename Change>
    static void updateSettings(TObrazKam& camera, Change change)
    {
        CameraSettings settings = *camera.settings();
        change(settings);
        camera.applySettings(settings);
    }

    // Delivers frames every stepMs for durationMs of the manual clock.
    void pushFrames(TObrazKam& camera, uint32_t durationMs, uint32_t stepMs)
    {
        for (uint32_t t = 0; t < durationMs; t += stepMs) {
            m_clock.advance(stepMs);
            m_frame.data()[0] = static_cast<uint8_t>(m_clock.elapsed() / stepMs);
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
        }
    }

    std::vector<std::string> films() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Paths().filmsFolder))
            if (entry.path().extension() == ".avi")
                names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string logText() const
    {
        std::ifstream in(Paths().logFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempHome m_home;
    ManualClock m_clock;
    FakeDiskSpace m_disk;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<TObrazyKam> m_set;
    Bitmap m_frame { 32, 24 };
};

}
