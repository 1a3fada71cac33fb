#include "net/worker_life_cycle.h"

#include "base/log.h"
#include "base/tick.h"
#include "base/waits.h"
#include "net/caught_cause.h"
#include "net/sender_link.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vistrel {

WorkerLifeCycle::WorkerLifeCycle(const char* source, Timing timing, Hooks hooks)
    : m_source(source)
    , m_timing(timing)
    , m_hooks(std::move(hooks))
{
    m_state->startTick = TickCount();
}

bool WorkerLifeCycle::start(Job job, Failed failed, Ended ended)
{
    if (isBusy())
        return false;
    const uint64_t generation = ++m_state->generation;
    m_state->startTick = TickCount();
    m_state->busy = true;
    auto state = m_state;
    try {
        std::thread([state, generation, job = std::move(job), failed = std::move(failed), ended = std::move(ended)] {
            LowerThreadPriority();
            try {
                job();
            } catch (...) {
                if (failed)
                    failed(CaughtCause());
            }
            std::lock_guard stop(WorkerStopLock());
            if (state->generation.load() != generation)
                return;
            if (ended)
                ended();
            state->busy = false;
        }).detach();
    } catch (const std::system_error& e) {
        WriteLogNow(std::string(" ") + m_source + " Watek nie utworzony (" + e.what() + ")");
        m_state->busy = false;
        return false;
    }
    return true;
}

bool WorkerLifeCycle::checkStalled(uint32_t extraMs, uint32_t since)
{
    if (isBusy() && TicksSince(since) > extraMs + m_timing.stallMs)
        stop(0);
    return isBusy();
}

int WorkerLifeCycle::stop(uint32_t waitMs)
{
    if (!isBusy())
        return 0;
    if (waitMs > 0 && OczekujNaFalse(m_state->busy, waitMs + m_timing.extraStopWaitMs))
        return 0;
    if (m_hooks.abort) {
        {
            std::lock_guard stop(WorkerStopLock());
            m_hooks.abort();
        }
        if (!isBusy() || OczekujNaFalse(m_state->busy, m_timing.forcedStopWaitMs))
            return 1;
    }
    std::lock_guard stop(WorkerStopLock());
    if (!isBusy())
        return 1;
    ++m_state->generation;
    m_state->busy = false;
    if (m_hooks.forget)
        m_hooks.forget();
    return 1;
}

}
