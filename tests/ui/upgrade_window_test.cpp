/*
 * Drives the upgrade window from the offer through the download to its end, against a scripted
 * server on the loopback address. The fixture sets the process-wide paths, pending version,
 * on-line query and general settings, then creates the window and replaces its install hook, so
 * that no installer is started. A test calls offer() and clicks the buttons. Download reports come
 * through the event loop, so a test has to keep processing events while it waits.
 */
#include "ui/upgrade_window.h"

#include "access/upgrade_test_server.h"
#include "base/language.h"
#include "base/station_paths.h"
#include "config/settings.h"
#include "net/net_test_support.h"
#include "net/server_descriptor.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace vistrel::test {

namespace {

namespace fs = std::filesystem;

// Waits on the GUI thread, where the window's reports arrive.
template <typename Condition>
bool AwaitWithEvents(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(15000))
{
    // Events are processed before each look at the condition; a plain wait would block the very
    // thread that has to deliver them.
    return AwaitTrue(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        limit);
}

// An on-line station with a pending version, a home of its own and a
// download server whose descriptor offers the file "served".
class UpgradeWindowTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        SetLanguage(LanguageId::Polish);
        m_savedPaths = Paths();
        SetPaths(StationPaths::forHome(home(), LanguageId::Polish));
        SetOnlineQuery([] { return true; });
        SetPendingVersion("9.9.9.9");
        ResetDescriptor();
        m_server = std::make_unique<ScriptServer>(kServerScript, std::vector<std::string> { m_files.path() });
        // The settings below need the real port, so a server that did not come up ends the set-up
        // here.
        ASSERT_GT(m_server->port(), 0);
        GeneralSettings general;
        general.makerHost = "127.0.0.1:" + std::to_string(m_server->port());
        general.upgradeKey = "the maker's key";
        SetGeneral(general);

        // Captions come from the language the window is created in.
        m_form = std::make_unique<TForm3>();
        window().installDelayMs = 0;
        window().programFile = [] { return std::string("/nowhere/vistrel"); };
        // The hook only records the request and answers with m_installResult, which a test may
        // change beforehand. An empty m_installed therefore proves that the installation was never
        // asked for.
        window().install = [this](const InstallRequest& request) {
            m_installed = request;
            return m_installResult;
        };
    }
    void TearDown() override
    {
        // The window goes first, while the server and the settings it was working with still
        // exist; its hooks also point into this fixture.
        m_form.reset();
        SetGeneral(GeneralSettings {});
        ResetDescriptor();
        SetPendingVersion("");
        SetOnlineQuery({});
        SetPaths(m_savedPaths);
        m_server.reset();
        LoggedTest::TearDown();
    }

    // Publishes a descriptor naming the given file, then prepares and shows the offer in that
    // order. The descriptor is rewritten on each call, so one test can make several offers. If
    // prepareOffer() fails, this helper returns without showing the window.
    void offer(const std::string& path)
    {
        WriteFile(m_files.path() + "descriptor",
            "<?xml version=\"1.0\"?><VISTREL LANG=\"3\"><USER SERWER=\"r\" REGUSER=\"/r.php\"/>"
            "<DOWNLOAD SERWER=\"127.0.0.1:PORT\"><POL VER=\"9.9.9.9\" KAT_DOWNLOAD=\"/\" FILE_DOWNLOAD=\""
                + path + "\"/></DOWNLOAD></VISTREL>");
        ASSERT_TRUE(window().prepareOffer());
        window().show();
    }
    TForm3& window() { return *m_form; }
    std::string text(QLabel* label) const { return label->text().toStdString(); }

    TempHome m_files;
    std::unique_ptr<ScriptServer> m_server;
    StationPaths m_savedPaths;
    std::unique_ptr<TForm3> m_form;
    std::optional<InstallRequest> m_installed;
    InstallResult m_installResult { InstallResult::Started };
};

}

TEST_F(UpgradeWindowTest, OfferNamesBothVersionsAndAsks)
{
    offer("setup.sh");
    EXPECT_EQ(window().windowTitle().toStdString(), "Vistrel - automatyczne pobieranie nowej wersji");
    EXPECT_EQ(window().state(), UpgradeWindowState::Offering);
    EXPECT_EQ(text(window().Label6),
        "Masz zainstalowaną wersję: " + OwnVersion() + ". \nAktualna, najnowsza wersja, którą możesz pobrać: 9.9.9.9");
    EXPECT_EQ(text(window().Label5), "Czy chcesz ją teraz pobrać i zainstalować?");
    EXPECT_EQ(window().Button1->text().toStdString(), "Tak");
    EXPECT_EQ(window().Button2->text().toStdString(), "Nie");
    EXPECT_TRUE(window().Button1->isVisible() && window().Button2->isVisible());
    // The third button belongs to the later stages, where it cancels a running download or
    // confirms the end.
    EXPECT_FALSE(window().Button3->isVisible());
    EXPECT_FALSE(window().progressBar()->isVisible());

    window().Button2->click();
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(window().state(), UpgradeWindowState::NoOffer);
}

