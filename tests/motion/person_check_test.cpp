#include "motion/person_check.h"

#include "motion/footage.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <string>

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;

class PersonFinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PersonCheckAvailable() || !HallFootageAvailable())
            GTEST_SKIP() << "needs OpenCV and opencv-doc's vtest.avi";
    }
    PersonFinder m_finder;
};

// Stretches of the hall footage in which people walk through the picture:
// most looks find someone, and every box lies inside the picture.
TEST_F(PersonFinderTest, FindsPeopleInRealFootage)
{
    const std::vector<Bitmap> frames = ReadFootage(kHallFootage, 0, 24, 25);
    ASSERT_EQ(frames.size(), 24u);
    int seen = 0;
    for (const Bitmap& frame : frames) {
        const std::vector<PersonBox> boxes = m_finder.find(frame);
        seen += boxes.empty() ? 0 : 1;
        for (const PersonBox& box : boxes) {
            EXPECT_GE(box.x, -box.width / 4);
            EXPECT_LE(box.x + box.width, frame.width() + box.width / 4);
            EXPECT_GT(box.height, box.width);
        }
    }
    EXPECT_GE(seen, 16) << "of " << frames.size();
}

TEST_F(PersonFinderTest, SeesNoOneInSwayingLeaves)
{
    LeavesScene leaves(640, 480);
    for (int n = 0; n < 250; n += 10)
        EXPECT_TRUE(m_finder.find(leaves.frame(n)).empty()) << "frame " << n;
}

// Searching only what moved: people walking through the hall are still
// found in most looks, a still picture is not searched once the background
// model knows it, and the looks cost a fraction of the whole picture.
TEST_F(PersonFinderTest, MovingPartsSearchFindsWalkersAndSkipsAStillScene)
{
    const std::vector<Bitmap> frames = ReadFootage(kHallFootage, 0, 60, 3);
    ASSERT_EQ(frames.size(), 60u);
    PersonFinder moving(PersonFinder::kDefaultLookWidth, PersonSearch::MovingParts);
    int seenMoving = 0;
    int seenWhole = 0;
    double searched = 0;
    for (const Bitmap& frame : frames) {
        const std::vector<PersonBox> boxes = moving.find(frame);
        seenMoving += boxes.empty() ? 0 : 1;
        searched += moving.searchedShare();
        for (const PersonBox& box : boxes) {
            EXPECT_GE(box.x, -box.width / 4);
            EXPECT_LE(box.x + box.width, frame.width() + box.width / 4);
            EXPECT_LE(box.y + box.height, frame.height() + box.height / 4);
        }
        seenWhole += m_finder.find(frame).empty() ? 0 : 1;
    }
    // Not every look: the alarm needs one in each stretch (bench_person).
    EXPECT_GE(seenMoving, seenWhole * 2 / 3) << "whole picture " << seenWhole;
    EXPECT_LT(searched / static_cast<double>(frames.size()), 0.5);

    PersonFinder still(PersonFinder::kDefaultLookWidth, PersonSearch::MovingParts);
    for (int look = 0; look < 10; ++look) {
        EXPECT_TRUE(still.find(frames[0]).empty() || look < 3) << "look " << look;
        if (look >= 3) {
            EXPECT_EQ(still.searchedShare(), 0.0) << "look " << look;
        }
    }
}

// Pictures it cannot use give no answer rather than a fault.
TEST_F(PersonFinderTest, UnusablePicturesFindNobody)
{
    struct Case {
        const char* what;
        Bitmap picture;
    };
    Case cases[] = {
        { "empty", Bitmap {} },
        { "tiny", Bitmap { 8, 8 } },
        { "shorter than a person window", Bitmap { 640, 100 } },
        { "palette", Bitmap { 640, 480, Bitmap::Format::Pal8 } },
        { "huge", Bitmap { PersonFinder::kMaxSide + 8, 130 } },
    };
    for (const Case& c : cases)
        EXPECT_TRUE(m_finder.find(c.picture).empty()) << c.what;
}

