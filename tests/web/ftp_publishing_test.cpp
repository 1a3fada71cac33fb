#include "web/ftp_publishing.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "config/settings.h"
#include "net/ftp_sender.h"
#include "net/ftp_server_script.h"
#include "net/net_test_support.h"

#include <filesystem>

namespace vistrel::test {

namespace {

namespace fs = std::filesystem;

// Names the station's own folder on the account, in the www part and in the wap part alike.
const std::string kUserKey = "jantajne";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FtpPublishingTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        SetLanguage(LanguageId::Polish);
        StationPaths paths = StationPaths::forHome(home(), LanguageId::Polish);
        SetPaths(paths);
        // The supplied entry files, as the station copies them into its home.
        fs::create_directories(paths.wwwFolder);
        fs::create_directories(paths.wapFolder);
        const std::string data = std::string(VISTREL_SOURCE_DIR) + "/data/";
        fs::copy(data + "www", paths.wwwFolder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::copy(data + "wap", paths.wapFolder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The account's base folder exists; publishing makes what lies below it.
        fs::create_directories(m_root.path() + "strona");
        // The server has to run before cameraSettings, which copies its port into the account.
        startServer({});
        m_settings = cameraSettings(kUserKey);
    }
    void TearDown() override
    {
        // The paths are global, so they are reset to keep later tests from using this test's home.
        SetPaths(StationPaths {});
        LoggedTest::TearDown();
    }

    // Can be called again within a test to replace the server. Settings built earlier still hold
    // the old server's port and must be built anew afterwards.
    void startServer(std::vector<std::string> extra)
    {
        std::vector<std::string> arguments { m_root.path() };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // Ends the old server before the new one starts; plain assignment would construct the new
        // one while the old still ran.
        m_server.reset();
        m_server = std::make_unique<ScriptServer>(kFtpServerScript, arguments);
        ASSERT_GT(m_server->port(), 0);
    }

    CameraSettings cameraSettings(const std::string& userKey) const
    {
        CameraSettings settings;
        settings.ftpHost = "127.0.0.1";
        settings.ftpPort = m_server->port();
        settings.ftpUser = "kamera";
        settings.ftpPassword = "haslo";
        settings.ftpTls = 2; // a plain server on loopback, the station's own network
        settings.ftpKat = "strona";
        DeriveFtpFolders(settings, userKey);
        return settings;
    }

    // On the server the www pages go to strona/vistrel_users/jantajne/ and the WAP pages to
    // strona/vistrel_users/wap/jantajne/. The entry files shared by all stations lie one level
    // above the station's folder.
    std::string usersFolder() const { return m_root.path() + "strona/vistrel_users/"; }
    std::string wwwFolder() const { return usersFolder() + kUserKey + "/"; }
    std::string wapUsersFolder() const { return usersFolder() + "wap/"; }
    std::string wapFolder() const { return wapUsersFolder() + kUserKey + "/"; }
    // Reads the source tree rather than the station's copy, so a damaged local copy cannot pass as
    // the expected content.
    std::string supplied(const std::string& folder, const std::string& name) const
    {
        return ReadFile(std::string(VISTREL_SOURCE_DIR) + "/data/" + folder + "/" + name);
    }

    // Temporary upload names left on the server mean a put or rename failed.
    std::vector<std::string> leftTemporaries() const
    {
        // Searches the whole server root, because uploads go to several folders; a name ending in
        // an underscore counts as a temporary one.
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_root.path()))
            if (entry.path().filename().string().ends_with('_'))
                names.push_back(entry.path().string());
        return names;
    }

    // Returns the connect result if it is not 0, otherwise the publish result. Publishing is tried
    // even after a failed connect, so a test can also check that nothing was uploaded then.
    int publish(PublishSide side, int cameraIndex, const std::vector<PublishedCamera>& cameras)
    {
        // The www and WAP sides have their own pair of senders, which stay the same across calls
        // while the publisher is new each time.
        TFtpSender& worker = side == PublishSide::Www ? m_www : m_wap;
        TFtpSender& companion = side == PublishSide::Www ? m_wwwCompanion : m_wapCompanion;
        FtpPublisher publisher(worker, companion);
        const int connected = publisher.connect(m_settings.publishingAccount());
        const int published = publisher.publish(side, cameraIndex, m_settings, cameras);
        return connected != 0 ? connected : published;
    }

