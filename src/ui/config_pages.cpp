// The pages of the configuration window: which controls each holds and
// where. Captions come later from ApplyConfigTexts.
#include "ui/config_dialog.h"

#include "ui/config_stream_fields.h"

#include "base/language.h"
#include "ui/config_widgets.h"
#include "ui/rounded_panel.h"
#include "ui/skin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vistrel {

namespace {

// Captions of the two viewing groups on the remote-access page; the
// language table has no entries for them.
QString ViewerGroupTitle(bool phone)
{
    // The title is chosen once, when the page is built, and is not registered in m_captions; a
    // pass over that list leaves it as it is.
    switch (Language()) {
    case LanguageId::Polish:
        return phone ? QString::fromUtf8("Telefon komórkowy") : QString("Komputer");
    case LanguageId::English:
        return phone ? QString("Mobile phone") : QString("Computer");
    case LanguageId::Norwegian:
        return phone ? QString("Mobiltelefon") : QString("Datamaskin");
    }
    return {};
}

// Makes a masked edit for the FTP and SMTP pages. The mask affects the display alone: text() still
// gives the real password, so it can be read back for storing.
QLineEdit* PasswordEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    // Stored passwords show as "*", as typed ones do.
    edit->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
    return edit;
}

QGroupBox* Group(QWidget* parent) { return new QGroupBox(parent); }

}

// Fills member pointers such as SpinEditPortWWW as it goes, so code that works through them must
// run after it. The page is created without a parent and belongs to the caller until something
// adopts it; the other page builders in this file follow the same pattern.
QWidget* TForm2::buildGeneralPage()
{
    auto* page = new QWidget;
    auto* columns = new QHBoxLayout;
    columns->setSpacing(32); // the ports group sits 32 pixels right of the connection group, at its top

    auto* left = new QVBoxLayout;
    RadioGroupConnectMode = new RadioGroup(page);
    // The four items are created without text so that their ids, 0 to 3, exist before captions are
    // set; setItemText ignores an index that has no button. Their order here is what itemIndex()
    // reports.
    RadioGroupConnectMode->setItems({ {}, {}, {}, {} });
    // RadioGroup calls this for the user's clicks and not for setItemIndex, so code that selects a
    // mode itself has to call applyConnectModeRule too if the other controls are to follow.
    RadioGroupConnectMode->changed = [this](int) { applyConnectModeRule(); };
    // Pairs the control with its entry number in the language table, so one pass over m_captions
    // can set texts without knowing the pages. A number may recur: 89 captions the e-mail checkbox
    // as well as both viewing checkboxes.
    m_captions.push_back({ RadioGroupConnectMode, 56 });
    left->addWidget(RadioGroupConnectMode);

    auto* modem = Group(page);
    GroupBoxModemAwaryjne = modem;
    m_captions.push_back({ modem, 161 });
    auto* modemForm = new QFormLayout(modem);
    LabelDialUp = new QLabel(modem);
    m_captions.push_back({ LabelDialUp, 61 });
    ComboBoxDialUp = new QComboBox(modem);
    ComboBoxDialUp->setEditable(true);
    ComboBoxDialUp->setMinimumWidth(180);
    LabelModemDelay = new QLabel(modem);
    m_captions.push_back({ LabelModemDelay, 162 });
    // SpinEdit pulls a typed number into the range: 90 becomes 60, and an empty field becomes 0.
    SpinEditModemDelay = new SpinEdit(0, 60, modem);
    SpinEditModemDelay->setFixedWidth(73);
    modemForm->addRow(LabelDialUp);
    modemForm->addRow(ComboBoxDialUp);
    modemForm->addRow(LabelModemDelay, SpinEditModemDelay);
    left->addWidget(modem);
    left->addStretch();

    auto* right = new QVBoxLayout;
    auto* ports = Group(page);
    m_captions.push_back({ ports, 268 });
    auto* portsForm = new QFormLayout(ports);
    LabelPortMPEG4 = new QLabel(ports);
    m_captions.push_back({ LabelPortMPEG4, 269 });
    SpinEditPortMPEG4 = new SpinEdit(0, 64000, ports);
    SpinEditPortMPEG4->setFixedWidth(73);
    LabelPortWWW = new QLabel(ports);
    m_captions.push_back({ LabelPortWWW, 270 });
    SpinEditPortWWW = new SpinEdit(0, 64000, ports);
    SpinEditPortWWW->setFixedWidth(73);
    portsForm->addRow(LabelPortMPEG4, SpinEditPortMPEG4);
    portsForm->addRow(LabelPortWWW, SpinEditPortWWW);
    right->addWidget(ports);
    right->addStretch();

    columns->addLayout(left, 3);
    columns->addLayout(right, 2);

    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->addLayout(columns, 1);
    CheckBoxAutoStart = new QCheckBox(page);
    m_captions.push_back({ CheckBoxAutoStart, 188 });
    outer->addWidget(CheckBoxAutoStart);
    return page;
}

