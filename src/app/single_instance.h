#pragma once

#include "base/unique_fd.h"

#include <string>

namespace vistrel {

// Holds an exclusive flock on a lock file for the life of the process; the
// kernel releases it when the process dies, so a crash never blocks the
// next start.
class SingleInstance {
public:
    SingleInstance() = default;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another copy already holds the lock (or the lock file
    // cannot be opened, which we treat the same: better refuse than run twice).
    bool IsOtherInstanceRunning(const std::string& lockPath);

private:
    UniqueFd m_lock;
};

}
