#include "integration/station_process.h"

#include <gtest/gtest.h>

namespace vistrel::test {

// The whole station on the corner scene at 640 × 480: "Test Pattern Scene"
// reaches the devices, the grid covers the whole frame, and a mask set with
// vistrel-reg reaches the detector. The top half is masked, where the flat
// scene's block would run, so only the corner scene's bursts (bottom-right
// quarter, first one 4 s after the start) can give a film.
TEST(AlarmSceneStation, CornerBurstsOfALargeFrameGiveAnEventFilmBesideAMaskedTopHalf)
{
    TempHome home;
    const std::string device = TestPatternDevice(1);
    const std::string topHalfMasked = std::string(12 * 25, '1') + std::string(13 * 25, '0');
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", device, "Format", "dword", "1", "System Fps", "dword", "10",
                   "Fps", "dword", "5", "Zapis", "dword", "2", "DR-czułość", "dword", "5", "DR-maska", "sz",
                   topHalfMasked } } });
    ASSERT_EQ(RunTool({ kReg, "--home", home.path(), "set", "", "Test Pattern Scene", "dword", "3" }), 0);

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    // Triggered recording writes nothing until an alarm.
    EXPECT_TRUE(WaitFor([&] { return !Films(films).empty(); }, std::chrono::seconds(40)))
        << ReadFile(home.path() + "out.txt");
}

}
