#include "net/webhook_sender.h"

#include "base/log.h"
#include "net/curl_handle.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace vistrel {

namespace {

std::string UtcTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}

std::string WebhookBody(const WebhookEvent& event)
{
    nlohmann::json body {
        { "camera", event.camera },
        { "name", event.name },
        { "kind", event.kind },
        { "time", UtcTime(event.time) },
    };
    body["film"] = event.film.empty() ? nlohmann::json(nullptr) : nlohmann::json(event.film);
    // Names come from the owner's settings in any bytes: never a throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

WebhookSender::WebhookSender(int cameraNumber, std::string url, Limits limits)
    : m_camera(cameraNumber)
    , m_url(std::move(url))
    , m_limits(limits)
    , m_queue(
          limits, [this](const std::string& body) { return deliver(body); },
          [this](const std::string&, const DeliveryOutcome& last) { WriteCameraLog(m_camera, last.detail); })
{
}

WebhookSender::~WebhookSender() = default;

void WebhookSender::post(WebhookEvent event) { m_queue.post(WebhookBody(event)); }

WebhookSender::Figures WebhookSender::figures() const { return m_queue.figures(); }

int WebhookSender::progress(void* self, long long, long long, long long, long long)
{
    return static_cast<WebhookSender*>(self)->m_queue.isStopping() ? 1 : 0;
}

DeliveryOutcome WebhookSender::deliver(const std::string& body)
{
    const long outcome = tryOnce(body);
    if (outcome == 0)
        return DeliveryOutcome::delivered();
    if (outcome < 0)
        return DeliveryOutcome::again(" Webhook nie odpowiada, zdarzenie pominiete");
    const std::string detail = " Webhook odrzucil zdarzenie, HTTP " + std::to_string(outcome);
    // A request the server refuses as such fails again the same way.
    if (outcome >= 400 && outcome < 500 && outcome != 408 && outcome != 429)
        return DeliveryOutcome::refused(detail);
    return DeliveryOutcome::again(detail);
}

long WebhookSender::tryOnce(const std::string& body)
{
    CurlHandle handle = MakeCurlHandle();
    if (!handle)
        return -1;
    CURL* curl = handle.get();
    CurlList headers;
    headers.append("Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_limits.tryTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.tryTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    if (curl_easy_perform(curl) != CURLE_OK)
        return -1;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300 ? 0 : status;
}
}
