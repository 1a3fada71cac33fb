#include "images/disk_cleanup.h"

#include "base/log.h"
#include "images/file_use.h"
#include "images/film_marks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vistrel {

namespace {

class StatvfsQuery final : public DiskSpaceQuery {
public:
    std::optional<uint64_t> freeBytes(const std::string& folder) const override
    {
        struct statvfs info {};
        if (::statvfs(folder.c_str(), &info) != 0)
            return std::nullopt;
        // f_bavail, not f_bfree: the blocks kept for root are no use to us.
        return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    }
};

const StatvfsQuery g_statvfsQuery;
std::atomic<const DiskSpaceQuery*> g_diskSpaceQuery { nullptr };

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

bool EndsWith(std::string_view text, std::string_view ending)
{
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// A file of the extension, or one the repair set aside under that name
// ("x.avi.damaged", "x.avi.2.damaged"): those fill the disk like any film
// and go in the same oldest-first order.
bool IsCandidateName(std::string_view name, std::string_view ending)
{
    if (EndsWith(name, ending))
        return true;
    constexpr std::string_view kSetAside = ".damaged";
    if (!EndsWith(name, kSetAside))
        return false;
    name.remove_suffix(kSetAside.size());
    if (EndsWith(name, ending))
        return true;
    // A numbered name: the repair never moves one over an older one.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return false;
    for (const char c : name.substr(dot + 1))
        if (c < '0' || c > '9')
            return false;
    return EndsWith(name.substr(0, dot), ending);
}

bool IsProtected(const std::string& path) { return IsFileInUse(path) || IsFileUnderRepair(path); }

// "Kam12 …" or "Cam12 (name) …" → 12.
int CameraOfName(std::string_view name)
{
    if (!name.starts_with("Kam") && !name.starts_with("Cam"))
        return 0;
    int number = 0;
    size_t i = 3;
    for (; i < name.size() && i < 6 && name[i] >= '0' && name[i] <= '9'; ++i)
        number = number * 10 + (name[i] - '0');
    const bool ended = i < name.size() && name[i] == ' ';
    return i > 3 && ended ? number : 0;
}

FilmAgeClock::time_point TimeOf(const struct timespec& time)
{
    return FilmAgeClock::time_point(std::chrono::duration_cast<FilmAgeClock::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

bool IsOlder(const FilmOnDisk& a, const FilmOnDisk& b)
{
    // The name carries the start time; it decides between equal times.
    return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
}

// Looked at again at most this often while a shortage lasts: every camera
// asks on every frame, and the answer changes only as films age or the
// other program lets go of its space.
constexpr auto kShortageLookInterval = std::chrono::seconds(5);

struct ShortageState {
    std::mutex lock;
    std::optional<DiskShortage> current; // under lock
    std::chrono::steady_clock::time_point lastLook; // under lock
    std::function<void(const std::optional<DiskShortage>&)> listener; // under lock
    // Mirrors current.has_value(), written under lock, so the frames of a
    // disk with room never take it.
    std::atomic<bool> active { false };
};

ShortageState& Shortage()
{
    static ShortageState state;
    return state;
}

struct HeldFilms {
    std::mutex lock;
    std::set<std::string> paths; // under lock
};

HeldFilms& Held()
{
    static HeldFilms held;
    return held;
}

// One clean-up deletes at a time: the cameras' floor and the retention
// timer would otherwise plan over the same films.
std::mutex g_deletionLock;

bool IsRuleProtected(const std::string& path) { return IsProtected(path) || IsHeldForRepair(path) || IsFilmKept(path); }

// Deletes a planned film unless something took it up since the plan.
bool DeletePlanned(const std::string& folder, const PlannedDeletion& deletion)
{
    const std::string path = folder + deletion.name;
    // Asked again just before deleting: a camera may have opened it meanwhile.
    if (IsRuleProtected(path))
        return false;
    if (::unlink(path.c_str()) != 0) {
        // ENOENT: the other clean-up or the owner took it since the plan.
        if (errno != ENOENT)
            WriteLogNow(" Clean-up: cannot delete " + deletion.name + ": " + std::strerror(errno));
        return false;
    }
    RemoveFilmMarks(path);
    WriteLogNow(" Clean-up: deleted " + deletion.name + ", " + std::to_string(deletion.bytes) + " bytes, "
        + CleanupRuleText(deletion.rule));
    return true;
}

bool IsOlderThanDays(const FilmOnDisk& film, int days, FilmAgeClock::time_point now)
{
    return days > 0 && film.modified < now - std::chrono::hours(24) * days;
}

std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20) + " MB"; }

void BeginOrUpdateShortage(uint64_t freeBytes, uint64_t floorBytes, const CleanupPlan& plan)
{
    ShortageState& state = Shortage();
    std::lock_guard lock(state.lock);
    state.lastLook = std::chrono::steady_clock::now();
    if (state.current) {
        state.current->freeBytes = freeBytes;
        state.current->deletableBytes = plan.deletableBytes;
        state.current->keptBytes = plan.keptBytes;
        return;
    }
    state.current = DiskShortage { freeBytes, floorBytes, plan.deletableBytes, plan.keptBytes, FilmAgeClock::now() };
    state.active.store(true);
    WriteLogNow(" Clean-up: " + DiskShortageText(*state.current));
    if (state.listener)
        state.listener(state.current);
}

}

const char* CleanupRuleText(CleanupRule rule)
{
    switch (rule) {
    case CleanupRule::FreeSpaceFloor:
        return "the oldest film while the free space is below the floor";
    case CleanupRule::KeepDays:
        return "a continuous film older than the camera's Keep days";
    case CleanupRule::KeepEventDays:
        return "an event film older than the camera's Keep event days";
    case CleanupRule::MaxSize:
        return "the oldest film while the camera's films hold more than its Max GB";
    }
    return "";
}

const char* KeepReasonText(KeepReason reason)
{
    switch (reason) {
    case KeepReason::InUse:
        return "in use";
    case KeepReason::HeldForRepair:
        return "waiting for their repair";
    case KeepReason::Kept:
        return "kept by the owner";
    case KeepReason::NewestOfCamera:
        return "the newest of their camera";
    case KeepReason::Young:
        return "younger than an hour";
    }
    return "";
}

std::optional<KeepReason> KeepReasonOf(const FilmOnDisk& film, bool newestOfCamera, FilmAgeClock::time_point now)
{
    if (film.inUse)
        return KeepReason::InUse;
    if (film.heldForRepair)
        return KeepReason::HeldForRepair;
    if (film.kept)
        return KeepReason::Kept;
    if (newestOfCamera)
        return KeepReason::NewestOfCamera;
    // A time far ahead is a clock set back since, not a young film: it would
    // otherwise stay for as long as the clock is behind.
    const bool young = film.modified > now - kYoungFilmAge && film.modified < now + std::chrono::hours(24);
    if (young)
        return KeepReason::Young;
    return std::nullopt;
}

CleanupPlan PlanCleanup(
    std::vector<FilmOnDisk> films, uint64_t freeBytes, uint64_t floorBytes, FilmAgeClock::time_point now)
{
    CleanupPlan plan;
    if (freeBytes >= floorBytes)
        return plan;
    plan.neededBytes = floorBytes - freeBytes;
    std::sort(films.begin(), films.end(), IsOlder);
    // Walking from the newest, the first film met of each camera is its newest.
    std::vector<bool> newest(films.size(), false);
    std::set<int> seen;
    for (size_t i = films.size(); i-- > 0;)
        newest[i] = seen.insert(films[i].camera).second;
    std::vector<const FilmOnDisk*> deletable;
    for (size_t i = 0; i < films.size(); ++i) {
        if (const std::optional<KeepReason> reason = KeepReasonOf(films[i], newest[i], now)) {
            plan.keptBytes[static_cast<size_t>(*reason)] += films[i].bytes;
            continue;
        }
        deletable.push_back(&films[i]);
        plan.deletableBytes += films[i].bytes;
    }
    if (plan.deletableBytes < plan.neededBytes) {
        plan.shortage = true;
        return plan;
    }
    uint64_t freed = 0;
    for (const FilmOnDisk* film : deletable) {
        if (freed >= plan.neededBytes)
            break;
        plan.deletions.push_back({ film->name, film->bytes, CleanupRule::FreeSpaceFloor });
        freed += film->bytes;
    }
    return plan;
}

std::vector<FilmOnDisk> ListFilms(const std::string& folder, const std::string& extension)
{
    std::vector<FilmOnDisk> films;
    Directory directory(::opendir(folder.c_str()));
    if (!directory)
        return films;
    const std::string ending = "." + extension;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (!IsCandidateName(name, ending))
            continue;
        const std::string path = folder + std::string(name);
        struct stat info {};
        // lstat: a link or a folder named like a film frees nothing when removed.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        FilmOnDisk film;
        film.name = std::string(name);
        film.bytes = static_cast<uint64_t>(info.st_size);
        film.modified = TimeOf(info.st_mtim);
        film.camera = CameraOfName(name);
        film.inUse = IsProtected(path);
        film.heldForRepair = IsHeldForRepair(path);
        film.kept = IsFilmKept(path);
        films.push_back(std::move(film));
    }
    return films;
}

