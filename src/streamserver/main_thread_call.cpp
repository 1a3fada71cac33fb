/*
 * Queues a function on the thread of a QObject through Qt's event loop and blocks the caller on a
 * condition variable until it has run.
 */
#include "streamserver/main_thread_call.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vistrel {

namespace {

struct CallState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished { false };
};

constexpr auto kAbandonCheck = std::chrono::milliseconds(20);

}

bool RunOnMainThread(QObject* context, std::function<void()> work, const std::atomic<bool>& abandon)
{
    if (!QCoreApplication::instance() || !context || QThread::currentThread() == context->thread()) {
        work();
        return true;
    }
    // Shared with the queued lambda, which may still lock and signal it after an abandoning caller
    // has returned.
    auto state = std::make_shared<CallState>();
    QMetaObject::invokeMethod(
        context,
        [state, work = std::move(work)] {
            work();
            std::lock_guard lock(state->mutex);
            state->finished = true;
            state->done.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(state->mutex);
    while (!state->finished) {
        if (abandon.load())
            return false;
        // Setting abandon signals nobody, so the wait ends at least every 20 ms to look again.
        state->done.wait_for(lock, kAbandonCheck);
    }
    return true;
}

}