    TempHome m_root;
    std::unique_ptr<ScriptServer> m_server;
    // Declared before the senders, which are initialised with it; members are built in this order
    // and destroyed in reverse.
    FakeLink m_link;
    TFtpSender m_www { 1, 0, m_link };
    TFtpSender m_wap { 2, 0, m_link };
    TFtpSender m_wwwCompanion { 5, 0, m_link };
    TFtpSender m_wapCompanion { 6, 0, m_link };
    CameraSettings m_settings;
};

TEST_F(FtpPublishingTest, WwwSidePutsEntryFilesAndPagesIntoTheirFolders)
{
    // A station of two cameras publishing for camera 2, whose record in the
    // set still holds the rate from before the save.
    m_settings.WwwPeriodMs = 2000;
    const std::vector<PublishedCamera> cameras { { 500, 1000, 2 }, { 9000, 1000, 2 } };

    // The camera index counts from 0, so 1 is camera 2. Its period must come from m_settings, 2000
    // ms, and not from the 9000 ms in its record.
    ASSERT_EQ(publish(PublishSide::Www, 1, cameras), 0) << log();

    // These two go to the folder shared by the stations, the next two into the station's own
    // folder.
    for (const char* name : { "php_ver.php", "index.html" })
        EXPECT_EQ(ReadFile(usersFolder() + name), supplied("www", name)) << name;
    for (const char* name : { "dvr_mini.html", "tlo_dvr_mini.jpg" })
        EXPECT_EQ(ReadFile(wwwFolder() + name), supplied("www", name)) << name;

    // Periods in milliseconds become seconds in the page: 2000 gives "2" and camera 1's 500 gives
    // "0.5". Cameras 3 and 4 are not in the set and get "10".
    const struct {
        const char* page;
        const char* refresh;
    } pages[] = {
        { "obraz_x4.html", "content=\"2\"" }, // the saved camera's own rate
        { "obraz1.html", "content=\"0.5\"" },
        { "obraz2.html", "content=\"2\"" },
        { "obraz3.html", "content=\"10\"" }, // cameras the station does not have
        { "obraz4.html", "content=\"10\"" },
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.page);
        EXPECT_TRUE(Contains(ReadFile(wwwFolder() + page.page), page.refresh));
        EXPECT_FALSE(fs::exists(Paths().wwwFolder + page.page)) << "the generated page stays behind locally";
    }
    EXPECT_TRUE(Contains(ReadFile(wwwFolder() + "obraz3.html"), "obraz3.jpg"));
    // Generated pages and supplied files share the local folder, so the clean-up after the upload
    // has to tell them apart.
    EXPECT_TRUE(fs::exists(Paths().wwwFolder + "index.html")) << "a supplied file was deleted";
    EXPECT_EQ(leftTemporaries(), std::vector<std::string> {});
}

