/*
 * Checks what a switch to fewer cameras does to those that record: confirmLayout asks the user,
 * and SetLayout carries the change out and logs it. The fixture first writes four cameras'
 * settings to the store and then opens a layout of four. AnsweringUi returns a preset answer and
 * keeps each question for comparison.
 */
#include "app/station.h"

#include "base/station_ui.h"
#include "camera/camera_fixture.h"
#include "platform/capture.h"

namespace vistrel::test {

namespace {

// Answers the station's questions as told and keeps them.
class AnsweringUi : public NullStationUi {
public:
    AnsweringUi() { SetUi(this); }
    ~AnsweringUi() override { SetUi(nullptr); }
    bool question(std::string_view, std::string_view text) override
    {
        // The text is copied because a string_view need not stay valid after the call.
        questions.emplace_back(text);
        return answer;
    }
    bool answer { false };
    std::vector<std::string> questions;
};

class StationLayoutTest : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        // Cameras 2 and 4 record, 1 and 3 only run.
        for (int number = 1; number <= 4; ++number) {
            // The device is looked up by name because its index depends on the machine.
            const int device = FindVideoDevice("Vistrel test pattern " + std::to_string(number));
            ASSERT_GE(device, 0);
            const std::string key = CameraKey(number - 1);
            m_store->writeBoolean(key, "Active", true);
            m_store->writeInteger(key, "Device", device);
            m_store->writeInteger(key, "Format", 0);
            m_store->writeInteger(key, "Zapis", number % 2 == 0 ? 1 : 0);
        }
        m_station.SetLayout(4, 0, 0, 640, 480);
        ASSERT_EQ(m_station.cameraSet()->MaxObrazyKam(), 4);
    }
    void TearDown() override
    {
        // The station member outlives this method, so it is reduced to no cameras before the base
        // fixture is taken down.
        m_station.SetLayout(0, 0, 0, 640, 480);
        CameraFixture::TearDown();
    }

    // Declared before the station, so it is installed first and removed only after the station is
    // destroyed.
    AnsweringUi m_ui;
    Station m_station { StartOptions {} };
};

}

TEST_F(StationLayoutTest, SmallerLayoutAsksFirstNamingTheRecordingCameras)
{
    // Layout 1 keeps camera 1; of the other three, camera 3 does not record, which leaves 2 and 4.
    EXPECT_EQ(m_station.recordingCamerasBeyond(1), (std::vector<int> { 2, 4 }));
    EXPECT_FALSE(m_station.confirmLayout(1));
    ASSERT_EQ(m_ui.questions.size(), 1u);
    EXPECT_EQ(m_ui.questions[0], "The new layout stops the recording of cameras 2, 4. Continue?");
    EXPECT_TRUE(m_station.cameraSet()->camera(3)->isRecording()) << "a refused layout changes nothing";

    // The answer is still false, so true here means that no question was asked.
    EXPECT_TRUE(m_station.confirmLayout(9)) << "a larger layout stops nobody";
    EXPECT_EQ(m_ui.questions.size(), 1u);
}

TEST_F(StationLayoutTest, LayoutThatStopsRecordingCamerasLogsWhich)
{
    m_ui.answer = true;
    ASSERT_TRUE(m_station.confirmLayout(1));
    m_station.SetLayout(1, 0, 0, 640, 480);

    EXPECT_EQ(m_station.cameraSet()->MaxObrazyKam(), 1);
    EXPECT_NE(logText().find(" Podzial 1 - zatrzymane nagrywanie kamer: 2, 4"), std::string::npos) << logText();
}

}
