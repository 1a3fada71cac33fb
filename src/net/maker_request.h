#pragma once

#include <cstddef>
#include <string>

namespace vistrel {

struct HttpReply {
    bool ok { false }; // a 2xx reply arrived
    long status { 0 };
    std::string body;  // what arrived, also with an error status
    std::string error;
};

// The most of a reply that is read; a longer one is a failure (ok false).
inline constexpr size_t kMaxMakerReply = 256 * 1024;

// GET "http://" + host + path from the maker's servers, with the no-cache
// headers, "Expires" two days ago and the station's User-Agent. Redirects
// are not followed. The URL is never logged: it may carry credentials.
HttpReply MakerGet(const std::string& host, const std::string& path);

// The "Expires" value: now minus two days as an HTTP date.
std::string ExpiredHttpDate();

}
