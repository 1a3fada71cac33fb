#include "ui/change_password_window.h"

#include "access/password_change.h"
#include "base/language.h"
#include "ui/rounded_panel.h"
#include "ui/skin.h"
#include "ui/skin_button.h"

#include <QLabel>
#include <QLineEdit>

namespace vistrel {

namespace {

QString Qt8(TextId entry) { return QString::fromStdString(Text(entry)); }
}

TFormChangePassword::TFormChangePassword(std::function<QString()> userText, QWidget* parent)
    : ShapedDialog(parent)
    , m_userText(std::move(userText))
{
    const int labelWidth = 92;
    const int editLeft = 14 + labelWidth + 4;
    const int rows[] = { 16, 46, 76 };
    // Labels start 2 above their edits and are 4 taller, so both share a centre line: in the first
    // row 14 to 40 and 16 to 38 both centre on 27.
    m_label1 = makeLabel(QRect(14, rows[0] - 2, labelWidth, 26));
    m_edit1 = makeEdit(QRect(editLeft, rows[0], 102, 22), true);
    m_label2 = makeLabel(QRect(14, rows[1] - 2, labelWidth, 26));
    m_edit2 = makeEdit(QRect(editLeft, rows[1], 102, 22), true);
    m_label3 = makeLabel(QRect(14, rows[2] - 2, labelWidth, 26));
    m_edit3 = makeEdit(QRect(editLeft, rows[2], 102, 22), true);
    for (QLabel* label : { m_label1, m_label2, m_label3 })
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_ok = makeButton(QRect(48, 112, 50, 40), QColor(SkinColour::LayoutButton));
    m_cancel = makeButton(QRect(120, 112, 50, 40), QColor(SkinColour::GreyButton));
    // Raised above its sibling widgets so that the fields and buttons cannot cover a message.
    errorPanel()->raise();

    QObject::connect(m_ok, &QAbstractButton::clicked, this, [this] { okClicked(); });
    QObject::connect(m_cancel, &QAbstractButton::clicked, this, [this] { reject(); });
    ApplyPasswordTexts();
}

int TFormChangePassword::ApplyPasswordTexts()
{
    setWindowTitle(Qt8(TextId::Vistrel));
    m_label1->setText(Qt8(TextId::OldPassword));
    m_label2->setText(Qt8(TextId::NewPassword));
    m_label3->setText(Qt8(TextId::NewPassword153));
    m_ok->setText(Qt8(TextId::OK));
    m_cancel->setText(Qt8(TextId::Cancel));
    return 0;
}

void TFormChangePassword::clearFields()
{
    m_edit1->clear();
    m_edit2->clear();
    m_edit3->clear();
    m_edit1->setFocus();
}

void TFormChangePassword::setButtonsEnabled(bool enabled)
{
    m_ok->setEnabled(enabled);
    m_cancel->setEnabled(enabled);
}

void TFormChangePassword::okClicked()
{
    PasswordChangeRequest request;
    request.user = m_userText ? m_userText().toStdString() : std::string();
    request.oldPassword = m_edit1->text().toStdString();
    request.newPassword = m_edit2->text().toStdString();
    request.confirmation = m_edit3->text().toStdString();

    const PasswordChangeResult result = ChangePassword(request, [this] {
        showError(Qt8(TextId::PleaseWait), false);
        setButtonsEnabled(false);
    });
    setButtonsEnabled(true);
    switch (result.outcome) {
    case PasswordChangeOutcome::Unchanged:
    case PasswordChangeOutcome::Stored:
        hideError();
        accept();
        return;
    case PasswordChangeOutcome::Message:
        showError(QString::fromStdString(result.message));
        clearFields();
        return;
    }
}

void TFormChangePassword::showEvent(QShowEvent* event)
{
    hideError();
    setButtonsEnabled(true);
    clearFields();
    ShapedDialog::showEvent(event);
}

void TFormChangePassword::onEnter()
{
    // Enter does not go through the button, so its enabled state is checked here; otherwise the
    // key could start a second change while the buttons are locked.
    if (m_ok->isEnabled())
        okClicked();
}

}
