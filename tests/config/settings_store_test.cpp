#include "config/settings_store.h"

#include "support/small_disk.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vistrel {
namespace {

mode_t FileMode(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = StorePath(m_home.path());
        m_store = SettingsStore::open(m_path);
        ASSERT_NE(m_store, nullptr);
    }

    test::TempHome m_home;
    std::string m_path;
    std::unique_ptr<SettingsStore> m_store;
};

TEST_F(SettingsStoreTest, StoreFileIsReadableByItsOwnerOnly)
{
    ASSERT_TRUE(m_store->writeInteger(kRootKey, "LastPodz", 4));
    EXPECT_EQ(FileMode(m_path), 0600u);
    // The write-ahead log holds the same values until a checkpoint.
    EXPECT_EQ(FileMode(m_path + "-wal"), 0600u);
}

TEST_F(SettingsStoreTest, OpeningAWiderExistingStoreNarrowsItsMode)
{
    ASSERT_TRUE(m_store->writeString(kRootKey, "DialUp", "Dom"));
    m_store.reset();
    ASSERT_EQ(::chmod(m_path.c_str(), 0644), 0);

    m_store = SettingsStore::open(m_path);
    ASSERT_NE(m_store, nullptr);
    EXPECT_EQ(FileMode(m_path), 0600u);
    std::string dialUp;
    EXPECT_EQ(m_store->readString(kRootKey, "DialUp", dialUp), StoreStatus::Ok);
    EXPECT_EQ(dialUp, "Dom");
}

