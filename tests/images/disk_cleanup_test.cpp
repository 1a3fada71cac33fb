#include "images/disk_cleanup.h"

#include "image_test_support.h"
#include "base/log.h"
#include "images/file_use.h"
#include "images/film_marks.h"

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <set>

namespace vistrel {
namespace {

namespace fs = std::filesystem;

// The cameras' view: the current film and the films being uploaded.
class FakeFileUse final : public FileUseQuery {
public:
    bool isFileInUse(const std::string& path) const override { return m_paths.contains(path); }
    std::set<std::string> m_paths;
};

// A disk of a fixed size that holds only the test folder's files.
class FakeDisk final : public DiskSpaceQuery {
public:
    std::optional<uint64_t> freeBytes(const std::string& folder) const override
    {
        // Counted before the broken check, so a failed reading is a query too.
        ++m_queries;
        if (m_broken)
            return std::nullopt;
        uint64_t used = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                used += entry.file_size();
        // Unsigned arithmetic: m_capacity must be at least the total size of the files, or the
        // result wraps to a huge free space.
        return m_capacity - used;
    }

    uint64_t m_capacity { 0 };
    bool m_broken { false };
    // Mutable because freeBytes is const in the interface.
    mutable int m_queries { 0 };
};

// A folder's films as the clean-up's plan receives them.
struct FilmRow {
    const char* name;
    int ageMinutes;
    uint64_t bytes;
    bool inUse { false };
    bool held { false };
};

std::vector<FilmOnDisk> FilmsOf(const std::vector<FilmRow>& rows, FilmAgeClock::time_point now)
{
    std::vector<FilmOnDisk> films;
    for (const FilmRow& row : rows) {
        FilmOnDisk film;
        film.name = row.name;
        film.bytes = row.bytes;
        film.modified = now - std::chrono::minutes(row.ageMinutes);
        film.camera = row.name[3] - '0';
        film.inUse = row.inUse;
        film.heldForRepair = row.held;
        films.push_back(film);
    }
    return films;
}

std::vector<std::string> NamesOf(const CleanupPlan& plan)
{
    std::vector<std::string> names;
    for (const PlannedDeletion& deletion : plan.deletions)
        names.push_back(deletion.name);
    return names;
}

// The decision alone: what goes, in which order, and when nothing may.
TEST(CleanupPlanTest, DeletesOldestFirstOnlyWhatTheFloorNeedsAndNothingWhenThatCannotSuffice)
{
    struct Case {
        const char* what;
        std::vector<FilmRow> films;
        uint64_t freeBytes;
        uint64_t floorBytes;
        std::vector<std::string> deleted;
        bool shortage;
    };
    // Two cameras with a day of films each; the newest of each is young.
    const std::vector<FilmRow> day = {
        { "Kam1 a.avi", 1440, 1000 },
        { "Kam2 a.avi", 1400, 1000 },
        { "Kam1 b.avi", 900, 1000 },
        { "Kam2 b.avi", 600, 1000 },
        { "Kam1 c.avi", 10, 1000 },
        { "Kam2 c.avi", 5, 1000 },
    };
    const Case cases[] = {
        { "room enough: nothing goes", day, 5000, 5000, {}, false },
        { "one film's worth short", day, 4000, 4500, { "Kam1 a.avi" }, false },
        { "oldest first across cameras", day, 1000, 3500, { "Kam1 a.avi", "Kam2 a.avi", "Kam1 b.avi" }, false },
        { "every old film exactly", day, 1000, 5000, { "Kam1 a.avi", "Kam2 a.avi", "Kam1 b.avi", "Kam2 b.avi" },
            false },
        // One byte more than the old films hold: deleting them would only lose them.
        { "something else filled the disk", day, 1000, 5001, {}, true },
        { "a full disk", day, 0, 200000, {}, true },
        { "young films stay, however old their neighbours",
            { { "Kam1 a.avi", 59, 1000 }, { "Kam1 b.avi", 30, 1000 }, { "Kam1 c.avi", 1, 1000 } }, 0, 1000, {}, true },
        { "the newest film of a camera stays, however old",
            { { "Kam1 a.avi", 5000, 1000 }, { "Kam2 a.avi", 4000, 1000 }, { "Kam2 b.avi", 3000, 1000 } }, 0, 1000,
            { "Kam2 a.avi" }, false },
        { "a film in use stays and does not count",
            { { "Kam1 a.avi", 500, 1000, true }, { "Kam1 b.avi", 400, 1000 }, { "Kam1 c.avi", 300, 1000 } }, 0, 1000,
            { "Kam1 b.avi" }, false },
        { "a film held for its repair stays",
            { { "Kam1 a.avi", 500, 1000, false, true }, { "Kam1 b.avi", 400, 1000 } }, 0, 1000, {}, true },
        { "the held film is not what makes the room",
            { { "Kam1 a.avi", 500, 5000, false, true }, { "Kam1 b.avi", 400, 1000 }, { "Kam1 c.avi", 300, 1000 } },
            0, 2000, {}, true },
        { "equal times go by name",
            { { "Kam1 b.avi", 100, 1000 }, { "Kam1 a.avi", 100, 1000 }, { "Kam1 c.avi", 1, 1000 } }, 0, 1000,
            { "Kam1 a.avi" }, false },
        // The floor counts the films' own bytes: big ones first may overshoot.
        { "one large old film covers it",
            { { "Kam1 a.avi", 500, 9000 }, { "Kam1 b.avi", 400, 10 }, { "Kam1 c.avi", 1, 1 } },
            0, 100, { "Kam1 a.avi" }, false },
        { "no films at all", {}, 0, 100, {}, true },
    };
    const FilmAgeClock::time_point now = FilmAgeClock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CleanupPlan plan = PlanCleanup(FilmsOf(c.films, now), c.freeBytes, c.floorBytes, now);
        EXPECT_EQ(NamesOf(plan), c.deleted);
        EXPECT_EQ(plan.shortage, c.shortage);
        for (const PlannedDeletion& deletion : plan.deletions)
            EXPECT_EQ(deletion.rule, CleanupRule::FreeSpaceFloor);
    }
}

TEST(CleanupPlanTest, AKeptFilmNeverMakesTheRoomAndCountsAsKept)
{
    const FilmAgeClock::time_point now = FilmAgeClock::now();
    std::vector<FilmOnDisk> films = FilmsOf(
        { { "Kam1 a.avi", 5000, 1000 }, { "Kam1 b.avi", 4000, 1000 }, { "Kam1 c.avi", 10, 1000 } }, now);
    films[0].kept = true;
    films[1].kept = true;
    const CleanupPlan plan = PlanCleanup(films, 0, 500, now);
    EXPECT_TRUE(plan.deletions.empty());
    EXPECT_TRUE(plan.shortage);
    EXPECT_EQ(plan.keptBytes[static_cast<size_t>(KeepReason::Kept)], 2000u);
    EXPECT_NE(DiskShortageText({ 0, 500, 0, plan.keptBytes, now }).find("kept by the owner"), std::string::npos);
    // The newest film is still a film that may go later: not only kept ones are left.
    EXPECT_EQ(DiskShortageText({ 0, 500, 0, plan.keptBytes, now }).find("only kept films"), std::string::npos);
    KeptBytes onlyKeptAndOpen {};
    onlyKeptAndOpen[static_cast<size_t>(KeepReason::Kept)] = 2000;
    onlyKeptAndOpen[static_cast<size_t>(KeepReason::InUse)] = 1000;
    EXPECT_NE(DiskShortageText({ 0, 500, 0, onlyKeptAndOpen, now }).find("only kept films and films being written"),
        std::string::npos);
}

TEST(RetentionPlanTest, EachRuleTakesOnlyItsFilmsAndNeverAKeptOrBusyOne)
{
    struct Row {
        const char* name;
        int ageHours;
        uint64_t bytes;
        bool continuous { false };
        bool kept { false };
        bool inUse { false };
        bool held { false };
    };
    struct Case {
        const char* what;
        RetentionRules rules;
        std::vector<Row> films;
        std::vector<std::pair<std::string, CleanupRule>> deleted;
    };
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    const RetentionRule continuousTwoDays { 2, 0, 0, true };
    const RetentionRule eventsFiveDays { 0, 5, 0, false };
    const Case cases[] = {
        { "no rules: nothing goes", {}, { { "Kam1 a.avi", 24 * 400, 1000, true } }, {} },
        { "zero limits: nothing goes", { { 1, RetentionRule { 0, 0, 0, true } } },
            { { "Kam1 a.avi", 24 * 400, 1000, true } }, {} },
        { "continuous older than Keep days go, younger stay", { { 1, continuousTwoDays } },
            { { "Kam1 a.avi", 24 * 3, 1000, true }, { "Kam1 b.avi", 49, 1000, true },
                { "Kam1 c.avi", 47, 1000, true } },
            { { "Kam1 a.avi", CleanupRule::KeepDays }, { "Kam1 b.avi", CleanupRule::KeepDays } } },
        { "Keep days leaves event films alone", { { 1, RetentionRule { 2, 0, 0, false } } },
            { { "Kam1 a.avi", 24 * 30, 1000 } }, {} },
        { "event films older than Keep event days go", { { 2, eventsFiveDays } },
            { { "Kam2 a.avi", 24 * 6, 1000 }, { "Kam2 b.avi", 24 * 4, 1000 } },
            { { "Kam2 a.avi", CleanupRule::KeepEventDays } } },
        { "kept, in use and held films outlive every age rule", { { 1, continuousTwoDays } },
            { { "Kam1 a.avi", 24 * 30, 1000, true, true }, { "Kam1 b.avi", 24 * 30, 1000, true, false, true },
                { "Kam1 c.avi", 24 * 30, 1000, true, false, false, true } },
            {} },
        { "a camera's rules touch only its films", { { 1, continuousTwoDays } },
            { { "Kam1 a.avi", 24 * 9, 1000, true }, { "Kam2 a.avi", 24 * 9, 1000, true } },
            { { "Kam1 a.avi", CleanupRule::KeepDays } } },
        { "Max GB: oldest continuous first until under, newest stays", { { 1, RetentionRule { 0, 0, 2, true } } },
            { { "Kam1 a.avi", 30, kGiB }, { "Kam1 b.avi", 20, kGiB, true }, { "Kam1 c.avi", 10, kGiB, true },
                { "Kam1 d.avi", 1, kGiB, true } },
            { { "Kam1 b.avi", CleanupRule::MaxSize }, { "Kam1 c.avi", CleanupRule::MaxSize } } },
        { "Max GB takes event films once no continuous one is left", { { 1, RetentionRule { 0, 0, 1, false } } },
            { { "Kam1 a.avi", 30, kGiB }, { "Kam1 b.avi", 20, kGiB } }, { { "Kam1 a.avi", CleanupRule::MaxSize } } },
        { "Max GB counts kept films but never deletes them", { { 1, RetentionRule { 0, 0, 1, true } } },
            { { "Kam1 a.avi", 30, kGiB, true, true }, { "Kam1 b.avi", 20, kGiB, true },
                { "Kam1 c.avi", 10, kGiB, true } },
            { { "Kam1 b.avi", CleanupRule::MaxSize } } },
        { "what an age rule took no longer counts towards Max GB", { { 1, RetentionRule { 2, 0, 2, true } } },
            { { "Kam1 a.avi", 24 * 3, kGiB, true }, { "Kam1 b.avi", 20, kGiB, true },
                { "Kam1 c.avi", 10, kGiB, true } },
            { { "Kam1 a.avi", CleanupRule::KeepDays } } },
        { "under Max GB nothing goes", { { 1, RetentionRule { 0, 0, 3, true } } },
            { { "Kam1 a.avi", 30, kGiB, true }, { "Kam1 b.avi", 20, kGiB, true } }, {} },
    };
    const FilmAgeClock::time_point now = FilmAgeClock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FilmOnDisk> films;
        for (const Row& row : c.films) {
            FilmOnDisk film;
            film.name = row.name;
            film.bytes = row.bytes;
            film.modified = now - std::chrono::hours(row.ageHours);
            film.camera = row.name[3] - '0';
            film.continuous = row.continuous;
            film.kept = row.kept;
            film.inUse = row.inUse;
            film.heldForRepair = row.held;
            films.push_back(film);
        }
        std::vector<std::pair<std::string, CleanupRule>> deleted;
        for (const PlannedDeletion& deletion : PlanRetention(films, c.rules, now))
            deleted.emplace_back(deletion.name, deletion.rule);
        EXPECT_EQ(deleted, c.deleted);
    }
}

