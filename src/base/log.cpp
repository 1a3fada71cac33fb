/*
 * Appends text lines to one log file shared by the whole process. One mutex guards the path and
 * the size limit and is held through the size check, open, write and close, so lines from
 * different threads do not mix and a new path takes effect between lines. The dated variants build
 * their text first and then use the same append.
 */
#include "base/log.h"

#include "base/datetime.h"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

std::mutex g_logLock;
std::string g_logFile;
int64_t g_limit { 1000000 };

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            // A signal came before any byte was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return;
        }
        // A write may take only part of the data; the loop goes on with the rest.
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}

void SetLogFile(std::string path)
{
    std::lock_guard lock(g_logLock);
    g_logFile = std::move(path);
}

std::string LogFile()
{
    std::lock_guard lock(g_logLock);
    return g_logFile;
}

void SetLogLimit(int64_t bytes)
{
    std::lock_guard lock(g_logLock);
    g_limit = bytes;
}

void WriteLog(std::string_view line)
{
    try {
        std::lock_guard lock(g_logLock);
        if (g_logFile.empty())
            return;
        struct stat info {};
        // The check comes before the append: with the default limit a file of 1000000 bytes still
        // takes a line, and one of 1000001 is deleted first.
        if (::stat(g_logFile.c_str(), &info) == 0 && static_cast<int64_t>(info.st_size) > g_limit)
            ::unlink(g_logFile.c_str());
        const int fd = ::open(g_logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0)
            return;
        std::string buffer;
        buffer.reserve(line.size() + 2);
        buffer.append(line);
        buffer.append("\r\n");
        WriteAll(fd, buffer.data(), buffer.size());
        ::close(fd);
    } catch (...) {
        // The log is where a failure would be told; a line it cannot take is lost.
    }
}

void WriteLogNow(std::string_view message)
{
    try {
        std::string line = NowString();
        line.append(message);
        WriteLog(line);
    } catch (...) {
        // As WriteLog: nowhere else to tell it.
    }
}

void WriteCameraLog(int cameraNumber, std::string_view message)
{
    try {
        std::string line = NowString();
        line.append(" Kam");
        line.append(std::to_string(cameraNumber));
        line.append(message);
        WriteLog(line);
    } catch (...) {
        // As WriteLog: nowhere else to tell it.
    }
}

}
