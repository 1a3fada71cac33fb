#include "web/cross_site.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

TEST(CrossSiteRequest, OnlyWhatTheBrowserSaysComesFromElsewhereIsRefused)
{
    struct Case {
        const char* secFetchSite;
        const char* origin;
        const char* host;
        bool crossSite;
    };
    const Case cases[] = {
        { "", "", "192.0.2.7:30056", false }, // a telephone or a script
        { "", "", "", false },
        { "cross-site", "", "192.0.2.7:30056", true },
        { "Cross-Site", "", "192.0.2.7:30056", true },
        { "same-origin", "", "192.0.2.7:30056", false },
        { "same-site", "", "192.0.2.7:30056", false },
        { "none", "", "192.0.2.7:30056", false }, // typed by the owner
        { "same-origin", "http://192.0.2.7:30056", "192.0.2.7:30056", false },
        { "", "http://192.0.2.7:30056", "192.0.2.7:30056", false },
        { "", "https://station.example", "station.example:443", false },
        { "", "http://Station.Example", "station.example", false },
        { "", "http://station.example:80", "station.example", false },
        { "", "http://[2001:db8::7]:30056", "[2001:db8::7]:30056", false },
        { "", "http://evil.example", "192.0.2.7:30056", true },
        { "same-origin", "http://evil.example", "192.0.2.7:30056", true },
        { "", "http://192.0.2.7:30057", "192.0.2.7:30056", true }, // another port, another origin
        { "", "https://192.0.2.7:30056", "192.0.2.7:30056", false },
        { "", "http://192.0.2.7", "192.0.2.7:30056", true },
        { "", "http://[2001:db8::7]:30056", "[2001:db8::8]:30056", true },
        { "", "null", "192.0.2.7:30056", true },
        { "", "http://192.0.2.7:30056", "", true },
        { "", "ftp://192.0.2.7:30056", "192.0.2.7:30056", true },
        { "", "http://evil.example@192.0.2.7:30056", "192.0.2.7:30056", true },
        { "", "http://192.0.2.7:30056/", "192.0.2.7:30056", true },
        { "", "http://192.0.2.7:x", "192.0.2.7:x", true },
        { "", "http://", "", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsCrossSiteRequest(c.secFetchSite, c.origin, c.host), c.crossSite)
            << "Sec-Fetch-Site " << c.secFetchSite << ", Origin " << c.origin << ", Host " << c.host;
}

}
}