TEST(CleanupPlanTest, KeepReasonsComeInTheirOrderAndAClockSetBackAgesNothingForever)
{
    const FilmAgeClock::time_point now = FilmAgeClock::now();
    FilmOnDisk film;
    film.modified = now - std::chrono::minutes(5);
    film.inUse = true;
    film.heldForRepair = true;
    EXPECT_EQ(KeepReasonOf(film, true, now), KeepReason::InUse);
    film.inUse = false;
    EXPECT_EQ(KeepReasonOf(film, true, now), KeepReason::HeldForRepair);
    film.heldForRepair = false;
    film.kept = true;
    EXPECT_EQ(KeepReasonOf(film, true, now), KeepReason::Kept);
    film.kept = false;
    EXPECT_EQ(KeepReasonOf(film, true, now), KeepReason::NewestOfCamera);
    EXPECT_EQ(KeepReasonOf(film, false, now), KeepReason::Young);
    film.modified = now - kYoungFilmAge;
    EXPECT_EQ(KeepReasonOf(film, false, now), std::nullopt);
    film.modified = now + std::chrono::minutes(10); // the clock stepped back a little
    EXPECT_EQ(KeepReasonOf(film, false, now), KeepReason::Young);
    film.modified = now + std::chrono::hours(24 * 30); // written before the clock was set back a month
    EXPECT_EQ(KeepReasonOf(film, false, now), std::nullopt);
}

class DiskCleanupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetFileUseQuery(&m_use);
        SetDiskSpaceQuery(&m_disk);
        SetLogFile(m_logFolder.path() + "log.txt");
        SetDiskShortageListener([this](const std::optional<DiskShortage>& shortage) {
            m_heard.push_back(shortage.has_value());
        });
    }
    void TearDown() override
    {
        SetDiskShortageListener({});
        NoteDiskSpaceEnough(0);
        for (const std::string& path : FilmsHeldForRepair())
            ReleaseHeldFilm(path);
        SetFileUseQuery(nullptr);
        SetDiskSpaceQuery(nullptr);
        SetLogFile({});
    }

    std::string pathOf(const std::string& name) const { return m_folder.path() + name; }

    // A film of the given size, last written ageMinutes ago.
    void addFile(const std::string& name, int ageMinutes, size_t size = 100)
    {
        test::WriteBytes(pathOf(name), std::string(size, 'x'));
        // Set after the write, since writing gives the file the current time.
        fs::last_write_time(pathOf(name), m_now - std::chrono::minutes(ageMinutes));
    }

    bool exists(const std::string& name) const { return fs::exists(pathOf(name)); }

    std::string log() const
    {
        std::ifstream in(m_logFolder.path() + "log.txt");
        return { std::istreambuf_iterator<char>(in), {} };
    }

    static size_t countOf(const std::string& text, const std::string& part)
    {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    test::TempFolder m_folder;
    test::TempFolder m_logFolder;
    FakeFileUse m_use;
    FakeDisk m_disk;
    std::vector<bool> m_heard;
    // Taken once per test, so two files added with the same age get exactly equal times. The tie
    // test relies on this.
    const fs::file_time_type m_now = fs::file_time_type::clock::now();
};