QWidget* TForm2::buildInformationPage()
{
    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(20);

    auto* icon = new QLabel(page);
    icon->setPixmap(QPixmap::fromImage(PaintTrayImage(TrayImage::Green, 96)));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    outer->addWidget(icon);

    auto* text = new QVBoxLayout;
    text->setSpacing(6); // not the 20 of the columns around it
    auto* productLarge = new QLabel(QString::fromStdString(Text(TextId::VISTREL)), page);
    QFont large(SkinFontFamily());
    large.setPixelSize(34);
    large.setBold(true);
    large.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    productLarge->setFont(large);
    text->addWidget(productLarge);
    auto* product = new QLabel(QString::fromStdString(Text(TextId::Vistrel)), page);
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    text->addWidget(product);
    LabelWersja = new QLabel(page);
    LabelKodU = new QLabel(page);
    LabelIP = new QLabel(page);
    for (QLabel* label : { LabelWersja, LabelKodU, LabelIP }) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->addWidget(label);
    }
    text->addSpacing(8);

    auto* upgrade = Group(page);
    m_captions.push_back({ upgrade, 181 });
    auto* upgradeLayout = new QGridLayout(upgrade);
    CheckBoxWersjaNew = new QCheckBox(upgrade);
    m_captions.push_back({ CheckBoxWersjaNew, 182 });
    ButtonWersjaNew = new QPushButton(upgrade);
    m_captions.push_back({ ButtonWersjaNew, 184 });
    QObject::connect(ButtonWersjaNew, &QPushButton::clicked, this, [this] { checkForNewVersion(); });
    LabelWersjaNew = new QLabel(upgrade);
    upgradeLayout->addWidget(CheckBoxWersjaNew, 0, 0, 1, 2);
    upgradeLayout->addWidget(ButtonWersjaNew, 1, 0);
    upgradeLayout->addWidget(LabelWersjaNew, 1, 1);
    upgradeLayout->setColumnStretch(1, 1);
    text->addWidget(upgrade);

    // Links open with the desktop's handler for the address.
    m_labelGuide = new QLabel(page);
    m_labelGuide->setOpenExternalLinks(true);
    m_captions.push_back({ m_labelGuide, 66 });
    text->addWidget(m_labelGuide);
    m_labelSite = new QLabel(page);
    m_labelSite->setOpenExternalLinks(true);
    text->addWidget(m_labelSite);
    text->addStretch();
    outer->addLayout(text, 1);
    return page;
}

