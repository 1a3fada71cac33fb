#pragma once

#include "base/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

namespace vistrel::avi {

using vistrel::UniqueFd;

// Positioned I/O that retries short transfers and EINTR. Each returns true
// only when every byte went through.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size);
bool WriteAt(int fd, uint64_t offset, const void* data, size_t size);
// Gathers the pieces into one positioned write, so a frame chunk (header,
// caller's bytes, pad) costs one system call and no copy.
bool WriteVectorAt(int fd, uint64_t offset, iovec* pieces, int count);

}
