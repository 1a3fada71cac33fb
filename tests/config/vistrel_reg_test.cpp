#include "config/settings.h"
#include "config/settings_check.h"
#include "config/settings_store.h"

#include "config_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vistrel {
namespace {

struct RunResult {
    int status { -1 };
    std::string out;
    std::string err;
};

// Runs the built tool with stdin fed from a file (never a terminal).
RunResult RunTool(const std::vector<std::string>& arguments, const std::string& input, const std::string& scratch)
{
    const std::string tool = VISTREL_BINARY_DIR "/tools/vistrel-reg";
    const std::string inPath = scratch + "stdin.txt";
    const std::string outPath = scratch + "stdout.txt";
    const std::string errPath = scratch + "stderr.txt";
    std::ofstream(inPath, std::ios::binary) << input;

    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv { const_cast<char*>(tool.c_str()) };
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::unsetenv("VISTREL_HOME");
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = test::ReadWholeFile(outPath);
    result.err = test::ReadWholeFile(errPath);
    return result;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

class VistrelRegTest : public ::testing::Test {
protected:
    std::string stationHome() const { return m_scratch.path() + "station"; }
    std::string storeFile() const { return StorePath(stationHome()); }

    RunResult run(std::vector<std::string> arguments, const std::string& input = {})
    {
        arguments.insert(arguments.begin(), { "--home", stationHome() });
        return RunTool(arguments, input, m_scratch.path());
    }

    std::string exported()
    {
        auto store = SettingsStore::openExisting(storeFile());
        if (!store)
            return "<no store>";
        std::ostringstream out;
        store->exportText(out);
        return out.str();
    }

    test::TempHome m_scratch;
};

TEST_F(VistrelRegTest, CredentialsFromStandardInputCreateTheHomeAndTheStore)
{
    const RunResult result = run({ "set-credentials", "jan" }, "abc123\n");
    ASSERT_EQ(result.status, 0) << result.err;
    auto store = SettingsStore::openExisting(storeFile());
    ASSERT_NE(store, nullptr);
    std::string user;
    std::string password;
    EXPECT_EQ(ReadUserName(user, store.get()), 0);
    EXPECT_EQ(ReadPassword(password, store.get()), 0);
    EXPECT_EQ(user, "jan");
    EXPECT_EQ(password, "abc123");
    std::string raw;
    ASSERT_EQ(store->readString(kRootKey, "P", raw), StoreStatus::Ok);
    EXPECT_NE(raw, "abc123");

    struct stat info {};
    ASSERT_EQ(::stat(storeFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(VistrelRegTest, ValuesAreSetListedReadAndDeleted)
{
    ASSERT_EQ(run({ "set", "Kamera 3", "Fps-WWW", "real", "2.6" }).status, 0);
    ASSERT_EQ(run({ "set", "Kamera 3", "Active", "bool", "true" }).status, 0);
    ASSERT_EQ(run({ "set", "", "Connect Mode", "dword", "-1" }).status, 0);
    ASSERT_EQ(run({ "set", "", "DialUp", "sz", "Dom" }).status, 0);
    ASSERT_EQ(run({ "set", "Kamera 3", "SMTP password", "sz", "-" }, "Tajne1\n").status, 0);

    EXPECT_EQ(run({ "get", "Kamera 3", "Fps-WWW" }).out, "2.6\n");
    EXPECT_EQ(run({ "get", "", "Connect Mode" }).out, "-1\n");
    const RunResult listing = run({ "list", "Kamera 3" });
    EXPECT_EQ(listing.status, 0);
    EXPECT_NE(listing.out.find("Active\tdword\t1\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("SMTP password\tsz\t<hidden>\n"), std::string::npos) << listing.out;
    const RunResult root = run({ "list" });
    EXPECT_NE(root.out.find("[Kamera 3]\n"), std::string::npos) << root.out;
    EXPECT_NE(root.out.find("DialUp\tsz\tDom\n"), std::string::npos) << root.out;

    // A password set through the tool is stored scrambled, as the station reads it.
    auto store = SettingsStore::openExisting(storeFile());
    ASSERT_NE(store, nullptr);
    CameraSettings camera;
    ASSERT_EQ(LoadCameraSettings(2, camera, nullptr, nullptr, store.get()), 0);
    EXPECT_EQ(camera.smtpPassword, "Tajne1");
    EXPECT_TRUE(camera.active);
    store.reset();

    const RunResult exported = run({ "export" });
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.out.find("Tajne1"), std::string::npos);

    ASSERT_EQ(run({ "delete", "", "DialUp" }).status, 0);
    EXPECT_EQ(run({ "get", "", "DialUp" }).status, 1);
    EXPECT_EQ(run({ "delete", "", "DialUp" }).status, 1);
}

TEST_F(VistrelRegTest, BadInputIsRefusedWithStatusTwoAndWritesNothing)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
    };
    const Case cases[] = {
        { {}, "" },
        { { "frobnicate" }, "" },
        { { "set", "", "Connect Mode", "int", "1" }, "" },
        { { "set", "", "Connect Mode", "dword", "12x" }, "" },
        { { "set", "", "Connect Mode", "dword", "4294967296" }, "" },
        { { "set", "", "Connect Mode", "dword" }, "" },
        { { "set", "Kamera 1", "Fps-WWW", "real", "fast" }, "" },
        { { "set", "Kamera 1", "Fps-WWW", "real", "nan" }, "" },
        { { "set", "Kamera 1", "Active", "bool", "maybe" }, "" },
        { { "set", "", "P", "dword", "5" }, "" },
        { { "set", "", "Scramble Key", "sz", "xyz" }, "" },
        { { "set", "Kamera 1", "DR-maska", "sz", std::string(624, '0') }, "" },
        { { "set", "Kamera 1", "DR-maska", "sz", std::string(626, '1') }, "" },
        { { "set", "Kamera 1", "dr-MASKA", "sz", std::string(624, '0') + "x" }, "" },
        { { "set", "Kamera 1", "DR-maska", "dword", "0" }, "" },
        { { "set", "Kamera 1", "Privacy mask", "sz", std::string(626, '1') }, "" },
        { { "set-credentials", "jan" }, "far too long password\n" },
        { { "set-credentials", "jan" }, "has space\n" },
        { { "set-credentials", "" }, "abc\n" },
        { { "set-credentials", "a/b" }, "abc\n" },
        { { "get", "", "P" }, "" },
        { { "get", "", "Connect Mode" }, "" },
        { { "list" }, "" },
        { { "delete", "", "Connect Mode" }, "" },
        { { "export" }, "" },
        // A password is never an argument: the process list would show it.
        { { "set", "Kamera 1", "Stream password", "sz", "hunter2" }, "" },
        { { "set", "Kamera 1", "SMTP password", "sz", "hunter2" }, "" },
        { { "set", "Kamera 1", "Stream URL", "sz", "rtsp://jan:tajne@kamera/strumien" }, "" },
        { { "set", "Kamera 1", "stream url", "sz", "-" }, "http://jan@kamera/video.mjpg\n" },
        { { "set", "Kamera 1", "Stream URL", "sz", "ftp://kamera/video" }, "" },
        { { "set", "Kamera 1", "Detect stream URL", "sz", "rtsp://jan:tajne@kamera/maly" }, "" },
        // Values the station knows: the type and range of their row.
        { { "set", "", "Connect Mode", "sz", "1" }, "" },
        { { "set", "Kamera 1", "Zapis", "dword", "3" }, "" },
        { { "set", "Kamera 16", "SMTP TLS", "dword", "-1" }, "" },
        { { "set", "Kamera 1", "Active", "dword", "2" }, "" },
        { { "set", "Kamera 1", "NazwaKam", "dword", "2" }, "" },
        { { "set", "Kamera 1", "Fps-WWW", "real", "30" }, "" },
        { { "set", "Kamera 1", "Key frame interval", "dword", "0" }, "" },
        { { "set", "Kamera 1", "Key frame interval", "dword", "251" }, "" },
        { { "set", "Kamera 1", "CodecMPEG4", "dword", "3" }, "" },
        { { "add-camera" }, "" },
        { { "add-camera", "rtsp://jan:tajne@kamera/strumien" }, "" },
        { { "add-camera", "device:x" }, "" },
        { { "add-camera", "device:0", "--password", "-" }, "hunter2\n" },
        { { "add-camera", "rtsp://kamera/strumien", "--password", "hunter2" }, "" },
    };
    for (const Case& c : cases) {
        const RunResult result = run(c.arguments, c.input);
        std::string command;
        for (const std::string& a : c.arguments)
            command += "'" + a + "' ";
        EXPECT_EQ(result.status, 2) << command << result.err;
        EXPECT_FALSE(result.err.empty()) << command;
        EXPECT_FALSE(Exists(stationHome())) << command;
    }
}

TEST_F(VistrelRegTest, AKeyFrameIntervalOutsideItsRangeIsRefusedSayingTheRange)
{
    for (const char* interval : { "0", "251" }) {
        const RunResult refused = run({ "set", "Kamera 1", "Key frame interval", "dword", interval });
        EXPECT_EQ(refused.status, 2) << interval;
        EXPECT_NE(refused.err.find("Key frame interval"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("1..250"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(run({ "set", "Kamera 1", "Key frame interval", "dword", "250" }).status, 0);
}

TEST_F(VistrelRegTest, ANetworkCameraIsSetUpWithItsPasswordReadFromStandardInput)
{
    ASSERT_EQ(run({ "set", "Kamera 2", "Stream URL", "sz", "rtsp://192.0.2.7:554/h264" }).status, 0);
    ASSERT_EQ(run({ "set", "Kamera 2", "Stream user", "sz", "kamera" }).status, 0);
    ASSERT_EQ(run({ "set", "Kamera 2", "Stream password", "sz", "-" }, "Haslo:5@x\n").status, 0);
    ASSERT_EQ(run({ "set", "Kamera 2", "Stream transport", "dword", "1" }).status, 0);

    EXPECT_EQ(run({ "get", "Kamera 2", "Stream password" }).status, 2);
    const RunResult listing = run({ "list", "Kamera 2" });
    EXPECT_NE(listing.out.find("Stream password\tsz\t<hidden>\n"), std::string::npos) << listing.out;
    EXPECT_EQ(run({ "export" }).out.find("Haslo"), std::string::npos);
    EXPECT_NE(run({ "--help" }).out.find("Stream URL"), std::string::npos) << "the usage says how";

    auto store = SettingsStore::openExisting(storeFile());
    ASSERT_NE(store, nullptr);
    std::string raw;
    ASSERT_EQ(store->readString(CameraKey(1), "Stream password", raw), StoreStatus::Ok);
    EXPECT_NE(raw, "Haslo:5@x") << "stored scrambled";
    CameraSettings camera;
    ASSERT_EQ(LoadCameraSettings(1, camera, nullptr, nullptr, store.get()), 0);
    EXPECT_EQ(camera.streamUrl, "rtsp://192.0.2.7:554/h264");
    EXPECT_EQ(camera.streamUser, "kamera");
    EXPECT_EQ(camera.streamPassword, "Haslo:5@x");
    EXPECT_EQ(camera.streamTransport, 1);
    EXPECT_TRUE(camera.isNetworkCamera());
}

TEST_F(VistrelRegTest, AnAddedCameraTakesTheFirstFreePlaceWithSettingsThatRecord)
{
    ASSERT_EQ(run({ "set", "Kamera 1", "Active", "bool", "true" }).status, 0);
    ASSERT_EQ(run({ "set", "Kamera 2", "NazwaKam", "sz", "never set up" }).status, 0);
    const RunResult first = run({ "add-camera", "rtsp://192.0.2.7/h264", "--user", "kamera", "--password", "-" },
        "Haslo/#?1\n");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "2\n");
    const RunResult second = run({ "add-camera", "device:1" });
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "3\n");

    auto store = SettingsStore::openExisting(storeFile());
    ASSERT_NE(store, nullptr);
    CameraSettings network;
    ASSERT_EQ(LoadCameraSettings(1, network, nullptr, nullptr, store.get()), 0);
    EXPECT_TRUE(network.active);
    EXPECT_EQ(network.nazwaKam, "never set up");
    EXPECT_EQ(network.streamUrl, "rtsp://192.0.2.7/h264");
    EXPECT_EQ(network.streamUser, "kamera");
    EXPECT_EQ(network.streamPassword, "Haslo/#?1");
    EXPECT_EQ(network.zapis, 2) << "triggered";
    EXPECT_EQ(network.drCzulosc, 4) << "the middle level";
    EXPECT_EQ(network.codecMpeg4, 2) << "H.264";
    EXPECT_EQ(network.keyFrameInterval, 50) << "two seconds at 25 frames per second";
#ifdef VISTREL_HAVE_OPENCV
    EXPECT_EQ(network.alarmOn, 1) << "a new camera alarms on a person";
#endif
    EXPECT_EQ(network.motionMinMs, 400) << "a new camera's motion must last";
    EXPECT_FALSE(RecordsNothing(network));
    CameraSettings device;
    ASSERT_EQ(LoadCameraSettings(2, device, nullptr, nullptr, store.get()), 0);
    EXPECT_EQ(device.device, 1);
    EXPECT_EQ(device.format, 0);
    EXPECT_TRUE(device.streamUrl.empty());
    int32_t layout = 0;
    ASSERT_EQ(store->readInteger(kRootKey, "LastPodz", layout), StoreStatus::Missing) << "four places show already";

    for (int place = 4; place <= 16; ++place)
        ASSERT_EQ(run({ "add-camera", "device:0" }).out, std::to_string(place) + "\n");
    ASSERT_EQ(store->readInteger(kRootKey, "LastPodz", layout), StoreStatus::Ok);
    EXPECT_EQ(layout, 16) << "the grid shows the newest camera";
    const RunResult full = run({ "add-camera", "device:0" });
    EXPECT_EQ(full.status, 1);
    EXPECT_FALSE(full.err.empty());
}

TEST_F(VistrelRegTest, ADetectionMaskOfTheGridsSizeIsStoredAndRead)
{
    const std::string mask = std::string(600, '0') + std::string(25, '1');
    ASSERT_EQ(run({ "set", "Kamera 2", "DR-maska", "sz", mask }).status, 0);
    auto store = SettingsStore::openExisting(storeFile());
    ASSERT_NE(store, nullptr);
    CameraSettings camera;
    ASSERT_EQ(LoadCameraSettings(1, camera, nullptr, nullptr, store.get()), 0);
    EXPECT_EQ(camera.drMaska, mask);
    store.reset();
    // Emptied again: every cell watched.
    EXPECT_EQ(run({ "set", "Kamera 2", "DR-maska", "sz", "" }).status, 0);
}

TEST_F(VistrelRegTest, BadInputLeavesAnExistingStoreAsItWas)
{
    ASSERT_EQ(run({ "set", "", "Connect Mode", "dword", "1" }).status, 0);
    ASSERT_EQ(run({ "set-credentials", "jan" }, "abc\n").status, 0);
    const std::string before = exported();
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>> {
             { "set", "", "Connect Mode", "dword", "one" },
             { "set", "", "Connect Mode", "text", "1" },
             { "set-credentials", "ewa" },
         }) {
        const RunResult result = run(arguments, "bad pass!\n");
        EXPECT_EQ(result.status, 2) << arguments[0] << result.err;
    }
    EXPECT_EQ(exported(), before);
}

TEST_F(VistrelRegTest, AChangedScrambleKeyKeepsThePasswordsReadable)
{
    ASSERT_EQ(run({ "set-credentials", "jan" }, "abc123\n").status, 0);
    ASSERT_EQ(run({ "set", "Kamera 1", "FTP password", "sz", "-" }, "Ftp1\n").status, 0);
    ASSERT_EQ(run({ "set", "", "Scramble Key", "sz", "01020304" }).status, 0);
    auto store = SettingsStore::openExisting(storeFile());
    ASSERT_NE(store, nullptr);
    std::string password;
    EXPECT_EQ(ReadPassword(password, store.get()), 0);
    EXPECT_EQ(password, "abc123");
    CameraSettings camera;
    ASSERT_EQ(LoadCameraSettings(0, camera, nullptr, nullptr, store.get()), 0);
    EXPECT_EQ(camera.ftpPassword, "Ftp1");
}

TEST_F(VistrelRegTest, AddUserTakesGoodAccountsAndRefusesBadInputWithAReason)
{
    ASSERT_EQ(run({ "set-credentials", "owner" }, "abc123\n").status, 0);
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::string said; // part of the error line, or of list-users' line for a good account
    } cases[] = {
        { { "add-user", "anna", "viewer", "1,2" }, "ogrodowa-7\n", 0, "anna\tviewer\t1,2\n" },
        { { "add-user", "piotr", "admin" }, "piwnica-12\n", 0, "piotr\tadmin\tall\n" },
        { { "add-user", "Zoë K", "viewer", "16" }, "ąęłńóśźż\n", 0, "Zoë K\tviewer\t16\n" },
        { { "add-user", "ewa", "viewer", "3" }, std::string(128, '~') + "\n", 0, "ewa\tviewer\t3\n" },
        { { "add-user", "a:b", "viewer" }, "ogrodowa-7\n", 2, "colon" },
        { { "add-user", "", "viewer" }, "ogrodowa-7\n", 2, "empty" },
        { { "add-user", "tab\there", "viewer" }, "ogrodowa-7\n", 2, "control characters" },
        { { "add-user", std::string(65, 'x'), "viewer" }, "ogrodowa-7\n", 2, "at most 64" },
        { { "add-user", "jan", "viewer" }, "krotkie\n", 2, "8 to 128 characters" },
        { { "add-user", "jan", "viewer" }, std::string(129, 'x') + "\n", 2, "8 to 128 characters" },
        { { "add-user", "jan", "viewer" }, "tab\tinside\n", 2, "control characters" },
        { { "add-user", "jan", "boss" }, "ogrodowa-7\n", 2, "no role \"boss\"" },
        { { "add-user", "jan", "owner" }, "ogrodowa-7\n", 2, "no role \"owner\"" },
        { { "add-user", "jan", "viewer", "0" }, "ogrodowa-7\n", 2, "\"0\"" },
        { { "add-user", "jan", "viewer", "17" }, "ogrodowa-7\n", 2, "\"17\"" },
        { { "add-user", "jan", "viewer", "1,,2" }, "ogrodowa-7\n", 2, "\"\"" },
        { { "add-user", "jan", "viewer", "1-3" }, "ogrodowa-7\n", 2, "\"1-3\"" },
        { { "add-user", "jan" }, "ogrodowa-7\n", 2, "add-user takes" },
        { { "add-user", "anna", "viewer" }, "ogrodowa-7\n", 2, "already a user" },
        { { "add-user", "ANNA", "admin" }, "ogrodowa-7\n", 2, "already a user" },
        { { "add-user", "owner", "admin" }, "ogrodowa-7\n", 2, "station's own user name" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : "") + " / " + c.said);
        const RunResult result = run(c.arguments, c.input);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 0)
            EXPECT_NE(run({ "list-users" }).out.find(c.said), std::string::npos);
        else
            EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
    const RunResult owner = run({ "set-credentials", "anna" }, "abc123\n");
    EXPECT_EQ(owner.status, 2) << "the owner cannot take an account's name";
    EXPECT_NE(owner.err.find("add-user"), std::string::npos) << owner.err;
    const RunResult listing = run({ "list-users" });
    EXPECT_EQ(listing.out.find("jan"), std::string::npos) << "no refused account was written: " << listing.out;
    EXPECT_EQ(listing.out.find("scrypt"), std::string::npos) << listing.out;
}

TEST_F(VistrelRegTest, AccountsAreStoredAsSaltedHashesThatNoCommandShows)
{
    ASSERT_EQ(run({ "add-user", "anna", "viewer", "2,1" }, "ogrodowa-7\n").status, 0);
    ASSERT_EQ(run({ "add-user", "piotr", "viewer" }, "ogrodowa-7\n").status, 0);
    const std::string key = "\\Software\\Vistrel\\Accounts\\";
    std::string anna;
    std::string piotr;
    {
        auto store = SettingsStore::openExisting(storeFile());
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->readString(key, "anna", anna), StoreStatus::Ok);
        ASSERT_EQ(store->readString(key, "piotr", piotr), StoreStatus::Ok);
    }
    EXPECT_EQ(anna.rfind("viewer|1,2|scrypt$15$8$1$", 0), 0u) << anna;
    EXPECT_EQ(anna.find("ogrodowa"), std::string::npos);
    EXPECT_NE(anna.substr(anna.rfind('|')), piotr.substr(piotr.rfind('|'))) << "the same password, another salt";

    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>> {
             { "export" }, { "list", "Accounts" }, { "list-users" }, { "get", "Accounts", "anna" } }) {
        const RunResult result = run(command);
        EXPECT_EQ(result.out.find("scrypt"), std::string::npos) << command[0] << ": " << result.out;
        EXPECT_EQ(result.err.find("scrypt"), std::string::npos) << command[0] << ": " << result.err;
    }

    // A new password is a new hash; the role and cameras stay.
    ASSERT_EQ(run({ "set-password", "anna" }, "nowe-haslo-1\n").status, 0);
    std::string changed;
    {
        auto store = SettingsStore::openExisting(storeFile());
        ASSERT_EQ(store->readString(key, "anna", changed), StoreStatus::Ok);
    }
    EXPECT_EQ(changed.rfind("viewer|1,2|scrypt$", 0), 0u) << changed;
    EXPECT_NE(changed, anna);
    EXPECT_EQ(run({ "set-password", "anna" }, "krotkie\n").status, 2);
    EXPECT_EQ(run({ "set-password", "ewa" }, "nowe-haslo-1\n").status, 2);

    ASSERT_EQ(run({ "remove-user", "anna" }).status, 0);
    EXPECT_EQ(run({ "list-users" }).out, "piotr\tviewer\tall\n");
    const RunResult again = run({ "remove-user", "anna" });
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("no user \"anna\""), std::string::npos) << again.err;
}

}
}
