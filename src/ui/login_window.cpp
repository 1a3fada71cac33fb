#include "ui/login_window.h"

#include "access/login.h"
#include "base/language.h"
#include "ui/change_password_window.h"
#include "ui/rounded_panel.h"
#include "ui/skin.h"
#include "ui/skin_button.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

namespace vistrel {

namespace {

QString Qt8(TextId entry) { return QString::fromStdString(Text(entry)); }
}

TFormLogin::TFormLogin(QWidget* parent)
    : ShapedDialog(parent)
{
    m_labelUser = makeLabel(QRect(16, 12, 194, 16));
    m_editUser = makeEdit(QRect(16, 29, 194, 22), false);
    m_labelHaslo = makeLabel(QRect(16, 61, 112, 16));
    m_editHaslo = makeEdit(QRect(16, 79, 112, 22), true);
    m_ok = makeButton(QRect(48, 112, 50, 40), QColor(SkinColour::LayoutButton));
    m_close = makeButton(QRect(120, 112, 50, 40), QColor(SkinColour::GreyButton));
    m_change = makeButton(QRect(136, 80, 74, 20), QColor(SkinColour::GreyButton));
    QFont small = m_change->font();
    small.setPixelSize(9);
    m_change->setFont(small);
    m_change->setEnabled(false); // enabled only for the close confirmation
    // Raised once the controls exist, since later siblings would otherwise lie over it.
    errorPanel()->raise();

    QObject::connect(m_ok, &QAbstractButton::clicked, this, [this] { okClicked(); });
    QObject::connect(m_close, &QAbstractButton::clicked, this, [this] { reject(); });

    // Passes a function, not a text, so the user name can be read as it stands when needed. Being
    // a child, the window is deleted with this one.
    m_changePassword = new TFormChangePassword([this] { return userText(); }, this);
    QObject::connect(m_change, &QAbstractButton::clicked, this, [this] {
        // Its result does not matter to the login window.
        m_changePassword->move(x() + 30, y() - 20);
        m_changePassword->exec();
    });

    if (QScreen* screen = QGuiApplication::primaryScreen())
        centreOn(screen->geometry());
    ApplyLoginTexts();
}

TFormLogin::~TFormLogin() = default;

int TFormLogin::ApplyLoginTexts()
{
    setWindowTitle(Qt8(TextId::Vistrel));
    errorPanel()->setText(Qt8(TextId::BadUserNameOrPassword));
    m_labelUser->setText(Qt8(TextId::UserName));
    m_labelHaslo->setText(Qt8(TextId::Password));
    m_change->setText(Qt8(TextId::Password20));
    m_ok->setText(Qt8(TextId::LogIn));
    m_close->setText(Qt8(TextId::Close13));
    return 0;
}

void TFormLogin::prepareFor(LoginUse use)
{
    switch (use) {
    case LoginUse::Start:
        m_ok->setText(Qt8(TextId::LogIn));
        m_close->setText(Qt8(TextId::Close13));
        m_change->setEnabled(false);
        break;
    case LoginUse::Unlock:
        m_ok->setText(Qt8(TextId::LogIn));
        m_close->setText(Qt8(TextId::Cancel));
        m_change->setEnabled(false);
        break;
    case LoginUse::CloseConfirm:
        // Changing the password is offered only here.
        m_ok->setText(Qt8(TextId::Close13));
        m_close->setText(Qt8(TextId::Cancel));
        m_change->setEnabled(true);
        break;
    }
}

bool TFormLogin::showFor(LoginUse use)
{
    // Has to precede exec. Otherwise an unlock after a cancelled close would keep that use's
    // captions and its enabled change button.
    prepareFor(use);
    return exec() == QDialog::Accepted;
}

void TFormLogin::centreOn(const QRect& area)
{
    // Adds the area's own corner: in an area 800 wide starting at 100, a dialog 200 wide goes to
    // 100 + 300 = 400.
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
}

QString TFormLogin::userText() const { return m_editUser->text(); }

void TFormLogin::okClicked()
{
    if (CheckLogin(m_editUser->text().toStdString(), m_editHaslo->text().toStdString()) == 1) {
        hideError();
        accept();
        return;
    }
    showError(Qt8(TextId::BadUserNameOrPassword));
}

void TFormLogin::showEvent(QShowEvent* event)
{
    // Runs at each showing: the password field is emptied, while the user name stays for the next
    // attempt.
    hideError();
    m_editHaslo->clear();
    m_editUser->setFocus();
    ShapedDialog::showEvent(event);
}

void TFormLogin::onEnter()
{
    if (m_ok->isEnabled())
        okClicked();
}

}
