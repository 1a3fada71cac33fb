#include "access/password_change.h"

#include "access/login.h"
#include "base/language.h"
#include "config/settings.h"
#include "config/settings_store.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vistrel {
namespace {

namespace fs = std::filesystem;

class FakeRegistration : public PasswordRegistration {
public:
    bool isOnline() override { return online; }
    int refreshRegistration() override
    {
        ++refreshes;
        // Reads the store at the moment of the call, which lets a test prove that the new password
        // was already written when the refresh began.
        std::string stored;
        ReadPassword(stored);
        passwordAtRefresh = stored;
        return result;
    }

    bool online { false };
    int result { 0 };
    int refreshes { 0 };
    std::string passwordAtRefresh;
};

class PasswordChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::Polish);
        // The process id keeps test programs running at the same time apart; the removal below
        // clears what a killed run with the same id left behind.
        m_folder = fs::temp_directory_path() / ("vistrel-password-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_store = SettingsStore::open((m_folder / "Vistrel.reg").string());
        ASSERT_NE(m_store, nullptr);
        SetStore(m_store.get());
        ASSERT_EQ(WriteUserName("admin"), 0);
        ASSERT_EQ(WritePassword("Secret1"), 0);
        SetGeneral(GeneralSettings {});
    }

    void TearDown() override
    {
        // The registered object is a member of this fixture, so the global pointer to it must be
        // cleared before the fixture is destroyed.
        SetPasswordRegistration(nullptr);
        SetGeneral(GeneralSettings {});
        SetStore(nullptr);
        // The store is closed before its folder is deleted, and unregistered before it is closed.
        m_store.reset();
        fs::remove_all(m_folder);
    }

    static std::string storedPassword()
    {
        // A value no test stores: a failed read cannot pass for the empty password, which one case
        // legitimately leaves in the store.
        std::string text = "<unread>";
        EXPECT_EQ(ReadPassword(text), 0);
        return text;
    }

    // Leaves the fake off line, as it starts; a test that expects a refresh has to set online
    // itself.
    void useDirectModeWithLink()
    {
        GeneralSettings general;
        general.modeComm = 0;
        general.connectMode = kConnectPermanent;
        SetGeneral(general);
        SetPasswordRegistration(&m_registration);
    }

    fs::path m_folder;
    std::unique_ptr<SettingsStore> m_store;
    FakeRegistration m_registration;
};

// Every rule of the window in its order, with what ends up in the store.
TEST_F(PasswordChangeTest, RulesGiveTheirOutcomeAndStoreOnlyValidPasswords)
{
    struct Case {
        const char* what;
        PasswordChangeRequest request;
        PasswordChangeOutcome outcome;
        int entry;
        const char* stored;
    };
    // Several cases break two rules at once to pin the order. "abc defghijkl" has a blank, 13
    // characters and no matching confirmation, yet gives 29, so the characters are checked first.
    // "Secret1" with an empty confirmation gives Unchanged, so equality with the old password is
    // checked before the confirmation.
    const Case cases[] = {
        { "wrong old password", { "admin", "secret1", "Abc", "Abc" }, PasswordChangeOutcome::Message, 22, "Secret1" },
        { "empty user field rejects the old password", { "", "Secret1", "Abc", "Abc" },
            PasswordChangeOutcome::Message, 22, "Secret1" },
        { "equal to old with empty confirmation", { "admin", "Secret1", "Secret1", "" },
            PasswordChangeOutcome::Unchanged, 0, "Secret1" },
        { "ten letters", { "admin", "Secret1", "abcdefghij", "abcdefghij" }, PasswordChangeOutcome::Stored, 0,
            "abcdefghij" },
        { "eleven letters", { "admin", "Secret1", "abcdefghijk", "abcdefghijk" }, PasswordChangeOutcome::Message, 23,
            "Secret1" },
        { "a blank", { "admin", "Secret1", "ab cd", "ab cd" }, PasswordChangeOutcome::Message, 29, "Secret1" },
        { "a Polish letter", { "admin", "Secret1", "hasło", "hasło" }, PasswordChangeOutcome::Message, 29, "Secret1" },
        { "a blank in a long text is reported before the length", { "admin", "Secret1", "abc defghijkl", "" },
            PasswordChangeOutcome::Message, 29, "Secret1" },
        { "confirmation differs", { "admin", "Secret1", "New1", "New2" }, PasswordChangeOutcome::Message, 25,
            "Secret1" },
        { "empty new password is stored empty", { "admin", "Secret1", "", "" }, PasswordChangeOutcome::Stored, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stored cases change the password: after "ten letters" the store holds abcdefghij, and
        // the next case's old password would be rejected with 22 without this reset.
        ASSERT_EQ(WritePassword("Secret1"), 0);
        const PasswordChangeResult result = ChangePassword(c.request);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.messageEntry, c.entry);
        EXPECT_EQ(storedPassword(), c.stored);
    }
}

