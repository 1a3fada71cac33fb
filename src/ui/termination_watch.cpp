/*
 * Carries a signal into the event loop through a pipe: the handler writes a byte, the notifier
 * wakes, and its slot empties the pipe and runs the callback.
 */
#include "ui/termination_watch.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vistrel {

namespace {

int g_pipe[2] { -1, -1 };

void OnSignal(int)
{
    // Only async-signal-safe work here: one byte into the pipe.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}

TerminationWatch::TerminationWatch(std::function<void()> closeRequested)
    : m_closeRequested(std::move(closeRequested))
{
    // The pipe is made once and reused by a later watch. Being non-blocking, it cannot stall the
    // handler when full, and it lets the drain loop end when empty.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char buffer[16];
        // Signals that pile up before this runs become one request.
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        if (m_closeRequested)
            m_closeRequested();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TerminationWatch::~TerminationWatch()
{
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

}