void SetDiskSpaceQuery(const DiskSpaceQuery* query) { g_diskSpaceQuery.store(query); }

std::optional<uint64_t> DiskFreeBytes(const std::string& folder)
{
    const DiskSpaceQuery* query = g_diskSpaceQuery.load();
    return (query != nullptr ? *query : static_cast<const DiskSpaceQuery&>(g_statvfsQuery)).freeBytes(folder);
}

CleanupOutcome FreeDiskSpace(const std::string& folder, const std::string& extension, uint64_t minimumFreeBytes)
{
    std::optional<uint64_t> freeBytes = DiskFreeBytes(folder);
    // Unknown free space: deleting blind could take every film.
    if (!freeBytes)
        return CleanupOutcome::Failed;
    if (*freeBytes >= minimumFreeBytes) {
        NoteDiskSpaceEnough(*freeBytes);
        return CleanupOutcome::Reached;
    }
    {
        ShortageState& state = Shortage();
        std::lock_guard lock(state.lock);
        if (state.current && std::chrono::steady_clock::now() - state.lastLook < kShortageLookInterval) {
            state.current->freeBytes = *freeBytes;
            return CleanupOutcome::Shortage;
        }
    }
    const CleanupPlan plan = PlanCleanup(ListFilms(folder, extension), *freeBytes, minimumFreeBytes, FilmAgeClock::now());
    if (plan.shortage) {
        BeginOrUpdateShortage(*freeBytes, minimumFreeBytes, plan);
        return CleanupOutcome::Shortage;
    }
    std::lock_guard deleting(g_deletionLock);
    for (const PlannedDeletion& deletion : plan.deletions) {
        if (!DeletePlanned(folder, deletion))
            continue;
        freeBytes = DiskFreeBytes(folder);
        if (!freeBytes)
            return CleanupOutcome::Failed;
        if (*freeBytes >= minimumFreeBytes) {
            NoteDiskSpaceEnough(*freeBytes);
            return CleanupOutcome::Reached;
        }
    }
    // Another program took the room as fast as it came, or a deletion failed:
    // the next call plans again from what is left.
    return CleanupOutcome::Failed;
}