TEST_F(SettingsStoreTest, OpenExistingRefusesAMissingFileAndCreatesNothing)
{
    const std::string missing = m_home.path() + "other/Vistrel.reg";
    std::string error;
    EXPECT_EQ(SettingsStore::openExisting(missing, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_NE(::access(missing.c_str(), F_OK), 0);
}

TEST_F(SettingsStoreTest, AFileThatIsNoDatabaseIsRefused)
{
    const std::string path = m_home.path() + "garbage.reg";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string junk(4096, 'x');
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::close(fd);
    EXPECT_EQ(SettingsStore::open(path), nullptr);
}

TEST_F(SettingsStoreTest, TypedValuesRoundTrip)
{
    const std::string key = CameraKey(2);
    ASSERT_TRUE(m_store->writeString(key, "NazwaKam", "Brama wjazdowa"));
    ASSERT_TRUE(m_store->writeInteger(key, "Device", -1));
    ASSERT_TRUE(m_store->writeInteger(key, "SMTP port", 2147483647));
    ASSERT_TRUE(m_store->writeBoolean(key, "Active", true));
    ASSERT_TRUE(m_store->writeReal(key, "Fps-WWW", 0.25));
    ASSERT_TRUE(m_store->writeString(key, "Powiad text", ""));

    std::string text;
    int32_t number = 0;
    bool flag = false;
    double real = 0.0;
    EXPECT_EQ(m_store->readString(key, "NazwaKam", text), StoreStatus::Ok);
    EXPECT_EQ(text, "Brama wjazdowa");
    EXPECT_EQ(m_store->readInteger(key, "Device", number), StoreStatus::Ok);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(m_store->readInteger(key, "SMTP port", number), StoreStatus::Ok);
    EXPECT_EQ(number, 2147483647);
    EXPECT_EQ(m_store->readBoolean(key, "Active", flag), StoreStatus::Ok);
    EXPECT_TRUE(flag);
    EXPECT_EQ(m_store->readReal(key, "Fps-WWW", real), StoreStatus::Ok);
    EXPECT_EQ(real, 0.25);
    text = "x";
    EXPECT_EQ(m_store->readString(key, "Powiad text", text), StoreStatus::Ok);
    EXPECT_EQ(text, "");

    // The registry's encodings: DWORD little-endian, a real as 8 IEEE bytes.
    StoredValue raw;
    ASSERT_EQ(m_store->read(key, "Device", raw), StoreStatus::Ok);
    EXPECT_EQ(raw.type, ValueType::Dword);
    EXPECT_EQ(raw.data, (std::vector<uint8_t> { 0xFF, 0xFF, 0xFF, 0xFF }));
    ASSERT_EQ(m_store->read(key, "Fps-WWW", raw), StoreStatus::Ok);
    EXPECT_EQ(raw.type, ValueType::Binary);
    EXPECT_EQ(raw.data, (std::vector<uint8_t> { 0, 0, 0, 0, 0, 0, 0xD0, 0x3F }));
}

TEST_F(SettingsStoreTest, AnyNonZeroDwordReadsAsTrue)
{
    ASSERT_TRUE(m_store->writeInteger(kRootKey, "AutoStart", 7));
    bool flag = false;
    EXPECT_EQ(m_store->readBoolean(kRootKey, "AutoStart", flag), StoreStatus::Ok);
    EXPECT_TRUE(flag);
}

TEST_F(SettingsStoreTest, ReadingAValueOfAnotherTypeFailsAndLeavesTheOutputAlone)
{
    ASSERT_TRUE(m_store->writeInteger(kRootKey, "AsDword", 5));
    ASSERT_TRUE(m_store->writeString(kRootKey, "AsText", "5"));
    ASSERT_TRUE(m_store->write(kRootKey, "ShortBinary", ValueType::Binary, { 1, 2, 3, 4 }));
    ASSERT_TRUE(m_store->write(kRootKey, "LongDword", ValueType::Dword, { 1, 2, 3, 4, 5 }));

    std::string text = "untouched";
    int32_t number = 42;
    double real = 4.5;
    bool flag = true;
    EXPECT_EQ(m_store->readString(kRootKey, "AsDword", text), StoreStatus::WrongType);
    EXPECT_EQ(m_store->readInteger(kRootKey, "AsText", number), StoreStatus::WrongType);
    EXPECT_EQ(m_store->readReal(kRootKey, "AsDword", real), StoreStatus::WrongType);
    EXPECT_EQ(m_store->readReal(kRootKey, "ShortBinary", real), StoreStatus::WrongType);
    EXPECT_EQ(m_store->readInteger(kRootKey, "LongDword", number), StoreStatus::WrongType);
    EXPECT_EQ(m_store->readBoolean(kRootKey, "AsText", flag), StoreStatus::WrongType);
    // With a default, the wrong type is still a failure and nothing is overwritten.
    EXPECT_EQ(m_store->readReal(kRootKey, "AsDword", real, 1.0), StoreStatus::WrongType);
    EXPECT_EQ(m_store->readInteger(kRootKey, "AsDword", number), StoreStatus::Ok);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(real, 4.5);
    EXPECT_TRUE(flag);
}

TEST_F(SettingsStoreTest, ReadWithDefaultWritesTheDefaultOnlyWhenMissing)
{
    int32_t port = 0;
    EXPECT_EQ(m_store->readInteger(kRootKey, "P2P_Lokal_Port", port, 30056), StoreStatus::Ok);
    EXPECT_EQ(port, 30056);
    StoredValue raw;
    EXPECT_EQ(m_store->read(kRootKey, "P2P_Lokal_Port", raw), StoreStatus::Ok);

    ASSERT_TRUE(m_store->writeInteger(kRootKey, "P2P_Lokal_Port", 8080));
    EXPECT_EQ(m_store->readInteger(kRootKey, "P2P_Lokal_Port", port, 30056), StoreStatus::Ok);
    EXPECT_EQ(port, 8080);

    std::string text;
    double real = 0.0;
    bool flag = false;
    EXPECT_EQ(m_store->readString(kRootKey, "FourCC", text, "MP43"), StoreStatus::Ok);
    EXPECT_EQ(text, "MP43");
    EXPECT_EQ(m_store->readReal(CameraKey(0), "Fps-WAP", real, 1.0), StoreStatus::Ok);
    EXPECT_EQ(real, 1.0);
    EXPECT_EQ(m_store->readBoolean(CameraKey(0), "WWW-zezw", flag, true), StoreStatus::Ok);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(m_store->valueExists(CameraKey(0), "WWW-zezw"));
}

TEST_F(SettingsStoreTest, MissingValuesAreReportedAsMissing)
{
    std::string text = "untouched";
    EXPECT_EQ(m_store->readString(kRootKey, "ID", text), StoreStatus::Missing);
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(m_store->valueExists(kRootKey, "ID"));
}

TEST_F(SettingsStoreTest, NamesCompareWithoutAsciiCaseAndKeepPolishLetters)
{
    ASSERT_TRUE(m_store->writeInteger(CameraKey(0), "DR-czułość", 4));
    int32_t level = 0;
    // Only ASCII letters fold, as in the registry's ANSI names.
    EXPECT_EQ(m_store->readInteger("\\software\\VISTREL\\kamera 1\\", "dr-CZułość", level), StoreStatus::Ok);
    EXPECT_EQ(level, 4);
    ASSERT_TRUE(m_store->writeInteger(kRootKey, "connect mode", 2));
    EXPECT_EQ(m_store->readInteger(kRootKey, "Connect Mode", level), StoreStatus::Ok);
    EXPECT_EQ(level, 2);
    // One value, not two, and it keeps the name it was created with.
    const auto values = m_store->values(kRootKey);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "connect mode");
}

TEST_F(SettingsStoreTest, KeysExistWithTheirParentsAndListTheirChildren)
{
    EXPECT_FALSE(m_store->keyExists(kRootKey));
    ASSERT_TRUE(m_store->createKey(CameraKey(0)));
    EXPECT_TRUE(m_store->keyExists(kRootKey));
    EXPECT_TRUE(m_store->keyExists("\\Software\\"));
    ASSERT_TRUE(m_store->writeBoolean(CameraKey(11), "Active", false));

    EXPECT_EQ(m_store->subKeys(kRootKey), (std::vector<std::string> { "Kamera 1", "Kamera 12" }));
    EXPECT_TRUE(m_store->subKeys(CameraKey(0)).empty());
    EXPECT_TRUE(m_store->values(CameraKey(0)).empty());
    EXPECT_EQ(m_store->values(CameraKey(11)).size(), 1u);
}

TEST_F(SettingsStoreTest, DeletingAValueRemovesOnlyThatValue)
{
    ASSERT_TRUE(m_store->writeString(kRootKey, "ID", "a"));
    ASSERT_TRUE(m_store->writeString(kRootKey, "P", "b"));
    EXPECT_TRUE(m_store->deleteValue(kRootKey, "P"));
    EXPECT_FALSE(m_store->valueExists(kRootKey, "P"));
    EXPECT_TRUE(m_store->valueExists(kRootKey, "ID"));
    EXPECT_TRUE(m_store->deleteValue(kRootKey, "P"));
}

TEST_F(SettingsStoreTest, AWriteSurvivesAProcessThatDiesWithoutClosingTheStore)
{
    m_store.reset();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto store = SettingsStore::open(m_path);
        const bool written = store && store->writeInteger(kRootKey, "LastPodz", 9);
        // No destructor, no close, no checkpoint: as if the power went.
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto reopened = SettingsStore::open(m_path);
    ASSERT_NE(reopened, nullptr);
    int32_t layout = 0;
    EXPECT_EQ(reopened->readInteger(kRootKey, "LastPodz", layout), StoreStatus::Ok);
    EXPECT_EQ(layout, 9);
}

// A full disk once kept the station from starting at all: the store must
// still open, for reading, with what was written last, crash or no crash.
TEST(SettingsStoreFullDiskTest, AStoreOnAFullDiskOpensForReadingWithItsLastWrites)
{
    struct Case {
        const char* what;
        bool closedCleanly; // else the writer died with the WAL and its index left
        bool indexGone;     // the WAL's shared-memory index file is missing too
    };
    const Case cases[] = {
        { "closed cleanly", true, false },
        { "after a crash", false, false },
        { "after a crash, the WAL's index gone", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::SmallDisk disk(1 << 20);
        if (!disk.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        const std::string path = StorePath(disk.path());
        {
            auto store = SettingsStore::open(path);
            ASSERT_NE(store, nullptr);
            ASSERT_TRUE(store->writeString(kRootKey, "DialUp", "Dom"));
        }
        if (!c.closedCleanly) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto store = SettingsStore::open(path);
                ::_exit(store && store->writeInteger(kRootKey, "LastPodz", 9) ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (c.indexGone)
            ::unlink((path + "-shm").c_str());
        ASSERT_GT(disk.fill(), 0u);

        std::string error;
        auto store = SettingsStore::open(path, &error);
        ASSERT_NE(store, nullptr) << error;
        EXPECT_TRUE(store->isReadOnly());
        std::string dialUp;
        EXPECT_EQ(store->readString(kRootKey, "DialUp", dialUp), StoreStatus::Ok);
        EXPECT_EQ(dialUp, "Dom");
        int32_t layout = 0;
        EXPECT_EQ(store->readInteger(kRootKey, "LastPodz", layout, 4), StoreStatus::Ok);
        EXPECT_EQ(layout, c.closedCleanly ? 4 : 9);
        EXPECT_FALSE(store->writeInteger(kRootKey, "LastPodz", 16));
        EXPECT_FALSE(store->lastError().empty());
        // Loading a camera opens its key first.
        EXPECT_TRUE(store->createKey(kRootKey));
        EXPECT_FALSE(store->createKey(CameraKey(5)));

        // With room again a new open writes as before.
        store.reset();
        disk.release();
        store = SettingsStore::open(path);
        ASSERT_NE(store, nullptr);
        EXPECT_FALSE(store->isReadOnly());
        EXPECT_TRUE(store->writeInteger(kRootKey, "LastPodz", 16));
    }
}

TEST_F(SettingsStoreTest, ExportListsEveryValueAndHidesTheNamedOnes)
{
    ASSERT_TRUE(m_store->writeInteger(kRootKey, "Connect Mode", 3));
    ASSERT_TRUE(m_store->writeString(CameraKey(0), "FTP password", "tajne"));
    ASSERT_TRUE(m_store->writeString(CameraKey(0), "FTP host", "ftp.example.org"));
    ASSERT_TRUE(m_store->writeReal(CameraKey(0), "Fps-WWW", 1.0));
    std::ostringstream out;
    m_store->exportText(out, { "FTP password" });
    const std::string text = out.str();
    EXPECT_NE(text.find("[\\Software\\Vistrel\\]\n\"Connect Mode\"=dword:00000003\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"FTP host\"=\"ftp.example.org\""), std::string::npos);
    EXPECT_NE(text.find("\"Fps-WWW\"=hex:00,00,00,00,00,00,f0,3f"), std::string::npos);
    EXPECT_NE(text.find("\"FTP password\"=<hidden>"), std::string::npos);
    EXPECT_EQ(text.find("tajne"), std::string::npos);
}

TEST(SettingsKeys, RelativeKeysBecomeRegistryPaths)
{
    struct Case {
        const char* relative;
        const char* key;
    };
    const Case cases[] = {
        { "", "\\Software\\Vistrel\\" },
        { "Kamera 3", "\\Software\\Vistrel\\Kamera 3\\" },
        { "Kamera 3\\", "\\Software\\Vistrel\\Kamera 3\\" },
        { "\\Software\\Vistrel\\Kamera 16", "\\Software\\Vistrel\\Kamera 16\\" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyFromRelative(c.relative), c.key) << c.relative;
    EXPECT_EQ(CameraKey(0), "\\Software\\Vistrel\\Kamera 1\\");
    EXPECT_EQ(CameraKey(15), "\\Software\\Vistrel\\Kamera 16\\");
    EXPECT_EQ(StorePath("/srv/vistrel"), "/srv/vistrel/Vistrel.reg");
    EXPECT_EQ(StorePath("/srv/vistrel/"), "/srv/vistrel/Vistrel.reg");
}

}
}