TEST_F(FtpPublishingTest, WapSideAloneMakesItsFoldersAndTheDecksOfItsChoice)
{
    struct Case {
        const char* name;
        bool wap10;
        bool wap121;
        int format;
        const char* index;
        const char* cardSuffix;
        const char* image;
        const char* menuLink;
    };
    // The image format counts only with wap121: the first case has format 1 and still gets .wbmp,
    // while the third has the same format and gets .gif. Format 0 leads to the black and white
    // decks even with wap121 set.
    const Case cases[] = {
        { "black and white", true, false, 1, "menu_bw.wml", "_bw.wml", ".wbmp", "menu_bw.wml" },
        { "colour wbmp", false, true, 0, "menu_bw.wml", "_bw.wml", ".wbmp", "menu_bw.wml" },
        { "colour gif", false, true, 1, "menu.wml", ".wml", ".gif", "menu.wml" },
        { "colour jpg", false, true, 2, "menu.wml", ".wml", ".jpg", "menu.wml" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts on an account where nothing was published yet.
        fs::remove_all(usersFolder());
        m_settings.wap10 = c.wap10;
        m_settings.wap121 = c.wap121;
        m_settings.wap121Obraz = c.format;
        m_settings.WapPeriodMs = 500;
        // One camera: cards 2 to 4 take camera 1's format and the slow timer.
        ASSERT_EQ(publish(PublishSide::Wap, 0, { PublishedCamera {} }), 0) << log();

        // The www side's php_ver.php is needed in the shared folder even when only the WAP side is
        // published.
        EXPECT_EQ(ReadFile(usersFolder() + "php_ver.php"), supplied("www", "php_ver.php"));
        for (const char* name : { "index.wml", "index_bw.wml" })
            EXPECT_EQ(ReadFile(wapUsersFolder() + name), supplied("wap", name)) << name;

        // The index must link the last of the four cards, although the station has one camera.
        const std::string index = ReadFile(wapFolder() + c.index);
        EXPECT_TRUE(Contains(index, std::string("obraz4") + c.cardSuffix)) << index;
        EXPECT_FALSE(fs::exists(Paths().wapFolder + c.index));
        for (int n = 1; n <= 4; ++n) {
            const std::string card = ReadFile(wapFolder() + "obraz" + std::to_string(n) + c.cardSuffix);
            EXPECT_TRUE(Contains(card, "obraz" + std::to_string(n) + c.image)) << card;
            EXPECT_TRUE(Contains(card, c.menuLink)) << card;
            // WML timers count tenths of a second: camera 1's 500 ms gives 5, and the slow timer
            // of the other cards is 100, or ten seconds.
            EXPECT_TRUE(Contains(card, n == 1 ? "<timer value=\"5\"/>" : "<timer value=\"100\"/>")) << card;
        }
        EXPECT_EQ(leftTemporaries(), std::vector<std::string> {});
    }
}

TEST_F(FtpPublishingTest, WapTwoAloneHasNoDecksAndFailsAtTheIndex)
{
    m_settings.wap10 = false;
    m_settings.wap121 = false;
    m_settings.wap20 = true;

    EXPECT_EQ(publish(PublishSide::Wap, 0, { PublishedCamera {} }), -1);

    // The shared entry files are uploaded before the index is chosen, so they are already there
    // when publishing fails.
    EXPECT_TRUE(fs::exists(wapUsersFolder() + "index.wml"));
    // The station's folder must exist and hold nothing; is_empty throws if the folder is missing.
    EXPECT_TRUE(fs::is_empty(wapFolder()));
}

TEST_F(FtpPublishingTest, RefusedLoginReportsFailureAndUploadsNothing)
{
    m_settings.ftpPassword = "zle";

    // The steps are called one by one because the helper returns a single code, and here both must
    // report -1.
    for (PublishSide side : { PublishSide::Www, PublishSide::Wap }) {
        FtpPublisher publisher(side == PublishSide::Www ? m_www : m_wap,
            side == PublishSide::Www ? m_wwwCompanion : m_wapCompanion);
        EXPECT_EQ(publisher.connect(m_settings.publishingAccount()), -1);
        EXPECT_EQ(publisher.publish(side, 0, m_settings, { PublishedCamera {} }), -1);
    }
    // A refused login must not leave even an empty folder behind.
    EXPECT_FALSE(fs::exists(usersFolder()));
}

TEST_F(FtpPublishingTest, LinkThatForbidsPublishingRefusesBeforeAnyUpload)
{
    struct Case {
        const char* name;
        int mode;
        bool online;
    };
    const Case cases[] = {
        { "no connection mode", kConnectNone, true },
        { "dial-up as fallback never dials for pages", kConnectDialUpFallback, true },
        { "off line", kConnectPermanent, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_link.mode = c.mode;
        m_link.online = c.online;
        FtpPublisher publisher(m_www, m_wwwCompanion);
        // A link that does not allow publishing gives -2, which keeps it apart from the -1 of a
        // refused login.
        EXPECT_EQ(publisher.connect(m_settings.publishingAccount()), -2);
        EXPECT_EQ(publisher.publish(PublishSide::Www, 0, m_settings, { PublishedCamera {} }), -1);
        EXPECT_FALSE(fs::exists(usersFolder() + "php_ver.php"));
        // Refusing is not enough: the fallback mode must not have started a dial-up connection
        // either.
        EXPECT_EQ(m_link.dials.load(), 0);
    }
}

TEST_F(FtpPublishingTest, StationWithoutCredentialsPublishesIntoNoSharedFolder)
{
    m_settings = cameraSettings("");

    EXPECT_EQ(publish(PublishSide::Www, 0, { PublishedCamera {} }), -1);
    EXPECT_EQ(publish(PublishSide::Wap, 0, { PublishedCamera {} }), -1);

    // Not even the shared vistrel_users folder may be made below the base folder.
    EXPECT_TRUE(fs::is_empty(m_root.path() + "strona"));
}

TEST_F(FtpPublishingTest, RepublishingReplacesTheFiles)
{
    ASSERT_EQ(publish(PublishSide::Www, 0, { PublishedCamera {} }), 0) << log();
    // The default period gives "1", which the second publishing has to replace.
    ASSERT_TRUE(Contains(ReadFile(wwwFolder() + "obraz_x4.html"), "content=\"1\""));

    // A new rate and a newer entry page of the station.
    m_settings.WwwPeriodMs = 4000;
    // Changes the station's local copy only, so finding this text on the server proves that entry
    // files are taken from the home folder.
    WriteFile(Paths().wwwFolder + "index.html", "<html>nowa</html>");
    ASSERT_EQ(publish(PublishSide::Www, 0, { PublishedCamera {} }), 0) << log();

    EXPECT_EQ(ReadFile(usersFolder() + "index.html"), "<html>nowa</html>");
    const std::string quad = ReadFile(wwwFolder() + "obraz_x4.html");
    EXPECT_TRUE(Contains(quad, "content=\"4\"")) << quad;
    // The old rate must be gone, which shows that the page was replaced and not added to.
    EXPECT_FALSE(Contains(quad, "content=\"1\"")) << quad;
    EXPECT_TRUE(Contains(ReadFile(wwwFolder() + "obraz1.html"), "content=\"4\""));
    EXPECT_EQ(leftTemporaries(), std::vector<std::string> {});
}

TEST_F(FtpPublishingTest, OnlyTheBackgroundMayBeMissing)
{
    struct Case {
        const char* missing;
        int result;
    };
    // The background picture is only decoration for the page, so publishing goes on without it;
    // each of the other three stops it.
    const Case cases[] = {
        { "tlo_dvr_mini.jpg", 0 },
        { "php_ver.php", -1 },
        { "index.html", -1 },
        { "dvr_mini.html", -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        fs::remove_all(usersFolder());
        const std::string data = std::string(VISTREL_SOURCE_DIR) + "/data/www";
        // Brings back the file that the previous case removed, so exactly one is missing in each
        // case.
        fs::copy(data, Paths().wwwFolder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::remove(Paths().wwwFolder + c.missing);

        EXPECT_EQ(publish(PublishSide::Www, 0, { PublishedCamera {} }), c.result) << log();
        // A missing required file has to end publishing before the camera pages, so the last of
        // them shows whether the run got through.
        EXPECT_EQ(fs::exists(wwwFolder() + "obraz4.html"), c.result == 0);
        EXPECT_FALSE(fs::exists(wwwFolder() + c.missing));
    }
}

TEST_F(FtpPublishingTest, ConnectWaitsForASnapshotUploadStillRunning)
{
    // About a second for the snapshot at this rate.
    startServer({ "20000" });
    // The new server has its own port, so the account settings are built again.
    m_settings = cameraSettings(kUserKey);
    // Nothing is published before the snapshot here, so its target folder is made by hand.
    fs::create_directories(wwwFolder());
    WriteFile(Paths().wwwFolder + "obraz1.jpg", std::string(20000, 'J'));
    m_www.setAccount(m_settings.publishingAccount());
    // The result 0 only means that the upload has started; it runs on while the publisher below
    // connects with the same sender.
    ASSERT_EQ(m_www.SendFileAsync(Paths().wwwFolder, "obraz1.jpg", m_settings.FtpWwwFolder), 0);

    FtpPublisher publisher(m_www, m_wwwCompanion);
    EXPECT_EQ(publisher.connect(m_settings.publishingAccount()), 0);

    EXPECT_FALSE(m_www.isBusy());
    // The full 20000 bytes must have arrived: connecting may neither cut the snapshot off nor drop
    // it.
    EXPECT_EQ(ReadFile(wwwFolder() + "obraz1.jpg"), std::string(20000, 'J'));
}

}

}
