#pragma once

#include <optional>
#include <string>

namespace httplib {
struct Request;
}

namespace vistrel {

// Where a plain HTTP request from outside the station's own networks is
// sent instead, before any login is asked for, so a browser never sends
// credentials in the clear: the same path and query on the HTTPS port of
// the host the client asked for. Nothing for a client on the station's
// own networks.
std::optional<std::string> HttpsRedirectLocation(const httplib::Request& request, int httpsPort);

}