TEST_F(DiskCleanupTest, ListsOnlyRegularFilmsWithWhatTheCamerasAndTheRepairSayOfThem)
{
    addFile("Kam1 2004_05_17 10_00_00.avi", 90, 10);
    addFile("Cam12 (Gate) 2004_05_17 10_05_00.avi", 85, 20);
    addFile("Kam3 2004_05_17 10_10_00.avi", 80);
    addFile("Kam4 2004_05_17 10_15_00.avi.damaged", 80);
    addFile("Kam4 2004_05_17 10_16_00.avi.2.damaged", 80);
    addFile("Kam5 2004_05_17 10_20_00.avi", 80);
    addFile("Kamera.avi", 80);
    addFile("notes.txt", 75);
    addFile("Kam1 2004_05_17 10_25_00.jpg.damaged", 95);
    addFile("Kam1 2004_05_17 10_20_00.AVI", 72);
    fs::create_directory(pathOf("Kam1 old.avi"));
    fs::create_symlink(pathOf("notes.txt"), pathOf("Kam1 link.avi"));
    m_use.m_paths = { pathOf("Kam1 2004_05_17 10_00_00.avi") };
    const FileRepairMark repairing(pathOf("Cam12 (Gate) 2004_05_17 10_05_00.avi"));
    HoldForRepair(pathOf("Kam3 2004_05_17 10_10_00.avi"));

    std::vector<FilmOnDisk> films = ListFilms(m_folder.path(), "avi");
    std::sort(films.begin(), films.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    struct Row {
        std::string name;
        int camera;
        uint64_t bytes;
        bool inUse;
        bool held;
    };
    const std::vector<Row> expected = {
        { "Cam12 (Gate) 2004_05_17 10_05_00.avi", 12, 20, true, false },
        { "Kam1 2004_05_17 10_00_00.avi", 1, 10, true, false },
        { "Kam3 2004_05_17 10_10_00.avi", 3, 100, false, true },
        { "Kam4 2004_05_17 10_15_00.avi.damaged", 4, 100, false, false },
        { "Kam4 2004_05_17 10_16_00.avi.2.damaged", 4, 100, false, false },
        { "Kam5 2004_05_17 10_20_00.avi", 5, 100, false, false },
        { "Kamera.avi", 0, 100, false, false },
    };
    ASSERT_EQ(films.size(), expected.size());
    for (size_t i = 0; i < films.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(films[i].name, expected[i].name);
        EXPECT_EQ(films[i].camera, expected[i].camera);
        EXPECT_EQ(films[i].bytes, expected[i].bytes);
        EXPECT_EQ(films[i].inUse, expected[i].inUse);
        EXPECT_EQ(films[i].heldForRepair, expected[i].held);
    }
    EXPECT_TRUE(ListFilms(m_folder.path() + "absent/", "avi").empty());
}

TEST_F(DiskCleanupTest, EveryDeletionIsLoggedWithItsSizeAndRule)
{
    addFile("Kam1 2004_05_17 08_00_00.avi.damaged", 300, 1000);
    addFile("Kam1 2004_05_17 09_00_00.avi", 240, 2000);
    addFile("Kam2 2004_05_17 09_00_00.avi", 230, 1000);
    addFile("Kam1 2004_05_17 12_00_00.avi", 50, 1000);
    addFile("Kam2 2004_05_17 12_00_00.avi", 40, 1000);
    m_disk.m_capacity = 6000 + 500;

    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 3000), CleanupOutcome::Reached);

    EXPECT_FALSE(exists("Kam1 2004_05_17 08_00_00.avi.damaged"));
    EXPECT_FALSE(exists("Kam1 2004_05_17 09_00_00.avi"));
    EXPECT_TRUE(exists("Kam2 2004_05_17 09_00_00.avi"));
    const std::string text = log();
    EXPECT_EQ(countOf(text, " Clean-up: deleted "), 2u) << text;
    EXPECT_NE(text.find(" Clean-up: deleted Kam1 2004_05_17 08_00_00.avi.damaged, 1000 bytes, the oldest film while"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" Clean-up: deleted Kam1 2004_05_17 09_00_00.avi, 2000 bytes, the oldest film while"),
        std::string::npos)
        << text;
    EXPECT_TRUE(m_heard.empty());
}

