#include "config/stream_url.h"

#include <gtest/gtest.h>

namespace vistrel {

TEST(StreamUrl, CredentialsAndForeignSchemesAreRefusedWithAReason)
{
    struct Case {
        std::string url;
        StreamKind kind;
        const char* reasonHas; // nullptr: usable
    };
    const Case cases[] = {
        { "rtsp://192.0.2.7:554/Streaming/Channels/101", StreamKind::Rtsp, nullptr },
        { "RTSP://kamera/h264", StreamKind::Rtsp, nullptr },
        { "http://kamera/video.mjpg", StreamKind::Http, nullptr },
        { "https://kamera:8443/snapshot.jpg?user=x@y", StreamKind::Http, nullptr }, // '@' only in the query
        { "http://[2001:db8::7]:8080/video", StreamKind::Http, nullptr },
        { "rtsp://jan:tajne@kamera/h264", StreamKind::Unusable, "user name or password" },
        { "http://jan@kamera/video.mjpg", StreamKind::Unusable, "user name or password" },
        { "rtsp://:@kamera/", StreamKind::Unusable, "user name or password" },
        { "ftp://kamera/video", StreamKind::Unusable, "rtsp://, http:// or https://" },
        { "file:///etc/passwd", StreamKind::Unusable, "rtsp://, http:// or https://" },
        { "kamera/h264", StreamKind::Unusable, "rtsp://, http:// or https://" },
        { "rtsp:///h264", StreamKind::Unusable, "no host" },
        { "rtsp://kamera/h 264", StreamKind::Unusable, "spaces" },
        { "rtsp://kamera/h264\n", StreamKind::Unusable, "control" },
        { "rtsp://kamera/" + std::string(2100, 'a'), StreamKind::Unusable, "longer" },
    };
    for (const Case& c : cases) {
        const std::string problem = StreamUrlProblem(c.url);
        EXPECT_EQ(StreamUrlKind(c.url), c.kind) << c.url;
        if (!c.reasonHas) {
            EXPECT_EQ(problem, "") << c.url;
        } else {
            EXPECT_NE(problem.find(c.reasonHas), std::string::npos) << c.url << ": " << problem;
        }
    }
    EXPECT_EQ(StreamUrlProblem(""), "") << "empty: the camera uses its device";
    EXPECT_EQ(StreamUrlKind(""), StreamKind::Unusable);
}

}
