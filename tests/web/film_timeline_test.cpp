#include "web/film_timeline.h"

#include "images/disk_cleanup.h"
#include "images/film_marks.h"
#include "support/temp_home.h"
#include "web/test_films.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace vistrel {
namespace {

using test::WriteFilm;

TEST(TimelineQuery, ARealDayAndCamerasOfTheStationOnly)
{
    const struct {
        const char* day;
        const char* cameras;
        bool valid;
        std::vector<int> expected;
    } cases[] = {
        { "2026-12-21", "", true, {} },
        { "2026-12-21", "3", true, { 3 } },
        { "2026-12-21", "1,16,2", true, { 1, 16, 2 } },
        { "2026-12-21", "2,2", true, { 2 } },
        { "2024-02-29", "", true, {} },
        { "2026-02-29", "", false, {} },
        { "2026-13-01", "", false, {} },
        { "2026-12-00", "", false, {} },
        { "2026-12-1", "", false, {} },
        { "26-12-21", "", false, {} },
        { "2026_12_21", "", false, {} },
        { "", "", false, {} },
        { "2026-12-21", "0", false, {} },
        { "2026-12-21", "17", false, {} },
        { "2026-12-21", "01", false, {} },
        { "2026-12-21", "1,", false, {} },
        { "2026-12-21", ",1", false, {} },
        { "2026-12-21", "1;2", false, {} },
        { "2026-12-21", "-1", false, {} },
        { "2026-12-21", "999999999999", false, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.day) + " / " + c.cameras);
        const auto query = ParseTimelineQuery(c.day, c.cameras);
        ASSERT_EQ(query.has_value(), c.valid);
        if (query) {
            EXPECT_EQ(query->cameras, c.expected);
        }
    }
}

TDateTime At(int year, int month, int day, int hour, int minute, int second)
{
    return EncodeDateTime({ year, month, day, hour, minute, second, 0 });
}

// A folder of films of three cameras over three days: what each row of
// 2026-12-21 holds, where each film lies and what kind it is.
class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_context.recordingModes = { { 1, 1 }, { 2, 2 }, { 3, 2 } };
        m_context.openFilms = { path("Cam2 2026_12_21 12_00_00.avi") };
        for (const Film& film : kFilms) {
            if (film.seconds > 0)
                WriteFilm(path(film.name), static_cast<int>(film.seconds * 10), film.seconds);
            else
                WriteFilm(path(film.name), 3, 1); // being written: its header says too little
            if (film.person) {
                ASSERT_TRUE(MarkPersonFilm(path(film.name)));
            }
            if (film.kept) {
                ASSERT_TRUE(SetFilmKept(path(film.name), true));
            }
        }
    }
    std::string path(const std::string& name) const { return m_home.path() + name; }
    std::vector<TimelineRow> timeline(const TimelineCameras& cameras) const
    {
        return BuildTimeline(m_home.path(), m_context, "2026-12-21", cameras, At(2026, 12, 21, 12, 0, 30));
    }

    struct Film {
        const char* name;
        double seconds;
        bool person;
        bool kept;
    };
    static constexpr Film kFilms[] = {
        { "Cam1 2026_12_20 22_00_00.avi", 60, false, false },  // ends the day before
        { "Cam1 2026_12_20 23_55_00.avi", 600, false, false }, // runs past midnight
        { "Cam1 2026_12_21 00_05_00.avi", 600, true, false },
        { "Cam1 2026_12_21 00_15_00.avi", 600, false, true },
        { "Cam2 2026_12_21 08_00_00.avi", 5, false, false }, // the FIFO before an event
        { "Cam2 2026_12_21 08_00_05.avi", 8, true, false },
        { "Cam2 2026_12_21 08_00_13.avi", 1, false, false }, // the next event's, at once after it
        { "Cam2 2026_12_21 08_00_14.avi", 6, false, true },
        { "Cam2 2026_12_21 12_00_00.avi", 0, false, false }, // being written
        { "Cam2 2026_12_22 01_00_00.avi", 5, false, false },
        { "Cam3 2026_12_21 09_00_00.avi", 5, true, false },
    };

    test::TempHome m_home;
    FilmListContext m_context;
};