// Another program filled the disk: the films stay, the shortage is said once
// when it begins and once when it ends, however often the cameras ask.
TEST_F(DiskCleanupTest, AShortageDeletesNothingAndIsToldOnceWhenItBeginsAndWhenItEnds)
{
    addFile("Kam1 2004_05_17 08_00_00.avi", 300, 1000);
    addFile("Kam1 2004_05_17 09_00_00.avi", 240, 1000);
    addFile("Kam1 2004_05_17 12_00_00.avi", 10, 1000);
    m_disk.m_capacity = 3000 + 100;
    const auto before = test::FolderEntries(m_folder.path());

    for (int pass = 0; pass < 5; ++pass)
        EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 5000), CleanupOutcome::Shortage);

    EXPECT_EQ(test::FolderEntries(m_folder.path()), before);
    const std::optional<DiskShortage> shortage = CurrentDiskShortage();
    ASSERT_TRUE(shortage);
    EXPECT_EQ(shortage->freeBytes, 100u);
    EXPECT_EQ(shortage->floorBytes, 5000u);
    EXPECT_EQ(shortage->deletableBytes, 2000u);
    EXPECT_EQ(shortage->keptBytes[static_cast<size_t>(KeepReason::NewestOfCamera)], 1000u);
    EXPECT_EQ(countOf(log(), "the disk is full and the station's own films cannot free it"), 1u) << log();
    EXPECT_NE(log().find("MB the newest of their camera)"), std::string::npos) << "what keeps the rest: " << log();
    EXPECT_EQ(m_heard, std::vector<bool> { true });

    m_disk.m_capacity = 100000; // the other program let go
    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 5000), CleanupOutcome::Reached);
    EXPECT_EQ(test::FolderEntries(m_folder.path()), before);
    EXPECT_FALSE(CurrentDiskShortage());
    EXPECT_EQ(countOf(log(), " Clean-up: the disk has room again"), 1u) << log();
    EXPECT_EQ(m_heard, (std::vector<bool> { true, false }));
}

