#pragma once

#include "base/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>
#include <vector>

namespace vistrel::avi {

using vistrel::UniqueFd;

// Positioned I/O that retries short transfers and EINTR. Each returns true
// only when every byte went through.
[[nodiscard]] bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size);
[[nodiscard]] bool WriteAt(int fd, uint64_t offset, const void* data, size_t size);
// Gathers the pieces into one positioned write, so a frame chunk (header,
// caller's bytes, pad) costs one system call and no copy.
[[nodiscard]] bool WriteVectorAt(int fd, uint64_t offset, iovec* pieces, int count);
[[nodiscard]] bool WriteBytes(int fd, uint64_t offset, const std::vector<uint8_t>& bytes);
// One little-endian field in place.
[[nodiscard]] bool Write32(int fd, uint64_t offset, uint32_t value);

}
