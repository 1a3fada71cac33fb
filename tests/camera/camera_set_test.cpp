#include "camera/camera_fixture.h"

#include "base/station_ui.h"
#include "camera/camera_worker.h"
#include "platform/capture.h"

#include <thread>

namespace vistrel::test {

namespace {

class CameraSetTest : public CameraFixture {
protected:
    // Cameras 1..count on test patterns 1..count, recording continuously.
    void startRecordingCameras(int count)
    {
        for (int number = 1; number <= count; ++number) {
            const int device = FindVideoDevice("Vistrel test pattern " + std::to_string(number));
            ASSERT_GE(device, 0);
            const std::string key = CameraKey(number - 1);
            m_store->writeBoolean(key, "Active", true);
            m_store->writeInteger(key, "Device", device);
            m_store->writeInteger(key, "Format", 0);
            m_store->writeInteger(key, "System Fps", 25);
            m_store->writeInteger(key, "Zapis", 1);
        }
        buildSet(count);
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(m_set->camera(i)->isCapturing()) << logText();
    }

    bool waitForFilms(int count)
    {
        for (int i = 0; i < 500; ++i) {
            int open = 0;
            for (int c = 0; c < m_set->MaxObrazyKam(); ++c)
                open += m_set->camera(c)->currentFilmName().empty() ? 0 : 1;
            if (open == count)
                return true;
            m_clock.advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// A sender that takes its time to stop, as one finishing an upload does.
class SlowToStopWorker : public CameraWorker {
public:
    int StopWorker(uint32_t) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    }
};

}

// At shutdown or a layout change on a full disk, cameras still running free
// space while the others are being destroyed; the films being written must
// count as in use until the last camera is gone.
TEST_F(CameraSetTest, FilmsBeingWrittenSurviveTheSetsDestructionOnAFullDisk)
{
    startRecordingCameras(3);
    ASSERT_TRUE(waitForFilms(3));
    // The last camera leaves first and is slow to go.
    m_set->camera(2)->setWorker(static_cast<int>(WorkerSlot::Sms), std::make_unique<SlowToStopWorker>());
    m_disk.free = 1024;
    const auto written = films();
    ASSERT_EQ(written.size(), 3u);

    m_set.reset();

    EXPECT_EQ(films(), written);
}

}

namespace vistrel::test {

namespace {

// Keeps the message boxes the core shows.
class MessageBoxUi : public NullStationUi {
public:
    MessageBoxUi() { SetUi(this); }
    ~MessageBoxUi() override { SetUi(nullptr); }
    void messageBox(std::string_view, std::string_view text, MessageIcon) override
    {
        std::lock_guard lock(m_lock);
        m_texts.emplace_back(text);
    }
    std::vector<std::string> texts()
    {
        std::lock_guard lock(m_lock);
        return m_texts;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

}

TEST_F(CameraSetTest, CameraWhoseSettingsCannotBeLoadedSaysSo)
{
    MessageBoxUi ui;
    // A number stored as text cannot be read back.
    m_store->writeString(CameraKey(1), "Zapis", "often");
    buildSet(2);

    EXPECT_FALSE(m_set->camera(1)->isCapturing());
    EXPECT_EQ(ui.texts(), std::vector<std::string> { Text(TextId::CriticalErrorTheSettingsStoreCannot) });
    EXPECT_NE(logText().find(" Blad odczytu ustawien kamery 2"), std::string::npos);
    EXPECT_EQ(m_set->camera(1)->statusText(1), Text(TextId::None));
}

}
