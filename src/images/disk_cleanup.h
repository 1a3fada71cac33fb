#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The regular file in folder (ending with '/') named *.extension, or such a
// film the repair set aside (*.extension.damaged, *.extension.N.damaged),
// with the oldest modification time that no camera needs (IsFileInUse) and
// that is not under repair. Ties go to the smaller name.
// nullopt when there is none or the folder cannot be read.
std::optional<std::string> FindOldestFile(const std::string& folder, const std::string& extension);

constexpr int kFreeDiskSpaceReached = 0;
constexpr int kFreeDiskSpaceFailed = -1;
constexpr int kFreeDiskSpaceMaxFailures = 100;

// Deletes the oldest such files, at least one, until more than minimumFreeBytes
// are free. Gives up after 100 passes that found nothing to delete or failed to
// delete, and at once when the free space cannot be read (rather than deleting
// every film blind). 0 when the last pass deleted a file and the minimum is
// exceeded, -1 otherwise.
[[nodiscard]] int FreeDiskSpace(const std::string& folder, const std::string& extension, uint64_t minimumFreeBytes);

}
