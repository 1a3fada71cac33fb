/*
 * Follows an upgrade from the version offered in the server's descriptor, through the download of
 * the installer and its signature, to the signature check and the start of the installer.
 * UpgradeTest makes a fresh Ed25519 key pair and points the station's paths at a temporary home;
 * DownloadTest adds a local server that serves files from a second folder. The download thread
 * reports through handlers that fill fields under m_lock, and the tests wait for m_finished before
 * reading the outcome. Settings, language, paths and descriptor are global, so the tests that
 * change them reset them or set them anew.
 */
#include "access/upgrade.h"

#include "access/upgrade_test_server.h"
#include "base/language.h"
#include "base/station_paths.h"
#include "config/settings.h"
#include "net/net_test_support.h"
#include "net/server_descriptor.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace vistrel::test {

namespace {

namespace fs = std::filesystem;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// EC keys need a curve name as an extra argument, while Ed25519 takes no parameter. Converting
// "EC" to std::string makes the comparison one of text rather than of pointers. The result is null
// when generation fails, so callers assert on it.
Key NewKey(const char* type)
{
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, type, type == std::string("EC") ? "P-256" : nullptr));
}

std::string PublicPem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero; the text is
    // copied by its length before the BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string Sign(EVP_PKEY* key, const std::string& content)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // An Ed25519 signature has 64 bytes. size goes in as the room available and comes back as the
    // length written.
    std::string signature(64, '\0');
    size_t size = signature.size();
    // No digest is named because Ed25519 hashes internally; it also has to be signed in one call,
    // not in updates.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key);
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
        reinterpret_cast<const unsigned char*>(content.data()), content.size());
    signature.resize(size);
    return signature;
}

// The maker's key pair and a home of the station with its log.
class UpgradeTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        m_key = NewKey("ED25519");
        ASSERT_TRUE(m_key);
        m_publicPem = PublicPem(m_key.get());
        // Kept so that TearDown can give later tests the paths they would have had without this
        // one.
        m_savedPaths = Paths();
        SetPaths(StationPaths::forHome(home(), LanguageId::Polish));
        SetLanguage(LanguageId::Polish);
    }
    void TearDown() override
    {
        SetPaths(m_savedPaths);
        LoggedTest::TearDown();
    }

    // A harmless installer: it writes the folder it runs in to "ran".
    std::string installerScript() const { return "#!/bin/sh\npwd > \"" + home() + "ran\"\n"; }
    std::string installerPath() const { return home() + kInstallerFile; }
    // The signature covers exactly this content, so a test that rewrites the installer afterwards
    // gets a mismatch.
    void writeSignedInstaller(const std::string& content)
    {
        WriteFile(installerPath(), content);
        WriteFile(installerPath() + kSignatureSuffix, Sign(m_key.get(), content));
    }
    // The version given here is the running program's own; it becomes the suffix of the renamed
    // program, as in vistrel_3.2.0.0. The last field is the folder in which the installer runs.
    InstallRequest installRequest() const
    {
        return { installerPath(), m_publicPem, home() + "vistrel", "3.2.0.0", home() };
    }

    Key m_key;
    std::string m_publicPem;
    StationPaths m_savedPaths;
};

// A running server with a folder of files to download.
class DownloadTest : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        m_server = std::make_unique<ScriptServer>(kServerScript, std::vector<std::string> { m_files.path() });
        ASSERT_GT(m_server->port(), 0);
    }
    void TearDown() override
    {
        // Ends the server while m_files, the folder it serves, still exists.
        m_server.reset();
        UpgradeTest::TearDown();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(m_server->port()); }
    std::string served(const std::string& name) const { return m_files.path() + name; }
    std::string headers() const { return ReadFile(served("headers")); }

    // Runs one download to its end and keeps what it reported.
    DownloadOutcome download(const std::string& path)
    {
        EXPECT_EQ(m_thread.start({ host(), path }, installerPath(), progressHandler(), finishHandler()), 0);
        // m_finished is not set back afterwards, so a test can wait for one download only; a
        // second would seem finished at once.
        EXPECT_TRUE(AwaitTrue([&] { return m_finished.load(); }));
        m_thread.wait();
        return outcome();
    }
    THTTP_GetFileThread::ProgressHandler progressHandler()
    {
        // The lock is needed because a test reads these numbers while the transfer is still
        // running.
        return [this](int64_t received, int64_t total) {
            std::lock_guard lock(m_lock);
            m_received = received;
            m_total = total;
            ++m_progressCalls;
        };
    }
    THTTP_GetFileThread::FinishHandler finishHandler()
    {
        return [this](const DownloadOutcome& outcome) {
            std::lock_guard lock(m_lock);
            // The outcome is written before the flag, so whoever sees m_finished set and then
            // calls outcome() gets the finished value.
            m_outcome = outcome;
            m_finished = true;
        };
    }
    DownloadOutcome outcome()
    {
        std::lock_guard lock(m_lock);
        return m_outcome;
    }

    TempHome m_files;
    std::unique_ptr<ScriptServer> m_server;
    THTTP_GetFileThread m_thread;
    std::mutex m_lock;
    std::atomic<bool> m_finished { false };
    DownloadOutcome m_outcome;
    // Starts at -1 so that no report at all can be told from a report of 0 bytes.
    int64_t m_received { -1 };
    int64_t m_total { -1 };
    int m_progressCalls { 0 };
};

}

