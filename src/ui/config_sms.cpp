// The SMS fields of the camera pages. A station built without
// SmsAlarmsEnabled sends no SMS and shows none of them; the settings stay in
// the store, kept by the dialog's copy of the camera's record.
#include "ui/config_dialog.h"

#if VISTREL_SMS_ALARMS
#include "base/language.h"
#include "config/settings_dump.h"
#include "config/settings_store.h"
#include "net/sms_gateway.h"
#include "ui/config_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#endif

namespace vistrel {

#if VISTREL_SMS_ALARMS

namespace {

// The combo box gets entries 0 to 5, and the same count bounds the stored number in smsToControls,
// so the list and the range test change together.
constexpr int kGatewayCount = 6;

// The gateway's web site, for the user to open an account there.
std::string GatewaySite(int gateway)
{
    SettingsStore* store = Store();
    if (!store)
        return {};
    const SmsGatewaySites sites = LoadSmsGatewaySites(*store);
    switch (gateway) {
    case static_cast<int>(SmsGateway::Maker):
        return sites.makerHost.empty() ? std::string() : "http://" + sites.makerHost;
    case static_cast<int>(SmsGateway::EraSponsored):
    case static_cast<int>(SmsGateway::EraOmnix):
        return sites.era;
    case static_cast<int>(SmsGateway::PsWinCom):
        return sites.psWinCom;
    case static_cast<int>(SmsGateway::Clickatell):
        return sites.clickatell;
    case static_cast<int>(SmsGateway::PlusGsm):
        return sites.plusGsm;
    }
    // Also the way out for -1, the combo box's index while nothing is selected; showSmsSite then
    // clears the link.
    return {};
}

}

QWidget* TForm2::buildSmsNotificationGroup(QWidget* parent)
{
    auto* group = new QGroupBox(parent);
    GroupBoxSMS = group;
    m_captions.push_back({ group, 91 });
    auto* layout = new QGridLayout(group);
    CheckBoxSMS = new QCheckBox(group);
    m_captions.push_back({ CheckBoxSMS, 89 });
    QObject::connect(CheckBoxSMS, &QCheckBox::toggled, this, [this] { applySmsRule(); });
    LabelSMS = new QLabel(group);
    m_captions.push_back({ LabelSMS, 92 });
    EditSMS = new QLineEdit(group);
    layout->addWidget(CheckBoxSMS, 0, 0, 1, 2);
    layout->addWidget(LabelSMS, 1, 0);
    layout->addWidget(EditSMS, 1, 1);
    return group;
}

QWidget* TForm2::buildSmsGatewayPage()
{
    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(12, 10, 12, 10);

    auto* gateway = new QGroupBox(page);
    m_captions.push_back({ gateway, 139 });
    auto* form = new QFormLayout(gateway);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    auto label = [&](int entry) {
        auto* l = new QLabel(gateway);
        m_captions.push_back({ l, entry });
        return l;
    };
    ComboBoxBramkaSMS = new QComboBox(gateway);
    // The row number is what controlsToSms stores as smsBramka, so the names must be added in
    // gateway order and the list left unsorted.
    for (int i = 0; i < kGatewayCount; ++i)
        ComboBoxBramkaSMS->addItem(QString::fromStdString(SmsGatewayName(i)));
    // Connected after the list is filled: the first addItem moves the index from -1 to 0 and would
    // run showSmsSite before LabelSMSSite, made on the next line, exists.
    QObject::connect(ComboBoxBramkaSMS, &QComboBox::currentIndexChanged, this, [this](int) { showSmsSite(); });
    LabelSMSSite = new QLabel(gateway);
    LabelSMSSite->setOpenExternalLinks(true);
    EditSMSUser = new QLineEdit(gateway);
    EditSMSPass = new QLineEdit(gateway);
    EditSMSPass->setEchoMode(QLineEdit::Password);
    EditSMSPass->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
    // Clickatell's account number; the language table has no caption for it.
    EditSMSApiId = new QLineEdit(gateway);
    form->addRow(label(140), ComboBoxBramkaSMS);
    form->addRow(label(233), LabelSMSSite);
    form->addRow(label(18), EditSMSUser);
    form->addRow(label(19), EditSMSPass);
    form->addRow(new QLabel("API_id", gateway), EditSMSApiId);
    outer->addWidget(gateway, 3);

    RadioGroupSMSTyp = new RadioGroup(page);
    RadioGroupSMSTyp->setItems({ {}, {}, {} });
    m_captions.push_back({ RadioGroupSMSTyp, 261 });
    auto* right = new QVBoxLayout;
    right->addWidget(RadioGroupSMSTyp);
    right->addStretch();
    outer->addLayout(right, 2);
    return page;
}

void TForm2::applySmsTexts()
{
    if (!RadioGroupSMSTyp)
        return;
    RadioGroupSMSTyp->setItemText(0, QString::fromStdString(Text(TextId::SMS)));
    RadioGroupSMSTyp->setItemText(1, QString::fromStdString(Text(TextId::SMSFlash)));
    RadioGroupSMSTyp->setItemText(2, QString::fromStdString(Text(TextId::VMC)));
    ComboBoxBramkaSMS->setItemText(0, QString::fromStdString(SmsGatewayName(0)));
}

void TForm2::applySmsRule()
{
    if (!CheckBoxSMS)
        return;
    const bool enabled = CheckBoxSMS->isChecked();
    EditSMS->setEnabled(enabled);
    LabelSMS->setEnabled(enabled);
}

void TForm2::showSmsSite()
{
    const QString site = QString::fromStdString(GatewaySite(ComboBoxBramkaSMS->currentIndex()));
    // Escaping keeps an ampersand or a quote in the setting from breaking the tag. One arg() call
    // fills both marks, the link's target and its visible text.
    LabelSMSSite->setText(site.isEmpty() ? QString() : QString("<a href=\"%1\">%1</a>").arg(site.toHtmlEscaped()));
}

void TForm2::smsToControls(const CameraSettings& settings)
{
    CheckBoxSMS->setChecked(settings.zezwSms);
    EditSMS->setText(QString::fromStdString(settings.smsTel));
    // A stored number outside 0 to 5, such as 9, selects nothing, and controlsToSms then reads
    // back -1.
    ComboBoxBramkaSMS->setCurrentIndex(settings.smsBramka >= 0 && settings.smsBramka < kGatewayCount ? settings.smsBramka : -1);
    // Called directly because setCurrentIndex sends no signal when the index stays the same, which
    // would leave the link as it was.
    showSmsSite();
    EditSMSUser->setText(QString::fromStdString(settings.smsUser));
    EditSMSPass->setText(QString::fromStdString(settings.smsPass));
    EditSMSApiId->setText(QString::fromStdString(settings.smsApiId));
    RadioGroupSMSTyp->setItemIndex(settings.smsTyp);
    // Needed for the same reason: setChecked sends no toggled signal when the checkbox already has
    // that state.
    applySmsRule();
}

// Writes just the SMS members of the record. Both SMS builders must have run before, because their
// controls are used here without a null test.
void TForm2::controlsToSms(CameraSettings& settings)
{
    settings.zezwSms = CheckBoxSMS->isChecked();
    settings.smsTel = EditSMS->text().toStdString();
    settings.smsBramka = ComboBoxBramkaSMS->currentIndex();
    settings.smsUser = EditSMSUser->text().toStdString();
    settings.smsPass = EditSMSPass->text().toStdString();
    settings.smsApiId = EditSMSApiId->text().toStdString();
    // itemIndex() is -1 while no type is selected; that is stored as 0, the first item.
    settings.smsTyp = std::max(0, RadioGroupSMSTyp->itemIndex());
}

#else

// These versions do nothing but keep the same signatures, so callers need no condition of their
// own; a null group or page tells them there is nothing to add.
QWidget* TForm2::buildSmsNotificationGroup(QWidget*) { return nullptr; }
QWidget* TForm2::buildSmsGatewayPage() { return nullptr; }
void TForm2::applySmsTexts() { }
void TForm2::applySmsRule() { }
void TForm2::showSmsSite() { }
void TForm2::smsToControls(const CameraSettings&) { }
void TForm2::controlsToSms(CameraSettings&) { }

#endif

}
