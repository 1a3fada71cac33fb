#include "ui/login_window.h"

#include "ui/change_password_window.h"
#include "ui/rounded_panel.h"
#include "ui/skin_button.h"
#include "ui_test_support.h"

#include <QLineEdit>

namespace vistrel {
namespace {

class LoginWindowTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        storeCredentials("admin", "Secret1");
    }

    // Types into the window as the user would and presses OK.
    bool tryLogin(TFormLogin& login, const QString& user, const QString& password)
    {
        // Clears the result of an earlier try. A rejection leaves the dialog open, so an old
        // Accepted could otherwise be read as the outcome of this one.
        login.setResult(0);
        login.editUser()->setText(user);
        login.editHaslo()->setText(password);
        login.okClicked();
        return login.result() == QDialog::Accepted;
    }
};

TEST_F(LoginWindowTest, CredentialsMatchExactlyIncludingLetterCase)
{
    TFormLogin login;
    EXPECT_FALSE(tryLogin(login, "admin", "secret1"));
    EXPECT_FALSE(tryLogin(login, "Admin", "Secret1"));
    EXPECT_FALSE(tryLogin(login, "admin", ""));
    EXPECT_TRUE(tryLogin(login, "admin", "Secret1"));
}

TEST_F(LoginWindowTest, EveryRejectionShowsTheErrorPanelAndTheWindowStaysOpen)
{
    TFormLogin login;
    login.show();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_FALSE(tryLogin(login, "admin", "wrong"));
        EXPECT_TRUE(login.errorVisible());
        EXPECT_EQ(login.errorShowCount(), attempt);
        EXPECT_EQ(login.errorPanel()->text().toStdString(), Text(TextId::BadUserNameOrPassword));
        // The panel goes away by itself after two seconds.
        EXPECT_TRUE(login.timer1().isActive());
        EXPECT_EQ(login.timer1().interval(), 2000);
        EXPECT_TRUE(login.isVisible());
    }
    EXPECT_TRUE(tryLogin(login, "admin", "Secret1"));
    EXPECT_FALSE(login.isVisible());
}

TEST_F(LoginWindowTest, EachUseHasItsCaptionsAndOnlyTheCloseConfirmationOffersThePasswordChange)
{
    // The two numbers are text numbers for the captions. Text 13 closes the window at the start
    // but is the OK caption when closing is confirmed.
    struct Case {
        LoginUse use;
        int ok;
        int close;
        bool change;
    };
    const Case cases[] = {
        { LoginUse::Start, 21, 13, false },
        { LoginUse::CloseConfirm, 13, 14, true },
        { LoginUse::Unlock, 21, 14, false },
    };
    TFormLogin login;
    for (const Case& c : cases) {
        // One window goes through all three uses, so each call must undo the one before: the
        // change button enabled for CloseConfirm has to be disabled again for Unlock.
        login.prepareFor(c.use);
        EXPECT_EQ(login.okButton()->text().toStdString(), Text(c.ok));
        EXPECT_EQ(login.closeButton()->text().toStdString(), Text(c.close));
        EXPECT_EQ(login.changeButton()->isEnabled(), c.change);
    }
}

TEST_F(LoginWindowTest, ShowingAgainEmptiesThePasswordButKeepsTheUser)
{
    TFormLogin login;
    login.editUser()->setText("admin");
    login.editHaslo()->setText("typed");
    // The fields are filled before the window is shown, so it is the showing itself that empties
    // the password.
    login.show();
    EXPECT_EQ(login.editUser()->text(), "admin");
    EXPECT_TRUE(login.editHaslo()->text().isEmpty());
}

TEST_F(LoginWindowTest, PasswordChangeChecksTheOldPasswordWithTheUserTypedInTheLoginWindow)
{
    TFormLogin login;
    TFormChangePassword& change = *login.changePasswordWindow();
    change.show();

    login.editUser()->setText("");
    change.edit1()->setText("Secret1");
    change.edit2()->setText("Next2");
    change.edit3()->setText("Next2");
    change.okClicked();
    EXPECT_EQ(change.errorPanel()->text().toStdString(), Text(TextId::InvalidOldPassword));
    // After a message the fields are empty again, ready for the next try.
    EXPECT_TRUE(change.edit1()->text().isEmpty());
    EXPECT_TRUE(change.edit2()->text().isEmpty());

    login.editUser()->setText("admin");
    change.edit1()->setText("Secret1");
    change.edit2()->setText("Next2");
    change.edit3()->setText("Next2");
    change.okClicked();
    EXPECT_EQ(change.result(), QDialog::Accepted);
    EXPECT_TRUE(change.okButton()->isEnabled()); // the storing step disabled them only meanwhile
    std::string stored;
    ASSERT_EQ(ReadPassword(stored), 0);
    EXPECT_EQ(stored, "Next2");
}

}
}