std::vector<PlannedDeletion> PlanRetention(
    std::vector<FilmOnDisk> films, const RetentionRules& rules, FilmAgeClock::time_point now)
{
    std::sort(films.begin(), films.end(), IsOlder);
    std::vector<PlannedDeletion> deletions;
    std::map<int, uint64_t> cameraBytes;
    std::vector<bool> chosen(films.size(), false);
    for (size_t i = 0; i < films.size(); ++i) {
        const FilmOnDisk& film = films[i];
        cameraBytes[film.camera] += film.bytes;
        const auto rule = rules.find(film.camera);
        if (rule == rules.end() || film.inUse || film.heldForRepair || film.kept)
            continue;
        const bool tooOld = film.continuous ? IsOlderThanDays(film, rule->second.keepDays, now)
                                            : IsOlderThanDays(film, rule->second.keepEventDays, now);
        if (!tooOld)
            continue;
        chosen[i] = true;
        cameraBytes[film.camera] -= film.bytes;
        deletions.push_back(
            { film.name, film.bytes, film.continuous ? CleanupRule::KeepDays : CleanupRule::KeepEventDays });
    }
    // The size rule: continuous films first, then event films, each oldest first.
    std::map<int, size_t> newest;
    for (size_t i = 0; i < films.size(); ++i)
        newest[films[i].camera] = i;
    for (const bool continuousPass : { true, false }) {
        for (size_t i = 0; i < films.size(); ++i) {
            const FilmOnDisk& film = films[i];
            const auto rule = rules.find(film.camera);
            if (chosen[i] || rule == rules.end() || rule->second.maxGigabytes <= 0 || film.continuous != continuousPass)
                continue;
            const uint64_t limit = static_cast<uint64_t>(rule->second.maxGigabytes) << 30;
            if (cameraBytes[film.camera] <= limit || film.inUse || film.heldForRepair || film.kept
                || newest[film.camera] == i)
                continue;
            chosen[i] = true;
            cameraBytes[film.camera] -= film.bytes;
            deletions.push_back({ film.name, film.bytes, CleanupRule::MaxSize });
        }
    }
    return deletions;
}

