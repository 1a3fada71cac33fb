#pragma once

#include "net/retrying_queue.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vistrel {

// What a camera tells the owner's webhook.
struct WebhookEvent {
    int camera { 0 };       // counts from 1
    std::string name;       // "NazwaKam"
    std::string kind;       // "motion" or "person"
    std::chrono::system_clock::time_point time;
    std::string film;       // the film's file name, empty when none
};

// The JSON body of one event.
std::string WebhookBody(const WebhookEvent& event);

// Posts a camera's events to its "Webhook URL" (HTTP or HTTPS) on a thread of
// its own: each tried a few times with growing pauses, every try bounded in
// time, so a server that hangs or fails costs the camera nothing. At most
// queueLimit events wait; a new one then drops the oldest.
class WebhookSender {
public:
    using Limits = DeliveryLimits; // its defaults are the webhook's
    using Figures = RetryingQueue<std::string>::Figures;

    WebhookSender(int cameraNumber, std::string url, Limits limits);
    explicit WebhookSender(int cameraNumber, std::string url)
        : WebhookSender(cameraNumber, std::move(url), Limits {})
    {
    }
    // Ends a try in progress and whatever waits.
    ~WebhookSender();
    WebhookSender(const WebhookSender&) = delete;
    WebhookSender& operator=(const WebhookSender&) = delete;

    // Never waits.
    void post(WebhookEvent event);
    Figures figures() const;

private:
    DeliveryOutcome deliver(const std::string& body);
    // 0 when delivered, else the HTTP status or -1 for no answer.
    long tryOnce(const std::string& body);
    static int progress(void* self, long long, long long, long long, long long);

    const int m_camera;
    const std::string m_url; // never logged: it may carry the owner's token
    const Limits m_limits;
    RetryingQueue<std::string> m_queue; // last: its thread calls deliver
};

}
