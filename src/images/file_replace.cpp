#include "images/file_replace.h"

#include "base/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vistrel {

namespace {


bool WriteAll(int fd, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Swaps the new file in and drops the old one. A plain rename over an
// existing file makes ext4 push the new data to disk first, which blocks the
// calling (capture) thread for about a millisecond; a swap does not. The
// pictures are rewritten on the next request, so they need no such care.
// Falls back to rename when there is no file yet or the file system cannot swap.
bool MoveOver(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        // The new picture is in place; a stale leftover is the worst case here.
        ::unlink(from.c_str());
        return true;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Unique within the process (several capture threads may write the same
// picture name) and across processes (the pid).
std::string TemporaryNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter { 0 };
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char unique[48];
    std::snprintf(unique, sizeof unique, ".%ld.%u.tmp", static_cast<long>(::getpid()), counter.fetch_add(1));
    return folder + "." + name + unique;
}

}

int ReplaceFileContents(const std::string& path, const uint8_t* bytes, size_t size)
{
    if (path.empty())
        return -1;
    const std::string temporary = TemporaryNameFor(path);
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (!file.valid())
        return -1;
    const bool written = WriteAll(file.get(), bytes, size);
    const bool closed = file.close();
    if (!written || !closed || !MoveOver(temporary, path)) {
        ::unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

}
