#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vistrel {

// The life of an upload or alert worker: one job at a time on a thread of
// its own at lowered priority, new jobs refused while it runs; a watchdog
// that stops a job running too long; a stop that waits, aborts, waits again
// and at last forgets a thread that cannot be killed. The job's thread may
// outlive the worker: it holds the shared state, never the worker.
class WorkerLifeCycle {
public:
    struct Timing {
        uint32_t stallMs { 0 };          // the watchdog's allowance beyond the caller's extra time
        uint32_t extraStopWaitMs { 0 };  // added to a stop's own wait, when it has one
        uint32_t forcedStopWaitMs { 0 }; // after an abort, before the thread is forgotten
    };
    // Both run on the stopping thread under WorkerStopLock.
    struct Hooks {
        std::function<void()> abort;  // cuts the running job short; empty: it cannot be cut
        std::function<void()> forget; // lets go of what the forgotten thread still uses
    };
    using Job = std::function<void()>;
    // Runs on the job's thread with the cause of an exception the job let out.
    using Failed = std::function<void(const std::string& cause)>;
    // Runs on the job's thread under WorkerStopLock once the job is over,
    // unless its thread was forgotten meanwhile.
    using Ended = std::function<void()>;

    // source names the worker in the log ("Email", "SMS", "FTP").
    WorkerLifeCycle(const char* source, Timing timing, Hooks hooks = {});
    WorkerLifeCycle(const WorkerLifeCycle&) = delete;
    WorkerLifeCycle& operator=(const WorkerLifeCycle&) = delete;

    bool isBusy() const { return m_state->busy.load(); }
    uint32_t startTick() const { return m_state->startTick.load(); }

    // False when busy or no thread could be made; the job then never runs.
    bool start(Job job, Failed failed, Ended ended = {});
    // Stops a job when more than extraMs + stallMs passed since `since` (the
    // job's start, or its last progress). Returns whether it is still busy.
    bool checkStalled(uint32_t extraMs, uint32_t since);
    // Waits up to waitMs (and the extra stop wait) for the job; a zero wait
    // does not wait. Then aborts it and gives it the forced-stop wait, and at
    // last forgets its thread. 0 when idle or the job ended in the first
    // wait, 1 when it had to be stopped.
    int stop(uint32_t waitMs);

private:
    // Shared with the job's thread. busy is set by start() on the job
    // giver's thread and cleared by the job's thread, or by a forced stop,
    // both under WorkerStopLock; generation tells a forgotten thread that
    // busy is no longer its own.
    struct State {
        std::atomic<bool> busy { false };
        std::atomic<uint64_t> generation { 0 };
        std::atomic<uint32_t> startTick { 0 };
    };

    const char* const m_source;
    const Timing m_timing;
    const Hooks m_hooks;
    std::shared_ptr<State> m_state { std::make_shared<State>() };
};

}
