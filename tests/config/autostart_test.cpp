/*
 * Checks the desktop entry that starts the station automatically, the Run.vl marker file and the
 * removal of setup leftovers. The cases run on the ConfigTest fixture, which points
 * XDG_CONFIG_HOME into a temporary home, so entries are written and deleted there and not in the
 * account running the tests. Exec lines are compared in full, so quoting and argument order are
 * part of what is pinned down.
 */
#include "config/autostart.h"
#include "config/station_files.h"

#include "config_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace vistrel {
namespace {

using test::ConfigTest;

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

class AutostartTest : public ConfigTest { };

TEST_F(AutostartTest, TheEntryStartsTheProgramInItsLanguageAsAnAutomaticStart)
{
    const std::string path = AutostartFilePath();
    EXPECT_EQ(path, home() + "xdg/autostart/Vistrel.desktop");
    ASSERT_EQ(UpdateAutostart(true, { "/opt/vistrel/vistrel", LanguageId::English, {} }), 0);
    EXPECT_EQ(test::ReadWholeFile(path),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Vistrel\n"
        "Exec=\"/opt/vistrel/vistrel\" ang AutoStart\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");

    ASSERT_EQ(UpdateAutostart(false), 0);
    EXPECT_FALSE(Exists(path));
    // Switching off an entry that is already gone still succeeds, so callers need not look for the
    // file first.
    EXPECT_EQ(UpdateAutostart(false), 0);
}

TEST_F(AutostartTest, ExecLinesQuoteWhatTheDesktopFormatWouldReadOtherwise)
{
    struct Case {
        AutostartOptions options;
        const char* exec;
    };
    // In the file a dollar sign or quote gets two backslashes, because the entry's text is
    // unescaped once before the Exec quoting is read. A percent sign is doubled, since a single
    // one would start a field code.
    const Case cases[] = {
        { { "/opt/my cams/vistrel", LanguageId::Polish, {} }, "Exec=\"/opt/my cams/vistrel\" pol AutoStart" },
        { { "/opt/a$b\"c/vistrel", LanguageId::Norwegian, {} }, "Exec=\"/opt/a\\\\$b\\\\\"c/vistrel\" nor AutoStart" },
        { { "/opt/100%/vistrel", LanguageId::Polish, {} }, "Exec=\"/opt/100%%/vistrel\" pol AutoStart" },
        { { "/opt/v/vistrel", LanguageId::Polish, "/srv/stacja" },
            "Exec=\"/opt/v/vistrel\" pol AutoStart --home \"/srv/stacja\"" },
    };
    for (const Case& c : cases) {
        const std::string text = AutostartEntryText(c.options);
        // The added line feed pins the end of the line, so an unexpected extra argument fails the
        // case.
        EXPECT_NE(text.find(std::string(c.exec) + "\n"), std::string::npos) << text;
    }
}

TEST_F(AutostartTest, WithoutAGivenPathTheRunningProgramIsStarted)
{
    const std::string text = AutostartEntryText({ {}, LanguageId::Polish, {} });
    // Only the end of the path is compared, as the folder of the test binary differs between
    // builds.
    EXPECT_NE(text.find("test_config\" pol AutoStart\n"), std::string::npos) << text;
}

TEST_F(AutostartTest, APathWithALineBreakIsRefused)
{
    // The line break would end the Exec value and start a second key in the entry, so the call
    // fails before any file appears.
    EXPECT_EQ(UpdateAutostart(true, { "/opt/v\nExec=/bin/evil", LanguageId::Polish, {} }), -1);
    EXPECT_FALSE(Exists(AutostartFilePath()));
}

TEST_F(AutostartTest, AnUnwritableConfigFolderReportsFailure)
{
    std::ofstream(home() + "blocker") << "not a folder";
    // A regular file stands where the folder should be, so nothing can be created below it.
    // TearDown puts the variable back.
    setenv("XDG_CONFIG_HOME", (home() + "blocker").c_str(), 1);
    EXPECT_EQ(UpdateAutostart(true), -1);
}

TEST_F(AutostartTest, TheRunningMarkerComesAndGoes)
{
    EXPECT_FALSE(RunningMarkerExists(home()));
    std::ofstream(home() + "Run.vl") << "left over";
    SetRunningMarker(true, home());
    EXPECT_TRUE(RunningMarkerExists(home()));
    // The old content is gone: setting the marker over an existing file truncates it.
    EXPECT_EQ(test::ReadWholeFile(home() + "Run.vl"), "");
    SetRunningMarker(false, home());
    EXPECT_FALSE(RunningMarkerExists(home()));
    // Failures are silent.
    SetRunningMarker(true, home() + "missing/");
    SetRunningMarker(false, home());
}

TEST_F(AutostartTest, SetupLeftoversAreDeletedAndNothingElse)
{
    for (const char* name : { "setup.exe", "setup.cab", "setup.ini", "setup.txt", "Vistrel.log" })
        std::ofstream(home() + name) << "x";
    DeleteSetupLeftovers(home());
    for (const char* gone : { "setup.exe", "setup.cab", "setup.ini", "setup.inf" })
        EXPECT_FALSE(Exists(home() + gone)) << gone;
    // This name shares the prefix of the deleted ones, which rules out matching by a setup.*
    // pattern.
    EXPECT_TRUE(Exists(home() + "setup.txt"));
    EXPECT_TRUE(Exists(home() + "Vistrel.log"));
}

}
}