TEST_F(DiskCleanupTest, FilmsTakenUpSinceThePlanAndHeldFilmsStay)
{
    addFile("Kam1 2004_05_17 08_00_00.avi", 300, 1000);
    addFile("Kam1 2004_05_17 09_00_00.avi", 240, 1000);
    addFile("Kam1 2004_05_17 10_00_00.avi", 200, 1000);
    addFile("Kam1 2004_05_17 12_00_00.avi", 10, 1000);
    HoldForRepair(pathOf("Kam1 2004_05_17 09_00_00.avi"));
    m_disk.m_capacity = 4000 + 500;

    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 1500), CleanupOutcome::Reached);
    EXPECT_FALSE(exists("Kam1 2004_05_17 08_00_00.avi"));
    EXPECT_TRUE(exists("Kam1 2004_05_17 09_00_00.avi"));
    EXPECT_TRUE(exists("Kam1 2004_05_17 10_00_00.avi"));

    ReleaseHeldFilm(pathOf("Kam1 2004_05_17 09_00_00.avi"));
    EXPECT_FALSE(IsHeldForRepair(pathOf("Kam1 2004_05_17 09_00_00.avi")));
    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 2500), CleanupOutcome::Reached);
    EXPECT_FALSE(exists("Kam1 2004_05_17 09_00_00.avi"));
}

TEST_F(DiskCleanupTest, StopsAtOnceWhenTheFreeSpaceCannotBeRead)
{
    // Deleting blind could empty the films folder.
    for (int i = 1; i <= 5; ++i)
        addFile("Kam1 f" + std::to_string(i) + ".avi", 1000 - i);
    m_disk.m_broken = true;
    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 1000), CleanupOutcome::Failed);
    EXPECT_EQ(test::FolderEntries(m_folder.path()).size(), 5u);
    EXPECT_EQ(m_disk.m_queries, 1);
}

