#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace vistrel {

// SIGTERM and SIGINT (a session that ends, a service manager, Ctrl+C in the
// terminal) become a close request on the GUI thread, as a system shutdown
// is: without the login confirmation. Installed before the sound library
// starts, which would otherwise take the signals for itself.
class TerminationWatch {
public:
    explicit TerminationWatch(std::function<void()> closeRequested);
    ~TerminationWatch();

    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    std::function<void()> m_closeRequested;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}
