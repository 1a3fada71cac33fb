#pragma once

#include <string_view>

namespace httplib {
struct Request;
struct Response;
}

namespace vistrel {

// Requests another site can make: a page elsewhere can make the browser send
// a request to the station with the credentials it remembers. Browsers say
// where a request comes from; telephones and scripts say nothing, and go on
// working.

// Whether the headers say another site made the request: "Sec-Fetch-Site:
// cross-site", or an "Origin" whose host and port (the scheme's default
// when it names none) are not those of "Host". Empty texts stand for
// headers the request does not carry.
bool IsCrossSiteRequest(std::string_view secFetchSite, std::string_view origin, std::string_view host);

// For every route that changes something: answers 403 and returns true
// when the request comes from another site.
bool RefusedAsCrossSite(const httplib::Request& request, httplib::Response& response);

}