int ApplyRetention(const std::string& folder, const std::string& extension, const RetentionRules& rules)
{
    if (rules.empty())
        return 0;
    std::lock_guard deleting(g_deletionLock);
    std::vector<FilmOnDisk> films = ListFilms(folder, extension);
    for (FilmOnDisk& film : films) {
        const auto rule = rules.find(film.camera);
        film.continuous = rule != rules.end() && rule->second.continuous;
    }
    int deleted = 0;
    for (const PlannedDeletion& deletion : PlanRetention(std::move(films), rules, FilmAgeClock::now()))
        deleted += DeletePlanned(folder, deletion) ? 1 : 0;
    return deleted;
}

std::string KeepMarkPath(const std::string& filmPath) { return filmPath + ".keep"; }

bool IsFilmKept(const std::string& filmPath)
{
    struct stat info {};
    return ::lstat(KeepMarkPath(filmPath).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool SetFilmKept(const std::string& filmPath, bool kept)
{
    const std::string mark = KeepMarkPath(filmPath);
    if (!kept)
        return ::unlink(mark.c_str()) == 0 || errno == ENOENT;
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    return ::close(fd) == 0;
}

uint64_t KeptFilmBytes(const std::string& folder, const std::string& extension)
{
    uint64_t bytes = 0;
    for (const FilmOnDisk& film : ListFilms(folder, extension))
        bytes += film.kept ? film.bytes : 0;
    return bytes;
}

uint64_t ShortageReserveBytes(uint64_t floorBytes) { return floorBytes / 8; }

std::optional<DiskShortage> CurrentDiskShortage()
{
    ShortageState& state = Shortage();
    std::lock_guard lock(state.lock);
    return state.current;
}

std::string DiskShortageText(const DiskShortage& shortage)
{
    std::string kept;
    for (size_t reason = 0; reason < kKeepReasonCount; ++reason) {
        if (shortage.keptBytes[reason] == 0)
            continue;
        kept += ", " + Megabytes(shortage.keptBytes[reason]) + " " + KeepReasonText(static_cast<KeepReason>(reason));
    }
    const auto heldBy = [&](KeepReason reason) { return shortage.keptBytes[static_cast<size_t>(reason)]; };
    // The owner's marks are what holds the disk: they alone can free it.
    const bool onlyKeptAndOpen = shortage.deletableBytes == 0 && heldBy(KeepReason::Kept) > 0
        && heldBy(KeepReason::HeldForRepair) == 0 && heldBy(KeepReason::NewestOfCamera) == 0
        && heldBy(KeepReason::Young) == 0;
    if (onlyKeptAndOpen)
        kept += "; only kept films and films being written are left, unkeep some to record on";
    return "the disk is full and the station's own films cannot free it (" + Megabytes(shortage.freeBytes)
        + " free, the floor is " + Megabytes(shortage.floorBytes) + ", films that may go hold "
        + Megabytes(shortage.deletableBytes) + kept + "); nothing more is deleted, recording goes on while space lasts";
}

void SetDiskShortageListener(std::function<void(const std::optional<DiskShortage>&)> listener)
{
    ShortageState& state = Shortage();
    std::lock_guard lock(state.lock);
    state.listener = std::move(listener);
}

void NoteDiskSpaceEnough(uint64_t freeBytes)
{
    ShortageState& state = Shortage();
    if (!state.active.load())
        return;
    std::lock_guard lock(state.lock);
    if (!state.current)
        return;
    state.current.reset();
    state.active.store(false);
    WriteLogNow(" Clean-up: the disk has room again, " + Megabytes(freeBytes) + " free");
    if (state.listener)
        state.listener(std::nullopt);
}

void HoldForRepair(const std::string& path)
{
    HeldFilms& held = Held();
    std::lock_guard lock(held.lock);
    held.paths.insert(path);
}

void ReleaseHeldFilm(const std::string& path)
{
    HeldFilms& held = Held();
    std::lock_guard lock(held.lock);
    held.paths.erase(path);
}

bool IsHeldForRepair(const std::string& path)
{
    HeldFilms& held = Held();
    std::lock_guard lock(held.lock);
    return held.paths.contains(path);
}

std::vector<std::string> FilmsHeldForRepair()
{
    HeldFilms& held = Held();
    std::lock_guard lock(held.lock);
    return { held.paths.begin(), held.paths.end() };
}

}
