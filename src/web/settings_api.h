#pragma once

#include "web/source_test.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace httplib {
struct Request;
struct Response;
}

namespace vistrel {

class StationSettings;

// The settings as JSON under "app/api/": "settings" for the general ones,
// "cameras/N/settings" for camera N (1…16), "devices" for the capture
// devices. GET gives the values keyed by their stored names, passwords only
// as whether they are set; PUT takes an object of values to change, checks
// them all against the settings table and stores all or none.
// "test-source" (POST) tries a network camera or a capture device before
// it is saved.
class SettingsApi {
public:
    // A body holds a few dozen values; anything larger is refused unread.
    static constexpr size_t kMaxBody = 64 * 1024;
    static constexpr int kMaxDepth = 4;

    SettingsApi(StationSettings& station, const std::atomic<bool>& stopping)
        : m_station(station)
        , m_stopping(stopping)
    {
    }

    // rest is the path after "app/". True when it is one of the API's
    // addresses; the response is then complete.
    bool handle(const std::string& rest, const httplib::Request& request, httplib::Response& response);

private:
    void serveDevices(httplib::Response& response);
    void serveGeneral(const httplib::Request& request, httplib::Response& response);
    void serveCamera(int index, const httplib::Request& request, httplib::Response& response);
    void serveSourceTest(const httplib::Request& request, httplib::Response& response);

    StationSettings& m_station;
    const std::atomic<bool>& m_stopping; // the server's, set by its stop
    SourceTester m_tester; // used by every connection thread; locks itself
};

// Whether the request's account may change settings. Today's login is the
// station's own account; accounts with roles refuse viewers here.
bool MayChangeSettings(const httplib::Request& request);

}
