#include "app/headless_ui.h"

#include "base/added_texts.h"
#include "base/language.h"
#include "base/log.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vistrel::test {
namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Standard output and the log, each into a file of the test's home.
class HeadlessUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::English);
        SetLogFile(m_home.path() + "Vistrel.log");
        std::fflush(stdout);
        m_savedStdout = ::dup(STDOUT_FILENO);
        const int console = ::open((m_home.path() + "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(console, STDOUT_FILENO);
        ::close(console);
    }
    void TearDown() override
    {
        std::fflush(stdout);
        ::dup2(m_savedStdout, STDOUT_FILENO);
        ::close(m_savedStdout);
        SetLogFile({});
        SetLanguage(LanguageId::Polish);
    }
    std::string console()
    {
        std::fflush(stdout);
        return ReadAll(m_home.path() + "out.txt");
    }
    std::string log() { return ReadAll(m_home.path() + "Vistrel.log"); }

    TempHome m_home;
    int m_savedStdout { -1 };
};

}

TEST_F(HeadlessUiTest, ALostCamerasRetriesAreNeitherPrintedNorLoggedAndItsReturnIsPrintedOnce)
{
    HeadlessUi ui;
    ui.setCameraStatus(0, 1, "Running");
    ui.setCameraStatus(0, 1, "Running"); // unchanged: one event
    ui.setCameraLost(0, "since 12:00");
    ui.setCameraStatus(0, 1, "Lost: the stream broke off; retry in 1 s");
    ui.setCameraStatus(0, 1, "Connecting to the stream");
    ui.setCameraStatus(0, 1, "Lost: the stream broke off; retry in 2 s");
    ui.setCameraStatus(1, 1, "Running"); // another camera speaks on
    ui.setCameraStatus(0, 1, "Running"); // the watch tells the return itself
    ui.setCameraLost(0, "");
    ui.setCameraStatus(0, 1, "Stopped");

    const std::string out = console();
    EXPECT_EQ(Occurrences(out, " Cam1 Running"), 1u) << out;
    EXPECT_EQ(Occurrences(out, " Cam2 Running"), 1u) << out;
    EXPECT_EQ(Occurrences(out, " Cam1 Stopped"), 1u) << out;
    EXPECT_EQ(out.find("retry in"), std::string::npos) << out;
    EXPECT_EQ(out.find("Connecting"), std::string::npos) << out;
    // The log keeps the station's own camera prefix in every language.
    const std::string written = log();
    EXPECT_EQ(Occurrences(written, " Kam1 Running"), 1u) << written;
    EXPECT_EQ(written.find("retry in"), std::string::npos) << written;
}

TEST_F(HeadlessUiTest, TheConsolesCameraPrefixFollowsTheLanguage)
{
    const struct {
        LanguageId language;
        const char* line;
    } cases[] { { LanguageId::Polish, " Kam3 x" }, { LanguageId::English, " Cam3 x" }, { LanguageId::Norwegian, " Kam3 x" } };
    for (const auto& c : cases) {
        SetLanguage(c.language);
        HeadlessUi ui;
        ui.setCameraStatus(2, 1, "x");
        EXPECT_NE(console().find(c.line), std::string::npos) << LanguageCode(c.language);
        ASSERT_EQ(::ftruncate(STDOUT_FILENO, 0), 0);
        ::lseek(STDOUT_FILENO, 0, SEEK_SET);
    }
}

}
