/*
 * Creates, tests and deletes small files in a folder through direct POSIX calls. Nothing is
 * remembered in memory: the marker's presence on disk is the whole state.
 */
#include "config/station_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

std::string InFolder(const std::string& folder, const char* name)
{
    // An empty folder gives a path relative to the working directory; adding the slash would point
    // at the root instead.
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}

void SetRunningMarker(bool on, const std::string& folder)
{
    const std::string path = InFolder(folder, kRunningMarker);
    if (!on) {
        ::unlink(path.c_str());
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The marker must be on disk before a crash can need it.
    ::fsync(fd);
    ::close(fd);
}

bool RunningMarkerExists(const std::string& folder)
{
    struct stat info {};
    // Any stat failure reads as "no marker", not just a missing file.
    return ::stat(InFolder(folder, kRunningMarker).c_str(), &info) == 0;
}

void DeleteSetupLeftovers(const std::string& folder)
{
    for (const char* name : { "setup.exe", "setup.cab", "setup.inf", "setup.ini" })
        ::unlink(InFolder(folder, name).c_str());
}

}