TEST(UpgradeVersionTest, OnlyATextuallyGreaterOfferIsNewer)
{
    struct Case {
        const char* offered;
        const char* own;
        bool newer;
    };
    const Case cases[] = {
        { "3.2.0.0", "3.2.0.0", false },
        { "3.2.0.1", "3.2.0.0", true },
        { "3.10.0.0", "3.9.0.0", false },
        { "3.9.0.0", "3.10.0.0", true },
        { "4.0", "3.9.9.9", true },
        { "3.2.0.0", "3.2.0.0.1", false },
        { "3.2.0.0.1", "3.2.0.0", true },
        { "", "3.2.0.0", false },
        { "", "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNewerVersion(c.offered, c.own), c.newer) << c.offered << " against " << c.own;
}

TEST_F(DownloadTest, CheckOffersANewerVersionOfTheStationsLanguageOnlyWhenOnLine)
{
    struct Case {
        const char* name;
        std::string englishVersion;
        bool online;
        bool makerHost;
        bool xmlDeclaration;
        bool offered;
    };
    // The own version with a suffix is greater as text whatever the own version is, so the case
    // survives a change of version number.
    const std::string newer = OwnVersion() + ".1";
    const Case cases[] = {
        { "newer", newer, true, true, true, true },
        { "the same", OwnVersion(), true, true, true, false },
        { "empty VER", "", true, true, true, false },
        { "off line", newer, false, true, true, false },
        { "no maker host", newer, true, false, true, false },
        { "root element only", newer, true, true, false, false },
    };
    SetLanguage(LanguageId::English);
    for (const Case& c : cases) {
        ResetDescriptor();
        // The server leaves this file when it is asked; a leftover from an earlier case would make
        // the off-line check below fail.
        fs::remove(served("headers"));
        // The Polish entry carries a different, high version, so a result equal to the English one
        // shows that the entry of the set language was read.
        const std::string root = "<VISTREL LANG=\"3\"><USER SERWER=\"r\" REGUSER=\"/r.php\"/><DOWNLOAD SERWER=\"d\">"
                                 "<POL VER=\"9.9.9.9\"/><ANG VER=\""
            + c.englishVersion + "\"/></DOWNLOAD></VISTREL>";
        WriteFile(served("descriptor"), (c.xmlDeclaration ? "<?xml version=\"1.0\"?>" : "") + root);
        GeneralSettings general;
        general.makerHost = c.makerHost ? host() : "";
        SetGeneral(general);
        // Copies the flag into the query, which stays registered after this round and must not
        // refer to the loop's variable.
        SetOnlineQuery([online = c.online] { return online; });

        EXPECT_EQ(CheckNewVersion(), c.offered ? c.englishVersion : std::string()) << c.name;
        if (!c.online) {
            EXPECT_FALSE(fs::exists(served("headers"))) << "an off-line station asks nobody";
        }
    }
    SetOnlineQuery({});
    SetGeneral(GeneralSettings {});
    ResetDescriptor();
}

TEST_F(UpgradeTest, OnlyAnInstallerSignedWithTheUpgradeKeyPassesTheCheck)
{
    const std::string content = installerScript();
    const Key otherKey = NewKey("ED25519");
    const Key ecKey = NewKey("EC");
    ASSERT_TRUE(otherKey && ecKey);
    std::string tampered = content;
    // Replaces the final newline with a blank: the length stays the same and a single byte
    // differs, which must be enough to fail the check.
    tampered.back() = ' ';

    struct Case {
        const char* name;
        std::string installed;        // the file on disk
        std::optional<std::string> signature;
        std::string key;
        SignatureCheck expected;
    };
    // BadSignature covers a well-formed key whose check fails, including a signature cut to 63 of
    // its 64 bytes. BadKey covers both text that does not parse as a key and a valid key of
    // another type, here EC.
    const Case cases[] = {
        { "signed", content, Sign(m_key.get(), content), m_publicPem, SignatureCheck::Valid },
        { "tampered", tampered, Sign(m_key.get(), content), m_publicPem, SignatureCheck::BadSignature },
        { "another maker", content, Sign(otherKey.get(), content), m_publicPem, SignatureCheck::BadSignature },
        { "cut signature", content, Sign(m_key.get(), content).substr(0, 63), m_publicPem,
            SignatureCheck::BadSignature },
        { "no signature", content, std::nullopt, m_publicPem, SignatureCheck::NoSignature },
        { "no key", content, Sign(m_key.get(), content), "", SignatureCheck::NoKey },
        { "not a key", content, Sign(m_key.get(), content), "-----BEGIN PUBLIC KEY-----\nAAAA\n",
            SignatureCheck::BadKey },
        { "not Ed25519", content, Sign(m_key.get(), content), PublicPem(ecKey.get()), SignatureCheck::BadKey },
    };
    const std::string signature = installerPath() + kSignatureSuffix;
    for (const Case& c : cases) {
        WriteFile(installerPath(), c.installed);
        // Removes the signature of the round before, which the "no signature" case would otherwise
        // find.
        fs::remove(signature);
        if (c.signature)
            WriteFile(signature, *c.signature);
        EXPECT_EQ(VerifyInstallerSignature(installerPath(), signature, c.key), c.expected) << c.name;
    }
    // The last round left a signature in place and the key is good, so the absent installer alone
    // accounts for Unreadable.
    EXPECT_EQ(VerifyInstallerSignature(home() + "missing", signature, m_publicPem), SignatureCheck::Unreadable);
}

TEST_F(UpgradeTest, RefusedInstallerIsDeletedAndNeverRun)
{
    struct Case {
        const char* name;
        bool tamper;
        bool signature;
        bool key;
    };
    // Each case spoils one thing: in "no key" both file and signature are intact, so the refusal
    // comes from the empty key.
    const Case cases[] = {
        { "tampered", true, true, true },
        { "no signature", false, false, true },
        { "no key", false, true, false },
    };
    for (const Case& c : cases) {
        writeSignedInstaller(installerScript());
        // Rewrites the installer after signing, leaving a signature that belongs to the earlier
        // content.
        if (c.tamper)
            WriteFile(installerPath(), installerScript() + "echo more\n");
        if (!c.signature)
            fs::remove(installerPath() + kSignatureSuffix);
        WriteFile(home() + "vistrel", "program");
        InstallRequest request = installRequest();
        if (!c.key)
            request.publicKeyPem.clear();

        EXPECT_EQ(InstallDownloaded(request), InstallResult::Refused) << c.name;
        EXPECT_FALSE(fs::exists(installerPath())) << c.name;
        EXPECT_FALSE(fs::exists(installerPath() + kSignatureSuffix)) << c.name;
        EXPECT_TRUE(fs::exists(home() + "vistrel")) << c.name << ": the program keeps its name";
        EXPECT_FALSE(fs::exists(home() + "ran")) << c.name;
    }
    // The log collects the lines of all three rounds, so the reasons are looked up once after the
    // loop.
    EXPECT_NE(log().find(" Aktualizacja - instalator odrzucony: niepoprawny podpis"), std::string::npos);
    EXPECT_NE(log().find(" Aktualizacja - instalator odrzucony: brak podpisu"), std::string::npos);
    EXPECT_NE(log().find(" Aktualizacja - instalator odrzucony: brak klucza"), std::string::npos);
}

TEST_F(UpgradeTest, VerifiedInstallerRunsInTheProgramFolderAfterTheProgramIsRenamedAside)
{
    writeSignedInstaller(installerScript());
    WriteFile(home() + "vistrel", "program");

    EXPECT_EQ(InstallDownloaded(installRequest()), InstallResult::Started);
    // Started does not mean finished: the script runs on its own. The shell creates the file
    // before pwd writes to it, so the wait is for the newline, not for the file to exist.
    ASSERT_TRUE(AwaitTrue([&] { return ReadFile(home() + "ran").find('\n') != std::string::npos; }));
    std::string ranIn = ReadFile(home() + "ran");
    // Drops the newline that pwd adds, which would otherwise count as part of the path.
    ranIn.pop_back();
    // Both sides are resolved first, since the temporary folder may be reached through a symbolic
    // link and home() ends in a slash.
    EXPECT_EQ(fs::canonical(ranIn), fs::canonical(home()));
    EXPECT_FALSE(fs::exists(home() + "vistrel"));
    EXPECT_EQ(ReadFile(home() + "vistrel_3.2.0.0"), "program");
    struct stat status {};
    ASSERT_EQ(stat(installerPath().c_str(), &status), 0);
    // st_mode also holds the file type; the mask leaves the permission bits.
    EXPECT_EQ(status.st_mode & 0777, 0700u) << "only the owner may run or change the installer";
}

// The signature passes, so the failure comes from the start itself, after the program was renamed
// aside; the rename must then be undone. The literal is split after \x7f because the E that
// follows would be read as another hex digit.
TEST_F(UpgradeTest, InstallerThatCannotStartGivesTheProgramItsNameBack)
{
    // Signed, but nothing the system can execute.
    writeSignedInstaller(std::string("\x7f" "ELF broken", 10));
    WriteFile(home() + "vistrel", "program");

    EXPECT_EQ(InstallDownloaded(installRequest()), InstallResult::NotStarted);
    EXPECT_EQ(ReadFile(home() + "vistrel"), "program");
    EXPECT_FALSE(fs::exists(home() + "vistrel_3.2.0.0"));
    EXPECT_NE(log().find(" Aktualizacja - blad uruchomienia instalatora"), std::string::npos);
}

TEST_F(DownloadTest, CompleteDownloadArrivesWithItsSignatureAndFullProgress)
{
    // The pattern runs through all 256 byte values, zero included, and then repeats: index 37
    // gives 259, stored as 3. Lost, shifted or text-converted data would therefore show in the
    // comparison.
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteFile(served("setup.bin"), content);
    WriteFile(served("setup.bin.sig"), Sign(m_key.get(), content));

    const DownloadOutcome result = download("/setup.bin");
    EXPECT_EQ(result.result, DownloadResult::Completed);
    EXPECT_EQ(result.errorText, "");
    EXPECT_EQ(ReadFile(installerPath()), content);
    // Data is gathered under the partial name, so the installer's own name stands for a complete
    // file.
    EXPECT_FALSE(fs::exists(installerPath() + kPartialSuffix));
    EXPECT_EQ(VerifyInstallerSignature(installerPath(), installerPath() + kSignatureSuffix, m_publicPem),
        SignatureCheck::Valid);
    {
        std::lock_guard lock(m_lock);
        EXPECT_EQ(m_received, static_cast<int64_t>(content.size()));
        EXPECT_EQ(m_total, static_cast<int64_t>(content.size()));
        // How many reports arrive depends on how the data is split on the way, so one is the most
        // that can be demanded.
        EXPECT_GE(m_progressCalls, 1);
    }
    EXPECT_FALSE(m_thread.isRunning());

    const std::string sent = headers();
    for (const char* header : { "User-Agent: Mozilla/3.0 (compatible; Vistrel)", "Pragma: no-cache",
             "Cache-control: no-cache, max-age=0", "Expires: ", "Accept: text/html, */*" })
        EXPECT_NE(sent.find(header), std::string::npos) << header;
}

TEST_F(DownloadTest, MissingInstallerIsADownloadErrorAndLeavesNoInstaller)
{
    // Planted so that the test can show it gone: a failed download must not leave an older file
    // that could be installed in its place.
    WriteFile(installerPath(), "an old installer");
    const DownloadOutcome result = download("/missing.bin");
    EXPECT_EQ(result.result, DownloadResult::Failed);
    EXPECT_EQ(result.errorText, "Błąd pobierania !");
    EXPECT_FALSE(fs::exists(installerPath())) << "an earlier file is never taken for this download";
    EXPECT_NE(log().find(" Aktualizacja - blad pobierania"), std::string::npos);
}

TEST_F(DownloadTest, InstallerWithoutSignatureOnTheServerArrivesButIsRefused)
{
    WriteFile(served("setup.sh"), installerScript());
    // A missing signature does not fail the download; it is the later install step that refuses
    // the file.
    EXPECT_EQ(download("/setup.sh").result, DownloadResult::Completed);
    EXPECT_FALSE(fs::exists(installerPath() + kSignatureSuffix));
    EXPECT_EQ(InstallDownloaded(installRequest()), InstallResult::Refused);
    EXPECT_FALSE(fs::exists(home() + "ran"));
}

TEST_F(DownloadTest, CancelEndsTheTransferWithTheErrorAndNoInstaller)
{
    // The size is large enough that the transfer is still going when it is cancelled; waiting for
    // the first bytes makes sure it has really begun.
    ASSERT_EQ(m_thread.start({ host(), "/slow/100000000" }, installerPath(), progressHandler(), finishHandler()), 0);
    ASSERT_TRUE(AwaitTrue([&] {
        std::lock_guard lock(m_lock);
        return m_received > 0;
    }));
    {
        std::lock_guard lock(m_lock);
        EXPECT_EQ(m_total, 100000000) << "the maximum is the reply's content length";
    }
    EXPECT_TRUE(m_thread.isRunning());
    EXPECT_EQ(m_thread.start({ host(), "/slow/1" }, installerPath(), {}, {}), -1) << "one download at a time";

    m_thread.cancel();
    // The limit of five seconds shows that cancel breaks off the transfer instead of letting it
    // run to its end.
    ASSERT_TRUE(AwaitTrue([&] { return m_finished.load(); }, std::chrono::milliseconds(5000)));
    m_thread.wait();
    EXPECT_EQ(outcome().result, DownloadResult::Cancelled);
    EXPECT_EQ(outcome().errorText, "Błąd pobierania !");
    EXPECT_FALSE(fs::exists(installerPath()));
    EXPECT_TRUE(fs::exists(installerPath() + kPartialSuffix)) << "the partial file stays under its own name";
}

TEST_F(DownloadTest, StartDownloadTakesTheInstallerOfTheStationsLanguageFromTheDescriptor)
{
    ResetDescriptor();
    WriteFile(served("descriptor"),
        "<?xml version=\"1.0\"?><VISTREL LANG=\"3\"><USER SERWER=\"r\" REGUSER=\"/r.php\"/>"
        "<DOWNLOAD SERWER=\"127.0.0.1:PORT\"><POL VER=\"9.0.0.0\" KAT_DOWNLOAD=\"/pol/\" FILE_DOWNLOAD=\"setup.sh\"/>"
        "<NOR VER=\"9.0.0.0\" KAT_DOWNLOAD=\"/nor/\" FILE_DOWNLOAD=\"setup.sh\"/></DOWNLOAD></VISTREL>");
    // The path on the server is KAT_DOWNLOAD followed by FILE_DOWNLOAD, here /pol/setup.sh, so the
    // folder has to exist under the served one.
    fs::create_directories(served("pol"));
    WriteFile(served("pol/setup.sh"), installerScript());
    WriteFile(served("pol/setup.sh.sig"), Sign(m_key.get(), installerScript()));
    GeneralSettings general;
    general.makerHost = host();
    SetGeneral(general);

    SetLanguage(LanguageId::English);
    // Only Polish and Norwegian entries are present. The refusal comes before any transfer starts,
    // which leaves m_thread free for the Polish attempt below.
    EXPECT_EQ(StartDownload(m_thread, {}, {}), -1) << "the descriptor names no English installer";
    SetLanguage(LanguageId::Polish);
    ASSERT_EQ(StartDownload(m_thread, progressHandler(), finishHandler()), 0);
    ASSERT_TRUE(AwaitTrue([&] { return m_finished.load(); }));
    m_thread.wait();
    EXPECT_EQ(outcome().result, DownloadResult::Completed);
    EXPECT_EQ(InstallDownloaded(installRequest()), InstallResult::Started);
    // The installer runs by itself after Started, so its trace is awaited rather than checked
    // once.
    EXPECT_TRUE(AwaitTrue([&] { return fs::exists(home() + "ran"); }));

    SetGeneral(GeneralSettings {});
    ResetDescriptor();
}

}
