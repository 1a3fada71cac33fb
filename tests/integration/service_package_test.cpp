#include "integration/station_process.h"
#include "support/notify_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;

// The headless station under a stand-in service manager: READY once the
// cameras run, WATCHDOG from the event loop, STOPPING on the way out.
TEST(ServiceManager, HearsReadyWatchdogAndStopping)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0" } } });
    NotifySocket manager(home.path() + "notify");
    ASSERT_TRUE(manager.bound());
    setenv("NOTIFY_SOCKET", manager.name().c_str(), 1);
    setenv("WATCHDOG_USEC", "400000", 1);
    StationProcess station(home.path(), home.path() + "out.txt");
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");

    ASSERT_TRUE(manager.awaitLine("READY=1", 30s)) << ReadFile(home.path() + "out.txt");
    EXPECT_NE(ReadFile(home.path() + "out.txt").find("Cam1"), std::string::npos) << "cameras start before READY";
    EXPECT_TRUE(manager.awaitLine("WATCHDOG=1", 5s));
    EXPECT_TRUE(manager.awaitLine("WATCHDOG=1", 5s)) << "repeated, not once";
    station.signal(SIGTERM);
    EXPECT_TRUE(manager.awaitLine("STOPPING=1", 30s));
    EXPECT_EQ(station.wait(60s), 0);
}

class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempHome;
        // Under ctest a fixture makes the package once for every test of the
        // suite; run by hand, the suite makes its own.
        const char* made = std::getenv("VISTREL_TEST_PACKAGE_DIR");
        s_packageFolder = made && *made ? std::string(made) + "/" : s_folder->path();
        const std::string command = "cd " + Quoted(s_folder->path()) + " && cpack -G DEB --config "
            + Quoted(std::string(VISTREL_BINARY_DIR) + "/CPackConfig.cmake") + " -B " + Quoted(s_folder->path())
            + " >cpack.log 2>&1";
        if (s_packageFolder != s_folder->path() || std::system(command.c_str()) == 0) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(s_packageFolder, error)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("vistrel_") && name.ends_with(".deb"))
                    s_package = entry.path().string();
                else if (name.starts_with("vistrel-desktop_") && name.ends_with(".deb"))
                    s_desktopPackage = entry.path().string();
                else if (name.ends_with(".ddeb"))
                    s_symbolPackages.push_back(name);
            }
        }
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        if (s_package.empty())
            GTEST_FAIL() << "cpack made no package: " << ReadFile(s_packageFolder + "cpack.log");
    }

    static std::string Control(const std::string& file)
    {
        const std::string folder = s_folder->path() + "control/";
        if (std::system(("dpkg-deb -e " + Quoted(s_package) + " " + Quoted(folder)).c_str()) != 0)
            return {};
        return ReadFile(folder + file);
    }

    static inline TempHome* s_folder = nullptr;
    static inline std::string s_packageFolder;
    static inline std::string s_package;
    static inline std::string s_desktopPackage;
    static inline std::vector<std::string> s_symbolPackages;
};

TEST_F(DebianPackage, HoldsTheProgramsTheDataAndTheUnit)
{
    const std::string contents = CommandOutput("dpkg-deb -c " + Quoted(s_package));
    for (const char* path : { "./usr/bin/vistrel", "./usr/bin/vistrel-reg", "./usr/bin/vistrel-client",
             "./usr/lib/systemd/system/vistrel.service", "./usr/share/doc/vistrel/copyright",
             "./usr/share/doc/vistrel/changelog.gz", "./usr/share/man/man1/vistrel.1.gz",
             "./usr/share/man/man1/vistrel-reg.1.gz", "./usr/share/man/man1/vistrel-client.1.gz",
             "./usr/bin/vistrel-export", "./usr/share/man/man1/vistrel-export.1.gz",
             "./usr/share/vistrel/Audio/Kam1.wav",
             "./usr/share/vistrel/Audio_ang/Kam16.wav", "./usr/share/vistrel/WWW/", "./usr/share/vistrel/WAP/" })
        EXPECT_NE(contents.find(std::string(path) + (path[std::strlen(path) - 1] == '/' ? "" : "\n")),
            std::string::npos)
            << path;
    // The shared libraries' packages, found by the package tools, not by hand.
    const std::string depends = CommandOutput("dpkg-deb -f " + Quoted(s_package) + " Depends");
    for (const char* dependency : { "libc6", "libqt6core6", "libmosquitto1", "libavcodec", "adduser" })
        EXPECT_NE(depends.find(dependency), std::string::npos) << dependency << " in " << depends;
}

