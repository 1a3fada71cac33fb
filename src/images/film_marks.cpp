#include "images/film_marks.h"

#include "images/disk_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

bool IsRegularFile(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}

std::string PersonMarkPath(const std::string& filmPath) { return filmPath + ".person"; }

bool IsPersonFilm(const std::string& filmPath) { return IsRegularFile(PersonMarkPath(filmPath)); }

bool MarkPersonFilm(const std::string& filmPath)
{
    // O_NOFOLLOW: a link planted under the mark's name is never written through.
    const int fd = ::open(PersonMarkPath(filmPath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    return ::close(fd) == 0;
}

void RemoveFilmMarks(const std::string& filmPath)
{
    ::unlink(PersonMarkPath(filmPath).c_str());
    ::unlink(KeepMarkPath(filmPath).c_str());
}

}
