#include "ui/config_dialog.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "base/station_ui.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "camera/settings_apply.h"
#include "camera/source_watch.h"
#include "config/settings_check.h"
#include "config/settings_dump.h"
#include "config/stream_url.h"
#include "platform/capture.h"
#include "platform/local_addresses.h"
#include "platform/stream_device.h"
#include "ui/config_stream_fields.h"
#include "ui/config_widgets.h"
#include "ui/rounded_panel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QUrl>

namespace vistrel {

namespace {

// Fixed inner size of the window. The constructor takes half of it, 303 by 222, to centre the
// window.
constexpr QSize kClientSize { 606, 444 };

QString Qt8(const std::string& text) { return QString::fromStdString(text); }
QString Entry(int entry) { return Qt8(Text(entry)); }
QString Entry(TextId entry) { return Qt8(Text(entry)); }
}

std::string FormatEntryText(uint32_t compression, int width, int height, int bitCount)
{
    return CompressionText(compression) + " " + std::to_string(width) + "X" + std::to_string(height) + ", "
        + std::to_string(bitCount) + " " + Text(TextId::Bits);
}

TForm2::TForm2(QWidget* parent)
    : QDialog(parent,
          Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
              | Qt::WindowCloseButtonHint)
{
    setFixedSize(kClientSize);
    // Exists from here on, so the rules, the fillers and the record copies can use m_stream
    // without a null check.
    m_stream = std::make_unique<StreamFields>();
    m_pages = new QTabWidget(this);
    m_pages->setGeometry(8, 8, 593, 390);
    m_pageGeneral = buildGeneralPage();
    m_pageInformation = buildInformationPage();
    m_pageCamera = buildCameraPage();
    m_pageDetection = buildDetectionPage();
    m_pageRemote = buildRemoteAccessPage();
    m_pageFtp = buildFtpPage();
    m_pageSmtpFtp = buildSmtpFtpPage();
    m_pageSms = buildSmsGatewayPage();
    // Pages of the other mode stay children of the page control, hidden.
    for (QWidget* page : { m_pageGeneral, m_pageInformation, m_pageCamera, m_pageDetection, m_pageRemote, m_pageFtp,
             m_pageSmtpFtp, m_pageSms }) {
        // buildSmsGatewayPage gives nullptr in a station without SMS alarms, so a page may be
        // missing here.
        if (!page)
            continue;
        page->setParent(m_pages);
        page->hide();
    }
    buildButtons();
    // Comes after the builders, because it fills m_captions' controls and dereferences many others
    // without a check.
    ApplyConfigTexts();
    showPages(ConfigMode::General);
    // On a 1920 by 1080 screen at the origin QRect's centre is (959, 539), which puts the window
    // at (656, 317). Without a screen the window system chooses the place.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kClientSize.width() / 2, kClientSize.height() / 2));
}

// Defined here and not in the header, because unique_ptr needs the complete StreamFields type to
// delete it and the header only declares that class.
TForm2::~TForm2() = default;

int TForm2::ApplyConfigTexts()
{
    for (const Caption& caption : m_captions) {
        const QString text = Entry(caption.entry);
        if (auto* group = dynamic_cast<QGroupBox*>(caption.control))
            group->setTitle(text);
        else if (auto* button = dynamic_cast<QAbstractButton*>(caption.control))
            button->setText(text);
        else if (auto* label = dynamic_cast<QLabel*>(caption.control))
            label->setText(text);
        else
            return -1;
    }
    const int connectItems[] = { 57, 58, 59, 60 };
    for (int i = 0; i < 4; ++i)
        RadioGroupConnectMode->setItemText(i, Entry(connectItems[i]));
    const int recordingItems[] = { 57, 73, 74 };
    for (int i = 0; i < 3; ++i)
        RadioGroupZapis->setItemText(i, Entry(recordingItems[i]));
    RadioGroupKomprMPEG4->setItemText(0, Entry(TextId::None77));
    RadioGroupKomprMPEG4->setItemText(1, Entry(TextId::Compression78) + " MPEG-4");
    RadioGroupKomprMPEG4->setItemText(2, Entry(TextId::Compression78) + " H.264");
    RadioGroupDR->setItemText(0, Entry(TextId::Text0SwitchedOff));
    RadioGroupDR->setItemText(1, Entry(TextId::Low));
    RadioGroupDR->setItemText(4, Entry(TextId::Medium));
    RadioGroupDR->setItemText(7, Entry(TextId::High));
    ComboBoxTVWej->setItemText(0, Entry(TextId::Composite));
    ComboBoxTVWej->setItemText(1, Entry(TextId::SVideo));
    m_memoUwaga->setPlainText(Entry(TextId::NoteUseTVDeviceConfigurationOnly));
    applySmsTexts();
    m_labelPowiadTekst->setText(
        Entry(TextId::YourTextMax) + QString::number(EditPowiadTekst->maxLength()) + Entry(TextId::Characters));
    const QString guide = Qt8(Paths().programFolder + Text(TextId::UsersGuidePdf67));
    m_labelGuide->setText(
        QString("<a href=\"%1\">%2</a>").arg(QUrl::fromLocalFile(guide).toString(), Entry(TextId::UsersGuidePdf)));

    // Sizes that follow the language's texts.
    const bool english = Language() == LanguageId::English;
    PanelProgres->setFixedSize(english ? 280 : 400, 60);
    // The design widths, unless the text needs more: a clipped caption
    // would not say what the box does.
    const int authenticationWidth = Language() == LanguageId::Norwegian ? 70 : 177;
    CheckBoxSMTPAutent->setFixedWidth(std::max(authenticationWidth, CheckBoxSMTPAutent->sizeHint().width()));
    return 0;
}

// Rebuilds the tab row from pages that already exist, so it can run on each prepare without losing
// what the controls hold.
void TForm2::showPages(ConfigMode mode)
{
    struct Page {
        QWidget* widget;
        int entry;
    };
    std::vector<Page> pages;
    if (mode == ConfigMode::General) {
        pages = { { m_pageGeneral, 46 }, { m_pageInformation, 47 } };
    } else {
        pages = { { m_pageCamera, 49 }, { m_pageDetection, 50 }, { m_pageRemote, 52 } };
        // Asks the live general settings, not the dialog's copy, so the FTP page follows the mode
        // in force when the window is prepared.
        if (General().isWwwServerMode())
            pages.push_back({ m_pageFtp, 54 });
        pages.push_back({ m_pageSmtpFtp, 154 });
        if (m_pageSms)
            pages.push_back({ m_pageSms, 139 });
    }
    // clear takes the tabs off but does not delete the page widgets, which is why the same pages
    // can be added again below.
    m_pages->clear();
    for (const Page& page : pages)
        m_pages->addTab(page.widget, Entry(page.entry));
    m_pages->setCurrentIndex(0);
}

std::vector<std::string> TForm2::visiblePageNames() const
{
    // m_pageSms may be null here; it then matches nothing, since widget(i) is non-null for a valid
    // tab.
    const std::pair<QWidget*, const char*> names[] = { { m_pageGeneral, "TabSheetDP" },
        { m_pageInformation, "TabSheet3" }, { m_pageCamera, "TabSheet1" }, { m_pageDetection, "TabSheet2" },
        { m_pageRemote, "TabSheetDostep" }, { m_pageFtp, "TabSheetFTP" }, { m_pageSmtpFtp, "TabSheetSMTP_FTP" },
        { m_pageSms, "TabSheetBramkaSMS" } };
    std::vector<std::string> result;
    for (int i = 0; i < m_pages->count(); ++i)
        for (const auto& [page, name] : names)
            if (m_pages->widget(i) == page)
                result.emplace_back(name);
    return result;
}

// Gives nullptr in general mode, where the index is -1, and for an index outside the set, so
// callers have to check the result.
TObrazKam* TForm2::dialogCamera() const
{
    TObrazyKam* set = CameraSet();
    if (!set || m_cameraIndex < 0 || m_cameraIndex >= set->MaxObrazyKam())
        return nullptr;
    return set->camera(m_cameraIndex);
}

int TForm2::prepare(ConfigMode mode, int cameraIndex)
{
    PanelProgres->hide();
    m_mode = mode;
    m_cameraIndex = mode == ConfigMode::General ? -1 : cameraIndex;
    showPages(mode);
    if (mode == ConfigMode::General) {
        setWindowTitle(Entry(TextId::Configuration));
        m_general = General();
        const int loaded = LoadGeneralSettings(m_general, phoneBook ? phoneBook() : std::vector<std::string> {});
        generalToControls(m_general);
        applyConnectModeRule();
        return loaded;
    }

    setWindowTitle(Entry(TextId::ConfigurationOfCamera) + " " + QString::number(cameraIndex + 1));
    m_labelKodek->setText(Entry(TextId::Codec) + ": " + Qt8(General().fourCC));
    fillDeviceList();
    const int loaded = PrepareCameraPages(cameraIndex);
    if (TObrazKam* camera = dialogCamera()) {
        m_cameraSettings = camera->pendingSettings();
        cameraToControls(m_cameraSettings);
    }
    applyActiveRule();
    applyRecordingRule();
    applyEmailRule();
    applySmtpAuthenticationRule();
    applySmsRule();
    return loaded;
}

int TForm2::ShowConfiguration(ConfigMode mode, int cameraIndex)
{
    if (trayClicksAccepted)
        trayClicksAccepted(false);
    int result = prepare(mode, cameraIndex);
    if (result < 0)
        Ui().messageBox(Text(TextId::VistrelInformation), Text(TextId::CriticalErrorTheSettingsStoreCannot),
            MessageIcon::Information);
    else
        result = exec() == QDialog::Accepted ? 0 : -1;
    if (trayClicksAccepted)
        trayClicksAccepted(true);
    return result;
}

// The progress panel's visibility doubles as the busy flag. Qt counts a child as visible only
// while its window is shown, so this is false for a hidden dialog.
bool TForm2::isApplying() const { return PanelProgres->isVisible(); }

// Locks or unlocks the window around apply. The entry is used only when locking, so unlocking
// calls pass 0.
void TForm2::setApplying(bool applying, int entry)
{
    ButtonOK->setEnabled(!applying);
    ButtonApply->setEnabled(!applying);
    ButtonAnuluj->setEnabled(!applying);
    m_pages->setEnabled(!applying);
    if (!applying) {
        PanelProgres->hide();
        return;
    }
    PanelProgres->setText(Entry(entry));
    const QSize size = PanelProgres->size();
    // Centred across and 50 pixels above the middle: a 280 by 60 panel in the 606 by 444 window
    // lands at (163, 142).
    PanelProgres->move((width() - size.width()) / 2, height() / 2 - 50 - size.height() / 2);
    PanelProgres->raise();
    PanelProgres->show();
    // Painted at once, because apply then works on this same thread and no paint event would be
    // handled until it ends.
    PanelProgres->repaint();
}

int TForm2::apply(bool)
{
    const bool general = m_mode == ConfigMode::General;
    setApplying(true, general ? 42 : 43);
    int result = -1;
    if (general) {
        controlsToGeneral(m_general);
        const int saved = SaveGeneralSettings(m_general);
        if (saved == 1) {
            // Settings the servers or the grid depend on changed.
            DumpGeneralSettings();
            if (rebuildCameras)
                rebuildCameras();
        }
        result = saved >= 0 ? 0 : -1;
    } else if (TObrazKam* camera = dialogCamera()) {
        for (const QString& url : { m_stream->url(), m_stream->detectUrl() }) {
            if (const std::string problem = StreamUrlProblem(url.toStdString()); !problem.empty()) {
                Ui().messageBox(Text(TextId::VistrelInformation), problem, MessageIcon::Information);
                setApplying(false, 0);
                return -1;
            }
        }
        controlsToCamera(m_cameraSettings);
        if (RecordsNothing(m_cameraSettings))
            Ui().messageBox(Text(TextId::VistrelInformation), NothingRecordedWarning(), MessageIcon::Information);
        // The camera restarts alone with the copy, as for a change from the
        // pages; its snapshot is replaced only while it is stopped.
        result = CameraSet()->settingsApplier().applyEdited(m_cameraIndex, m_cameraSettings);
        m_cameraSettings = camera->pendingSettings();
    }
    setApplying(false, 0);
    return result;
}

// On failure the window stays open with the user's entries. For a local camera the device choice
// is cleared, so that a device has to be picked again.
void TForm2::ButtonOKClick()
{
    const int result = apply(true);
    if (result == 0) {
        accept();
        return;
    }
    // A stream has no device to choose again.
    if (m_mode == ConfigMode::Camera && m_stream->url().isEmpty())
        clearDeviceChoice();
}

void TForm2::ButtonApplyClick() { apply(false); }

void TForm2::ButtonAnulujClick() { reject(); }

// Qt sends the Escape key here as well as Cancel, so this check keeps either from closing the
// window in the middle of an apply.
void TForm2::reject()
{
    if (isApplying())
        return;
    QDialog::reject();
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // The window's close button arrives here; ignoring the event keeps the window open until the
    // apply has ended.
    if (isApplying()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Refilled on each showing, so the user name and the local address are current.
void TForm2::showEvent(QShowEvent* event)
{
    fillInformation();
    QDialog::showEvent(event);
}

void TForm2::fillInformation()
{
    LabelWersja->setText(Entry(TextId::Version) + ": " + QStringLiteral(VISTREL_VERSION));
    std::string user;
    ReadUserName(user);
    LabelKodU->setText(Entry(TextId::UserName) + ": " + Qt8(user));
    const std::vector<std::string> addresses = LocalAddresses();
    LabelIP->setText(Entry(TextId::YourIPAddress) + ": " + (addresses.empty() ? QString() : Qt8(addresses.front())));
    LabelWersjaNew->clear();
    const QString site = Qt8(General().makerSite);
    m_labelSite->setText(site.isEmpty() ? QString() : QString("<a href=\"%1\">%1</a>").arg(site.toHtmlEscaped()));
}

void TForm2::checkForNewVersion()
{
    LabelWersjaNew->setText(Entry(TextId::Checking));
    LabelWersjaNew->repaint();
    const std::string version = checkForUpgrade ? checkForUpgrade() : std::string();
    LabelWersjaNew->clear();
    if (!version.empty() && openUpgrade) {
        openUpgrade(version);
        return;
    }
    LabelWersjaNew->setText(Entry(TextId::NoNewVersionForDownload));
}

// ---- Enable and visibility rules ---------------------------------------

void TForm2::applyConnectModeRule()
{
    // Index 0 switches off the ports and the dial-up fields, 1 and 2 allow the ports only, and 3
    // allows both.
    const int mode = RadioGroupConnectMode->itemIndex();
    const bool ports = mode > 0;
    for (QWidget* control : std::initializer_list<QWidget*> { SpinEditPortMPEG4, SpinEditPortWWW, LabelPortMPEG4,
             LabelPortWWW })
        control->setEnabled(ports);
    const bool dialUp = mode == 3;
    for (QWidget* control : std::initializer_list<QWidget*> { GroupBoxModemAwaryjne, ComboBoxDialUp, LabelDialUp,
             LabelModemDelay, SpinEditModemDelay })
        control->setEnabled(dialUp);
}

// Hiding a group does not clear it: controlsToCamera still reads its fields, so an inactive camera
// keeps its settings.
void TForm2::applyActiveRule()
{
    const bool active = CheckBoxActive->isChecked();
    GroupBoxKam->setVisible(active);
    m_stream->GroupBoxStream->setVisible(active);
    const bool network = !m_stream->url().isEmpty();
    // A network camera has no device or video input to choose.
    ComboBoxDev->setEnabled(!network);
    // The video input needs an active camera with an empty stream address; either condition
    // failing hides it.
    GroupBoxTV->setVisible(active && !network);
}

void TForm2::applyRecordingRule()
{
    const bool recording = RadioGroupZapis->itemIndex() != 0;
    SpinEditFps->setEnabled(recording);
    LabeledEditFps->setEnabled(recording);
    RadioGroupKomprMPEG4->setEnabled(recording);
}

// Disabled fields keep their text and are still saved, so the address is there when e-mail is
// switched on again.
void TForm2::applyEmailRule()
{
    const bool enabled = CheckBoxEmail->isChecked();
    EditEmail->setEnabled(enabled);
    LabelEmail->setEnabled(enabled);
    SpinEditEmailInterval->setEnabled(enabled);
    LabelEmailInterval->setEnabled(enabled);
}

void TForm2::applySmtpAuthenticationRule()
{
    const bool enabled = CheckBoxSMTPAutent->isChecked();
    for (QWidget* control :
        std::initializer_list<QWidget*> { EditSMTPUser, EditSMTPPassword, LabelSMTPUser, LabelSMTPPassword })
        control->setEnabled(enabled);
}

// A stream address outranks the chosen device. With neither, the index is -1 and fillFormatList
// leaves the list empty.
void TForm2::deviceChanged()
{
    if (!m_stream->url().isEmpty()) {
        fillStreamFormat();
        return;
    }
    fillFormatList(ComboBoxDev->currentIndex());
}

void TForm2::fillStreamFormat()
{
    // Emptied before any early return, so formats of an earlier source never stay on show while
    // the stream is asked or when it cannot be reached.
    ComboBoxFormat->clear();
    CameraSettings settings;
    if (dialogCamera())
        settings = m_cameraSettings;
    // The typed stream fields go over a local copy, so asking for the format changes neither
    // m_cameraSettings nor the camera's record.
    m_stream->store(settings);
    TObrazyKam* set = CameraSet();
    TObrazKam* camera = set ? set->camera(m_cameraIndex) : nullptr;
    if (!camera || !StreamUrlProblem(settings.streamUrl).empty())
        return;
    std::vector<CaptureFormat> formats;
    const int listed = camera->sourceWatch().streamDevice(settings)->formats(formats);
    // The callback runs the whole method again and reads the fields afresh, so an address edited
    // while waiting is the one then asked about.
    if (listed == CaptureCode::Pending) {
        // The stream is asked off this thread; the list fills when it answers.
        camera->sourceWatch().whenProbed(this, [this] { fillStreamFormat(); });
        return;
    }
    if (listed != CaptureCode::Ok)
        return; // unreachable now: no size to show, the camera will wait for it
    for (const CaptureFormat& format : formats)
        ComboBoxFormat->addItem(Qt8(FormatEntryText(format.compression, format.width, format.height, format.bitCount)));
    // A stream offers one format, so it is chosen for the user. On an empty list this selects
    // nothing.
    ComboBoxFormat->setCurrentIndex(0);
}

void TForm2::clearDeviceChoice()
{
    ComboBoxDev->setCurrentIndex(-1);
    // Called directly, since setting -1 on a list that is already at -1 signals no change.
    deviceChanged();
}

// ---- Lists ---------------------------------------------------------------

void TForm2::fillDeviceList()
{
    ComboBoxDev->clear();
    // An item's position is the index later passed to OpenVideoDevice and saved as
    // settings.device, so the list must keep the enumeration order.
    for (const std::string& name : EnumerateVideoDevices())
        ComboBoxDev->addItem(Qt8(name));
    // Qt selects the first item added to an empty list by itself; this undoes it, so that no
    // device counts as chosen.
    ComboBoxDev->setCurrentIndex(-1);
}

// Opens the device just to list its formats; the shared pointer gives up its hold on return. The
// row number is what settings.format saves, so entries must not be sorted or left out.
void TForm2::fillFormatList(int device)
{
    ComboBoxFormat->clear();
    if (device < 0)
        return;
    std::shared_ptr<CaptureDevice> source;
    if (OpenVideoDevice(device, source) != CaptureCode::Ok || !source)
        return;
    std::vector<CaptureFormat> formats;
    if (source->formats(formats) != CaptureCode::Ok)
        return; // a device whose formats cannot be listed offers none
    for (const CaptureFormat& format : formats)
        ComboBoxFormat->addItem(Qt8(FormatEntryText(format.compression, format.width, format.height, format.bitCount)));
    ComboBoxFormat->setCurrentIndex(-1);
}

// ---- Records and controls ---------------------------------------------------

void TForm2::generalToControls(const GeneralSettings& settings)
{
    RadioGroupConnectMode->setItemIndex(settings.connectMode);
    ComboBoxDialUp->clear();
    if (phoneBook)
        for (const std::string& entry : phoneBook())
            ComboBoxDialUp->addItem(Qt8(entry));
    // An entry missing from the phone book gives -1, which clears the edit text. The next line
    // must therefore come second: it puts the saved name back.
    ComboBoxDialUp->setCurrentIndex(ComboBoxDialUp->findText(Qt8(settings.dialUp), Qt::MatchExactly | Qt::MatchCaseSensitive));
    ComboBoxDialUp->setEditText(Qt8(settings.dialUp));
    SpinEditModemDelay->setValue(settings.disconnectDelay);
    // The pairing is easy to swap: the MPEG4 port is p2pLokalPort2 and the WWW port is
    // p2pLokalPort, here and in controlsToGeneral.
    SpinEditPortMPEG4->setValue(settings.p2pLokalPort2);
    SpinEditPortWWW->setValue(settings.p2pLokalPort);
    CheckBoxAutoStart->setChecked(settings.autoStart);
    CheckBoxWersjaNew->setChecked(settings.autoUpgrade);
}

// Overwrites only the fields that have a control; the rest of the record keeps its loaded values
// and goes back to the store with them.
void TForm2::controlsToGeneral(GeneralSettings& settings)
{
    settings.connectMode = RadioGroupConnectMode->itemIndex();
    // The editable list saves what is typed, in the phone book or not.
    settings.dialUp = ComboBoxDialUp->currentText().toStdString();
    settings.disconnectDelay = SpinEditModemDelay->currentValue();
    settings.p2pLokalPort2 = SpinEditPortMPEG4->currentValue();
    settings.p2pLokalPort = SpinEditPortWWW->currentValue();
    settings.autoStart = CheckBoxAutoStart->isChecked();
    settings.autoUpgrade = CheckBoxWersjaNew->isChecked();
}

// The order matters at the top: the device and the stream fields must be set before the format
// list, which is built from them.
void TForm2::cameraToControls(const CameraSettings& settings)
{
    CheckBoxActive->setChecked(settings.active);
    EditNazwaKam->setText(Qt8(settings.nazwaKam));
    // A saved index past the end counts as no choice: index 2 with two devices present fails 2 < 2
    // and gives -1.
    ComboBoxDev->setCurrentIndex(settings.device < ComboBoxDev->count() ? settings.device : -1);
    m_stream->load(settings);
    if (settings.isNetworkCamera()) {
        fillStreamFormat();
    } else {
        fillFormatList(ComboBoxDev->currentIndex());
        // Chosen only after the list is rebuilt, since fillFormatList ends with nothing selected.
        ComboBoxFormat->setCurrentIndex(settings.format < ComboBoxFormat->count() ? settings.format : -1);
    }
    SpinEditSystemFps->setValue(settings.systemFps);
    ComboBoxTVWej->setCurrentIndex(settings.tvCardInput);
    RadioGroupKomprMPEG4->setItemIndex(settings.codecMpeg4);
    RadioGroupZapis->setItemIndex(settings.zapis);
    SpinEditFps->setValue(settings.fps);
    RadioGroupDR->setItemIndex(settings.drCzulosc);
    // Also loads the camera's picture and starts its refresh timer, so m_cameraIndex must already
    // be set, as prepare does.
    detectionAreaToControls(settings);
    CheckBoxZezwWWW->setChecked(settings.wwwZezw);
    CheckBoxZezwWAP->setChecked(settings.wapZezw);
    EditPowiadTekst->setText(Qt8(settings.powiadText));
    CheckBoxEmail->setChecked(settings.zezwEmail);
    EditEmail->setText(Qt8(settings.emailAdres));
    CheckBoxFTP->setChecked(settings.zezwFtp);
    CheckBoxGlos->setChecked(settings.zezwGlos);
    CheckBoxBeep->setChecked(settings.zezwBeep);
    EditFTPHost->setText(Qt8(settings.ftpHost));
    EditFTPUser->setText(Qt8(settings.ftpUser));
    EditFTPPassword->setText(Qt8(settings.ftpPassword));
    SpinEditFTPPort->setValue(settings.ftpPort);
    EditKatWWW->setText(Qt8(settings.ftpKat));
    EditSMTPHost->setText(Qt8(settings.smtpHost));
    CheckBoxSMTPAutent->setChecked(settings.smtpAutent);
    EditSMTPUser->setText(Qt8(settings.smtpUser));
    EditSMTPPassword->setText(Qt8(settings.smtpPassword));
    SpinEditSMTPPort->setValue(settings.smtpPort);
    EditFTPHostAVI->setText(Qt8(settings.ftpHostAvi));
    EditFTPUserAVI->setText(Qt8(settings.ftpUserAvi));
    EditFTPPasswordAVI->setText(Qt8(settings.ftpPasswordAvi));
    SpinEditFTPPortAVI->setValue(settings.ftpPortAvi);
    EditKatAVI->setText(Qt8(settings.ftpKatAvi));
    smsToControls(settings);
}

// The mirror of cameraToControls: a setting added to one has to be added to the other, or it is
// shown but not saved, or overwritten unseen.
void TForm2::controlsToCamera(CameraSettings& settings)
{
    settings.active = CheckBoxActive->isChecked();
    settings.nazwaKam = EditNazwaKam->text().toStdString();
    // An empty choice is saved as -1, for the device and the format alike, and loads again as no
    // choice.
    settings.device = ComboBoxDev->currentIndex();
    settings.format = ComboBoxFormat->currentIndex();
    settings.systemFps = SpinEditSystemFps->currentValue();
    settings.tvCardInput = ComboBoxTVWej->currentIndex();
    settings.codecMpeg4 = RadioGroupKomprMPEG4->itemIndex();
    settings.zapis = RadioGroupZapis->itemIndex();
    settings.fps = SpinEditFps->currentValue();
    settings.drCzulosc = RadioGroupDR->itemIndex();
    controlsToDetectionArea(settings);
    settings.wwwZezw = CheckBoxZezwWWW->isChecked();
    settings.wapZezw = CheckBoxZezwWAP->isChecked();
    settings.powiadText = EditPowiadTekst->text().toStdString();
    settings.zezwEmail = CheckBoxEmail->isChecked();
    settings.emailAdres = EditEmail->text().toStdString();
    settings.zezwFtp = CheckBoxFTP->isChecked();
    settings.zezwGlos = CheckBoxGlos->isChecked();
    settings.zezwBeep = CheckBoxBeep->isChecked();
    settings.ftpHost = EditFTPHost->text().toStdString();
    settings.ftpUser = EditFTPUser->text().toStdString();
    settings.ftpPassword = EditFTPPassword->text().toStdString();
    settings.ftpPort = SpinEditFTPPort->currentValue();
    settings.ftpKat = EditKatWWW->text().toStdString();
    settings.smtpHost = EditSMTPHost->text().toStdString();
    settings.smtpAutent = CheckBoxSMTPAutent->isChecked();
    settings.smtpUser = EditSMTPUser->text().toStdString();
    settings.smtpPassword = EditSMTPPassword->text().toStdString();
    settings.smtpPort = SpinEditSMTPPort->currentValue();
    settings.ftpHostAvi = EditFTPHostAVI->text().toStdString();
    settings.ftpUserAvi = EditFTPUserAVI->text().toStdString();
    settings.ftpPasswordAvi = EditFTPPasswordAVI->text().toStdString();
    settings.ftpPortAvi = SpinEditFTPPortAVI->currentValue();
    settings.ftpKatAvi = EditKatAVI->text().toStdString();
    controlsToSms(settings);
    // Has to run before the check below, which must judge the stream fields as they stand now and
    // not as they were loaded.
    m_stream->store(settings);
    if (settings.isNetworkCamera())
        settings.format = 0;
}

}
