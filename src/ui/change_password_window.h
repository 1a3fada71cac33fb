#pragma once

#include "ui/shaped_dialog.h"

#include <functional>

class QLabel;
class QLineEdit;

namespace vistrel {

class SkinButton;

// The password-change window, opened from the login window. The old
// password is checked with the user name typed in the login window at that
// moment; the rules and the store write are ChangePassword's.
class TFormChangePassword : public ShapedDialog {
public:
    // userText gives the login window's user field.
    explicit TFormChangePassword(std::function<QString()> userText, QWidget* parent = nullptr);

    int ApplyPasswordTexts();

    QLineEdit* edit1() const { return m_edit1; }
    QLineEdit* edit2() const { return m_edit2; }
    QLineEdit* edit3() const { return m_edit3; }
    SkinButton* okButton() const { return m_ok; }
    SkinButton* cancelButton() const { return m_cancel; }

    void okClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void onEnter() override;

private:
    // The fields are emptied whenever the window is shown and after each
    // message, and the focus returns to the old password.
    void clearFields();
    void setButtonsEnabled(bool enabled);

    std::function<QString()> m_userText;
    QLabel* m_label1 { nullptr };
    QLabel* m_label2 { nullptr };
    QLabel* m_label3 { nullptr };
    QLineEdit* m_edit1 { nullptr };
    QLineEdit* m_edit2 { nullptr };
    QLineEdit* m_edit3 { nullptr };
    SkinButton* m_ok { nullptr };
    SkinButton* m_cancel { nullptr };
};

}
