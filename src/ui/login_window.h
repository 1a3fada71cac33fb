#pragma once

#include "base/station_ui.h"
#include "ui/shaped_dialog.h"

class QLabel;
class QLineEdit;

namespace vistrel {

class SkinButton;
class TFormChangePassword;

// The login window: start-up login, unlocking a station that started in the
// tray, and the confirmation of a close. OK checks the stored credentials;
// a rejection shows the error panel for 2 s and the window stays open, with
// no limit on the attempts.
class TFormLogin : public ShapedDialog {
public:
    explicit TFormLogin(QWidget* parent = nullptr);
    ~TFormLogin() override;

    int ApplyLoginTexts();
    // Captions and the change button for the use, then modal; true for OK.
    bool showFor(LoginUse use);
    void prepareFor(LoginUse use);

    void centreOn(const QRect& area);
    QString userText() const;

    QLineEdit* editUser() const { return m_editUser; }
    QLineEdit* editHaslo() const { return m_editHaslo; }
    SkinButton* okButton() const { return m_ok; }
    SkinButton* closeButton() const { return m_close; }
    SkinButton* changeButton() const { return m_change; }
    TFormChangePassword* changePasswordWindow() const { return m_changePassword; }

    // The OK button's handler (also Enter).
    void okClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void onEnter() override;

private:
    QLabel* m_labelUser { nullptr };
    QLabel* m_labelHaslo { nullptr };
    QLineEdit* m_editUser { nullptr };
    QLineEdit* m_editHaslo { nullptr };
    SkinButton* m_ok { nullptr };
    SkinButton* m_close { nullptr };
    SkinButton* m_change { nullptr };
    TFormChangePassword* m_changePassword { nullptr };
};

}
