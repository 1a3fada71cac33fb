#include "web/request_head.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace vistrel {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        // tolower is undefined for negative values, which a plain char above 127 may be, hence the
        // casts.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The header's value when the line is that header.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view wanted)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !EqualsIgnoringCase(line.substr(0, colon), wanted))
        return std::nullopt;
    return Trimmed(line.substr(colon + 1));
}

// 0, 400 or 413 for one header line; bodyRoom is how long a body may be.
int CheckHeaderLine(std::string_view line, size_t bodyRoom)
{
    const auto colon = line.find(':');
    // A folded continuation or a name with blanks is not something a
    // browser sends; refusing it keeps the parsers behind us simple.
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
        return 400;
    const std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos)
        return 400;
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Transfer-Encoding"))
        return 413;
    if (EqualsIgnoringCase(name, "Content-Length")) {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
            return 400;
        const std::string_view digits = value.substr(std::min(value.find_first_not_of('0'), value.size()));
        if (!digits.empty() && (digits.size() > 9 || std::stoul(std::string(digits)) > bodyRoom))
            return 413;
    }
    return 0;
}

}

size_t RequestHeadLength(std::string_view bytes)
{
    const auto end = bytes.find(kHeadEnd);
    return end == std::string_view::npos ? 0 : end + kHeadEnd.size();
}

int CheckPartialHead(std::string_view bytes, const RequestHeadLimits& limits)
{
    const auto lineEnd = bytes.find(kLineEnd);
    // Without a line end, all bytes so far belong to the request line, so an endless one is
    // refused before it completes.
    if (lineEnd == std::string_view::npos ? bytes.size() > limits.maxRequestLine : lineEnd > limits.maxRequestLine)
        return 414;
    if (bytes.size() > limits.maxHeadBytes)
        return 431;
    return 0;
}

int CheckRequestHead(std::string_view head, const RequestHeadLimits& limits)
{
    if (head.size() > limits.maxHeadBytes)
        return 431;
    const auto lineEnd = head.find(kLineEnd);
    if (lineEnd == std::string_view::npos || lineEnd == 0)
        return 400;
    if (lineEnd > limits.maxRequestLine)
        return 414;
    // A settings PUT and a source test's POST carry a small JSON body.
    const bool carriesBody = head.starts_with("PUT ") || head.starts_with("POST ");
    const size_t bodyRoom = carriesBody ? limits.maxPutBody : 0;
    size_t headerCount = 0;
    size_t start = lineEnd + kLineEnd.size();
    for (;;) {
        const auto end = head.find(kLineEnd, start);
        if (end == std::string_view::npos || end == start)
            break;
        if (++headerCount > limits.maxHeaderCount)
            return 431;
        if (const int refusal = CheckHeaderLine(head.substr(start, end - start), bodyRoom))
            return refusal;
        start = end + kLineEnd.size();
    }
    return 0;
}

size_t RequestBodyLength(std::string_view head)
{
    size_t start = head.find(kLineEnd);
    while (start != std::string_view::npos) {
        start += kLineEnd.size();
        const auto end = head.find(kLineEnd, start);
        if (end == std::string_view::npos || end == start)
            return 0;
        if (const auto value = HeaderValue(head.substr(start, end - start), "Content-Length")) {
            const std::string_view digits = value->substr(std::min(value->find_first_not_of('0'), value->size()));
            return digits.empty() || digits.size() > 9 ? 0 : std::stoul(std::string(digits));
        }
        start = end;
    }
    return 0;
}

}
