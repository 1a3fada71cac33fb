/*
 * Waits by polling with sleeps of a millisecond, for a fixed time or until a flag clears. Time
 * comes from TickCount, so a replaced tick source must advance or a wait may not end. Where events
 * are processed, their handlers run inside the wait, and callers must expect state to change
 * meanwhile.
 */
#include "base/waits.h"

#include "base/log.h"
#include "base/tick.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <string>
#include <thread>

namespace vistrel {

namespace {

void ProcessEvents()
{
    // Only the application object's own thread processes events; on others this does nothing.
    if (QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool WaitForFalse(const std::atomic<bool>& flag, uint32_t timeoutMs, bool processEvents, const char* name)
{
    try {
        const uint32_t start = TickCount();
        for (;;) {
            // Tested before the time, so a flag already clear succeeds even with a zero timeout.
            if (!flag.load(std::memory_order_acquire))
                return true;
            if (processEvents)
                ProcessEvents();
            if (TickCount() - start > timeoutMs) {
                WriteLogNow(std::string(" ") + name + " - " + std::to_string(timeoutMs) + "ms");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (...) {
        return false;
    }
}

}

void Delay(uint32_t ms)
{
    const uint32_t start = TickCount();
    while (TickCount() - start < ms) {
        ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool OczekujNaFalse(const std::atomic<bool>& flag, uint32_t timeoutMs)
{
    return WaitForFalse(flag, timeoutMs, true, "OczekujNaFalse");
}

bool OczekujNaFalseBlock(const std::atomic<bool>& flag, uint32_t timeoutMs)
{
    return WaitForFalse(flag, timeoutMs, false, "OczekujNaFalseBlock");
}

}