TEST_F(UpgradeWindowTest, NothingIsOfferedOffLineOrWithoutAPendingVersion)
{
    SetOnlineQuery([] { return false; });
    EXPECT_FALSE(window().prepareOffer());
    SetOnlineQuery([] { return true; });
    SetPendingVersion("");
    EXPECT_FALSE(window().prepareOffer());
    EXPECT_EQ(window().state(), UpgradeWindowState::NoOffer);
}

TEST_F(UpgradeWindowTest, DownloadThatCannotStartEndsWithTheDownloadError)
{
    // prepareOffer() still succeeds without these settings, so the failure appears only after the
    // click.
    SetGeneral(GeneralSettings {}); // no maker's server: no descriptor
    offer("setup.sh");
    window().Button1->click();
    // No events were processed since the click, so the failure has to be reported within the click
    // itself.
    EXPECT_EQ(window().state(), UpgradeWindowState::Finished);
    EXPECT_EQ(text(window().Label5), "Pobieranie przerwane !");
    EXPECT_EQ(text(window().Label6), "Błąd pobierania !");
    EXPECT_EQ(window().Button3->text().toStdString(), "OK");
    EXPECT_FALSE(window().progressBar()->isVisible());
    window().Button3->click();
    EXPECT_FALSE(window().isVisible());
}

TEST_F(UpgradeWindowTest, CompleteDownloadIsHandedToTheInstallationWithTheUpgradeKey)
{
    // One window goes through both rounds. A refused installation ends with the same texts as a
    // failed download, although the file arrived whole.
    struct Case {
        InstallResult result;
        const char* label5;
        const char* label6;
    };
    const Case cases[] = {
        { InstallResult::Started, "Pobieranie zakończone.",
            "Po zakończeniu instalacji, zamknij i ponownie uruchom program." },
        { InstallResult::Refused, "Pobieranie przerwane !", "Błąd pobierania !" },
    };
    WriteFile(m_files.path() + "setup.sh", std::string(5000, 'i'));
    for (const Case& c : cases) {
        // Emptied so that the second round cannot pass on the request recorded in the first.
        m_installed.reset();
        m_installResult = c.result;
        offer("setup.sh");
        window().Button1->click();
        // Read before any event is processed, so even a very quick download cannot have replaced
        // the text yet.
        EXPECT_EQ(window().Label5->text().toStdString(), "Proszę czekać. Trwa pobieranie nowej wersji programu.");
        EXPECT_TRUE(window().progressBar()->isVisible());
        ASSERT_TRUE(AwaitWithEvents([&] { return window().state() == UpgradeWindowState::Finished; }));
        ASSERT_TRUE(m_installed.has_value());
        EXPECT_EQ(m_installed->installerFile, home() + kInstallerFile);
        EXPECT_EQ(m_installed->publicKeyPem, "the maker's key");
        EXPECT_EQ(m_installed->programFile, "/nowhere/vistrel");
        EXPECT_EQ(m_installed->ownVersion, OwnVersion());
        EXPECT_EQ(ReadFile(home() + kInstallerFile), std::string(5000, 'i'));
        EXPECT_EQ(text(window().Label5), c.label5);
        EXPECT_EQ(text(window().Label6), c.label6);
        window().Button3->click();
    }
}

TEST_F(UpgradeWindowTest, ConfirmedCancelClosesAtOnceAndNothingIsInstalled)
{
    // The number in the path is the length the server announces, large enough for the download to
    // be still running when it is cancelled.
    offer("slow/50000000");
    int asked = 0;
    bool answer = false;
    // The answer is captured by reference: changing the variable later turns the same hook from
    // "No" to "Yes", while the counter shows that each click asks once.
    window().confirmCancel = [&] {
        ++asked;
        return answer;
    };
    window().Button1->click();
    ASSERT_TRUE(AwaitWithEvents([&] { return window().progressBar()->maximum() == 50000000; }))
        << "the bar's maximum is the content length";
    EXPECT_TRUE(AwaitWithEvents([&] { return window().progressBar()->value() > 0; }));

    window().Button3->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window().isVisible()) << "\"No\" keeps the window and the download";
    EXPECT_EQ(window().state(), UpgradeWindowState::Downloading);

    answer = true;
    window().Button3->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(window().state(), UpgradeWindowState::NoOffer);
    // The window closes at once but the transfer winds down afterwards, so the log and the missing
    // file can be checked only when it has stopped.
    ASSERT_TRUE(AwaitWithEvents([&] { return !window().isDownloadRunning(); }));
    // One more pass delivers a last report that may be queued; it must neither change the state
    // nor start an installation.
    QCoreApplication::processEvents();
    EXPECT_NE(log().find(" Aktualizacja - pobieranie przerwane"), std::string::npos);
    EXPECT_FALSE(m_installed.has_value());
    EXPECT_EQ(window().state(), UpgradeWindowState::NoOffer);
    EXPECT_FALSE(fs::exists(home() + kInstallerFile));
}

}
