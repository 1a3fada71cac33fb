#include "platform/libav_log.h"

#include "base/log.h"
#include "support/temp_home.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vistrel::test {
namespace {

TEST(LibavLog, LinesKeepTheirComponentAndLoseTheAddresses)
{
    struct Case {
        const char* formatted;
        const char* logged;
    };
    const Case cases[] = {
        { "[rtsp @ 0x55d0c8a0] method DESCRIBE failed: 401 Unauthorized\n",
            "rtsp: method DESCRIBE failed: 401 Unauthorized" },
        { "[tcp @ 0x7f00] Connection to tcp://10.0.0.9:554 failed: Connection refused\n",
            "tcp: Connection to tcp://10.0.0.9:554 failed: Connection refused" },
        { "[h264 @ 0x1] [h264 @ 0x2] no frame!\n", "h264: no frame!" },
        { "plain text without a prefix\r\n", "plain text without a prefix" },
        { "[mjpeg @ 0x3] \n", "" },
        { "[broken prefix", "[broken prefix" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibavLogLine(c.formatted), c.logged) << c.formatted;
}

// A camera failing in a loop says the same thing every second: the log has
// it once, and standard error never.
TEST(LibavLog, ErrorsReachTheLogOnceAndNotStandardError)
{
    TempHome home;
    const std::string log = home.path() + "Vistrel.log";
    SetLogFile(log);
    RouteLibavMessagesToLog();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        av_log(nullptr, AV_LOG_ERROR, "the camera refused the login %s\n", "(test)");
    av_log(nullptr, AV_LOG_WARNING, "a warning nobody acts on\n");
    const std::string standardError = testing::internal::GetCapturedStderr();
    av_log_set_callback(av_log_default_callback);
    SetLogFile({});

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string written = text.str();
    const std::string line = " libav the camera refused the login (test)";
    const auto first = written.find(line);
    ASSERT_NE(first, std::string::npos) << written;
    EXPECT_EQ(written.find(line, first + 1), std::string::npos) << written;
    EXPECT_EQ(written.find("a warning"), std::string::npos) << written;
    EXPECT_EQ(standardError, "");
}

}
}