// A service machine installs no desktop: the windows come in a package of
// their own, and the programs are stripped with their symbols kept apart.
TEST_F(DebianPackage, TheServiceNeedsNoGuiAndTheWindowsComeApart)
{
    const std::string depends = CommandOutput("dpkg-deb -f " + Quoted(s_package) + " Depends");
    for (const char* gui : { "libqt6gui", "libqt6widgets" })
        EXPECT_EQ(depends.find(gui), std::string::npos) << gui << " in " << depends;
    ASSERT_FALSE(s_desktopPackage.empty());
    const std::string desktop = CommandOutput("dpkg-deb -c " + Quoted(s_desktopPackage));
    EXPECT_NE(desktop.find("./usr/bin/vistrel-desktop\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("./usr/share/doc/vistrel-desktop/copyright"), std::string::npos) << desktop;
    const std::string desktopDepends = CommandOutput("dpkg-deb -f " + Quoted(s_desktopPackage) + " Depends");
    EXPECT_NE(desktopDepends.find("vistrel (= "), std::string::npos) << desktopDepends;
    EXPECT_NE(desktopDepends.find("libqt6widgets"), std::string::npos) << desktopDepends;
    EXPECT_EQ(s_symbolPackages.size(), 2u);

    TempHome root;
    ASSERT_EQ(std::system(("dpkg-deb -x " + Quoted(s_package) + " " + Quoted(root.path())).c_str()), 0);
    const std::string kind = CommandOutput("file -b " + Quoted(root.path() + "usr/bin/vistrel"));
    EXPECT_NE(kind.find("stripped"), std::string::npos) << kind;
    EXPECT_EQ(kind.find("not stripped"), std::string::npos) << kind;
    EXPECT_NE(kind.find("pie executable"), std::string::npos) << kind;
    // Bound at start: nothing resolved lazily can be redirected later.
    const std::string dynamic = CommandOutput("readelf -d " + Quoted(root.path() + "usr/bin/vistrel"));
    EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;

    // What Debian's package checker finds: no error and no warning.
    if (std::system("command -v lintian >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lintian is not installed";
    const std::string findings
        = CommandOutput("lintian --fail-on none " + Quoted(s_package) + " " + Quoted(s_desktopPackage) + " 2>/dev/null");
    std::istringstream lines(findings);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
}

TEST_F(DebianPackage, MaintainerScriptsMakeAClosedHomeForTheSystemUser)
{
    for (const char* script : { "postinst", "prerm", "postrm" }) {
        const std::string path = s_folder->path() + "control/" + script;
        Control(script);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << script;
        EXPECT_TRUE(info.st_mode & S_IXUSR) << script;
        EXPECT_EQ(std::system(("sh -n " + Quoted(path)).c_str()), 0) << script << " parses";
    }

    // The postinst run against stand-ins that only record what they were asked.
    TempHome fakes;
    const std::string record = fakes.path() + "calls";
    for (const char* tool : { "adduser", "chown", "chmod", "mkdir", "systemctl", "deb-systemd-helper", "deb-systemd-invoke" }) {
        const std::string path = fakes.path() + tool;
        std::ofstream(path) << "#!/bin/sh\necho \"" << tool << " $*\" >> " << Quoted(record) << "\n";
        ::chmod(path.c_str(), 0755);
    }
    // getent: no user vistrel yet, a video group exists.
    std::ofstream(fakes.path() + "getent") << "#!/bin/sh\n[ \"$1\" = group ] && exit 0\nexit 2\n";
    ::chmod((fakes.path() + "getent").c_str(), 0755);
    const std::string postinst = s_folder->path() + "control/postinst";
    ASSERT_EQ(std::system(("PATH=" + Quoted(fakes.path()) + ":/usr/bin:/bin sh " + Quoted(postinst) + " configure")
                              .c_str()),
        0);
    const std::string calls = ReadFile(record);
    for (const char* call : { "adduser --system --group --home /var/lib/vistrel", "adduser vistrel video",
             "adduser vistrel audio", "deb-systemd-helper update-state vistrel.service",
             "mkdir -p /var/lib/vistrel", "chown vistrel:vistrel /var/lib/vistrel", "chmod 0750 /var/lib/vistrel" })
        EXPECT_NE(calls.find(call), std::string::npos) << call << " in\n" << calls;
}

TEST_F(DebianPackage, UnitRunsTheHeadlessStationHardened)
{
    const std::string unit = ReadFile(std::string(VISTREL_SOURCE_DIR) + "/packaging/vistrel.service");
    for (const char* line : { "Type=notify", "ExecStart=/usr/bin/vistrel --headless --home /var/lib/vistrel",
             "ExecReload=/bin/kill -HUP $MAINPID", "User=vistrel", "WatchdogSec=", "Restart=on-failure", "RestartPreventExitStatus=2", "NoNewPrivileges=yes", "ProtectSystem=strict",
             "ReadWritePaths=/var/lib/vistrel", "ProtectHome=yes", "PrivateTmp=yes", "SupplementaryGroups=video",
             "DevicePolicy=closed", "DeviceAllow=char-video4linux rw" })
        EXPECT_NE(unit.find(std::string("\n") + line), std::string::npos) << line;
    EXPECT_EQ(unit.find("\nStandardOutput="), std::string::npos) << "stdout goes to the journal";

    // systemd's own reading of the unit: every key known, every value valid.
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        return;
    TempHome folder;
    std::string local = unit;
    const std::string installed = "/usr/bin/vistrel";
    local.replace(local.find(installed), installed.size(), kStation);
    std::ofstream(folder.path() + "vistrel.service") << local;
    EXPECT_EQ(CommandOutput("systemd-analyze verify " + Quoted(folder.path() + "vistrel.service") + " 2>&1"), "");

    // systemd's own exposure rating of the unit, where 10 is unprotected.
    const std::string report = CommandOutput(
        "systemd-analyze security --offline=true " + Quoted(folder.path() + "vistrel.service") + " 2>/dev/null");
    const std::string overall = "Overall exposure level for vistrel.service: ";
    const auto at = report.find(overall);
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_LE(std::stod(report.substr(at + overall.size())), 2.0) << report.substr(at);
}

// Unpacked into a throw-away root, the station runs from there and finds
// its supplied files beside itself, not in the build folder.
TEST_F(DebianPackage, UnpackedStationRunsOnTestPatternsWithItsInstalledData)
{
    TempHome root;
    ASSERT_EQ(std::system(("dpkg-deb -x " + Quoted(s_package) + " " + Quoted(root.path())).c_str()), 0);
    const std::string station = root.path() + "usr/bin/vistrel";
    const std::string reg = root.path() + "usr/bin/vistrel-reg";
    EXPECT_NE(CommandOutput(Quoted(station) + " --version").find("vistrel "), std::string::npos);
    const std::string listing = CommandOutput(Quoted(station) + " --list-devices");
    // The number stands before the tab: a line "7", tab, "Vistrel test pattern 1" gives "7". The
    // value -1 remains when no line matches.
    std::string device = "-1";
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\tVistrel test pattern 1") != std::string::npos)
            device = line.substr(0, line.find('\t'));
    ASSERT_NE(device, "-1") << listing;

    TempHome home;
    // A marker only the installed copy has.
    std::ofstream(root.path() + "usr/share/vistrel/WWW/installed-marker.txt") << "installed";
    RunTool({ reg, "--home", home.path(), "set-credentials", "admin" }, "secret1");
    RunTool({ reg, "--home", home.path(), "set", "Kamera 1", "Active", "bool", "1" });
    RunTool({ reg, "--home", home.path(), "set", "Kamera 1", "Device", "dword", device });
    RunTool({ reg, "--home", home.path(), "set", "Kamera 1", "Format", "dword", "0" });
    NotifySocket manager(home.path() + "notify");
    setenv("NOTIFY_SOCKET", manager.name().c_str(), 1);
    // The unpacked program is started by hand, since StationProcess is not given a program path.
    // The child takes its copy of the environment at the fork, so removing NOTIFY_SOCKET below
    // does not affect it.
    pid_t child = fork();
    if (child == 0) {
        const std::string out = home.path() + "out.txt";
        FILE* file = std::fopen(out.c_str(), "w");
        dup2(fileno(file), 1);
        dup2(fileno(file), 2);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(station.c_str(), station.c_str(), "ang", "--headless", "--home", home.path().c_str(), nullptr);
        // Reached only if execl fails. _exit ends the child without running the test program's own
        // exit handlers, and the code 127 fails the exit check in the parent.
        _exit(127);
    }
    unsetenv("NOTIFY_SOCKET");
    // The result is kept and checked only after the child has been stopped and reaped: an ASSERT
    // at this point would leave the test with the station still running.
    const bool ready = manager.awaitLine("READY=1", 30s);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(ready) << ReadFile(home.path() + "out.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The marker was written only into the unpacked tree, so finding it in the home shows that the
    // station took its files from there.
    EXPECT_TRUE(std::filesystem::exists(home.path() + "WWW/installed-marker.txt"));
    EXPECT_TRUE(std::filesystem::exists(home.path() + "Audio_ang/Kam1.wav"));
}

}
}