QWidget* TForm2::buildCameraPage()
{
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(12, 10, 12, 10);

    auto* top = new QHBoxLayout;
    CheckBoxActive = new QCheckBox(page);
    m_captions.push_back({ CheckBoxActive, 68 });
    // A click, not a load, clears the device: the user picks it again.
    QObject::connect(CheckBoxActive, &QCheckBox::clicked, this, [this] {
        clearDeviceChoice();
        applyActiveRule();
    });
    top->addWidget(CheckBoxActive);
    top->addSpacing(24);
    auto* nameLabel = new QLabel(page);
    m_captions.push_back({ nameLabel, 137 });
    top->addWidget(nameLabel);
    EditNazwaKam = new QLineEdit(page);
    EditNazwaKam->setMaxLength(20);
    EditNazwaKam->setFixedWidth(170);
    top->addWidget(EditNazwaKam);
    top->addStretch();
    outer->addLayout(top);

    // Left: the device and the TV input; right: the film, full height.
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* camera = Group(page);
    GroupBoxKam = camera;
    m_captions.push_back({ camera, 69 });
    // Labels beside their lists: the page has no height to spare, and a
    // list squeezed below its own height cannot be read.
    auto* cameraForm = new QFormLayout(camera);
    cameraForm->setContentsMargins(8, 4, 8, 4);
    cameraForm->setVerticalSpacing(3);
    auto* deviceLabel = new QLabel(camera);
    m_captions.push_back({ deviceLabel, 98 });
    ComboBoxDev = new QComboBox(camera);
    QObject::connect(ComboBoxDev, &QComboBox::activated, this, [this](int) { deviceChanged(); });
    auto* formatLabel = new QLabel(camera);
    m_captions.push_back({ formatLabel, 70 });
    ComboBoxFormat = new QComboBox(camera);
    for (QComboBox* list : { ComboBoxDev, ComboBoxFormat }) {
        list->setMinimumContentsLength(12);
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    auto* fpsLabel = new QLabel(camera);
    m_captions.push_back({ fpsLabel, 158 });
    SpinEditSystemFps = new SpinEdit(1, 25, camera);
    SpinEditSystemFps->setFixedWidth(60);
    cameraForm->addRow(deviceLabel, ComboBoxDev);
    cameraForm->addRow(formatLabel, ComboBoxFormat);
    auto* fpsRow = new QHBoxLayout;
    fpsRow->addWidget(fpsLabel);
    fpsRow->addWidget(SpinEditSystemFps);
    fpsRow->addStretch();
    cameraForm->addRow(fpsRow);
    left->addWidget(camera);
    left->addWidget(m_stream->build(page));
    m_stream->sourceChanged = [this] {
        applyActiveRule();
        deviceChanged();
    };

    auto* tv = Group(page);
    GroupBoxTV = tv;
    m_captions.push_back({ tv, 80 });
    auto* tvLayout = new QVBoxLayout(tv);
    m_memoUwaga = new QPlainTextEdit(tv);
    m_memoUwaga->setReadOnly(true);
    m_memoUwaga->setFixedHeight(62);
    m_memoUwaga->setFrameShape(QFrame::NoFrame);
    m_memoUwaga->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_memoUwaga->setStyleSheet("QPlainTextEdit { background: transparent; }");
    tvLayout->addWidget(m_memoUwaga);
    auto* inputRow = new QHBoxLayout;
    auto* inputLabel = new QLabel(tv);
    m_captions.push_back({ inputLabel, 81 });
    ComboBoxTVWej = new QComboBox(tv);
    ComboBoxTVWej->addItems({ {}, {} });
    inputRow->addWidget(inputLabel);
    inputRow->addWidget(ComboBoxTVWej);
    inputRow->addStretch();
    tvLayout->addLayout(inputRow);
    left->addWidget(tv);
    left->addStretch();
    columns->addLayout(left, 3);

    auto* film = Group(page);
    m_captions.push_back({ film, 71 });
    auto* filmLayout = new QVBoxLayout(film);
    RadioGroupZapis = new RadioGroup(film);
    RadioGroupZapis->setItems({ {}, {}, {} });
    RadioGroupZapis->changed = [this](int) { applyRecordingRule(); };
    m_captions.push_back({ RadioGroupZapis, 72 });
    filmLayout->addWidget(RadioGroupZapis);
    auto* fpsRecord = new QHBoxLayout;
    LabeledEditFps = new QLabel(film);
    m_captions.push_back({ LabeledEditFps, 75 });
    SpinEditFps = new SpinEdit(1, 25, film);
    SpinEditFps->setFixedWidth(60);
    fpsRecord->addWidget(LabeledEditFps);
    fpsRecord->addWidget(SpinEditFps);
    fpsRecord->addStretch();
    filmLayout->addLayout(fpsRecord);
    RadioGroupKomprMPEG4 = new RadioGroup(film);
    RadioGroupKomprMPEG4->setItems({ {}, {}, {} });
    m_captions.push_back({ RadioGroupKomprMPEG4, 76 });
    filmLayout->addWidget(RadioGroupKomprMPEG4);
    m_labelKodek = new QLabel(film);
    filmLayout->addWidget(m_labelKodek);
    filmLayout->addStretch();
    columns->addWidget(film, 2);
    outer->addLayout(columns, 1);
    return page;
}

QWidget* TForm2::buildDetectionPage()
{
    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(12, 10, 12, 10);

    RadioGroupDR = new RadioGroup(page);
    RadioGroupDR->setItems({ {}, {}, "2", "3", {}, "5", "6", {} });
    m_captions.push_back({ RadioGroupDR, 83 });
    outer->addWidget(RadioGroupDR, 2);
    outer->addWidget(buildDetectionAreaGroup(page), 3);

    auto* notification = Group(page);
    m_captions.push_back({ notification, 51 });
    auto* layout = new QVBoxLayout(notification);
    m_labelPowiadTekst = new QLabel(notification);
    m_labelPowiadTekst->setWordWrap(true);
    layout->addWidget(m_labelPowiadTekst);
    EditPowiadTekst = new QLineEdit(notification);
    EditPowiadTekst->setMaxLength(80);
    layout->addWidget(EditPowiadTekst);

    auto* email = Group(notification);
    m_captions.push_back({ email, 88 });
    auto* emailLayout = new QGridLayout(email);
    CheckBoxEmail = new QCheckBox(email);
    m_captions.push_back({ CheckBoxEmail, 89 });
    QObject::connect(CheckBoxEmail, &QCheckBox::toggled, this, [this] { applyEmailRule(); });
    LabelEmail = new QLabel(email);
    m_captions.push_back({ LabelEmail, 90 });
    EditEmail = new QLineEdit(email);
    emailLayout->addWidget(CheckBoxEmail, 0, 0, 1, 2);
    // The address under its label: beside it, the field was too narrow to read.
    emailLayout->addWidget(LabelEmail, 1, 0, 1, 2);
    emailLayout->addWidget(EditEmail, 2, 0, 1, 2);
    layout->addWidget(email);
    if (QWidget* sms = buildSmsNotificationGroup(notification))
        layout->addWidget(sms);

    CheckBoxFTP = new QCheckBox(notification);
    m_captions.push_back({ CheckBoxFTP, 94 });
    CheckBoxBeep = new QCheckBox(notification);
    m_captions.push_back({ CheckBoxBeep, 96 });
    CheckBoxGlos = new QCheckBox(notification);
    m_captions.push_back({ CheckBoxGlos, 97 });
    layout->addWidget(CheckBoxFTP);
    layout->addWidget(CheckBoxBeep);
    layout->addWidget(CheckBoxGlos);
    layout->addStretch();
    outer->addWidget(notification, 3);
    return page;
}

QWidget* TForm2::buildRemoteAccessPage()
{
    auto* page = new QWidget;
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(12, 10, 12, 10);
    auto* outer = new QHBoxLayout;
    rows->addLayout(outer);
    rows->addStretch();
    // false comes first, so the computer's group stands on the left. Each pass stores its checkbox
    // in the member for that viewer: phone false sets CheckBoxZezwWWW, phone true sets
    // CheckBoxZezwWAP.
    for (bool phone : { false, true }) {
        auto* group = Group(page);
        group->setTitle(ViewerGroupTitle(phone));
        auto* layout = new QVBoxLayout(group);
        auto* allowed = new QCheckBox(group);
        m_captions.push_back({ allowed, 89 });
        layout->addWidget(allowed);
        (phone ? CheckBoxZezwWAP : CheckBoxZezwWWW) = allowed;
        outer->addWidget(group, 1);
    }
    return page;
}

QWidget* TForm2::buildFtpPage()
{
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(12, 10, 12, 10);
    auto* group = Group(page);
    m_captions.push_back({ group, 107 });
    auto* form = new QFormLayout(group);
    // Makes a label and registers its caption in one step, so a row cannot get a label that was
    // left out of m_captions.
    auto label = [&](int entry) {
        auto* l = new QLabel(group);
        m_captions.push_back({ l, entry });
        return l;
    };
    // The fields are created in the order of the rows below, because Qt's default tab order
    // follows creation; a new field should be created at its place in the form, not at the end.
    EditFTPHost = new QLineEdit(group);
    EditFTPUser = new QLineEdit(group);
    EditFTPPassword = PasswordEdit(group);
    SpinEditFTPPort = new SpinEdit(0, 99999, group);
    SpinEditFTPPort->setFixedWidth(73);
    EditKatWWW = new QLineEdit(group);
    form->addRow(label(108), EditFTPHost);
    form->addRow(label(109), EditFTPUser);
    form->addRow(label(19), EditFTPPassword);
    form->addRow(label(110), SpinEditFTPPort);
    form->addRow(label(111), EditKatWWW);
    outer->addWidget(group);
    outer->addStretch();
    return page;
}

// Builds the SMTP and FTP groups side by side. The FTP group has the same rows as buildFtpPage but
// fills separate members ending in AVI, and its last row takes entry 155 instead of 111. A change
// to the common rows has to be made in both methods.
QWidget* TForm2::buildSmtpFtpPage()
{
    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(12, 10, 12, 10);

    auto* smtp = Group(page);
    m_captions.push_back({ smtp, 112 });
    auto* smtpForm = new QFormLayout(smtp);
    auto smtpLabel = [&](int entry) {
        auto* l = new QLabel(smtp);
        m_captions.push_back({ l, entry });
        return l;
    };
    EditSMTPHost = new QLineEdit(smtp);
    CheckBoxSMTPAutent = new QCheckBox(smtp);
    m_captions.push_back({ CheckBoxSMTPAutent, 113 });
    QObject::connect(CheckBoxSMTPAutent, &QCheckBox::toggled, this, [this] { applySmtpAuthenticationRule(); });
    // The user and password labels are kept in members, unlike the host and port labels, so
    // methods outside this one can reach them along with their fields.
    LabelSMTPUser = smtpLabel(109);
    EditSMTPUser = new QLineEdit(smtp);
    LabelSMTPPassword = smtpLabel(19);
    EditSMTPPassword = PasswordEdit(smtp);
    SpinEditSMTPPort = new SpinEdit(0, 99999, smtp);
    SpinEditSMTPPort->setFixedWidth(73);
    smtpForm->addRow(smtpLabel(108), EditSMTPHost);
    smtpForm->addRow(CheckBoxSMTPAutent);
    smtpForm->addRow(LabelSMTPUser, EditSMTPUser);
    smtpForm->addRow(LabelSMTPPassword, EditSMTPPassword);
    smtpForm->addRow(smtpLabel(110), SpinEditSMTPPort);
    outer->addWidget(smtp, 1);

    auto* ftp = Group(page);
    m_captions.push_back({ ftp, 107 });
    auto* ftpForm = new QFormLayout(ftp);
    auto ftpLabel = [&](int entry) {
        auto* l = new QLabel(ftp);
        m_captions.push_back({ l, entry });
        return l;
    };
    EditFTPHostAVI = new QLineEdit(ftp);
    EditFTPUserAVI = new QLineEdit(ftp);
    EditFTPPasswordAVI = PasswordEdit(ftp);
    SpinEditFTPPortAVI = new SpinEdit(0, 99999, ftp);
    SpinEditFTPPortAVI->setFixedWidth(73);
    EditKatAVI = new QLineEdit(ftp);
    ftpForm->addRow(ftpLabel(108), EditFTPHostAVI);
    ftpForm->addRow(ftpLabel(109), EditFTPUserAVI);
    ftpForm->addRow(ftpLabel(19), EditFTPPasswordAVI);
    ftpForm->addRow(ftpLabel(110), SpinEditFTPPortAVI);
    ftpForm->addRow(ftpLabel(155), EditKatAVI);
    outer->addWidget(ftp, 1);
    return page;
}

// The buttons and the panel are children of the dialog itself, not of a page, and are in no
// layout; the buttons keep these coordinates whatever the dialog's size.
void TForm2::buildButtons()
{
    ButtonOK = new QPushButton("OK", this);
    ButtonAnuluj = new QPushButton(this);
    ButtonApply = new QPushButton(this);
    // Comes to 411: a button 25 pixels high then ends at 436, 8 pixels above 444.
    const int top = 444 - 8 - 25;
    ButtonOK->setGeometry(8, top, 75, 25);
    // The buttons stand 8 pixels apart: 8 + 75 + 8 = 91, and 91 + 75 + 8 = 174. Widening one means
    // moving those to its right.
    ButtonAnuluj->setGeometry(91, top, 75, 25);
    ButtonApply->setGeometry(174, top, 75, 25);
    ButtonOK->setDefault(true);
    m_captions.push_back({ ButtonAnuluj, 14 });
    m_captions.push_back({ ButtonApply, 136 });
    QObject::connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
    QObject::connect(ButtonApply, &QPushButton::clicked, this, [this] { ButtonApplyClick(); });
    QObject::connect(ButtonAnuluj, &QPushButton::clicked, this, [this] { ButtonAnulujClick(); });

    PanelProgres = new RoundedPanel(30, QColor(SkinColour::InfoBackground), this);
    QFont bold = font();
    bold.setBold(true);
    PanelProgres->setFont(bold);
    PanelProgres->setContentsMargins(16, 4, 16, 4);
    // A child created before its dialog is shown would appear with it; the explicit hide keeps the
    // panel out of sight until it is shown by a call of its own.
    PanelProgres->hide();
}

}
