/*
 * Checks a camera URL and classifies it by its scheme, without connecting or parsing further than
 * the host part. StreamUrlProblem runs its tests in a fixed order and reports the first that
 * fails; StreamUrlKind relies on it, so both accept the same URLs.
 */
#include "config/stream_url.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vistrel {

namespace {

constexpr size_t kMaxUrlLength = 2048;

struct Scheme {
    std::string_view prefix;
    StreamKind kind;
};

constexpr std::array kSchemes { Scheme { "rtsp://", StreamKind::Rtsp }, Scheme { "http://", StreamKind::Http },
    Scheme { "https://", StreamKind::Http } };

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

const Scheme* FindScheme(std::string_view url)
{
    for (const Scheme& scheme : kSchemes)
        if (StartsWithNoCase(url, scheme.prefix))
            return &scheme;
    return nullptr;
}

}

std::string StreamUrlProblem(std::string_view url)
{
    // An empty URL is no problem to report, yet StreamUrlKind still calls it Unusable.
    if (url.empty())
        return {};
    if (url.size() > kMaxUrlLength)
        return "The stream URL is longer than 2048 characters.";
    const bool hasSpaceOrControl = std::any_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, UTF-8 bytes would be negative and count as control characters
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (hasSpaceOrControl)
        return "The stream URL contains spaces or control characters.";
    const Scheme* scheme = FindScheme(url);
    if (!scheme)
        return "The stream URL must begin with rtsp://, http:// or https://.";
    const std::string_view rest = url.substr(scheme->prefix.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return "The stream URL must not contain a user name or password: put them in \"Stream user\" and "
               "\"Stream password\".";
    if (authority.empty())
        return "The stream URL has no host.";
    return {};
}

StreamKind StreamUrlKind(std::string_view url)
{
    if (url.empty() || !StreamUrlProblem(url).empty())
        return StreamKind::Unusable;
    // FindScheme cannot return nullptr here, because a URL without a known scheme has already been
    // refused above.
    return FindScheme(url)->kind;
}

}
