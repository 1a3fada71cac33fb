#include "base/login_throttle.h"

#include "base/log.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

class LoginThrottleTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogFile(m_home.path() + "Vistrel.log"); }
    void TearDown() override { SetLogFile({}); }
    std::string log() const
    {
        std::ifstream in(m_home.path() + "Vistrel.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Moves on by one character after a hit, so overlapping matches count too.
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    test::TempHome m_home;
    test::ManualClock m_clock;
    LoginThrottle m_throttle { " HTTP" };
};

// Four failures cost nothing, the fifth costs 2 s and each further one doubles that. The 13th
// gives 512 s; the 14th would give 1024 s but is held at 15 minutes, or 900 s.
TEST_F(LoginThrottleTest, WaitStartsAtTheFifthFailureAndDoublesUpToFifteenMinutes)
{
    for (int i = 0; i < 4; ++i) {
        m_throttle.failed("10.0.0.9", "admin");
        EXPECT_EQ(m_throttle.waitBefore("10.0.0.9"), 0ms) << "failure " << i + 1;
    }
    const std::chrono::milliseconds expected[] = { 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 512s, 15min, 15min };
    for (const auto wait : expected) {
        m_throttle.failed("10.0.0.9", "admin");
        EXPECT_EQ(m_throttle.waitBefore("10.0.0.9"), wait);
        EXPECT_EQ(m_throttle.waitBefore("10.0.0.10"), 0ms) << "other addresses never wait";
        // Stops 1 ms short to show that the wait runs down with the clock and ends exactly on
        // time. The next failure still doubles the wait, so an expired wait does not clear the
        // count.
        m_clock.advance(static_cast<uint32_t>(wait.count() - 1));
        EXPECT_EQ(m_throttle.waitBefore("10.0.0.9"), 1ms);
        m_clock.advance(1);
        EXPECT_EQ(m_throttle.waitBefore("10.0.0.9"), 0ms);
    }
}

// Had the first five failures been kept, the four after the success would make nine and a wait of
// 32 s.
TEST_F(LoginThrottleTest, SuccessForgetsTheFailures)
{
    for (int i = 0; i < 5; ++i)
        m_throttle.failed("10.0.0.9", "admin");
    m_clock.advance(2000);
    m_throttle.succeeded("10.0.0.9");
    for (int i = 0; i < 4; ++i)
        m_throttle.failed("10.0.0.9", "admin");
    EXPECT_EQ(m_throttle.waitBefore("10.0.0.9"), 0ms);
}

TEST_F(LoginThrottleTest, LogsOneLineAMinutePerAddressWithTheCount)
{
    for (int i = 0; i < 30; ++i) {
        m_throttle.failed("10.0.0.9", "admin");
        m_throttle.failed("10.0.0.7", "bad\r\nname");
        m_clock.advance(1000);
    }
    // Brings the clock to 60 s after the first failure, when a new line is due. It reports 30
    // failures: 29 from the loop that were counted but not logged, and the one below.
    m_clock.advance(30000);
    m_throttle.failed("10.0.0.9", "admin");
    const std::string text = log();
    EXPECT_EQ(count(text, "10.0.0.9"), 2u) << text;
    EXPECT_NE(text.find("Failed login from 10.0.0.9 as \"admin\", 1 failure"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed login from 10.0.0.9 as \"admin\", 30 failures"), std::string::npos) << text;
    // A hostile user name cannot start a line of its own.
    EXPECT_NE(text.find("as \"bad??name\""), std::string::npos) << text;
}

// The first four groups decide: 2001:db8:7:1 is slowed whatever follows, while a neighbour
// differing in the fourth group is not.
TEST_F(LoginThrottleTest, AnIPv6GuesserRotatingWithinItsSlash64IsSlowedAsOneAddress)
{
    // Every attempt from a fresh address of one /64, as one subscriber may.
    for (int i = 1; i <= 5; ++i)
        m_throttle.failed("2001:db8:7:1::" + std::to_string(i), "admin");
    const struct {
        const char* address;
        bool waits;
    } cases[] = {
        { "2001:db8:7:1::99", true },
        { "2001:db8:7:1:8000::1", true },
        { "2001:db8:7:2::1", false },
        { "2001:db8:7:0:ffff::1", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_throttle.waitBefore(c.address) > 0ms, c.waits) << c.address;
    EXPECT_NE(log().find("Failed login from 2001:db8:7:1::1 (2001:db8:7:1::/64) as \"admin\""), std::string::npos)
        << log();

    // IPv4 addresses stay apart, and a mapped one is its IPv4 address.
    for (int i = 0; i < 5; ++i)
        m_throttle.failed("::ffff:127.0.0.8", "admin");
    EXPECT_GT(m_throttle.waitBefore("127.0.0.8"), 0ms);
    EXPECT_EQ(m_throttle.waitBefore("127.0.0.9"), 0ms);
    // The failures were recorded under the mapped form and are cleared under the plain one, so
    // both must lead to the same record.
    m_throttle.succeeded("127.0.0.8");
    EXPECT_EQ(m_throttle.waitBefore("::ffff:127.0.0.8"), 0ms);
}

TEST_F(LoginThrottleTest, RemembersABoundedNumberOfAddresses)
{
    LoginThrottle::Policy policy;
    policy.maxAddresses = 3;
    LoginThrottle throttle(" HTTP", policy);
    for (int i = 0; i < 5; ++i)
        throttle.failed("10.0.0.1", "a");
    for (int address = 2; address < 100; ++address) {
        m_clock.advance(10);
        throttle.failed("10.0.0." + std::to_string(address), "a");
    }
    // The quietest address was forgotten to make room.
    EXPECT_EQ(throttle.waitBefore("10.0.0.1"), 0ms);
}

TEST_F(LoginThrottleTest, AnAccountCountsTheFailuresOfEveryAddress)
{
    LoginThrottle::Policy policy;
    policy.freeFailures = 5;
    policy.accountFreeFailures = 8;
    LoginThrottle throttle(" HTTP", policy);
    // Guessers spread over many addresses, none of which waits on its own.
    for (int i = 0; i < 7; ++i) {
        throttle.failed("10.0.1." + std::to_string(i), "anna", "anna");
        EXPECT_EQ(throttle.waitBefore("10.0.2.1", "anna"), 0ms) << "failure " << i + 1;
    }
    throttle.failed("10.0.1.7", "anna", "anna");
    EXPECT_EQ(throttle.waitBefore("10.0.2.1", "anna"), 2s) << "a fresh address waits for the account";
    EXPECT_EQ(throttle.waitBefore("10.0.2.1", "bob"), 0ms) << "other accounts never wait";
    EXPECT_EQ(throttle.waitBefore("10.0.2.1"), 0ms) << "nor the address for another name";

    // Names that are nobody's are counted by address only, so a stream of
    // made-up names neither locks nor crowds out a real account.
    for (int i = 0; i < 20; ++i)
        throttle.failed("10.0.3." + std::to_string(i), "nobody" + std::to_string(i));
    EXPECT_EQ(throttle.waitBefore("10.0.2.1", "nobody1"), 0ms);

    m_clock.advance(2000);
    EXPECT_EQ(throttle.waitBefore("10.0.2.1", "anna"), 0ms);
    throttle.succeeded("10.0.2.1", "anna");
    throttle.failed("10.0.1.0", "anna", "anna");
    EXPECT_EQ(throttle.waitBefore("10.0.2.1", "anna"), 0ms) << "a login forgets the account's failures";
}

}
}
