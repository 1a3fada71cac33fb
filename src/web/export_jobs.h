#pragma once

#include "recording/clip_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vistrel {

enum class ExportState { Queued, Running, Done, Failed };
const char* ExportStateName(ExportState state);

// One clip as the export list shows it.
struct ExportView {
    std::string name; // the clip's file name, chosen by the station
    int camera { 0 };
    double fromUnixSeconds { 0 };
    double toUnixSeconds { 0 };
    ExportState state { ExportState::Queued };
    int progress { 0 }; // percent of the span written
    std::string error;  // why a failed clip failed
    uint64_t bytes { 0 };
    bool kept { false };
};

// Clips of films over a span, each written on a worker thread of the
// jobs' own into a folder beside the films (no retention rule of the
// cameras sees it). A few are written at a time and a few more wait; the
// rest are refused. A finished clip stays until the owner deletes it or it
// grows older than kClipLifetime, unless it is marked kept. Every member
// function may be called from any thread.
class ExportJobs {
public:
    static constexpr int kWorkers = 2;
    // Waiting beyond those being written.
    static constexpr size_t kMaxWaiting = 6;
    // Finished clips the folder may hold before new ones are refused.
    static constexpr size_t kMaxClips = 100;
    // Failed jobs remembered for the list, the oldest forgotten first.
    static constexpr size_t kMaxFailed = 16;
    static constexpr std::chrono::hours kClipLifetime { 24 * 7 };
    static constexpr std::chrono::hours kCleanupInterval { 1 };

    // exportsFolder ends with '/' and is made when missing. Clips left
    // unfinished by an earlier run and old unkept clips are removed at once.
    explicit ExportJobs(std::string exportsFolder);
    ~ExportJobs();
    ExportJobs(const ExportJobs&) = delete;
    ExportJobs& operator=(const ExportJobs&) = delete;

    struct Request {
        int camera { 0 };
        ClipSpan span;
        std::vector<ClipSource> sources; // oldest first
        uint64_t estimatedBytes { 0 };
        std::string namePrefix { "Cam" }; // "Cam" or "Kam", as the camera's films are named
    };
    enum class Refusal { None, Stopping, QueueFull, TooManyClips, NoRoom };
    struct Submitted {
        std::vector<std::string> names; // a clip per request, in their order
        Refusal refusal { Refusal::None };
        std::string error; // why none was queued
    };
    // All the requests or none; none when the clips would leave less than
    // diskFloorBytes free. A request whose clip is already written or on
    // its way gets that clip's name again.
    Submitted submit(const std::vector<Request>& requests, uint64_t diskFloorBytes);

    // Unfinished jobs first (oldest first), then the finished clips of the folder, newest first.
    std::vector<ExportView> list() const;
    // The path of the finished clip called name; nullopt for any other name.
    std::optional<std::string> clipPath(const std::string& name) const;

    enum class Change { Done, NotFound, NotFinished, Failed };
    // A job not yet finished is cancelled; a clip is deleted with its mark.
    Change remove(const std::string& name);
    // Only a finished clip can be kept.
    Change setKept(const std::string& name, bool kept);
    // The bytes of the kept clips.
    uint64_t keptBytes() const;

    // Clips not kept and last written before now − kClipLifetime go; returns how many.
    int removeExpired(std::chrono::system_clock::time_point now);

    // Cancels every job, removing what it had written, and ends the
    // workers. Later submissions are refused. Idempotent.
    void stop();

    // "Cam3 2026_12_21 10_00_04 - 10_05_00.mp4"; local time.
    static std::string clipName(const std::string& prefix, int camera, const ClipSpan& span);
    // The camera of a clip named so; nullopt for a name the station did not choose.
    static std::optional<int> cameraOfClip(const std::string& name);

private:
    struct Job {
        // Set when queued, then only read.
        std::string name;
        std::string partPath; // where it is written until it is whole
        Request request;
        std::stop_source cancel;
        // Written by the worker that runs it; read by anyone.
        std::atomic<int> progress { 0 };
        // Under m_lock.
        ExportState state { ExportState::Queued };
        std::string error;
    };

    void work();
    void run(Job& job);
    void startWorkersLocked();
    std::shared_ptr<Job> findLocked(const std::string& name) const;
    size_t finishedClipCount() const;
    void removeLeftovers();

    const std::string m_folder;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;           // a job queued, or the stop; waited on under m_lock
    std::vector<std::shared_ptr<Job>> m_jobs; // queued, running and failed, oldest first; under m_lock
    std::vector<std::thread> m_workers;       // started by the first submission; under m_lock, joined by stop
    uint64_t m_nextJob { 1 };                 // under m_lock
    bool m_stopped { false };                 // under m_lock
    std::chrono::steady_clock::time_point m_lastCleanup; // under m_lock
};

}