TEST_F(TimelineTest, EachCamerasFilmsOfTheDayWhereTheyLieWithTheirKinds)
{
    const std::vector<TimelineRow> rows = timeline({ { { 1, "Brama" }, { 2, "" } }, {} });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Brama");

    const struct {
        int camera;
        const char* name;
        double from;
        double to;
        FilmKind kind;
        const char* eventKind;
        bool kept;
        bool open;
    } expected[] = {
        { 1, "Cam1 2026_12_20 23_55_00.avi", -300, 300, FilmKind::Continuous, "", false, false },
        { 1, "Cam1 2026_12_21 00_05_00.avi", 300, 900, FilmKind::Continuous, "person", false, false },
        { 1, "Cam1 2026_12_21 00_15_00.avi", 900, 1500, FilmKind::Continuous, "", true, false },
        { 2, "Cam2 2026_12_21 08_00_00.avi", 28800, 28805, FilmKind::PreRecording, "person", false, false },
        { 2, "Cam2 2026_12_21 08_00_05.avi", 28805, 28813, FilmKind::Event, "person", false, false },
        { 2, "Cam2 2026_12_21 08_00_13.avi", 28813, 28814, FilmKind::PreRecording, "motion", false, false },
        { 2, "Cam2 2026_12_21 08_00_14.avi", 28814, 28820, FilmKind::Event, "motion", true, false },
        { 2, "Cam2 2026_12_21 12_00_00.avi", 43200, 43230, FilmKind::Event, "motion", false, true },
    };
    std::vector<const TimelineFilm*> listed;
    for (const TimelineRow& row : rows)
        for (const TimelineFilm& film : row.films) {
            EXPECT_EQ(film.film.camera, row.camera) << film.film.name;
            listed.push_back(&film);
        }
    ASSERT_EQ(listed.size(), std::size(expected));
    for (size_t i = 0; i < listed.size(); ++i) {
        const TimelineFilm& film = *listed[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(film.film.camera, expected[i].camera);
        EXPECT_EQ(film.film.name, expected[i].name);
        EXPECT_NEAR(film.fromSeconds, expected[i].from, 0.01);
        EXPECT_NEAR(film.toSeconds, expected[i].to, 0.2);
        EXPECT_EQ(film.film.kind, expected[i].kind);
        EXPECT_EQ(film.film.eventKind, expected[i].eventKind);
        EXPECT_EQ(film.film.kept, expected[i].kept);
        EXPECT_EQ(film.film.open, expected[i].open);
    }
}

TEST_F(TimelineTest, OtherCamerasWithFilmsThatDayJoinWhenAllAreAsked)
{
    const struct {
        const char* what;
        TimelineCameras cameras;
        std::vector<int> rows;
    } cases[] = {
        { "listed only", { { { 2, "" } }, {} }, { 2 } },
        { "a listed camera without films keeps its row", { { { 4, "" } }, {} }, { 4 } },
        { "every camera it may see", { { { 1, "" } }, [](int camera) { return camera != 2; } }, { 1, 3 } },
        { "none listed, all", { {}, [](int) { return true; } }, { 1, 2, 3 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> numbers;
        for (const TimelineRow& row : timeline(c.cameras))
            numbers.push_back(row.camera);
        EXPECT_EQ(numbers, c.rows);
    }
}

TEST_F(TimelineTest, TheAnswerCarriesEveryFilmsPlaceAndKinds)
{
    const std::string json
        = TimelineJson("2026-12-21", timeline({ { { 2, "Hall \"B\"" } }, {} }), At(2026, 12, 21, 12, 0, 30));
    for (const char* part : {
             "\"day\":\"2026-12-21\"",
             "\"nowSeconds\":43230",
             "\"name\":\"Hall \\\"B\\\"\"",
             "\"name\":\"Cam2 2026_12_21 "
             "08_00_05.avi\",\"day\":\"2026-12-21\",\"time\":\"08:00:05\",\"fromSeconds\":28805",
             "\"kind\":\"event\",\"eventKind\":\"person\",\"kept\":false,\"open\":false,"
             "\"preRecording\":\"Cam2 2026_12_21 08_00_00.avi\",\"eventFilm\":null",
             "\"kind\":\"pre-recording\",\"eventKind\":\"person\"",
         })
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    const std::string continuous
        = TimelineJson("2026-12-21", timeline({ { { 1, "" } }, {} }), At(2026, 12, 21, 12, 0, 30));
    EXPECT_NE(continuous.find("\"kind\":\"continuous\",\"eventKind\":null"), std::string::npos) << continuous;
}

}
}
