#pragma once

#include "base/log.h"
#include "base/tick.h"
#include "net/sender_link.h"
#include "support/child_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace vistrel::test {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Polls a condition that another process or thread brings about.
template <typename Condition>
bool AwaitTrue(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(15000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A Python server started from a script written into a temporary folder;
// the script writes its ephemeral port into a file once it listens.
class ScriptServer {
public:
    ScriptServer(const std::string& script, std::vector<std::string> arguments)
    {
        const std::string scriptPath = m_folder.path() + "server.py";
        WriteFile(scriptPath, script);
        m_portFile = m_folder.path() + "port";
        std::vector<std::string> argv { "/usr/bin/python3", scriptPath, m_portFile };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv = DiesWithTheTest(std::move(argv));
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            m_pid = 0;
        if (m_pid > 0 && AwaitTrue([&] { return std::filesystem::exists(m_portFile); }))
            m_port = std::stoi(ReadFile(m_portFile));
    }
    ~ScriptServer()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return m_port; }
    const std::string& folder() const { return m_folder.path(); }

    // Stops and resumes the server process. A client's request waits in the
    // kernel meanwhile, so a test can look at a job while it surely runs.
    void freeze() { kill(m_pid, SIGSTOP); }
    void thaw() { kill(m_pid, SIGCONT); }

private:
    TempHome m_folder;
    std::string m_portFile;
    pid_t m_pid { 0 };
    int m_port { 0 };
};

// The Internet link as a test sets it, counting what the workers ask of it.
class FakeLink : public SenderLink {
public:
    int connectMode() const override { return mode; }
    bool isOnline() const override { return online; }
    int Dial() override
    {
        ++dials;
        online = true;
        return 0;
    }
    int HangUp() override
    {
        ++hangUps;
        return 0;
    }
    void RestartDisconnectTimer() override { ++timerRestarts; }
    int disconnectDelay() const override { return delay; }
    bool isOtherAlarmJobBusy(AlarmJob) const override { return otherBusy; }

    std::atomic<int> mode { 1 };
    std::atomic<bool> online { true };
    std::atomic<int> delay { 0 };
    std::atomic<bool> otherBusy { false };
    std::atomic<int> dials { 0 };
    std::atomic<int> hangUps { 0 };
    std::atomic<int> timerRestarts { 0 };
};

// A tick counter the test moves by hand.
class ManualTicks : public TickSource {
public:
    uint32_t now() override { return value.load(); }
    std::atomic<uint32_t> value { 1000 };
};

class ScopedTickSource {
public:
    explicit ScopedTickSource(TickSource& source) { SetTickSource(&source); }
    ~ScopedTickSource() { SetTickSource(nullptr); }
};

// A home with the log inside it.
class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogFile(m_home.path() + "Vistrel.log"); }
    void TearDown() override { SetLogFile(""); }

    std::string log() const { return ReadFile(m_home.path() + "Vistrel.log"); }
    const std::string& home() const { return m_home.path(); }

    TempHome m_home;
};

}
