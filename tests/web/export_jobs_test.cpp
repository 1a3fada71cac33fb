#include "web/export_jobs.h"

#include "base/datetime.h"
#include "images/disk_cleanup.h"
#include "support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

class ExportJobsTest : public ::testing::Test {
protected:
    std::string folder() const { return m_home.path() + "Exports/"; }
    std::string clip(const std::string& name, std::chrono::hours age)
    {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() + name) << "clip";
        std::filesystem::last_write_time(folder() + name, std::filesystem::file_time_type::clock::now() - age);
        return folder() + name;
    }

    test::TempHome m_home;
};

TEST_F(ExportJobsTest, OldClipsGoUnlessKeptAndUnfinishedOnesGoAtTheStart)
{
    const auto week = ExportJobs::kClipLifetime;
    struct Case {
        const char* name;
        std::chrono::hours age;
        bool kept;
        bool stays;
    };
    const Case cases[] = {
        { "Cam1 2026_12_21 10_00_00 - 10_05_00.mp4", week + 1h, false, false },
        { "Cam1 2026_12_21 11_00_00 - 11_05_00.mp4", week + 1h, true, true },
        { "Cam2 2026_12_21 10_00_00 - 10_05_00.mp4", week - 1h, false, true },
        // Not a name the station chose: somebody's own file.
        { "holiday.mp4", week + 1h, false, true },
        // What a run left unfinished is of no use, however young.
        { "Cam3 2026_12_21 10_00_00 - 10_05_00.mp4.7.part", 0h, false, false },
    };
    for (const Case& c : cases) {
        const std::string path = clip(c.name, c.age);
        ASSERT_TRUE(SetFilmKept(path, c.kept));
    }
    // A mark without its clip keeps nothing.
    std::ofstream(folder() + "Cam4 2026_12_21 10_00_00 - 10_05_00.mp4.keep");

    ExportJobs jobs(folder());
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(folder() + c.name), c.stays) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder() + "Cam4 2026_12_21 10_00_00 - 10_05_00.mp4.keep"));

    const std::vector<ExportView> listed = jobs.list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Cam1 2026_12_21 11_00_00 - 11_05_00.mp4"); // newest span first
    EXPECT_TRUE(listed[0].kept);
    EXPECT_EQ(listed[1].camera, 2);
    EXPECT_EQ(jobs.keptBytes(), 4u);

    // A week on, the young one has aged too.
    EXPECT_EQ(jobs.removeExpired(std::chrono::system_clock::now() + week), 1);
    EXPECT_EQ(jobs.list().size(), 1u);
}

TEST_F(ExportJobsTest, ClipNamesTellTheirCameraAndSpanAcrossMidnight)
{
    ClipSpan span;
    DateTimeParts start { 2026, 12, 21, 23, 50, 0 };
    span.fromUnixSeconds = DateTimeToUnix(EncodeDateTime(start));
    span.toUnixSeconds = span.fromUnixSeconds + 20 * 60;
    const std::string name = ExportJobs::clipName("Kam", 12, span);
    EXPECT_EQ(name, "Kam12 2026_12_21 23_50_00 - 00_10_00.mp4");
    EXPECT_EQ(ExportJobs::cameraOfClip(name), 12);
    clip(name, 0h);
    ExportJobs jobs(folder());
    const std::vector<ExportView> listed = jobs.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_DOUBLE_EQ(listed[0].fromUnixSeconds, span.fromUnixSeconds);
    EXPECT_DOUBLE_EQ(listed[0].toUnixSeconds, span.toUnixSeconds);
    for (const char* stranger : { "Cam17 2026_12_21 10_00_00 - 10_05_00.mp4", "Cam1 2026_12_21 10_00_00 - 10_05_00.avi",
             "Cam1 2026_12_21 10_00_00 - 10_05_00.mp4.keep", "../Cam1 2026_12_21 10_00_00 - 10_05_00.mp4" })
        EXPECT_FALSE(ExportJobs::cameraOfClip(stranger)) << stranger;
}

}
}
