#include "access/account_book.h"

#include "access/accounts.h"
#include "access/password_hash.h"
#include "base/station_paths.h"
#include "config/settings_store.h"
#include "support/temp_home.h"
#include "web/serwer_http.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace vistrel {
namespace {

using Outcome = AccountCheck::Outcome;

// Cheap hashes keep the tests quick; the tool makes the real ones.
constexpr ScryptCost kTestCost { 10, 8, 1 };

class AccountBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = SettingsStore::open(StorePath(m_home.path()));
        ASSERT_NE(m_store, nullptr);
    }
    void add(const std::string& name, const std::string& password, AccountRole role, CameraMask cameras)
    {
        ASSERT_TRUE(WriteAccount(*m_store, { name, role, cameras, MakePasswordHash(password, kTestCost) }));
    }

    test::TempHome m_home;
    std::unique_ptr<SettingsStore> m_store;
};

TEST_F(AccountBookTest, PasswordHashesAreSaltedAndCheckOnlyTheirPassword)
{
    const std::string first = MakePasswordHash("ogrodowa-7", kTestCost);
    const std::string second = MakePasswordHash("ogrodowa-7", kTestCost);
    EXPECT_EQ(first.rfind("scrypt$10$8$1$", 0), 0u) << first;
    EXPECT_NE(first, second);
    EXPECT_TRUE(VerifyPasswordHash("ogrodowa-7", first));
    EXPECT_TRUE(VerifyPasswordHash("ogrodowa-7", second));
    for (const char* wrong : { "ogrodowa-8", "ogrodowa-", "ogrodowa-77", "" })
        EXPECT_FALSE(VerifyPasswordHash(wrong, first)) << wrong;
    // A record from a damaged or tampered store: refused, never hashed at its cost.
    for (const std::string& broken : { std::string("scrypt$40$8$1$00$00"), first.substr(0, first.size() - 2),
             std::string("pbkdf2$1$1$1$00$00"), std::string("scrypt$10$8$1$zz$") + std::string(64, '0') })
        EXPECT_FALSE(VerifyPasswordHash("ogrodowa-7", broken)) << broken;
}

TEST_F(AccountBookTest, ChecksNamesAndPasswordsAndFollowsTheStore)
{
    add("anna", "ogrodowa-7", AccountRole::Viewer, 0b110);
    add("annabel", "piwnica-12", AccountRole::Admin, kAllCameras);
    ASSERT_TRUE(m_store->writeString(kAccountsKey, "broken", "viewer|1|not a hash"));
    AccountBook book(m_store->path());

    const auto anna = book.check("anna", "ogrodowa-7");
    ASSERT_EQ(anna.outcome, Outcome::Granted);
    EXPECT_EQ(anna.grant.name, "anna");
    EXPECT_EQ(anna.grant.role, AccountRole::Viewer);
    EXPECT_FALSE(anna.grant.maySee(1));
    EXPECT_TRUE(anna.grant.maySee(2));
    EXPECT_TRUE(anna.grant.maySee(3));
    EXPECT_FALSE(anna.grant.mayChange());
    EXPECT_EQ(book.check("anna", "ogrodowa-8").outcome, Outcome::WrongPassword);
    EXPECT_EQ(book.check("Anna", "ogrodowa-7").outcome, Outcome::UnknownName) << "names are exact at login";
    EXPECT_EQ(book.check("broken", "").outcome, Outcome::UnknownName);

    // The stream login runs name and password together; names that start
    // one another are each tried.
    EXPECT_EQ(book.checkJoined("annaogrodowa-7").grant.name, "anna");
    const auto annabel = book.checkJoined("annabelpiwnica-12");
    ASSERT_EQ(annabel.outcome, Outcome::Granted);
    EXPECT_EQ(annabel.grant.role, AccountRole::Admin);
    EXPECT_EQ(book.checkJoined("annabelogrodowa-7").outcome, Outcome::WrongPassword);
    EXPECT_EQ(book.checkJoined("anna").outcome, Outcome::UnknownName) << "no password at all";
    EXPECT_EQ(book.checkJoined("ewaogrodowa-7").outcome, Outcome::UnknownName);

    // A changed password or a removed account counts from the next reading,
    // also for a login the book remembered.
    ASSERT_TRUE(WriteAccount(*m_store, { "anna", AccountRole::Viewer, 0b1, MakePasswordHash("nowe-haslo", kTestCost) }));
    ASSERT_TRUE(RemoveAccount(*m_store, "annabel"));
    book.reload();
    EXPECT_EQ(book.check("anna", "ogrodowa-7").outcome, Outcome::WrongPassword);
    const auto renewed = book.check("anna", "nowe-haslo");
    ASSERT_EQ(renewed.outcome, Outcome::Granted);
    EXPECT_EQ(renewed.grant.cameras, 0b1);
    EXPECT_EQ(book.check("annabel", "piwnica-12").outcome, Outcome::UnknownName);
}

TEST_F(AccountBookTest, ARemovedAccountIsForgottenEvenWhenItsLoginWasRemembered)
{
    add("anna", "ogrodowa-7", AccountRole::Viewer, 0b1);
    AccountBook book(m_store->path());
    ASSERT_EQ(book.check("anna", "ogrodowa-7").outcome, Outcome::Granted);
    ASSERT_EQ(book.check("anna", "ogrodowa-7").outcome, Outcome::Granted);
    ASSERT_TRUE(RemoveAccount(*m_store, "anna"));
    book.reload();
    EXPECT_EQ(book.check("anna", "ogrodowa-7").outcome, Outcome::UnknownName);
    EXPECT_FALSE(book.current("anna"));
}

TEST_F(AccountBookTest, ABookWithoutAStoreLetsNobodyIn)
{
    AccountBook book(m_home.path() + "missing/Vistrel.reg");
    EXPECT_EQ(book.check("anna", "ogrodowa-7").outcome, Outcome::UnknownName);
    EXPECT_EQ(book.check("", "").outcome, Outcome::UnknownName);
    EXPECT_EQ(book.checkJoined("").outcome, Outcome::UnknownName);
}

// The book as the station wires it into its web server.
class NoCameras : public CameraAccess {
public:
    int cameraCount() override { return 2; }
    bool isRunning(int) override { return true; }
    double systemFps(int) override { return 10; }
    bool inMotion(int) override { return false; }
    bool makesImages(int, ClientClass) override { return false; }
};

TEST_F(AccountBookTest, TheWebServerLetsAStoredViewerWatchItsCameraOnly)
{
    add("anna", "ogrodowa-7", AccountRole::Viewer, 0b1);
    SetPaths(StationPaths::forHome(m_home.path(), LanguageId::English));
    AccountBook book(m_store->path());
    NoCameras cameras;
    TSerwerHttp server(cameras);
    server.setBindAddress("127.0.0.1");
    server.setPort(0);
    server.setLogin(true, "owner", "s3cret");
    server.setAccountCheck(&book);
    ASSERT_TRUE(server.SetActive(true));
    httplib::Client client("127.0.0.1", server.listeningPort());
    const httplib::Headers html { { "Accept", "text/html" } };

    client.set_basic_auth("anna", "ogrodowa-7");
    EXPECT_EQ(client.Get("/kam1.html", html)->status, 200);
    EXPECT_EQ(client.Get("/kam2.html", html)->status, 403);
    EXPECT_EQ(client.Get("/app/live/2.mjpg")->status, 403);
    client.set_basic_auth("anna", "ogrodowa-8");
    EXPECT_EQ(client.Get("/kam1.html", html)->status, 401);
    server.SetActive(false);
    SetPaths(StationPaths {});
}

}
}
