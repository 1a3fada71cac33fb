/*
 * Gives configuration tests a temporary home and installs its store, log file and autostart folder
 * as process-wide state. SetUp opens the store before handing out a raw pointer to it, and
 * TearDown withdraws that pointer before the members are destroyed. A derived fixture that
 * overrides either method must call the base version as well.
 */
#pragma once

#include "base/log.h"
#include "config/autostart.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vistrel::test {

inline std::string ReadWholeFile(const std::string& path)
{
    // Binary mode keeps CR LF as written. A file that cannot be opened gives an empty text, so a
    // missing log reads as no lines.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Log lines without their CR LF.
inline std::vector<std::string> ReadLogLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A real store file in a fresh home, installed as the process's store, with
// the log and the autostart folder inside the home too.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_store = SettingsStore::open(StorePath(m_home.path()), &error);
        ASSERT_NE(m_store, nullptr) << error;
        SetStore(m_store.get());
        m_logPath = m_home.path() + "Vistrel.log";
        SetLogFile(m_logPath);
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        // The text is copied because the setenv below may invalidate the pointer from getenv. An
        // empty optional records that the variable was unset, which differs from set but empty.
        m_previousXdg = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("XDG_CONFIG_HOME", (m_home.path() + "xdg").c_str(), 1);
        SetAutostartOptions({ "/opt/vistrel/vistrel", LanguageId::Polish, {} });
        SetGeneral(GeneralSettings {});
    }

    void TearDown() override
    {
        SetStore(nullptr);
        SetLogFile("");
        SetAutostartOptions({});
        if (m_previousXdg)
            setenv("XDG_CONFIG_HOME", m_previousXdg->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    SettingsStore& store() { return *m_store; }
    const std::string& home() const { return m_home.path(); }
    std::vector<std::string> logLines() const { return ReadLogLines(m_logPath); }

    // Declared before m_store, so the store is destroyed first, while its home still exists.
    TempHome m_home;
    std::unique_ptr<SettingsStore> m_store;
    std::string m_logPath;
    std::optional<std::string> m_previousXdg;
};

}
