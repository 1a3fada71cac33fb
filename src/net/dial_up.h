#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vistrel {

// The dial-up connection over NetworkManager: entries are connection names,
// dialling brings one up and hanging up takes it down, all through the
// "Dial Command" program started with an argument vector. Dialling is
// synchronous: Dial returns when the connection is up or has failed.
class TDialUp {
public:
    explicit TDialUp(std::string command = "nmcli");

    const std::string& command() const { return m_command; }

    // 0, or the program's exit code (-1 when it could not run). Fills Entries.
    int GetEntries();
    std::vector<std::string> Entries() const;

    std::string Entry() const;
    void setEntry(const std::string& entry);

    // 0 connected, otherwise the program's exit code. Raises OnDialing just
    // before dialling and OnNotConnected(code, text) on a failure.
    int Dial();
    // 0 when the connection is gone, otherwise the program's exit code.
    int HangUp();
    // Whether the chosen entry is an active connection now; false when that
    // cannot be told.
    bool isConnected(bool* known = nullptr);

    std::function<void()> OnDialing;
    std::function<void(int code, const std::string& text)> OnNotConnected;

private:
    std::string m_command;
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
    std::string m_entry;
    std::atomic<bool> m_dialled { false };
};

// Splits the terse one-field output of the connection list into names,
// undoing its backslash escapes.
std::vector<std::string> ParseConnectionNames(const std::string& output);

}
