#pragma once

#include "support/child_process.h"
#include "support/held_port.h"
#include "support/temp_home.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace vistrel::test {

// A network camera on loopback: one of the scripts in tests/servers (a
// GStreamer RTSP server or a small HTTP MJPEG server), started by the test
// on a free port and ended with it. Debian's own Python runs them, since the
// GStreamer bindings come from Debian's packages.
class CameraServer {
public:
    CameraServer(std::string script, std::vector<std::string> arguments)
        : m_script(std::string(VISTREL_SOURCE_DIR) + "/tests/servers/" + std::move(script))
        , m_arguments(std::move(arguments))
        , m_portFile(m_folder.path() + "port")
    {
        start({});
    }
    ~CameraServer() { stop(); }
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    int port() const { return m_port; }
    bool isRunning() const { return m_pid > 0; }

    // Kills the server as a power cut or a pulled cable would. Its port stays
    // bound here, not listening, so that connections are refused as by a dead
    // server and no other test takes the port before restart() needs it.
    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        m_heldPort = std::make_unique<HeldPort>(m_port);
    }

    // The same server again on its old port (RTSP server only).
    bool restart()
    {
        stop();
        std::filesystem::remove(m_portFile);
        m_heldPort.reset();
        return start({ "--port", std::to_string(m_port) });
    }

    // Lines the server appended per connection or request.
    int connections() const
    {
        int count = 0;
        for (const char* suffix : { ".clients", ".requests" }) {
            std::ifstream in(m_portFile + suffix);
            std::string line;
            while (std::getline(in, line))
                ++count;
        }
        return count;
    }

private:
    bool start(const std::vector<std::string>& extra)
    {
        std::vector<std::string> argv { "/usr/bin/python3", m_script, m_portFile };
        argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv = DiesWithTheTest(std::move(argv));
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            m_pid = 0;
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(m_portFile)) {
            int status = 0;
            if (std::chrono::steady_clock::now() > end || waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(m_portFile);
        in >> m_port;
        return m_port > 0;
    }

    TempHome m_folder;
    std::unique_ptr<HeldPort> m_heldPort;
    std::string m_script;
    std::vector<std::string> m_arguments;
    std::string m_portFile;
    pid_t m_pid { 0 };
    int m_port { 0 };
};

inline std::string RtspUrl(const CameraServer& server)
{
    return "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/cam";
}

// The second stream of a server started with --second.
inline std::string SecondRtspUrl(const CameraServer& server) { return RtspUrl(server) + "2"; }

inline std::string HttpUrl(const CameraServer& server, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

}
