/*
 * Runs the clean-up on real files in a temporary folder, with fakes in place of the cameras and
 * the disk. The fake disk works out its free space from the files still present, so each deletion
 * raises the next reading and the clean-up loop can end by itself. The fixture installs both fakes
 * through global setters and takes them out again after each test. File ages are set explicitly,
 * which fixes the order of deletion, and the number of space queries shows how many passes were
 * made.
 */
#include "images/disk_cleanup.h"

#include "image_test_support.h"
#include "images/file_use.h"

#include <chrono>
#include <filesystem>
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

class DiskCleanupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetFileUseQuery(&m_use);
        SetDiskSpaceQuery(&m_disk);
    }
    // The setters hold pointers to fixture members, so they are cleared here, before those members
    // are destroyed.
    void TearDown() override
    {
        SetFileUseQuery(nullptr);
        SetDiskSpaceQuery(nullptr);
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

    test::TempFolder m_folder;
    FakeFileUse m_use;
    FakeDisk m_disk;
    // Taken once per test, so two files added with the same age get exactly equal times. The tie
    // test relies on this.
    const fs::file_time_type m_now = fs::file_time_type::clock::now();
};

TEST_F(DiskCleanupTest, OldestFileSkipsWhatMustStay)
{
    addFile("Kam1 2004_05_17 10_00_00.avi", 90); // the oldest, but a camera is still writing it
    addFile("Kam2 2004_05_17 10_05_00.avi", 85); // being repaired
    addFile("Kam3 2004_05_17 10_10_00.avi", 80); // being uploaded
    addFile("notes.txt", 75);
    addFile("Kam1 2004_05_17 10_20_00.AVI", 72); // another extension here
    // A folder with a matching name, older than the expected film: only regular files may be
    // chosen.
    fs::create_directory(pathOf("old.avi"));
    fs::last_write_time(pathOf("old.avi"), m_now - std::chrono::minutes(70));
    // Reading the time through the link gives that of notes.txt, 75 minutes, so the link would win
    // if links were followed.
    fs::create_symlink(pathOf("notes.txt"), pathOf("link.avi"));
    addFile("Kam2 2004_05_17 10_30_00.avi", 60); // the answer
    addFile("Kam1 2004_05_17 11_00_00.avi", 30);
    m_use.m_paths = { pathOf("Kam1 2004_05_17 10_00_00.avi"), pathOf("Kam3 2004_05_17 10_10_00.avi") };
    // The mark lasts as long as this object, so it must be a named variable that is still alive at
    // the call below.
    const FileRepairMark repairing(pathOf("Kam2 2004_05_17 10_05_00.avi"));

    EXPECT_EQ(FindOldestFile(m_folder.path(), "avi"), pathOf("Kam2 2004_05_17 10_30_00.avi"));
}

// Films the repair set aside fill the disk like any other; kept out of the
// clean-up they once stopped the station recording for good.
TEST_F(DiskCleanupTest, DamagedFilmsGoInTheOldestFirstOrderLikeAnyFilm)
{
    addFile("Kam1 2004_05_17 10_00_00.avi.damaged", 90, 1000);
    addFile("Kam1 2004_05_17 10_00_00.avi.2.damaged", 85, 1000);
    addFile("Kam2 2004_05_17 10_10_00.avi", 80, 1000);
    addFile("Kam2 2004_05_17 10_20_00.avi.damaged", 70, 1000);
    addFile("Kam1 2004_05_17 10_25_00.jpg.damaged", 95, 1000); // not a film
    addFile("notes.damaged", 99, 1000);
    addFile("Kam1 2004_05_17 11_00_00.avi", 30, 1000);
    // Seven files of 1000 bytes leave 500 free at the start.
    m_disk.m_capacity = 7000 + 500;

    EXPECT_EQ(FindOldestFile(m_folder.path(), "avi"), pathOf("Kam1 2004_05_17 10_00_00.avi.damaged"));
    // Room for three more films of 1000 bytes.
    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 3000), kFreeDiskSpaceReached);
    EXPECT_FALSE(exists("Kam1 2004_05_17 10_00_00.avi.damaged"));
    EXPECT_FALSE(exists("Kam1 2004_05_17 10_00_00.avi.2.damaged"));
    EXPECT_FALSE(exists("Kam2 2004_05_17 10_10_00.avi"));
    EXPECT_TRUE(exists("Kam2 2004_05_17 10_20_00.avi.damaged"));
    // This file and notes.damaged are the two oldest, yet they stay: before ".damaged" the name
    // must still end in the film extension.
    EXPECT_TRUE(exists("Kam1 2004_05_17 10_25_00.jpg.damaged"));
    EXPECT_TRUE(exists("notes.damaged"));
    EXPECT_TRUE(exists("Kam1 2004_05_17 11_00_00.avi"));
}

