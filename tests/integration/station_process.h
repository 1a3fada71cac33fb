#pragma once

#include "support/ffprobe.h"
#include "support/listening_ports.h"
#include "support/temp_home.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vistrel::test {

inline const std::string kStation = std::string(VISTREL_BINARY_DIR) + "/vistrel";
inline const std::string kReg = std::string(VISTREL_BINARY_DIR) + "/tools/vistrel-reg";

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int RunTool(const std::vector<std::string>& args, const std::string& input = {})
{
    std::string command;
    for (const auto& arg : args)
        command += Quoted(arg) + " ";
    if (!input.empty())
        command = "printf '%s\\n' " + Quoted(input) + " | " + command;
    const int status = std::system((command + ">/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How often part occurs in text (log lines said once, or every time).
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Polls until the condition holds or the time runs out (real time: the
// station runs on its own clock).
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// One run of the headless station on a home, its output in a file.
class StationProcess {
public:
    // prepareChild runs in the station's process just before it starts, after
    // the test environment is set: it may change that environment.
    StationProcess(const std::string& home, const std::string& outputPath, std::vector<std::string> extra = {},
        const std::function<void()>& prepareChild = {})
        : m_outputPath(outputPath)
    {
        m_pid = fork();
        if (m_pid == 0) {
            FILE* out = std::fopen(outputPath.c_str(), "w");
            if (out) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            std::vector<std::string> args { kStation, "ang", "--headless", "--home", home, "--address", "127.0.0.1" };
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("XDG_CONFIG_HOME", home.c_str(), 1);
            if (prepareChild)
                prepareChild();
            // A test that aborts leaves no station running.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execv(kStation.c_str(), argv.data());
            _exit(127);
        }
    }
    ~StationProcess()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        // In a sanitized build the station's report would otherwise stay in
        // a file nobody reads whenever the test does not check the exit code.
        const std::string output = ReadFile(m_outputPath);
        for (const char* marker : { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer" })
            EXPECT_EQ(output.find(marker), std::string::npos) << "the station reported:\n" << output;
    }

    void signal(int sig) { kill(m_pid, sig); }
    pid_t pid() const { return m_pid; }

    // Exit status, or -1 when it did not end in time or ended by a signal.
    int wait(std::chrono::milliseconds limit)
    {
        int status = 0;
        const bool ended = WaitFor(
            [&] {
                const pid_t r = waitpid(m_pid, &status, WNOHANG);
                return r == m_pid;
            },
            limit);
        if (!ended)
            return -1;
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string m_outputPath;
    pid_t m_pid { -1 };
    bool m_exited { false };
};

// A home prepared with vistrel-reg alone: credentials and cameras on test
// patterns, nothing else.
inline void PrepareHome(const std::string& home, const std::vector<std::pair<int, std::vector<std::string>>>& cameras)
{
    RunTool({ kReg, "--home", home, "set-credentials", "admin" }, "secret1");
    RunTool({ kReg, "--home", home, "set", "", "LastPodz", "dword", "4" });
    for (const auto& [number, values] : cameras) {
        const std::string key = "Kamera " + std::to_string(number);
        for (size_t i = 0; i + 2 < values.size(); i += 3)
            RunTool({ kReg, "--home", home, "set", key, values[i], values[i + 1], values[i + 2] });
    }
}

// Direct mode on a permanent link, both servers on ports they choose
// themselves (ReadServerPorts finds them).
inline void SetDirectModeOnFreePorts(const std::string& home)
{
    RunTool({ kReg, "--home", home, "set", "", "Connect Mode", "dword", "1" });
    RunTool({ kReg, "--home", home, "set", "", "P2P_Lokal_Port", "dword", "0" });
    RunTool({ kReg, "--home", home, "set", "", "P2P_Lokal_Port_2", "dword", "0" });
    RunTool({ kReg, "--home", home, "set", "", "Stream TLS port", "dword", "0" });
    RunTool({ kReg, "--home", home, "set", "", "HTTPS port", "dword", "0" });
}

// Both servers were set to port 0 and took free ports themselves; once both
// listen, the web server is the one that answers HTTP (the stream server
// greets in its own binary messages, which curl refuses at once).
inline bool ReadServerPorts(const StationProcess& station, int& web, int& stream)
{
    const std::vector<int> ports = ListeningPorts(station.pid());
    if (ports.size() != 2)
        return false;
    web = stream = 0;
    for (int port : ports) {
        const std::string code = CommandOutput("curl -s -m 20 -o /dev/null -w '%{http_code}' http://127.0.0.1:"
            + std::to_string(port) + "/ 2>/dev/null");
        (code == "000" ? stream : web) = port;
    }
    return web != 0 && stream != 0;
}

inline std::vector<std::string> Films(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".avi")
            names.push_back(entry.path().string());
    return names;
}

// Camera N's films, in name order (a pre-recording before its event film).
inline std::vector<std::string> FilmsOf(const std::string& folder, int camera)
{
    std::vector<std::string> names;
    const std::string prefix = "Cam" + std::to_string(camera) + " ";
    for (const std::string& name : Films(folder))
        if (std::filesystem::path(name).filename().string().rfind(prefix, 0) == 0)
            names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// The size of camera N's newest film, 0 while it has none.
inline uintmax_t NewestFilmBytes(const std::string& folder, int camera)
{
    const std::vector<std::string> names = FilmsOf(folder, camera);
    std::error_code ec;
    const uintmax_t bytes = names.empty() ? 0 : std::filesystem::file_size(names.back(), ec);
    return ec ? 0 : bytes;
}

inline std::string TestPatternDevice(int n)
{
    const std::string out = CommandOutput(Quoted(kStation) + " --list-devices");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && line.substr(tab + 1) == "Vistrel test pattern " + std::to_string(n))
            return line.substr(0, tab);
    }
    return "-1";
}

}
