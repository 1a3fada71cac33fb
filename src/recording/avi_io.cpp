/*
 * Reads and writes whole pieces at given offsets, going on after short transfers and interrupted
 * calls. The descriptor's own file position is neither used nor moved. The writers do not sync, so
 * true means that the system took the bytes, not that they are on the disk.
 */
#include "recording/avi_io.h"

#include "recording/avi_format.h"

#include <cerrno>
#include <unistd.h>

namespace vistrel::avi {

// All or nothing: reaching the file's end early returns false, though the buffer may be partly
// filled by then.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

// After a failure the first part of the data may already be in the file.
bool WriteAt(int fd, uint64_t offset, const void* data, size_t size)
{
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, in, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        in += put;
        offset += static_cast<uint64_t>(put);
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Changes the caller's pieces as it goes, so the array cannot be used again afterwards. count must
// stay within the system's limit for one pwritev.
bool WriteVectorAt(int fd, uint64_t offset, iovec* pieces, int count)
{
    while (count > 0) {
        // Empty pieces are dropped first, since a call with nothing but empty ones returns 0 and
        // would look like a failure.
        if (pieces->iov_len == 0) {
            ++pieces;
            --count;
            continue;
        }
        const ssize_t put = ::pwritev(fd, pieces, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        offset += static_cast<uint64_t>(put);
        // A short write: drop what went through and go on with the rest.
        auto left = static_cast<size_t>(put);
        // With pieces of 8 and 500 bytes and 100 written, the first is dropped and the second goes
        // on at byte 92 with 408 left.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

bool WriteBytes(int fd, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    return WriteAt(fd, offset, bytes.data(), bytes.size());
}

bool Write32(int fd, uint64_t offset, uint32_t value)
{
    uint8_t bytes[4];
    Put32(bytes, value);
    return WriteAt(fd, offset, bytes, sizeof bytes);
}

}
