#include "web/web_sessions.h"

#include <gtest/gtest.h>

#include <set>

namespace vistrel {
namespace {

// The sessions' clock, moved by the tests.
std::chrono::steady_clock::time_point g_now {};
std::chrono::steady_clock::time_point TestNow() { return g_now; }

class WebSessionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = std::chrono::steady_clock::time_point {} + std::chrono::hours(1000);
        m_sessions.setClock(&TestNow);
    }
    WebSessions m_sessions;
};

TEST_F(WebSessionsTest, ASessionLastsWhileUsedAndEndsAfterADayIdle)
{
    const std::string token = m_sessions.open(AccountGrant { "anna", AccountRole::Viewer, 0b1 });
    ASSERT_EQ(token.size(), 64u);
    for (int day = 0; day < 3; ++day) {
        g_now += WebSessions::kIdleLimit - std::chrono::minutes(1);
        const auto grant = m_sessions.find(token);
        ASSERT_TRUE(grant) << "used again within a day, day " << day;
        EXPECT_EQ(grant->name, "anna");
        EXPECT_EQ(grant->cameras, 0b1);
    }
    g_now += WebSessions::kIdleLimit;
    EXPECT_FALSE(m_sessions.find(token));
    EXPECT_EQ(m_sessions.count(), 0u);

    const std::string other = m_sessions.open(AccountGrant::owner("owner"));
    m_sessions.close(other);
    EXPECT_FALSE(m_sessions.find(other));
    for (const std::string& forged : { std::string(), std::string(64, '0'), other.substr(1), other + "0" })
        EXPECT_FALSE(m_sessions.find(forged)) << forged;
}

TEST_F(WebSessionsTest, TheLeastRecentlyUsedGivesWayWhenFull)
{
    const std::string kept = m_sessions.open(AccountGrant::owner("owner"));
    std::set<std::string> tokens { kept };
    std::string first;
    for (size_t i = 1; i < WebSessions::kMaxSessions; ++i) {
        g_now += std::chrono::seconds(1);
        const std::string token = m_sessions.open(AccountGrant { "anna", AccountRole::Viewer, 0b1 });
        if (first.empty())
            first = token;
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), WebSessions::kMaxSessions) << "every token differs";
    g_now += std::chrono::seconds(1);
    ASSERT_TRUE(m_sessions.find(kept)); // used now: the oldest use is the first viewer's
    m_sessions.open(AccountGrant { "piotr", AccountRole::Admin, kAllCameras });
    EXPECT_EQ(m_sessions.count(), WebSessions::kMaxSessions);
    EXPECT_TRUE(m_sessions.find(kept));
    EXPECT_FALSE(m_sessions.find(first));
}

TEST_F(WebSessionsTest, TheTokenIsFoundAmongTheRequestsCookies)
{
    EXPECT_EQ(WebSessions::tokenOf("vl_q=50; vistrel_session=abc; vl_ref=10"), "abc");
    EXPECT_EQ(WebSessions::tokenOf("vl_q=50"), "");
    EXPECT_EQ(WebSessions::tokenOf(""), "");
}

}
}
