/*
 * Fetches one small reply over HTTP with libcurl and reports the outcome in an HttpReply instead
 * of throwing for HTTP errors. ExpiredHttpDate supplies a header value that keeps caches from
 * answering. Each failure leaves ok false and a text in error.
 */
#include "net/maker_request.h"

#include "net/curl_handle.h"

#include <ctime>

namespace vistrel {

std::string ExpiredHttpDate()
{
    const std::time_t then = std::time(nullptr) - 2 * 24 * 3600;
    std::tm utc {};
    gmtime_r(&then, &utc);
    // Fixed English names, because HTTP dates require them and strftime would follow the locale.
    static const char* const kDays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
        "Nov", "Dec" };
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
        kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

HttpReply MakerGet(const std::string& host, const std::string& path)
{
    HttpReply reply;
    if (host.empty()) {
        reply.error = "no host";
        return reply;
    }
    CurlHandle handle = MakeCurlHandle();
    if (!handle) {
        reply.error = "no curl handle";
        return reply;
    }
    CURL* h = handle.get();
    const std::string url = "http://" + host + (path.empty() || path.front() != '/' ? "/" : "") + path;
    CurlList headers;
    headers.append("Pragma: no-cache");
    headers.append("Cache-control: no-cache, max-age=0");
    headers.append("Expires: " + ExpiredHttpDate());
    char errorBuffer[CURL_ERROR_SIZE] {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Vistrel)");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 60000L);
    CappedBody body(kMaxMakerReply);
    body.attach(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(body.text);
    // Tested before the curl code, so an oversized reply gets its own message whatever curl
    // returned.
    if (body.overflowed) {
        reply.error = "reply larger than " + std::to_string(kMaxMakerReply) + " bytes";
        return reply;
    }
    if (code != CURLE_OK) {
        // curl does not fill the buffer for every error; it was zeroed above, so an empty one
        // selects the general text.
        reply.error = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        return reply;
    }
    reply.ok = reply.status >= 200 && reply.status < 300;
    if (!reply.ok)
        reply.error = "HTTP " + std::to_string(reply.status);
    return reply;
}

}
