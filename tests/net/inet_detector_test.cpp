/*
 * Checks how a TINetDetector turns the address list of a host into an on-line state, a current
 * address and change notifications. The fixture gives the detector a lambda that reads
 * m_addresses, so a test sets the list, calls CheckNow() and compares the answers. The last test
 * uses a detector without that lambda and steers it through free functions, whose settings outlast
 * the detector and have to be cleared again.
 */
#include "net/inet_detector.h"

#include "platform/local_addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel::test {

namespace {

class DetectorTest : public ::testing::Test {
protected:
    void TearDown() override { ClearStationAddress(); }

    std::vector<std::string> m_addresses;
    // m_addresses is declared first and so exists before the detector that reads it.
    TINetDetector m_detector { [this] { return m_addresses; } };
    int m_changes { 0 };
};

TEST_F(DetectorTest, OnlineStateAndAddressFollowTheLastAddressOfTheHost)
{
    struct Case {
        std::vector<std::string> addresses;
        bool online;
        std::string currentIp;
    };
    // One detector goes through the rows in order, so the address the third row expects is the one
    // the second row left behind.
    const Case cases[] = {
        { { "127.0.0.1" }, false, "127.0.0.1" },
        { { "192.168.0.5", "10.1.2.3" }, true, "10.1.2.3" },
        // A failed lookup is off line and keeps the address found before.
        { {}, false, "10.1.2.3" },
    };
    for (const Case& c : cases) {
        m_addresses = c.addresses;
        EXPECT_EQ(m_detector.CheckNow(), c.online);
        EXPECT_EQ(m_detector.Online(), c.online);
        EXPECT_EQ(m_detector.CurrentIP(), c.currentIp);
    }
}

TEST_F(DetectorTest, ChangesOfStateOrAddressRaiseOnChangedAndRepeatsDoNot)
{
    m_detector.OnChanged = [this] { ++m_changes; };
    m_addresses = { "192.168.0.5" };
    m_detector.CheckNow();
    EXPECT_EQ(m_changes, 1);
    m_detector.CheckNow();
    EXPECT_EQ(m_changes, 1) << "the same result twice";
    m_addresses = { "192.168.0.6" };
    m_detector.CheckNow();
    EXPECT_EQ(m_changes, 2) << "a new address while on line";
    EXPECT_TRUE(m_detector.Online());
    // An empty list takes the detector off line, which is the third change.
    m_addresses = {};
    m_detector.CheckNow();
    EXPECT_EQ(m_changes, 3);
}

TEST_F(DetectorTest, AnActiveDialUpConnectionCountsAsOnline)
{
    m_addresses = { "127.0.0.1" };
    // Checked before OnChanged is set, so the one change counted below comes from the dial-up
    // source; the address list stays the same.
    m_detector.CheckNow();
    m_detector.setRemoteConnectionSource([] { return std::optional<bool>(true); });
    m_detector.OnChanged = [this] { ++m_changes; };
    EXPECT_TRUE(m_detector.CheckNow());
    EXPECT_EQ(m_changes, 1);
}

TEST_F(DetectorTest, IntervalZeroStopsTheChecksAndTenSecondsRestartThem)
{
    EXPECT_TRUE(m_detector.isTimerActive());
    m_detector.setDispatchInterval(0);
    EXPECT_FALSE(m_detector.isTimerActive());
    m_detector.setDispatchInterval(10000);
    EXPECT_TRUE(m_detector.isTimerActive());
    // The interval is still 10000 here, so disabling alone must stop the timer.
    m_detector.setEnabled(false);
    EXPECT_FALSE(m_detector.isTimerActive());
}

TEST(ChosenAddressTest, TheChosenAddressIsReportedAndCountsAsOnlineEvenOnLoopback)
{
    TINetDetector detector;
    ChooseStationAddress("127.0.0.1");
    EXPECT_TRUE(detector.CheckNow());
    EXPECT_EQ(detector.CurrentIP(), "127.0.0.1");
    ClearStationAddress();
    // The plain override stands for a host whose only address is the loopback.
    SetLocalAddressOverride({ "127.0.0.1" });
    EXPECT_FALSE(detector.CheckNow());
    ClearLocalAddressOverride();
}

}

}
