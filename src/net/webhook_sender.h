#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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
    struct Limits {
        int attempts { 4 };
        std::chrono::milliseconds firstPause { 1000 }; // doubled after each failed try
        std::chrono::milliseconds tryTimeout { 10000 };
        size_t queueLimit { 8 };
    };
    struct Figures {
        uint64_t delivered { 0 };
        uint64_t failed { 0 };  // gave up after every attempt
        uint64_t dropped { 0 }; // pushed out of a full queue
        uint64_t attempts { 0 };
    };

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
    void run();
    // 0 when delivered, else the HTTP status or -1 for no answer.
    long tryOnce(const std::string& body);
    static int progress(void* self, long long, long long, long long, long long);

    const int m_camera;
    const std::string m_url; // never logged: it may carry the owner's token
    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex: post() adds, the worker takes; figures are the worker's
    // (dropped: post's).
    std::deque<WebhookEvent> m_queue;
    Figures m_figures;
    bool m_stopping { false }; // under m_mutex; the worker's transfer polls it
    std::thread m_thread;      // last: starts once the members above exist
};

}
