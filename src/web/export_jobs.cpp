#include "web/export_jobs.h"

#include "base/datetime.h"
#include "base/log.h"
#include "images/disk_cleanup.h"
#include "web/regular_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

namespace vistrel {

namespace {

constexpr const char* kLogSource = " Eksport";
constexpr const char* kClipExtension = ".mp4";
constexpr const char* kPartExtension = ".part";

struct ClipIdentity {
    int camera { 0 };
    ClipSpan span;
};

// A clip's camera and span from its name; nullopt for a name the station
// did not choose.
std::optional<ClipIdentity> ParseClipName(const std::string& name)
{
    static const std::regex pattern(
        R"(^(Kam|Cam)([1-9]|1[0-6]) (\d{4})_(\d{2})_(\d{2}) (\d{2})_(\d{2})_(\d{2}) - (\d{2})_(\d{2})_(\d{2})\.mp4$)");
    std::smatch match;
    if (!std::regex_match(name, match, pattern))
        return std::nullopt;
    auto number = [&](int group) { return std::stoi(match[group]); };
    DateTimeParts start;
    start.year = number(3);
    start.month = number(4);
    start.day = number(5);
    start.hour = number(6);
    start.minute = number(7);
    start.second = number(8);
    DateTimeParts end = start;
    end.hour = number(9);
    end.minute = number(10);
    end.second = number(11);
    if (start.month < 1 || start.month > 12 || start.day < 1 || start.day > 31 || start.hour > 23 || end.hour > 23
        || start.minute > 59 || end.minute > 59 || start.second > 59 || end.second > 59)
        return std::nullopt;
    const TDateTime from = EncodeDateTime(start);
    TDateTime to = EncodeDateTime(end);
    // The end's time of day at or before the start's is on the next day: a span is at most a day long.
    if (to <= from)
        to += 1;
    return ClipIdentity { number(2), { DateTimeToUnix(from), DateTimeToUnix(to) } };
}

bool IsPartName(const std::string& name) { return name.ends_with(kPartExtension); }

std::chrono::system_clock::time_point ModifiedAt(const std::string& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return std::chrono::system_clock::time_point::max();
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

}

const char* ExportStateName(ExportState state)
{
    switch (state) {
    case ExportState::Queued:
        return "queued";
    case ExportState::Running:
        return "running";
    case ExportState::Done:
        return "done";
    case ExportState::Failed:
        return "failed";
    }
    return "failed";
}

std::string ExportJobs::clipName(const std::string& prefix, int camera, const ClipSpan& span)
{
    const TDateTime from = UnixToDateTime(span.fromUnixSeconds);
    const TDateTime to = UnixToDateTime(span.toUnixSeconds);
    return prefix + std::to_string(camera) + " " + FormatDateTime("yyyy_mm_dd hh_nn_ss", from) + " - "
        + FormatDateTime("hh_nn_ss", to) + kClipExtension;
}

std::optional<int> ExportJobs::cameraOfClip(const std::string& name)
{
    const std::optional<ClipIdentity> identity = ParseClipName(name);
    return identity ? std::optional<int>(identity->camera) : std::nullopt;
}

ExportJobs::ExportJobs(std::string exportsFolder)
    : m_folder(std::move(exportsFolder))
{
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    removeLeftovers();
    removeExpired(std::chrono::system_clock::now());
    m_lastCleanup = std::chrono::steady_clock::now();
}

ExportJobs::~ExportJobs() { stop(); }

void ExportJobs::removeLeftovers()
{
    // A clip a crash or a power cut left unfinished is of no use.
    for (const FolderEntry& entry : ListRegularFiles(m_folder))
        if (IsPartName(entry.name))
            std::remove((m_folder + entry.name).c_str());
}

ExportJobs::Submitted ExportJobs::submit(const std::vector<Request>& requests, uint64_t diskFloorBytes)
{
    Submitted submitted;
    auto refuse = [&](Refusal refusal, std::string why) {
        submitted.names.clear();
        submitted.refusal = refusal;
        submitted.error = std::move(why);
        return submitted;
    };
    std::lock_guard lock(m_lock);
    if (m_stopped)
        return refuse(Refusal::Stopping, "the station is stopping");
    const std::vector<FolderEntry> files = ListRegularFiles(m_folder);
    auto isWritten = [&](const std::string& name) {
        return std::any_of(files.begin(), files.end(), [&](const FolderEntry& file) { return file.name == name; });
    };
    std::vector<const Request*> fresh;
    for (const Request& request : requests) {
        const std::string name = clipName(request.namePrefix, request.camera, request.span);
        submitted.names.push_back(name);
        const std::shared_ptr<Job> job = findLocked(name);
        if (isWritten(name) || (job && job->state != ExportState::Failed))
            continue;
        if (std::none_of(fresh.begin(), fresh.end(),
                [&](const Request* other) { return clipName(other->namePrefix, other->camera, other->span) == name; }))
            fresh.push_back(&request);
    }
    size_t active = 0;
    uint64_t neededBytes = 0;
    for (const auto& job : m_jobs) {
        if (job->state == ExportState::Failed)
            continue;
        ++active;
        neededBytes += job->request.estimatedBytes;
    }
    if (active + fresh.size() > kWorkers + kMaxWaiting)
        return refuse(Refusal::QueueFull, "the export queue is full; try again when an export has finished");
    const size_t clips = static_cast<size_t>(std::count_if(
        files.begin(), files.end(), [](const FolderEntry& file) { return ParseClipName(file.name).has_value(); }));
    if (clips + active + fresh.size() > kMaxClips)
        return refuse(
            Refusal::TooManyClips, "the station holds " + std::to_string(clips) + " exported clips; delete some first");
    for (const Request* request : fresh)
        neededBytes += request->estimatedBytes;
    const std::optional<uint64_t> free = DiskFreeBytes(m_folder);
    if (free && *free < neededBytes + diskFloorBytes)
        return refuse(Refusal::NoRoom, "there is not enough room on the disk for the export");
    for (const Request* request : fresh) {
        auto job = std::make_shared<Job>();
        job->name = clipName(request->namePrefix, request->camera, request->span);
        job->partPath = m_folder + job->name + "." + std::to_string(m_nextJob++) + kPartExtension;
        job->request = *request;
        // A failed try gives its place to the new one.
        std::erase_if(m_jobs, [&](const std::shared_ptr<Job>& other) { return other->name == job->name; });
        m_jobs.push_back(std::move(job));
    }
    if (!fresh.empty()) {
        startWorkersLocked();
        m_wake.notify_all();
    }
    return submitted;
}

void ExportJobs::startWorkersLocked()
{
    while (m_workers.size() < static_cast<size_t>(kWorkers))
        m_workers.emplace_back([this] { work(); });
}

std::shared_ptr<ExportJobs::Job> ExportJobs::findLocked(const std::string& name) const
{
    for (const auto& job : m_jobs)
        if (job->name == name)
            return job;
    return nullptr;
}

void ExportJobs::work()
{
    std::unique_lock lock(m_lock);
    while (!m_stopped) {
        const auto queued = std::find_if(m_jobs.begin(), m_jobs.end(),
            [](const std::shared_ptr<Job>& job) { return job->state == ExportState::Queued; });
        if (queued != m_jobs.end()) {
            std::shared_ptr<Job> job = *queued;
            job->state = ExportState::Running;
            lock.unlock();
            run(*job);
            lock.lock();
            continue;
        }
        if (std::chrono::steady_clock::now() - m_lastCleanup >= kCleanupInterval) {
            m_lastCleanup = std::chrono::steady_clock::now();
            lock.unlock();
            removeExpired(std::chrono::system_clock::now());
            lock.lock();
            continue;
        }
        m_wake.wait_for(lock, kCleanupInterval, [this] {
            return m_stopped || std::any_of(m_jobs.begin(), m_jobs.end(), [](const std::shared_ptr<Job>& job) {
                return job->state == ExportState::Queued;
            });
        });
    }
}

void ExportJobs::run(Job& job)
{
    const ClipResult result = WriteClip(
        job.request.sources, job.request.span, job.partPath,
        [&job](double done, double total) {
            // 100 % is a finished clip, told by the folder.
            job.progress = std::clamp(static_cast<int>(done / total * 100), 0, 99);
        },
        job.cancel.get_token());
    std::lock_guard lock(m_lock);
    const bool cancelled = job.cancel.stop_requested();
    // The browser is told of the clip, not of the station's folders.
    std::string error = result.error;
    if (const auto at = error.find(job.partPath); at != std::string::npos)
        error.replace(at, job.partPath.size(), job.name);
    if (result.ok && !cancelled) {
        std::error_code renamed;
        std::filesystem::rename(job.partPath, m_folder + job.name, renamed);
        if (!renamed) {
            WriteLogNow(std::string(kLogSource) + " " + job.name + ": " + std::to_string(result.frames) + " frames"
                + (result.reencoded ? ", re-encoded to H.264" : ", copied"));
            std::erase_if(m_jobs, [&](const std::shared_ptr<Job>& other) { return other.get() == &job; });
            return;
        }
        error = "cannot write " + job.name;
    }
    std::remove(job.partPath.c_str());
    if (cancelled) {
        std::erase_if(m_jobs, [&](const std::shared_ptr<Job>& other) { return other.get() == &job; });
        return;
    }
    WriteLogNow(std::string(kLogSource) + " " + job.name + ": " + error);
    job.state = ExportState::Failed;
    job.error = error;
    auto isFailed = [](const std::shared_ptr<Job>& other) { return other->state == ExportState::Failed; };
    auto failed = std::count_if(m_jobs.begin(), m_jobs.end(), isFailed);
    while (static_cast<size_t>(failed) > kMaxFailed) {
        m_jobs.erase(std::find_if(m_jobs.begin(), m_jobs.end(), isFailed));
        --failed;
    }
}

std::vector<ExportView> ExportJobs::list() const
{
    std::vector<ExportView> views;
    std::lock_guard lock(m_lock);
    for (const auto& job : m_jobs) {
        ExportView view;
        view.name = job->name;
        view.camera = job->request.camera;
        view.fromUnixSeconds = job->request.span.fromUnixSeconds;
        view.toUnixSeconds = job->request.span.toUnixSeconds;
        view.state = job->state;
        view.progress = job->progress;
        view.error = job->error;
        views.push_back(std::move(view));
    }
    std::vector<ExportView> finished;
    for (const FolderEntry& file : ListRegularFiles(m_folder)) {
        const std::optional<ClipIdentity> identity = ParseClipName(file.name);
        if (!identity)
            continue;
        ExportView view;
        view.name = file.name;
        view.camera = identity->camera;
        view.fromUnixSeconds = identity->span.fromUnixSeconds;
        view.toUnixSeconds = identity->span.toUnixSeconds;
        view.state = ExportState::Done;
        view.progress = 100;
        view.bytes = file.bytes;
        view.kept = IsFilmKept(m_folder + file.name);
        finished.push_back(std::move(view));
    }
    std::sort(finished.begin(), finished.end(), [](const ExportView& a, const ExportView& b) {
        return a.fromUnixSeconds != b.fromUnixSeconds ? a.fromUnixSeconds > b.fromUnixSeconds : a.name > b.name;
    });
    views.insert(views.end(), finished.begin(), finished.end());
    return views;
}

std::optional<std::string> ExportJobs::clipPath(const std::string& name) const
{
    if (!ParseClipName(name))
        return std::nullopt;
    std::lock_guard lock(m_lock);
    for (const FolderEntry& file : ListRegularFiles(m_folder))
        if (file.name == name)
            return m_folder + file.name;
    return std::nullopt;
}

ExportJobs::Change ExportJobs::remove(const std::string& name)
{
    std::lock_guard lock(m_lock);
    if (const std::shared_ptr<Job> job = findLocked(name)) {
        // Its worker removes what it wrote and forgets it.
        job->cancel.request_stop();
        std::erase(m_jobs, job);
        return Change::Done;
    }
    if (!ParseClipName(name))
        return Change::NotFound;
    for (const FolderEntry& file : ListRegularFiles(m_folder)) {
        if (file.name != name)
            continue;
        const std::string path = m_folder + file.name;
        if (std::remove(path.c_str()) != 0)
            return Change::Failed;
        (void)SetFilmKept(path, false);
        return Change::Done;
    }
    return Change::NotFound;
}

ExportJobs::Change ExportJobs::setKept(const std::string& name, bool kept)
{
    std::lock_guard lock(m_lock);
    if (findLocked(name))
        return Change::NotFinished;
    if (!ParseClipName(name))
        return Change::NotFound;
    for (const FolderEntry& file : ListRegularFiles(m_folder))
        if (file.name == name)
            return SetFilmKept(m_folder + file.name, kept) ? Change::Done : Change::Failed;
    return Change::NotFound;
}

uint64_t ExportJobs::keptBytes() const
{
    uint64_t bytes = 0;
    std::lock_guard lock(m_lock);
    for (const FolderEntry& file : ListRegularFiles(m_folder))
        if (ParseClipName(file.name) && IsFilmKept(m_folder + file.name))
            bytes += file.bytes;
    return bytes;
}

int ExportJobs::removeExpired(std::chrono::system_clock::time_point now)
{
    int removed = 0;
    std::lock_guard lock(m_lock);
    const std::vector<FolderEntry> files = ListRegularFiles(m_folder);
    for (const FolderEntry& file : files) {
        const std::string path = m_folder + file.name;
        if (!ParseClipName(file.name) || IsFilmKept(path) || ModifiedAt(path) > now - kClipLifetime)
            continue;
        if (std::remove(path.c_str()) != 0)
            continue;
        ++removed;
        WriteLogNow(std::string(kLogSource) + " " + file.name + " deleted: older than "
            + std::to_string(kClipLifetime.count() / 24) + " days and not kept");
    }
    // A mark whose clip went (deleted by hand) keeps nothing.
    for (const FolderEntry& file : files) {
        const std::string path = m_folder + file.name;
        const std::string suffix = ".keep";
        if (!file.name.ends_with(suffix))
            continue;
        const std::string clip = path.substr(0, path.size() - suffix.size());
        std::error_code error;
        if (!std::filesystem::exists(clip, error) && !error)
            std::remove(path.c_str());
    }
    return removed;
}

void ExportJobs::stop()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
        for (const auto& job : m_jobs)
            job->cancel.request_stop();
        workers.swap(m_workers);
        m_wake.notify_all();
    }
    for (std::thread& worker : workers)
        worker.join();
    std::lock_guard lock(m_lock);
    m_jobs.clear();
}

}
