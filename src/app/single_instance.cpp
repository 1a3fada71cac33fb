/*
 * Takes a non-blocking file lock and keeps its descriptor as the sign that this process is the
 * running one.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>

namespace vistrel {

bool SingleInstance::IsOtherInstanceRunning(const std::string& lockPath)
{
    // flock belongs to the open file, so a second open here would collide with our own lock.
    if (m_lock.valid())
        return false;
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return true;
    m_lock = std::move(fd);
    return false;
}

}