TEST(PersonBoxes, AreDrawnClippedToThePicture)
{
    Bitmap picture(40, 30);
    DrawPersonBoxes(picture, { { 5, 4, 10, 20 }, { 35, 25, 20, 20 } });
    auto red = [&](int x, int y) { return picture.scanLine(y)[3 * x + 2] == 255 && picture.scanLine(y)[3 * x] == 0; };
    EXPECT_TRUE(red(5, 4));
    EXPECT_TRUE(red(14, 23));
    EXPECT_TRUE(red(6, 10)); // two pixels thick
    EXPECT_FALSE(red(7, 10));
    EXPECT_FALSE(red(10, 10)); // inside stays as it was
    EXPECT_TRUE(red(39, 25));  // the second box runs off the corner
}

// The worker holds the first picture; later offers replace each other and
// only the newest is looked at, the replaced ones counted.
TEST(PersonCheckQueue, NewestPictureWinsAndSkipsAreCounted)
{
    std::latch entered(1);
    std::latch release(1);
    std::vector<int> seenWidths; // written by the worker, read after waitAnswered
    PersonCheck check(0, [&](const Bitmap& picture) {
        seenWidths.push_back(picture.width());
        if (seenWidths.size() == 1) {
            entered.count_down();
            release.wait();
        }
        return picture.width() == 4 ? std::vector<PersonBox> { { 1, 1, 2, 2 } } : std::vector<PersonBox> {};
    });
    EXPECT_EQ(check.latest().sequence, 0u);
    check.offer(Bitmap(1, 1));
    entered.wait();
    check.offer(Bitmap(2, 1));
    check.offer(Bitmap(3, 1));
    const uint64_t last = check.offer(Bitmap(4, 1));
    release.count_down();
    ASSERT_TRUE(check.waitAnswered(last, 10s));
    const PersonCheck::Answer answer = check.latest();
    EXPECT_EQ(answer.sequence, last);
    EXPECT_TRUE(answer.person());
    ASSERT_TRUE(answer.picture);
    EXPECT_EQ(answer.picture->width(), 4);
    EXPECT_EQ(seenWidths, (std::vector<int> { 1, 4 }));
    EXPECT_EQ(check.skipped(), 2u);
    EXPECT_EQ(check.looked(), 2u);
}

// One worker for three cameras: while the first camera's look holds it, the
// other two and the first again offer pictures; the worker takes them in
// turn, the first camera's second picture last.
TEST(PersonCheckQueue, CamerasTakeTheSharedWorkersInTurn)
{
    PersonCheckPool pool(1);
    std::latch entered(1);
    std::latch release(1);
    std::mutex orderLock;
    std::vector<std::string> order; // written by the worker, under orderLock
    auto finder = [&](std::string name) {
        return [&, name](const Bitmap& picture) {
            {
                std::lock_guard lock(orderLock);
                order.push_back(name + std::to_string(picture.width()));
            }
            if (name == "a" && picture.width() == 1) {
                entered.count_down();
                release.wait();
            }
            return std::vector<PersonBox> {};
        };
    };
    PersonCheck a(0, finder("a"), pool);
    PersonCheck b(0, finder("b"), pool);
    PersonCheck c(0, finder("c"), pool);
    a.offer(Bitmap(1, 1));
    entered.wait();
    const uint64_t second = a.offer(Bitmap(2, 1));
    b.offer(Bitmap(1, 1));
    c.offer(Bitmap(1, 1));
    release.count_down();
    ASSERT_TRUE(a.waitAnswered(second, 10s));
    std::lock_guard lock(orderLock);
    EXPECT_EQ(order, (std::vector<std::string> { "a1", "b1", "c1", "a2" }));
}

TEST(PersonCheckQueue, StopsWithAPictureWaiting)
{
    std::latch release(1);
    auto check = std::make_unique<PersonCheck>(0, [&](const Bitmap&) {
        release.wait();
        return std::vector<PersonBox> {};
    });
    check->offer(Bitmap(1, 1));
    check->offer(Bitmap(2, 1));
    release.count_down();
    check.reset(); // joins without looking at what waits forever
}

}
}
