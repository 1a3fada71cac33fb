/*
 * Brings a named network connection up or down by running a command-line program, nmcli by
 * default, and judges the outcome by its exit code. setEntry picks the connection that Dial,
 * HangUp and isConnected work on. The lock guards the entry and the list just while they are
 * copied or replaced, so a slow program does not block the accessors. Callbacks run on the thread
 * that called Dial.
 */
#include "net/dial_up.h"

#include "net/program_run.h"

#include <algorithm>

namespace vistrel {

TDialUp::TDialUp(std::string command)
    : m_command(command.empty() ? std::string("nmcli") : std::move(command))
{
}

std::vector<std::string> ParseConnectionNames(const std::string& output)
{
    // Reads one name per line and undoes backslash escapes, so "a\:b" becomes "a:b". The flag any
    // marks that the line had content, which drops empty lines.
    std::vector<std::string> names;
    std::string current;
    bool escaped = false;
    bool any = false;
    for (const char c : output) {
        if (escaped) {
            current += c;
            escaped = false;
            any = true;
            continue;
        }
        if (c == '\\') {
            escaped = true;
            continue;
        }
        if (c == '\n') {
            if (any)
                names.push_back(current);
            current.clear();
            any = false;
            continue;
        }
        if (c == '\r')
            continue;
        current += c;
        any = true;
    }
    // The last line may lack its newline.
    if (any)
        names.push_back(current);
    return names;
}

int TDialUp::GetEntries()
{
    const ProgramResult result = RunProgram({ m_command, "-t", "-f", "NAME", "connection", "show" });
    // On failure the list from the last successful call is kept.
    if (result.exitCode != 0)
        return result.exitCode;
    std::lock_guard lock(m_lock);
    m_entries = ParseConnectionNames(result.output);
    return 0;
}

std::vector<std::string> TDialUp::Entries() const
{
    std::lock_guard lock(m_lock);
    return m_entries;
}

std::string TDialUp::Entry() const
{
    std::lock_guard lock(m_lock);
    return m_entry;
}

void TDialUp::setEntry(const std::string& entry)
{
    std::lock_guard lock(m_lock);
    m_entry = entry;
}

int TDialUp::Dial()
{
    // One copy serves the whole attempt, so a setEntry from another thread cannot make the
    // commands below act on different connections.
    const std::string entry = Entry();
    // A connection this component made earlier is taken down first.
    if (m_dialled.exchange(false))
        RunProgram({ m_command, "connection", "down", "id", entry });
    if (OnDialing)
        OnDialing();
    const ProgramResult result = RunProgram({ m_command, "connection", "up", "id", entry });
    if (result.exitCode == 0) {
        m_dialled = true;
        return 0;
    }
    const int code = result.exitCode;
    // A half-open attempt is not left behind.
    RunProgram({ m_command, "connection", "down", "id", entry });
    // Line ends are trimmed from the program's output, which then serves as the error text.
    std::string text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (OnNotConnected)
        OnNotConnected(code, text);
    return code;
}

int TDialUp::HangUp()
{
    const ProgramResult result = RunProgram({ m_command, "connection", "down", "id", Entry() });
    // After a failure the flag stays as it was, so a connection still marked as dialled is taken
    // down by the next Dial.
    if (result.exitCode == 0)
        m_dialled = false;
    return result.exitCode;
}

bool TDialUp::isConnected(bool* known)
{
    const std::string entry = Entry();
    const ProgramResult result = RunProgram({ m_command, "-t", "-f", "NAME", "connection", "show", "--active" });
    // Lets the caller tell "not connected" from "could not be determined", as both return false.
    if (known)
        *known = result.exitCode == 0;
    if (result.exitCode != 0 || entry.empty())
        return false;
    const auto names = ParseConnectionNames(result.output);
    // Whole names are compared, so an active "home2" does not count as "home".
    return std::find(names.begin(), names.end(), entry) != names.end();
}

}
