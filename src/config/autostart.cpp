/*
 * Writes or removes the desktop entry that starts the station with the user's session.
 * UpdateAutostart turns the options into the entry's text, creates the folders on the way to the
 * file and puts the file in place by renaming. The default options are shared state behind a mutex
 * and are handed out as copies, so a later change does not affect an update already under way.
 */
#include "config/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

std::mutex g_optionsLock;
AutostartOptions g_options;

std::string ConfigHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

std::string RunningExecutable()
{
    char buffer[4096];
    // readlink adds no terminating zero, so the text is built from the returned size. A failure
    // gives an empty path.
    const ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (size <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(size));
}

// One argument of an Exec line, quoted. Inside the quotes the desktop entry
// format wants ", `, $ and \ escaped with a backslash, and the value as a
// whole escapes every backslash once more; % is the field-code escape.
std::string QuoteExecArgument(const std::string& argument)
{
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            // This literal is two backslashes in the file: a$b is written as a\\$b. Reading the
            // value reduces that to a\$b, and reading the quoted argument then gives a$b again.
            quoted += "\\\\";
            quoted.push_back(c);
            break;
        case '\\':
            // Both layers double the backslash, so a single one in the path becomes four in the
            // file.
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        default:
            quoted.push_back(c);
        }
    }
    quoted.push_back('"');
    return quoted;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool MakeFolders(const std::string& folder)
{
    // The search starts at 1 to pass over the leading slash. For "/a/b" it creates "/a", then
    // finds no further slash, takes the whole path as the last part and stops. Folders that
    // already exist are accepted through EEXIST.
    for (size_t end = folder.find('/', 1); ; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

bool WriteWhole(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // write may accept just part of the text, so the loop goes on from done; a call
        // interrupted by a signal is repeated.
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// A half-written entry would start nothing, or worse: write beside it and
// rename over it.
bool ReplaceFile(const std::string& path, const std::string& text)
{
    // The temporary file lies in the same folder because rename cannot cross file systems.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Flushed to disk before the rename, so that the final name does not come to stand for
    // contents that were not yet stored.
    const bool written = WriteWhole(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}

void SetAutostartOptions(const AutostartOptions& options)
{
    std::lock_guard lock(g_optionsLock);
    g_options = options;
}

AutostartOptions CurrentAutostartOptions()
{
    std::lock_guard lock(g_optionsLock);
    return g_options;
}

std::string AutostartFilePath() { return ConfigHome() + "/autostart/Vistrel.desktop"; }

std::string AutostartEntryText(const AutostartOptions& options)
{
    const std::string executable = options.executablePath.empty() ? RunningExecutable() : options.executablePath;
    const LanguageId language = options.language.value_or(Language());
    std::string exec = QuoteExecArgument(executable) + " " + LanguageCode(language) + " AutoStart";
    if (!options.home.empty())
        exec += " --home " + QuoteExecArgument(options.home);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vistrel\n"
           "Exec=" + exec + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

int UpdateAutostart(bool on, const AutostartOptions& options)
{
    const std::string path = AutostartFilePath();
    if (!on) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return -1;
        return 0;
    }
    // A line break would let the path add keys of its own to the entry.
    if (HasLineBreak(options.executablePath) || HasLineBreak(options.home))
        return -1;
    const std::string text = AutostartEntryText(options);
    if (!MakeFolders(path.substr(0, path.rfind('/'))) || !ReplaceFile(path, text))
        return -1;
    return 0;
}

}
