#include "web/regular_file.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vistrel {

namespace {

// O_NONBLOCK: opening a pipe named like a page must not wait for a writer.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Cleared once openat2 is found missing (kernels before 5.6) or filtered out.
std::atomic<bool> g_kernelResolves { true };

bool IsPlainPart(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

// The parts of relative, or an empty list when one is not plain.
std::vector<std::string> PartsOf(std::string_view relative)
{
    std::vector<std::string> parts;
    for (;;) {
        const size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        if (!IsPlainPart(part) || part.find('\0') != std::string_view::npos)
            return {};
        parts.emplace_back(part);
        if (slash == std::string_view::npos)
            return parts;
        relative.remove_prefix(slash + 1);
    }
}

UniqueFd OpenFolder(const std::string& folder)
{
    return UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The opened file when it is a regular one, ready for blocking reads.
std::optional<RegularFile> Checked(UniqueFd fd)
{
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::nullopt;
    return RegularFile { std::move(fd), static_cast<uint64_t>(status.st_size) };
}

bool MeansNoOpenat2(int error) { return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG; }

}

std::optional<RegularFile> OpenRegularFileByParts(const std::string& folder, std::string_view relative)
{
    const std::vector<std::string> parts = PartsOf(relative);
    if (parts.empty())
        return std::nullopt;
    UniqueFd at = OpenFolder(folder);
    if (!at.valid())
        return std::nullopt;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_NOFOLLOW with O_DIRECTORY: a link to a folder fails here too.
        at = UniqueFd(::openat(at.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!at.valid())
            return std::nullopt;
    }
    return Checked(UniqueFd(::openat(at.get(), parts.back().c_str(), kFileFlags)));
}

std::optional<RegularFile> OpenRegularFile(const std::string& folder, std::string_view relative)
{
    if (!g_kernelResolves.load(std::memory_order_relaxed))
        return OpenRegularFileByParts(folder, relative);
    const std::vector<std::string> parts = PartsOf(relative);
    if (parts.empty())
        return std::nullopt;
    const UniqueFd at = OpenFolder(folder);
    if (!at.valid())
        return std::nullopt;
    open_how how {};
    how.flags = static_cast<uint64_t>(kFileFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const std::string path(relative);
    const long fd = ::syscall(SYS_openat2, at.get(), path.c_str(), &how, sizeof how);
    if (fd < 0 && MeansNoOpenat2(errno)) {
        g_kernelResolves.store(false, std::memory_order_relaxed);
        return OpenRegularFileByParts(folder, relative);
    }
    return Checked(UniqueFd(static_cast<int>(fd)));
}

std::optional<std::string> ReadRegularFile(const std::string& folder, std::string_view relative, uint64_t maxBytes)
{
    auto file = OpenRegularFile(folder, relative);
    if (!file || file->bytes > maxBytes)
        return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<size_t>(file->bytes));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file->fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break; // shortened meanwhile
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

std::vector<FolderEntry> ListRegularFiles(const std::string& folder)
{
    return ListRegularFiles(folder, [](std::string_view) { return true; });
}

std::vector<FolderEntry> ListRegularFiles(
    const std::string& folder, const std::function<bool(std::string_view name)>& wanted)
{
    std::vector<FolderEntry> entries;
    UniqueFd at = OpenFolder(folder);
    if (!at.valid())
        return entries;
    // The stream owns the descriptor from here.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(at.get()), &::closedir);
    if (!listing)
        return entries;
    at.release();
    while (const dirent* item = ::readdir(listing.get())) {
        if (!wanted(item->d_name))
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(listing.get()), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode))
            continue;
        entries.push_back(FolderEntry { item->d_name, static_cast<uint64_t>(status.st_size),
            static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec });
    }
    return entries;
}

}
