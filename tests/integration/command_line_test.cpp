#include "station_process.h"

#include "platform/capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>
#include <sys/wait.h>

namespace vistrel::test {
namespace {

const std::string kClient = std::string(VISTREL_BINARY_DIR) + "/tools/vistrel-client";

struct CommandRun {
    // Stays -1 if the command could not be started or its shell did not exit normally.
    int status { -1 };
    std::string out;
    std::string err;
};

// The pipe carries standard output alone, so errors go to a file in a scratch folder that is read
// after the command ends. Input comes from /dev/null, so a program that reads it gets the end at
// once instead of waiting.
CommandRun RunCommand(const std::vector<std::string>& args)
{
    TempHome scratch;
    std::string command;
    for (const auto& arg : args)
        command += Quoted(arg) + " ";
    command += "</dev/null 2>" + Quoted(scratch.path() + "err");
    CommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n = 0;
    // Reads to the end before closing the pipe; closing it early could break off a program that is
    // still writing.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code itself, so the code has to be unpacked.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(scratch.path() + "err");
    return run;
}

TEST(CommandLine, HelpVersionAndUnknownOptionsAnswerWithTheirExitCodes)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string inOut;
        std::string inErr;
    };
    const std::vector<Case> cases {
        { { kStation, "--help" }, 0, "usage: vistrel", "" },
        { { kStation, "ang", "--help" }, 0, "--list-devices", "" },
        { { kStation, "--version" }, 0, "vistrel 1.", "" },
        { { kStation, "--no-such-option" }, 2, "", "usage: vistrel" },
        { { kStation, "-x" }, 2, "", "unknown option -x" },
        { { kStation, "--home" }, 2, "", "--home needs a value" },
        { { kReg, "--help" }, 0, "usage: vistrel-reg", "" },
        { { kReg, "--no-such-option" }, 2, "", "usage: vistrel-reg" },
        { { kClient, "--help" }, 0, "usage: vistrel-client", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CommandRun run = RunCommand(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
        }
    }
}

// A home the station cannot live in is named with its fault and a status of
// its own; a mistyped one is never created.
TEST(CommandLine, AHomeThatIsMissingAFileOrLockedIsRefusedWithItsOwnStatus)
{
    TempHome scratch;
    const std::string file = scratch.path() + "not-a-folder";
    std::ofstream(file) << "x";
    const std::string locked = scratch.path() + "locked";
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case {
        std::string home;
        int status;
        std::string said;
        bool skip;
    };
    const std::vector<Case> cases {
        { scratch.path() + "typo/home", 3, "does not exist", false },
        { file, 4, "is not a folder", false },
        // Root may write anywhere: the permission bits do not stop it.
        { locked, 5, "cannot write", geteuid() == 0 },
    };
    for (const auto& c : cases) {
        if (c.skip)
            continue;
        SCOPED_TRACE(c.home);
        const CommandRun run = RunCommand({ kStation, "ang", "--headless", "--home", c.home });
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.home), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("already run"), std::string::npos) << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.path() + "typo"));
}

// Scripts take a device's position from "position<TAB>name"; the formats
// under it start with a tab and count from 0.
TEST(CommandLine, ListDevicesGivesEachDeviceItsFormatsAtTheirPositions)
{
    const CommandRun run = RunCommand({ kStation, "--list-devices" });
    ASSERT_EQ(run.status, 0) << run.err;
    // Has to match the whole line from a digit on, so a format line, which starts with a tab, is
    // never taken for a device.
    const std::regex deviceLine(R"((\d+)\t(.+))");
    const std::regex formatLine(R"(\t(\d+)\t\d+x\d+ \S+ \d+-bit)");
    std::istringstream lines(run.out);
    std::string line;
    // Ends up as the number of devices. With 18 listed, the last 16 being test patterns, the first
    // pattern must stand at 2.
    int expectedDevice = 0;
    int expectedFormat = 0;
    // Minus one means that no device has been seen yet, so the first device line passes the check
    // for a predecessor without formats. The last device has no successor and is checked after the
    // loop.
    int formatsOfLast = -1;
    bool sawTestPattern = false;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, deviceLine)) {
            EXPECT_NE(formatsOfLast, 0) << "a device without formats before " << line;
            EXPECT_EQ(std::stoi(match[1]), expectedDevice++);
            sawTestPattern = sawTestPattern || match[2] == "Vistrel test pattern 1";
            expectedFormat = 0;
            formatsOfLast = 0;
            continue;
        }
        // Counts as an entry, so a device that cannot be opened does not fail the test.
        if (line == "\t-\tformats unavailable") { // a busy or broken device
            ++formatsOfLast;
            continue;
        }
        // Stops the test on a mismatch, since the number is taken from the match right after.
        ASSERT_TRUE(std::regex_match(line, match, formatLine)) << line;
        EXPECT_EQ(std::stoi(match[1]), expectedFormat++);
        ++formatsOfLast;
    }
    EXPECT_TRUE(sawTestPattern);
    EXPECT_GT(formatsOfLast, 0);
    // The test patterns close the list, one for each of the 16 cameras.
    EXPECT_EQ(TestPatternDevice(1), std::to_string(expectedDevice - kTestPatternCount));
}

}
}
