#include "web/film_catalogue.h"

#include "base/bitmap.h"
#include "recording/avi_writer.h"
#include "support/temp_home.h"
#include "web/test_films.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vistrel {
namespace {

using test::WriteFilm;

TEST(FilmCatalogue, NamesOfTheStationsFilmsOnly)
{
    // The refused names sit just outside a limit: cameras 0 and 17 around 1 to 16, month 13, hour
    // 24, text after ".avi", or a folder in front of an otherwise good name.
    const struct {
        const char* name;
        int camera; // 0: not a film name
        const char* day;
        const char* time;
    } cases[] = {
        { "Kam1 2026_12_21 03_18_20.avi", 1, "2026-12-21", "03:18:20" },
        { "Cam16 2026_01_02 23_59_59.avi", 16, "2026-01-02", "23:59:59" },
        { "Kam3 (Brama) 2026_12_21 03_18_20.avi", 3, "2026-12-21", "03:18:20" },
        { "Kam0 2026_12_21 03_18_20.avi", 0, "", "" },
        { "Kam17 2026_12_21 03_18_20.avi", 0, "", "" },
        { "Kam1 2026_13_21 03_18_20.avi", 0, "", "" },
        { "Kam1 2026_12_21 24_18_20.avi", 0, "", "" },
        { "Kam1 2026_12_21 03_18_20.avi.damaged", 0, "", "" },
        { "Kam1 2026_12_21 03_18_20_m.jpg", 0, "", "" },
        { "../Kam1 2026_12_21 03_18_20.avi", 0, "", "" },
        { "Films/Kam1 2026_12_21 03_18_20.avi", 0, "", "" },
        { "", 0, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto film = ParseFilmName(c.name);
        if (c.camera == 0) {
            EXPECT_FALSE(film);
            continue;
        }
        // Stops here on an empty result, because the lines below dereference it.
        ASSERT_TRUE(film);
        EXPECT_EQ(film->camera, c.camera);
        EXPECT_EQ(film->day, c.day);
        EXPECT_EQ(film->time, c.time);
    }
}

class FilmListTest : public ::testing::Test {
protected:
    // File names are appended directly, so the path has to end with a separator.
    std::string folder() const { return m_home.path(); }
    test::TempHome m_home;
};

TEST_F(FilmListTest, NewestFirstWithLengthsAndEachPreRecordingBesideItsEventFilm)
{
    // This film starts at 10:00:00 and lasts 5 s, so it ends exactly when the next one starts,
    // which makes the two a pair. The film of 10:04:00 ends at 10:04:02, 58 s before the next, and
    // stays an event of its own.
    WriteFilm(folder() + "Cam1 2026_12_21 10_00_00.avi", 50, 5.0); // the FIFO up to the motion
    WriteFilm(folder() + "Cam1 2026_12_21 10_00_05.avi", 80, 8.0); // the event
    WriteFilm(folder() + "Cam1 2026_12_21 10_05_00.avi", 30, 3.0); // an event with nothing before it
    WriteFilm(folder() + "Cam1 2026_12_21 10_04_00.avi", 20, 2.0); // short, but ends a minute before
    WriteFilm(folder() + "Cam2 2026_12_21 10_00_03.avi", 20, 2.0); // a continuous camera
    // Neither this file nor the badly named .avi may appear, which leaves five films from seven
    // files.
    std::ofstream(folder() + "notes.txt") << "not a film";
    std::ofstream(folder() + "Cam1 broken.avi") << "not a film either";

    FilmListContext context;
    // Camera 1 gets mode 2 and its films are expected as events or pre-recordings; camera 2 gets
    // mode 1 and its film is expected as continuous.
    context.recordingModes = { { 1, 2 }, { 2, 1 } };
    const auto films = ListFilms(folder(), context, {});
    // The loop below indexes the expected rows by film, so a longer list must stop the test here.
    ASSERT_EQ(films.size(), 5u);
    const struct {
        const char* name;
        FilmKind kind;
        double length;
        const char* partner; // pre-recording of an event, event of a pre-recording
    } expected[] = {
        { "Cam1 2026_12_21 10_05_00.avi", FilmKind::Event, 3.0, "" },
        { "Cam1 2026_12_21 10_04_00.avi", FilmKind::Event, 2.0, "" },
        { "Cam1 2026_12_21 10_00_05.avi", FilmKind::Event, 8.0, "Cam1 2026_12_21 10_00_00.avi" },
        { "Cam2 2026_12_21 10_00_03.avi", FilmKind::Continuous, 2.0, "" },
        { "Cam1 2026_12_21 10_00_00.avi", FilmKind::PreRecording, 5.0, "Cam1 2026_12_21 10_00_05.avi" },
    };
    for (size_t i = 0; i < films.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(films[i].name, expected[i].name);
        EXPECT_EQ(films[i].kind, expected[i].kind);
        EXPECT_NEAR(films[i].lengthSeconds, expected[i].length, 0.2);
        // The link is held in a different field on each side of a pair, so the kind decides which
        // one to compare.
        const std::string partner
            = films[i].kind == FilmKind::PreRecording ? films[i].eventFilm : films[i].preRecording;
        EXPECT_EQ(partner, expected[i].partner);
    }
}

TEST_F(FilmListTest, FilterByCameraAndDayAndAFilmBeingWrittenHasNoLength)
{
    WriteFilm(folder() + "Cam1 2026_12_20 10_00_00.avi", 10, 1.0);
    WriteFilm(folder() + "Cam1 2026_12_21 10_00_00.avi", 10, 1.0);
    WriteFilm(folder() + "Cam2 2026_12_21 11_00_00.avi", 10, 1.0);
    FilmListContext context;
    // Open films are given by full path, not by bare name.
    context.openFilms = { folder() + "Cam2 2026_12_21 11_00_00.avi" };

    // Camera 0 stands for all cameras: films of cameras 1 and 2 both come back for this day.
    const auto day = ListFilms(folder(), context, { 0, "2026-12-21" });
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0].name, "Cam2 2026_12_21 11_00_00.avi");
    EXPECT_TRUE(day[0].open);
    // The file on disk is complete and a second long, so the zero comes from its being listed as
    // open.
    EXPECT_EQ(day[0].lengthSeconds, 0);
    EXPECT_FALSE(day[1].open);

    // Camera 1 has a film on both days, and the newer day comes first.
    const auto camera = ListFilms(folder(), context, { 1, "" });
    ASSERT_EQ(camera.size(), 2u);
    EXPECT_EQ(camera[0].day, "2026-12-21");
    EXPECT_EQ(camera[1].day, "2026-12-20");
}

TEST_F(FilmListTest, FindFilmGivesOnlyAListedFilmsPath)
{
    WriteFilm(folder() + "Cam1 2026_12_21 10_00_00.avi", 1, 0.1);
    // The film in the inner folder exists and has a valid name, so only the folder part of the
    // request can be the reason for refusing it.
    std::filesystem::create_directories(folder() + "inner");
    WriteFilm(folder() + "inner/Cam1 2026_12_21 10_00_01.avi", 1, 0.1);

    EXPECT_EQ(FindFilm(folder(), "Cam1 2026_12_21 10_00_00.avi"), folder() + "Cam1 2026_12_21 10_00_00.avi");
    // Also refused are a well-formed name with no file behind it and names that are not films at
    // all.
    for (const char* name : { "inner/Cam1 2026_12_21 10_00_01.avi", "../Cam1 2026_12_21 10_00_00.avi",
             "Cam1 2026_12_21 10_00_09.avi", "Vistrel.reg", "", "." })
        EXPECT_FALSE(FindFilm(folder(), name)) << name;
}

}
}