TEST_F(PasswordChangeTest, LengthMessageIsComposedFromTwoEntriesAroundTheLimit)
{
    const PasswordChangeResult result = ChangePassword({ "admin", "Secret1", "abcdefghijk", "abcdefghijk" });
    EXPECT_EQ(result.message, Text(TextId::Max) + "10" + Text(TextId::CharactersInPassword));
    EXPECT_EQ(ChangePassword({ "admin", "nope", "a", "a" }).message, Text(TextId::InvalidOldPassword));
}

TEST_F(PasswordChangeTest, StoredPasswordLogsInAndTheOldOneNoLonger)
{
    ASSERT_EQ(ChangePassword({ "admin", "Secret1", "Fresh9", "Fresh9" }).outcome, PasswordChangeOutcome::Stored);
    EXPECT_EQ(CheckLogin("admin", "Fresh9"), 1);
    EXPECT_EQ(CheckLogin("admin", "Secret1"), -1);
}

TEST_F(PasswordChangeTest, StoringStepRunsBeforeTheWriteAndOnlyForAValidPassword)
{
    std::string passwordWhenStoring;
    int calls = 0;
    // Reads the store from inside the callback; finding the old password there proves that the
    // step runs before the write.
    auto storing = [&] {
        ++calls;
        passwordWhenStoring = storedPassword();
    };
    ChangePassword({ "admin", "Secret1", "bad pass", "bad pass" }, storing);
    EXPECT_EQ(calls, 0);
    ChangePassword({ "admin", "Secret1", "Good1", "Good1" }, storing);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(passwordWhenStoring, "Secret1");
}

TEST_F(PasswordChangeTest, RegistrationIsRefreshedOnlyOnLineInDirectModeWithALink)
{
    useDirectModeWithLink();
    m_registration.online = false;
    EXPECT_EQ(ChangePassword({ "admin", "Secret1", "Off1", "Off1" }).outcome, PasswordChangeOutcome::Stored);
    EXPECT_EQ(m_registration.refreshes, 0);

    // The changes form a chain: each request gives as its old password the one stored by the step
    // before, so a write that failed would also break the next step.
    m_registration.online = true;
    EXPECT_EQ(ChangePassword({ "admin", "Off1", "On1", "On1" }).outcome, PasswordChangeOutcome::Stored);
    EXPECT_EQ(m_registration.refreshes, 1);
    EXPECT_EQ(m_registration.passwordAtRefresh, "On1"); // registers with the new stored credentials

    // Copies the current settings and changes modeComm alone, so the mode is the sole reason why
    // no refresh follows.
    GeneralSettings wwwServer = General();
    wwwServer.modeComm = 1;
    SetGeneral(wwwServer);
    EXPECT_EQ(ChangePassword({ "admin", "On1", "Www1", "Www1" }).outcome, PasswordChangeOutcome::Stored);
    // The counter runs through the whole test, so a value still at 1 means that this change added
    // no call.
    EXPECT_EQ(m_registration.refreshes, 1);

    GeneralSettings noLink;
    noLink.connectMode = kConnectNone;
    SetGeneral(noLink);
    EXPECT_EQ(ChangePassword({ "admin", "Www1", "None1", "None1" }).outcome, PasswordChangeOutcome::Stored);
    EXPECT_EQ(m_registration.refreshes, 1);
}

TEST_F(PasswordChangeTest, FailedRegistrationReportsTheSaveErrorButKeepsTheNewPassword)
{
    useDirectModeWithLink();
    m_registration.online = true;
    m_registration.result = -1;
    const PasswordChangeResult result = ChangePassword({ "admin", "Secret1", "Kept1", "Kept1" });
    EXPECT_EQ(result.outcome, PasswordChangeOutcome::Message);
    EXPECT_EQ(result.messageEntry, 26);
    // The outcome is Message although the password has changed, because the refresh fails after
    // the write. A caller must look at stored, not at the outcome, to know which password is now
    // valid.
    EXPECT_TRUE(result.stored);
    EXPECT_EQ(storedPassword(), "Kept1");
}

}
}