TEST_F(DiskCleanupTest, RetentionDeletesOnDiskLogsItsRuleAndSparesMarkedAndBusyFilms)
{
    const int day = 24 * 60;
    addFile("Kam1 2004_05_01 08_00_00.avi", 10 * day);
    addFile("Kam1 2004_05_02 08_00_00.avi", 9 * day);
    addFile("Kam1 2004_05_03 08_00_00.avi", 8 * day);
    addFile("Kam1 2004_05_10 08_00_00.avi", day / 2);
    addFile("Kam2 2004_05_01 08_00_00.avi", 10 * day);
    ASSERT_TRUE(SetFilmKept(pathOf("Kam1 2004_05_02 08_00_00.avi"), true));
    for (const char* name : { "Kam1 2004_05_01 08_00_00.avi", "Kam1 2004_05_02 08_00_00.avi" })
        ASSERT_TRUE(MarkPersonFilm(pathOf(name)));
    m_use.m_paths.insert(pathOf("Kam1 2004_05_03 08_00_00.avi"));
    const RetentionRules rules { { 1, RetentionRule { 7, 0, 0, true } }, { 2, RetentionRule { 0, 30, 0, false } } };

    EXPECT_EQ(ApplyRetention(m_folder.path(), "avi", rules), 1);

    EXPECT_FALSE(exists("Kam1 2004_05_01 08_00_00.avi"));
    EXPECT_FALSE(exists("Kam1 2004_05_01 08_00_00.avi.person")) << "a deleted film's marks go with it";
    EXPECT_TRUE(exists("Kam1 2004_05_02 08_00_00.avi"));
    EXPECT_TRUE(IsPersonFilm(pathOf("Kam1 2004_05_02 08_00_00.avi")));
    EXPECT_TRUE(exists("Kam1 2004_05_03 08_00_00.avi"));
    EXPECT_TRUE(exists("Kam1 2004_05_10 08_00_00.avi"));
    EXPECT_TRUE(exists("Kam2 2004_05_01 08_00_00.avi"));
    EXPECT_NE(log().find(" Clean-up: deleted Kam1 2004_05_01 08_00_00.avi, 100 bytes, a continuous film older than"),
        std::string::npos)
        << log();
    EXPECT_EQ(KeptFilmBytes(m_folder.path(), "avi"), 100u);

    // The mark survives a new listing and goes when unkept.
    EXPECT_TRUE(IsFilmKept(pathOf("Kam1 2004_05_02 08_00_00.avi")));
    ASSERT_TRUE(SetFilmKept(pathOf("Kam1 2004_05_02 08_00_00.avi"), false));
    ASSERT_TRUE(SetFilmKept(pathOf("Kam1 2004_05_02 08_00_00.avi"), false));
    EXPECT_EQ(ApplyRetention(m_folder.path(), "avi", rules), 1);
    EXPECT_FALSE(exists("Kam1 2004_05_02 08_00_00.avi"));
    EXPECT_FALSE(exists("Kam1 2004_05_02 08_00_00.avi.person"));
}

// Uses no fixture, so no fake disk is installed and the question reaches the file system.
TEST(DiskFreeBytesTest, AsksTheRealFileSystemUnlessReplaced)
{
    test::TempFolder folder;
    const std::optional<uint64_t> free = DiskFreeBytes(folder.path());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(DiskFreeBytes(folder.path() + "absent/"), std::nullopt);
}

TEST(FileUseTest, NothingIsInUseWithoutTheCameraSet)
{
    SetFileUseQuery(nullptr);
    EXPECT_FALSE(IsFileInUse("/films/Kam1 2004_05_17 10_00_00.avi"));
    FakeFileUse use;
    use.m_paths = { "/films/Kam1 2004_05_17 10_00_00.avi" };
    SetFileUseQuery(&use);
    EXPECT_TRUE(IsFileInUse("/films/Kam1 2004_05_17 10_00_00.avi"));
    EXPECT_FALSE(IsFileInUse("/films//Kam1 2004_05_17 10_00_00.avi")); // exact equality, no normalising
    // Must come before use goes out of scope, or the global pointer would outlive the object.
    SetFileUseQuery(nullptr);
}

}
}
