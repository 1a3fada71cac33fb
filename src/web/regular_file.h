#pragma once

#include "base/unique_fd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// What the web server serves from the films, pictures, WWW and WAP folders:
// regular files only, reached without following a link. A link named like a
// film or a page (to the password database, to the settings store) is never
// opened and never listed; nor is a folder, a pipe or a device.

struct RegularFile {
    UniqueFd fd;
    uint64_t bytes { 0 };
};

// Opens relative ('/'-separated parts inside folder; no empty, "." or ".."
// part) for reading, following no symbolic link on the way and none at its
// end, and only when it is a regular file. The folder itself is the
// station's own setting and may be reached through a link. nullopt when
// there is no such file or it cannot be opened.
std::optional<RegularFile> OpenRegularFile(const std::string& folder, std::string_view relative);

// The same by opening one part at a time, each without following a link:
// what OpenRegularFile falls back on where the kernel has no openat2.
std::optional<RegularFile> OpenRegularFileByParts(const std::string& folder, std::string_view relative);

// The whole of such a file; nullopt when it cannot be opened, is larger than
// maxBytes, or a read fails.
std::optional<std::string> ReadRegularFile(const std::string& folder, std::string_view relative, uint64_t maxBytes);

struct FolderEntry {
    std::string name;
    uint64_t bytes { 0 };
    int64_t modifiedNanoseconds { 0 }; // since 1970
};
// The regular files directly inside folder, in no particular order; links
// and everything else are left out.
std::vector<FolderEntry> ListRegularFiles(const std::string& folder);
// Only those whose names wanted takes, asked before anything is read of them.
std::vector<FolderEntry> ListRegularFiles(
    const std::string& folder, const std::function<bool(std::string_view name)>& wanted);
}
