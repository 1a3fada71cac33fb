#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// Free bytes of the file system holding a folder; tests replace it to
// pretend a full disk.
class DiskSpaceQuery {
public:
    virtual ~DiskSpaceQuery() = default;
    // nullopt when the file system cannot be asked.
    virtual std::optional<uint64_t> freeBytes(const std::string& folder) const = 0;
};

// nullptr restores the real query (statvfs, the space an ordinary user may fill).
void SetDiskSpaceQuery(const DiskSpaceQuery* query);
std::optional<uint64_t> DiskFreeBytes(const std::string& folder);

using FilmAgeClock = std::chrono::system_clock;

// A film closed this recently may still be what somebody is looking for.
constexpr auto kYoungFilmAge = std::chrono::hours(1);

// One film of the folder as the clean-up sees it.
struct FilmOnDisk {
    std::string name; // file name within the folder
    uint64_t bytes { 0 };
    FilmAgeClock::time_point modified;
    int camera { 0 };            // from the name ("Kam3 …", "Cam3 …"); 0 when it carries none
    bool inUse { false };        // being written, uploaded or repaired
    bool heldForRepair { false }; // the start could not repair it; it waits for room
    bool kept { false };          // the owner marked it kept (a NAME.keep beside it)
    bool continuous { false };    // its camera records continuously; told by the retention's caller
};

// Why the clean-up may delete a film: the free-space floor, or one of the
// camera's retention rules.
enum class CleanupRule { FreeSpaceFloor, KeepDays, KeepEventDays, MaxSize };
const char* CleanupRuleText(CleanupRule rule);

// Why a film stays whatever the free space; the first that applies.
enum class KeepReason { InUse, HeldForRepair, Kept, NewestOfCamera, Young };
constexpr size_t kKeepReasonCount = 5;
const char* KeepReasonText(KeepReason reason);
// Bytes of the films each reason keeps, indexed by KeepReason.
using KeptBytes = std::array<uint64_t, kKeepReasonCount>;

struct PlannedDeletion {
    std::string name;
    uint64_t bytes { 0 };
    CleanupRule rule { CleanupRule::FreeSpaceFloor };
};

struct CleanupPlan {
    std::vector<PlannedDeletion> deletions; // in the order they are to go
    uint64_t neededBytes { 0 };             // what the floor asks for beyond the free space
    uint64_t deletableBytes { 0 };          // all the films the rules let go, together
    KeptBytes keptBytes {};                 // the others, by what keeps them
    // Even all of those would not reach the floor: something else filled the
    // disk, and deleting the station's films would only lose them.
    bool shortage { false };
};

// The reason a film must stay, or nullopt when the clean-up may delete it.
// newestOfCamera: no later film of its camera is in the folder.
std::optional<KeepReason> KeepReasonOf(const FilmOnDisk& film, bool newestOfCamera, FilmAgeClock::time_point now);

// Oldest first (ties by name), only films no KeepReason holds, only as many
// as bring freeBytes up to floorBytes, and none when all of them together
// would not.
CleanupPlan PlanCleanup(
    std::vector<FilmOnDisk> films, uint64_t freeBytes, uint64_t floorBytes, FilmAgeClock::time_point now);

// The films of folder (ending with '/') named *.extension, or set aside by
// the repair (*.extension.damaged, *.extension.N.damaged): regular files
// only, each with what the cameras and the repair say of it. Empty when the
// folder cannot be read.
std::vector<FilmOnDisk> ListFilms(const std::string& folder, const std::string& extension);

enum class CleanupOutcome {
    Reached,  // the free space is at the floor again (or was)
    Shortage, // the station's films cannot bring it there; nothing was deleted
    Failed,   // the free space cannot be read, or deleting did not bring the room the plan counted on
};

// Brings the free space of folder's file system up to minimumFreeBytes by
// deleting films as PlanCleanup chooses, each deletion logged with its size
// and rule. A shortage is logged when it begins and when it ends, and the
// shortage listener hears of both; while one lasts the folder is looked at
// again at most every few seconds.
[[nodiscard]] CleanupOutcome FreeDiskSpace(
    const std::string& folder, const std::string& extension, uint64_t minimumFreeBytes);

// A camera's retention settings; 0 is no limit.
struct RetentionRule {
    int keepDays { 0 };      // continuous films older than this go
    int keepEventDays { 0 }; // event films and their pre-recordings older than this go
    int maxGigabytes { 0 };  // the camera's films together; the oldest continuous ones go first
    bool continuous { false }; // the camera records continuously ("Zapis" 1)
};
using RetentionRules = std::map<int, RetentionRule>; // camera number → its rules

// The films the rules let go, oldest first within each rule. A film in use,
// held for its repair or kept never goes; the size rule leaves each
// camera's newest film, and a camera without rules keeps everything.
std::vector<PlannedDeletion> PlanRetention(
    std::vector<FilmOnDisk> films, const RetentionRules& rules, FilmAgeClock::time_point now);

// Deletes what PlanRetention chooses among the films of folder, each
// deletion logged with its rule; returns how many went.
int ApplyRetention(const std::string& folder, const std::string& extension, const RetentionRules& rules);

// The owner's mark that keeps a film from every clean-up: a file NAME.keep
// beside the film, so it survives restarts and a copy of the folder.
std::string KeepMarkPath(const std::string& filmPath);
bool IsFilmKept(const std::string& filmPath);
// False when the mark cannot be written or removed.
[[nodiscard]] bool SetFilmKept(const std::string& filmPath, bool kept);
// The bytes of the kept films of folder.
uint64_t KeptFilmBytes(const std::string& folder, const std::string& extension);

// What a recording may still use in a shortage: it records into the space
// left above this rather than stopping at the floor.
uint64_t ShortageReserveBytes(uint64_t floorBytes);

struct DiskShortage {
    uint64_t freeBytes { 0 };
    uint64_t floorBytes { 0 };
    uint64_t deletableBytes { 0 };
    KeptBytes keptBytes {};
    FilmAgeClock::time_point since;
};

// The shortage now, or nullopt; any thread.
std::optional<DiskShortage> CurrentDiskShortage();
// A sentence for the owner ("The disk is full: …").
std::string DiskShortageText(const DiskShortage& shortage);
// Told when a shortage begins (with it) and ends (nullopt), in that order,
// on the thread that noticed, under the clean-up's lock: it must only hand
// the news on. Empty to remove.
void SetDiskShortageListener(std::function<void(const std::optional<DiskShortage>&)> listener);
// The free space is at the floor again: ends a shortage. Cheap when there is none.
void NoteDiskSpaceEnough(uint64_t freeBytes);

// Films the start-up could not repair, for want of room: the clean-up keeps
// them until they are repaired, and the repair takes them up again when the
// disk has room.
void HoldForRepair(const std::string& path);
void ReleaseHeldFilm(const std::string& path);
bool IsHeldForRepair(const std::string& path);
std::vector<std::string> FilmsHeldForRepair();

}
