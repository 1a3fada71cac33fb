#include "net/webhook_sender.h"

#include "base/log.h"
#include "net/curl_handle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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
{
    m_thread = std::thread([this] { run(); });
}

WebhookSender::~WebhookSender()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WebhookSender::post(WebhookEvent event)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= std::max<size_t>(m_limits.queueLimit, 1)) {
            m_queue.pop_front();
            ++m_figures.dropped;
        }
        m_queue.push_back(std::move(event));
    }
    m_changed.notify_all();
}

WebhookSender::Figures WebhookSender::figures() const
{
    std::lock_guard lock(m_mutex);
    return m_figures;
}

int WebhookSender::progress(void* self, long long, long long, long long, long long)
{
    auto* sender = static_cast<WebhookSender*>(self);
    std::lock_guard lock(sender->m_mutex);
    return sender->m_stopping ? 1 : 0;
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

void WebhookSender::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        const std::string body = WebhookBody(m_queue.front());
        m_queue.pop_front();
        auto pause = m_limits.firstPause;
        long outcome = -1;
        for (int attempt = 0; attempt < std::max(m_limits.attempts, 1) && !m_stopping; ++attempt) {
            if (attempt > 0) {
                m_changed.wait_for(lock, pause, [&] { return m_stopping; });
                pause *= 2;
                if (m_stopping)
                    return;
            }
            ++m_figures.attempts;
            lock.unlock();
            outcome = tryOnce(body);
            lock.lock();
            // A request the server refuses as such fails again the same way.
            if (outcome == 0 || (outcome >= 400 && outcome < 500 && outcome != 408 && outcome != 429))
                break;
        }
        if (outcome == 0) {
            ++m_figures.delivered;
        } else if (!m_stopping) {
            ++m_figures.failed;
            WriteCameraLog(m_camera,
                outcome > 0 ? " Webhook odrzucil zdarzenie, HTTP " + std::to_string(outcome)
                            : std::string(" Webhook nie odpowiada, zdarzenie pominiete"));
        }
    }
}

}
