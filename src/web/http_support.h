#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// Small pieces of HTTP the station's server needs beyond its component.

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the process locale.
std::string HttpDate(std::time_t when);

struct BasicCredentials {
    std::string user;
    std::string password;
};
// The user and password of an "Authorization: Basic …" value; nullopt when
// it is not well-formed Basic.
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header);

// Cookies of a "Cookie" request header by name (the first of a name wins).
std::map<std::string, std::string> ParseCookieHeader(std::string_view header);

// Equality of two texts whose time does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// A document path the server may look up inside its folder: relative, no
// ".." part, no backslash, no control character.
bool IsSafeDocumentPath(std::string_view document);

// The text after the last "." (empty without one).
std::string ExtensionOf(std::string_view document);

}
