#include "app/held_film_repair.h"

#include "images/disk_cleanup.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

class SettableDisk final : public DiskSpaceQuery {
public:
    std::optional<uint64_t> freeBytes(const std::string&) const override
    {
        ++m_queries;
        return m_free.load();
    }
    std::atomic<uint64_t> m_free { 0 };
    mutable std::atomic<int> m_queries { 0 };
};

// The repair's calls, as the thread makes them.
class Repairs {
public:
    bool repair(const std::string& path)
    {
        std::lock_guard lock(m_lock);
        m_tried.push_back(path);
        m_changed.notify_all();
        return m_succeed;
    }
    // Waits until count calls were made in all.
    bool awaitTries(size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 10s, [&] { return m_tried.size() >= count; });
    }
    size_t tries()
    {
        std::lock_guard lock(m_lock);
        return m_tried.size();
    }
    void setSucceed(bool succeed)
    {
        std::lock_guard lock(m_lock);
        m_succeed = succeed;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_tried; // under m_lock
    bool m_succeed { false };         // under m_lock
};

class HeldFilmRepairTest : public ::testing::Test {
protected:
    void SetUp() override { SetDiskSpaceQuery(&m_disk); }
    void TearDown() override
    {
        for (const std::string& path : FilmsHeldForRepair())
            ReleaseHeldFilm(path);
        SetDiskSpaceQuery(nullptr);
    }

    SettableDisk m_disk;
    Repairs m_repairs;
};

// A film that could not be repaired for want of room waits, kept from the
// clean-up, and is repaired when the disk has room.
TEST_F(HeldFilmRepairTest, AHeldFilmIsRepairedOnceThereIsRoomAndThenReleased)
{
    const std::string film = "/films/Cam1 2026_12_30 10_00_00.avi";
    HoldForRepair(film);
    HeldFilmRepair retry("/films/", [this](const std::string& path) { return m_repairs.repair(path); }, 1h);

    m_disk.m_free = HeldFilmRepair::kRoomToTry;
    retry.tryNow();
    ASSERT_TRUE(m_repairs.awaitTries(1));
    EXPECT_TRUE(IsHeldForRepair(film)) << "a failed repair keeps the film held";

    // Room again: tried, repaired, released.
    m_repairs.setSucceed(true);
    m_disk.m_free = HeldFilmRepair::kRoomToTry * 4;
    retry.tryNow();
    ASSERT_TRUE(m_repairs.awaitTries(2));
    // The release follows the repair's return on the thread.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (IsHeldForRepair(film) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(IsHeldForRepair(film));
    EXPECT_EQ(m_repairs.tries(), 2u);
}

// The rounds go on by themselves, but a disk with no more room than at the
// last failure is not tried again and again.
TEST_F(HeldFilmRepairTest, RoundsTryAgainOnlyWhenTheDiskHasMoreRoomThanAtTheLastFailure)
{
    HoldForRepair("/films/a.avi");
    m_disk.m_free = HeldFilmRepair::kRoomToTry * 4;
    HeldFilmRepair retry("/films/", [this](const std::string& path) { return m_repairs.repair(path); }, 10ms);
    ASSERT_TRUE(m_repairs.awaitTries(1));
    // Failed at this free space: the rounds that follow leave it alone.
    const int queries = m_disk.m_queries.load();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (m_disk.m_queries.load() < queries + 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GE(m_disk.m_queries.load(), queries + 5);
    EXPECT_EQ(m_repairs.tries(), 1u);
    m_disk.m_free = HeldFilmRepair::kRoomToTry * 8;
    ASSERT_TRUE(m_repairs.awaitTries(2));
}

}
}
