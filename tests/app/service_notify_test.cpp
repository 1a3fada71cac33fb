/*
 * Drives NotifyServiceManager and ServiceWatchdogInterval through the environment variables that
 * systemd hands to a service. Each test sets NOTIFY_SOCKET or the two watchdog variables, makes
 * the call and compares its result. A NotifySocket opened inside the test plays the manager's end,
 * so a delivery is checked by its text and not just by the returned bool.
 */
#include "app/service_notify.h"
#include "support/notify_socket.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;

class ServiceNotifyTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a value left behind would reach the next
    // test.
    void TearDown() override
    {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }
    TempHome m_folder;
};

TEST_F(ServiceNotifyTest, ReachesTheManagerAtAPathOrAnAbstractName)
{
    // The @ marks Linux's abstract namespace, where a name has no file in the temporary folder to
    // keep it apart; the process id stops parallel runs from colliding.
    const std::vector<std::string> names { m_folder.path() + "notify",
        "@vistrel-notify-test-" + std::to_string(::getpid()) };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        NotifySocket manager(name);
        ASSERT_TRUE(manager.bound());
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        EXPECT_TRUE(NotifyServiceManager("READY=1\nSTATUS=cameras started"));
        EXPECT_EQ(manager.receive(2s), "READY=1\nSTATUS=cameras started");
    }
}

TEST_F(ServiceNotifyTest, OutsideAServiceNothingIsSent)
{
    struct Case {
        const char* socket; // nullptr: unset
    };
    for (const Case c : { Case { nullptr }, Case { "" }, Case { "relative/path" } }) {
        if (c.socket)
            setenv("NOTIFY_SOCKET", c.socket, 1);
        else
            unsetenv("NOTIFY_SOCKET");
        EXPECT_FALSE(NotifyServiceManager("READY=1")) << (c.socket ? c.socket : "unset");
    }
    // This path is absolute but has no listener, so false must come from the delivery.
    setenv("NOTIFY_SOCKET", (m_folder.path() + "nobody-listens").c_str(), 1);
    EXPECT_FALSE(NotifyServiceManager("READY=1"));
}

TEST_F(ServiceNotifyTest, WatchdogIntervalOnlyForTheWatchedProcess)
{
    struct Case {
        const char* usec;
        std::string pid; // empty: unset
        std::optional<std::chrono::microseconds> expected;
    };
    const std::string self = std::to_string(::getpid());
    const std::vector<Case> cases {
        { "30000000", "", 30s },
        { "30000000", self, 30s },
        { "30000000", std::to_string(::getpid() + 1), std::nullopt },
        { "0", "", std::nullopt },
        { "12abc", "", std::nullopt },
        { nullptr, "", std::nullopt },
    };
    // Both variables are set or cleared in every round; otherwise the foreign pid of the third
    // case would hide why "0" is refused in the fourth.
    for (const auto& c : cases) {
        if (c.usec)
            setenv("WATCHDOG_USEC", c.usec, 1);
        else
            unsetenv("WATCHDOG_USEC");
        if (c.pid.empty())
            unsetenv("WATCHDOG_PID");
        else
            setenv("WATCHDOG_PID", c.pid.c_str(), 1);
        EXPECT_EQ(ServiceWatchdogInterval(), c.expected) << (c.usec ? c.usec : "unset") << " pid " << c.pid;
    }
}

}
}
