#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

namespace vistrel::avi {

// Owns one file descriptor; closed exactly once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd { -1 };
};

// Positioned I/O that retries short transfers and EINTR. Each returns true
// only when every byte went through.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size);
bool WriteAt(int fd, uint64_t offset, const void* data, size_t size);
// Gathers the pieces into one positioned write, so a frame chunk (header,
// caller's bytes, pad) costs one system call and no copy.
bool WriteVectorAt(int fd, uint64_t offset, iovec* pieces, int count);

}
