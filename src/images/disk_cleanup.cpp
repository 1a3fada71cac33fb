#include "images/disk_cleanup.h"

#include "images/file_use.h"

#include <atomic>
#include <dirent.h>
#include <memory>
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

struct Candidate {
    std::string path;
    std::string name;
    struct timespec modified {};
};

bool IsOlder(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

bool IsSameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool IsBetter(const Candidate& candidate, const std::optional<Candidate>& best)
{
    if (!best)
        return true;
    if (IsOlder(candidate.modified, best->modified))
        return true;
    // Directory order is arbitrary here; the name (it carries the start time) decides.
    return IsSameTime(candidate.modified, best->modified) && candidate.name < best->name;
}

}

void SetDiskSpaceQuery(const DiskSpaceQuery* query) { g_diskSpaceQuery.store(query); }

std::optional<uint64_t> DiskFreeBytes(const std::string& folder)
{
    const DiskSpaceQuery* query = g_diskSpaceQuery.load();
    return (query != nullptr ? *query : static_cast<const DiskSpaceQuery&>(g_statvfsQuery)).freeBytes(folder);
}

std::optional<std::string> FindOldestFile(const std::string& folder, const std::string& extension)
{
    Directory directory(::opendir(folder.c_str()));
    if (!directory)
        return std::nullopt;
    const std::string ending = "." + extension;
    std::optional<Candidate> oldest;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (!IsCandidateName(name, ending))
            continue;
        Candidate candidate { folder + std::string(name), std::string(name), {} };
        struct stat info {};
        // lstat: a link or a folder named like a film frees nothing when removed.
        if (::lstat(candidate.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        candidate.modified = info.st_mtim;
        if (!IsBetter(candidate, oldest) || IsProtected(candidate.path))
            continue;
        oldest = std::move(candidate);
    }
    if (!oldest)
        return std::nullopt;
    return oldest->path;
}

int FreeDiskSpace(const std::string& folder, const std::string& extension, uint64_t minimumFreeBytes)
{
    int failures = 1;
    bool deleted = false;
    std::optional<uint64_t> freeBytes;
    do {
        const std::optional<std::string> oldest = FindOldestFile(folder, extension);
        // Asked again just before deleting: a camera may have opened it meanwhile.
        deleted = oldest && !IsProtected(*oldest) && ::unlink(oldest->c_str()) == 0;
        if (!deleted)
            ++failures;
        freeBytes = DiskFreeBytes(folder);
        if (!freeBytes)
            return kFreeDiskSpaceFailed;
    } while (failures <= kFreeDiskSpaceMaxFailures && *freeBytes <= minimumFreeBytes);
    const bool reached = deleted && failures < kFreeDiskSpaceMaxFailures && *freeBytes > minimumFreeBytes;
    return reached ? kFreeDiskSpaceReached : kFreeDiskSpaceFailed;
}

}