TEST_F(DiskCleanupTest, OldestFileTiesGoToTheSmallerNameAndEmptyFoldersGiveNone)
{
    addFile("b.avi", 10);
    addFile("a.avi", 10);
    EXPECT_EQ(FindOldestFile(m_folder.path(), "avi"), pathOf("a.avi"));
    EXPECT_EQ(FindOldestFile(m_folder.path(), "jpg"), std::nullopt);
    // A missing folder gives no file, just as an empty one does, and throws nothing.
    EXPECT_EQ(FindOldestFile(m_folder.path() + "absent/", "avi"), std::nullopt);
}

TEST_F(DiskCleanupTest, RepairMarkEndsWithItsScope)
{
    addFile("a.avi", 10);
    {
        const FileRepairMark repairing(pathOf("a.avi"));
        EXPECT_TRUE(IsFileUnderRepair(pathOf("a.avi")));
        // The marked film is the only one in the folder, so skipping it leaves no answer.
        EXPECT_EQ(FindOldestFile(m_folder.path(), "avi"), std::nullopt);
    }
    EXPECT_FALSE(IsFileUnderRepair(pathOf("a.avi")));
    EXPECT_EQ(FindOldestFile(m_folder.path(), "avi"), pathOf("a.avi"));
}

TEST_F(DiskCleanupTest, DeletesOldestFilmsUntilTheMinimumIsExceeded)
{
    for (int i = 1; i <= 5; ++i)
        addFile("f" + std::to_string(i) + ".avi", 100 - i); // f1 oldest
    // The oldest film is in use, so deletion has to start at f2 and go on past f1.
    m_use.m_paths = { pathOf("f1.avi") };
    m_disk.m_capacity = 550; // 50 free with the five films

    // 250 free is not enough ("more than the minimum"): three films go.
    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 250), kFreeDiskSpaceReached);

    EXPECT_TRUE(exists("f1.avi"));
    EXPECT_FALSE(exists("f2.avi"));
    EXPECT_FALSE(exists("f3.avi"));
    EXPECT_FALSE(exists("f4.avi"));
    EXPECT_TRUE(exists("f5.avi"));
}

TEST_F(DiskCleanupTest, DeletesOneFilmEvenWhenSpaceSuffices)
{
    addFile("f1.avi", 20);
    addFile("f2.avi", 10);
    m_disk.m_capacity = 100000;
    // 99800 bytes are free from the start, so the deletion comes before the space is compared with
    // the minimum.
    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 1000), kFreeDiskSpaceReached);
    EXPECT_FALSE(exists("f1.avi"));
    EXPECT_TRUE(exists("f2.avi"));
}

TEST_F(DiskCleanupTest, GivesUpWhenOnlyFilmsInUseAreLeft)
{
    addFile("current.avi", 50);
    addFile("old.avi", 60);
    addFile("photo.jpg", 70);
    m_use.m_paths = { pathOf("current.avi") };
    // 100 bytes are free at first and 200 once old.avi is gone, so 10000 is out of reach and the
    // call must end through its failure limit.
    m_disk.m_capacity = 400;

    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 10000), kFreeDiskSpaceFailed);

    EXPECT_TRUE(exists("current.avi"));
    EXPECT_TRUE(exists("photo.jpg"));
    EXPECT_FALSE(exists("old.avi"));
    EXPECT_EQ(m_disk.m_queries, 1 + kFreeDiskSpaceMaxFailures); // one pass deleted, a hundred found nothing
}

TEST_F(DiskCleanupTest, NoMatchingFilesFailAfterAHundredPasses)
{
    m_disk.m_capacity = 10;
    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 1000), kFreeDiskSpaceFailed);
    // A literal here, where the test above uses the constant, so a change of the limit itself is
    // noticed.
    EXPECT_EQ(m_disk.m_queries, 100);
}

TEST_F(DiskCleanupTest, StopsAtOnceWhenTheFreeSpaceCannotBeRead)
{
    // Deleting blind could empty the films folder.
    for (int i = 1; i <= 5; ++i)
        addFile("f" + std::to_string(i) + ".avi", 100 - i);
    m_disk.m_broken = true;
    EXPECT_EQ(FreeDiskSpace(m_folder.path(), "avi", 1000), kFreeDiskSpaceFailed);
    // One of five films is gone: the first pass deletes before it asks for the space, and the
    // failed answer then ends the loop.
    EXPECT_EQ(test::FolderEntries(m_folder.path()).size(), 4u);
    EXPECT_EQ(m_disk.m_queries, 1);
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
