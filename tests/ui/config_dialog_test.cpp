#include "ui/config_dialog.h"

#include "base/station_paths.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"

#include "config/detection_mask.h"
#include "config/settings_dump.h"
#include "platform/capture.h"
#include "ui/config_widgets.h"
#include "ui/mask_editor.h"
#include "ui/rounded_panel.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace vistrel {
namespace {

class ConfigDialogTest : public StoreFixture {
protected:
    int storedInteger(const char* name)
    {
        int32_t value = -12345;
        EXPECT_EQ(m_store->readInteger(kRootKey, name, value), StoreStatus::Ok);
        return value;
    }

    static void type(SpinEdit* spin, const QString& text)
    {
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_Delete);
        QTest::keyClicks(spin, text);
    }
};

TEST_F(ConfigDialogTest, ConnectionModeEnablesThePortsAndOnlyTheFallbackModeTheDialUpGroup)
{
    TForm2 dialog;
    ASSERT_EQ(dialog.prepare(ConfigMode::General, -1), 0);
    struct Case {
        int mode;
        bool ports;
        bool dialUp;
    };
    for (const Case& c : { Case { 0, false, false }, Case { 1, true, false }, Case { 2, true, false },
             Case { 3, true, true } }) {
        SCOPED_TRACE(c.mode);
        dialog.RadioGroupConnectMode->setItemIndex(c.mode);
        dialog.applyConnectModeRule();
        EXPECT_EQ(dialog.SpinEditPortWWW->isEnabled(), c.ports);
        EXPECT_EQ(dialog.SpinEditPortMPEG4->isEnabled(), c.ports);
        EXPECT_EQ(dialog.ComboBoxDialUp->isEnabled(), c.dialUp);
        EXPECT_EQ(dialog.SpinEditModemDelay->isEnabled(), c.dialUp);
        EXPECT_EQ(dialog.LabelDialUp->isEnabled(), c.dialUp);
    }
}

TEST_F(ConfigDialogTest, TypedPortsAreClampedToTheRangeAndAnEmptyOneSavesAsZero)
{
    TForm2 dialog;
    int rebuilds = 0;
    dialog.rebuildCameras = [&] { ++rebuilds; };
    ASSERT_EQ(dialog.prepare(ConfigMode::General, -1), 0);
    dialog.RadioGroupConnectMode->setItemIndex(1);
    dialog.applyConnectModeRule();
    type(dialog.SpinEditPortWWW, "70000");
    type(dialog.SpinEditPortMPEG4, "");
    dialog.ButtonApplyClick();
    EXPECT_EQ(storedInteger("P2P_Lokal_Port"), 64000);
    EXPECT_EQ(storedInteger("P2P_Lokal_Port_2"), 0);
    EXPECT_EQ(General().p2pLokalPort, 64000);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(ConfigDialogTest, OkWithoutAChangeClosesWithoutRebuildingAndAChangedPortRebuilds)
{
    TForm2 dialog;
    int rebuilds = 0;
    dialog.rebuildCameras = [&] { ++rebuilds; };
    ASSERT_EQ(dialog.prepare(ConfigMode::General, -1), 0);
    dialog.show();
    dialog.ButtonOKClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(rebuilds, 0);

    // Only the autostart choice: saved, but nothing to rebuild.
    ASSERT_EQ(dialog.prepare(ConfigMode::General, -1), 0);
    dialog.CheckBoxWersjaNew->setChecked(true);
    dialog.ButtonOKClick();
    EXPECT_EQ(rebuilds, 0);

    ASSERT_EQ(dialog.prepare(ConfigMode::General, -1), 0);
    dialog.SpinEditPortWWW->setValue(30100);
    dialog.ButtonOKClick();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(storedInteger("P2P_Lokal_Port"), 30100);
}

TEST_F(ConfigDialogTest, WhileSavingTheWindowRefusesToClose)
{
    TForm2 dialog;
    bool visibleAfterCancel = false;
    bool applyingSeen = false;
    dialog.rebuildCameras = [&] {
        applyingSeen = dialog.isApplying() && !dialog.ButtonOK->isEnabled();
        dialog.ButtonAnulujClick();
        dialog.close();
        visibleAfterCancel = dialog.isVisible();
    };
    ASSERT_EQ(dialog.prepare(ConfigMode::General, -1), 0);
    dialog.show();
    dialog.SpinEditPortMPEG4->setValue(31000);
    dialog.ButtonApplyClick();
    EXPECT_TRUE(applyingSeen);
    EXPECT_TRUE(visibleAfterCancel);
    EXPECT_FALSE(dialog.isApplying());
    EXPECT_TRUE(dialog.ButtonOK->isEnabled());
}

TEST_F(ConfigDialogTest, CameraPagesFollowTheirRules)
{
    TForm2 dialog;
    dialog.prepare(ConfigMode::Camera, 0);
    dialog.show();

    // "Aktywna": the device groups show while checked, and every click
    // drops the device so that it is chosen again.
    dialog.ComboBoxDev->addItem("device");
    dialog.ComboBoxDev->setCurrentIndex(dialog.ComboBoxDev->count() - 1);
    dialog.CheckBoxActive->setChecked(false);
    dialog.CheckBoxActive->click();
    EXPECT_TRUE(dialog.CheckBoxActive->isChecked());
    EXPECT_TRUE(dialog.GroupBoxKam->isVisible());
    EXPECT_TRUE(dialog.GroupBoxTV->isVisible());
    EXPECT_EQ(dialog.ComboBoxDev->currentIndex(), -1);
    EXPECT_EQ(dialog.ComboBoxFormat->count(), 0);
    dialog.CheckBoxActive->click();
    EXPECT_FALSE(dialog.GroupBoxKam->isVisible());

    for (int recording : { 0, 1, 2 }) {
        dialog.RadioGroupZapis->setItemIndex(recording);
        dialog.applyRecordingRule();
        EXPECT_EQ(dialog.SpinEditFps->isEnabled(), recording != 0);
        EXPECT_EQ(dialog.RadioGroupKomprMPEG4->isEnabled(), recording != 0);
    }

    dialog.CheckBoxEmail->setChecked(true);
    EXPECT_TRUE(dialog.EditEmail->isEnabled());
    dialog.CheckBoxEmail->setChecked(false);
    EXPECT_FALSE(dialog.EditEmail->isEnabled());
    EXPECT_FALSE(dialog.LabelEmail->isEnabled());

    dialog.CheckBoxSMTPAutent->setChecked(true);
    EXPECT_TRUE(dialog.EditSMTPUser->isEnabled());
    EXPECT_TRUE(dialog.EditSMTPPassword->isEnabled());
    dialog.CheckBoxSMTPAutent->setChecked(false);
    EXPECT_FALSE(dialog.EditSMTPUser->isEnabled());
    EXPECT_FALSE(dialog.LabelSMTPPassword->isEnabled());
}

// The camera pages; the SMS gateway's page comes last in a station that sends SMS.
std::vector<std::string> CameraPages(std::vector<std::string> pages)
{
#if VISTREL_SMS_ALARMS
    pages.emplace_back("TabSheetBramkaSMS");
#endif
    return pages;
}

TEST_F(ConfigDialogTest, CameraModeShowsTheFtpPageOnlyInWwwServerMode)
{
    TForm2 dialog;
    dialog.prepare(ConfigMode::Camera, 2);
    EXPECT_EQ(dialog.windowTitle().toStdString(), Text(TextId::ConfigurationOfCamera) + " 3");
    EXPECT_EQ(dialog.visiblePageNames(), CameraPages({ "TabSheet1", "TabSheet2", "TabSheetDostep", "TabSheetSMTP_FTP" }));

    GeneralSettings wwwServer = General();
    wwwServer.modeComm = 1;
    SetGeneral(wwwServer);
    dialog.prepare(ConfigMode::Camera, 2);
    EXPECT_EQ(dialog.visiblePageNames(),
        CameraPages({ "TabSheet1", "TabSheet2", "TabSheetDostep", "TabSheetFTP", "TabSheetSMTP_FTP" }));

    dialog.prepare(ConfigMode::General, -1);
    EXPECT_EQ(dialog.windowTitle().toStdString(), Text(TextId::Configuration));
    EXPECT_EQ(dialog.visiblePageNames(), (std::vector<std::string> { "TabSheetDP", "TabSheet3" }));
}

TEST_F(ConfigDialogTest, FormatEntriesNameCompressionSizeAndBits)
{
    EXPECT_EQ(FormatEntryText(0, 320, 240, 24), "RGB 320X240, 24 bity");
    EXPECT_EQ(FormatEntryText(0x32595559, 640, 480, 16), "YUY2 640X480, 16 bity"); // "YUY2"
    SetLanguage(LanguageId::English);
    EXPECT_EQ(FormatEntryText(0, 160, 120, 24), "RGB 160X120, 24 bits");
}

// A real camera set on the test-pattern devices, for the camera mode's OK.
class CameraConfigTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        StationPaths paths = StationPaths::forHome(m_folder.string() + "/", LanguageId::Polish);
        std::filesystem::create_directories(paths.filmsFolder);
        SetPaths(paths);
    }

    void TearDown() override
    {
        SetCameraSet(nullptr);
        m_set.reset();
        StoreFixture::TearDown();
    }

    void storeCamera(int index, bool active, int device)
    {
        const std::string key = CameraKey(index);
        ASSERT_TRUE(m_store->writeBoolean(key, "Active", active));
        ASSERT_TRUE(m_store->writeInteger(key, "Device", device));
        ASSERT_TRUE(m_store->writeInteger(key, "Format", 0));
    }

    void buildSet(int cameras)
    {
        m_set = std::make_unique<TObrazyKam>(SetGeometry { 0, 0, 640, 480 });
        SetCameraSet(m_set.get());
        m_set->SetMaxObrazyKam(cameras);
    }

    bool storedActive(int index)
    {
        bool active = true;
        EXPECT_EQ(m_store->readBoolean(CameraKey(index), "Active", active), StoreStatus::Ok);
        return active;
    }

    int storedDevice(int index)
    {
        int32_t device = -12345;
        EXPECT_EQ(m_store->readInteger(CameraKey(index), "Device", device), StoreStatus::Ok);
        return device;
    }

    std::unique_ptr<TObrazyKam> m_set;
};

TEST_F(CameraConfigTest, ActiveClickedOffAndOnAgainSavesTheCameraInactiveWithoutDevice)
{
    storeCamera(0, true, 0);
    buildSet(1);
    TForm2 dialog;
    ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
    ASSERT_TRUE(dialog.CheckBoxActive->isChecked());
    ASSERT_EQ(dialog.ComboBoxDev->currentIndex(), 0);
    dialog.show();
    dialog.CheckBoxActive->click();
    dialog.CheckBoxActive->click();
    dialog.ButtonOKClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(storedActive(0));
    EXPECT_EQ(storedDevice(0), -1);
}

// The capture thread reads the running camera's settings with every frame;
// the dialog must edit its own copy, and a save hands a new snapshot over
// while the camera is stopped, leaving the old one whole for whoever holds it.
TEST_F(CameraConfigTest, DialogNeverWritesTheSettingsOfARunningCamera)
{
    storeCamera(0, true, FindVideoDevice("Vistrel test pattern 1"));
    buildSet(1);
    TObrazKam& camera = *m_set->camera(0);
    ASSERT_TRUE(camera.isCapturing());
    const std::shared_ptr<const CameraSettings> running = camera.settings();
    const std::string nameBefore = running->nazwaKam;

    TForm2 dialog;
    ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
    dialog.show();
    dialog.EditNazwaKam->setText("Brama");
    EXPECT_EQ(camera.settings(), running) << "opening and editing leave the running snapshot alone";
    EXPECT_EQ(running->nazwaKam, nameBefore);

    dialog.ButtonApplyClick();
    EXPECT_TRUE(camera.isCapturing());
    EXPECT_EQ(camera.settings()->nazwaKam, "Brama");
    EXPECT_NE(camera.settings(), running);
    EXPECT_EQ(running->nazwaKam, nameBefore) << "a snapshot once handed out never changes";
}

TEST_F(CameraConfigTest, FailedRestartKeepsTheWindowOpenWithTheDeviceCleared)
{
    storeCamera(0, true, 0);
    storeCamera(1, false, -1);
    buildSet(4);
    TForm2 dialog;
    ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 1), 0);
    dialog.show();
    dialog.CheckBoxActive->click();
    dialog.ComboBoxDev->setCurrentIndex(0); // the device camera 1 already uses
    dialog.deviceChanged();
    dialog.ComboBoxFormat->setCurrentIndex(0);
    dialog.ButtonOKClick();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.ComboBoxDev->currentIndex(), -1);
    EXPECT_FALSE(storedActive(1)); // nothing saved after a failure
    EXPECT_TRUE(storedActive(0));
}

TEST(SpinValue, TypedTextsReadAsTheSpinBoxKeepsThem)
{
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = { { "70000", 64000 }, { "", 0 }, { "abc", 0 }, { "-5", 0 }, { "12", 12 },
        { "99999999999999999999", 64000 } };
    for (const Case& c : cases)
        EXPECT_EQ(SpinValue(c.text, 0, 64000), c.value) << c.text;
}

// The detection page shows the camera's current picture under the grid and
// carries the mask, the light-switch share and the e-mail interval between
// the store and the camera's record.
TEST_F(CameraConfigTest, DetectionPageShowsThePictureAndSavesTheAlarmFilters)
{
    storeCamera(0, false, -1);
    const std::string lastRow = std::string(600, '0') + std::string(25, '1');
    ASSERT_TRUE(m_store->writeString(CameraKey(0), "DR-maska", lastRow));
    ASSERT_TRUE(m_store->writeInteger(CameraKey(0), "Lightswitch", 40));
    const std::string firstCell = WithCellMasked("", 0, 0, true);
    ASSERT_TRUE(m_store->writeString(CameraKey(0), "Privacy mask", firstCell));
    buildSet(1);
    TObrazKam& camera = *m_set->camera(0);
    Bitmap frame(64, 48);
    frame.fill(20, 160, 200); // blue, green, red
    camera.prepareFrameBitmap(64, 48);
    camera.setCaptureEnabled(true);
    camera.FrameArrived(0, frame.data(), frame.imageSize());

    TForm2 dialog;
    ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
    EXPECT_EQ(dialog.MaskEditorDR->mask(), lastRow);
    EXPECT_EQ(dialog.SpinEditLightswitch->value(), 40);
    ASSERT_FALSE(dialog.MaskEditorDR->picture().isNull());
    EXPECT_EQ(dialog.MaskEditorDR->picture().pixelColor(10, 10), QColor(200, 160, 20));

    EXPECT_EQ(dialog.MaskEditorPrivacy->mask(), firstCell);
    dialog.MaskEditorDR->setMask(WithCellMasked(lastRow, 0, 0, true));
    dialog.MaskEditorPrivacy->setMask(WithCellMasked(firstCell, 24, 24, true));
    dialog.SpinEditEmailInterval->setValue(30);
    dialog.ButtonOKClick();
    EXPECT_EQ(camera.settings()->drMaska, WithCellMasked(lastRow, 0, 0, true));
    EXPECT_EQ(camera.settings()->emailInterval, 30);
    std::string stored;
    ASSERT_EQ(m_store->readString(CameraKey(0), "DR-maska", stored), StoreStatus::Ok);
    EXPECT_EQ(stored, WithCellMasked(lastRow, 0, 0, true));
    ASSERT_EQ(m_store->readString(CameraKey(0), "Privacy mask", stored), StoreStatus::Ok);
    EXPECT_EQ(stored, WithCellMasked(firstCell, 24, 24, true));
    int32_t interval = 0;
    ASSERT_EQ(m_store->readInteger(CameraKey(0), "Email interval", interval), StoreStatus::Ok);
    EXPECT_EQ(interval, 30);
}

// Every caption the window shows, on its pages and their tabs.
std::vector<std::string> ShownTexts(TForm2& dialog)
{
    std::vector<std::string> texts;
    for (int i = 0; i < dialog.pages()->count(); ++i) {
        texts.push_back(dialog.pages()->tabText(i).toStdString());
        QWidget* page = dialog.pages()->widget(i);
        for (auto* label : page->findChildren<QLabel*>())
            texts.push_back(label->text().toStdString());
        for (auto* button : page->findChildren<QAbstractButton*>())
            texts.push_back(button->text().toStdString());
        for (auto* group : page->findChildren<QGroupBox*>())
            texts.push_back(group->title().toStdString());
        for (auto* list : page->findChildren<QComboBox*>())
            for (int item = 0; item < list->count(); ++item)
                texts.push_back(list->itemText(item).toStdString());
    }
    return texts;
}

bool Shows(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

#if VISTREL_SMS_ALARMS

TEST_F(CameraConfigTest, SmsFieldsShowTheCamerasAccountAndSaveIt)
{
    SetLanguage(LanguageId::English);
    storeCamera(0, false, -1);
    const std::string key = CameraKey(0);
    ASSERT_TRUE(m_store->writeBoolean(key, "Zezw SMS", true));
    ASSERT_TRUE(m_store->writeString(key, "SMS tel", "601234567"));
    ASSERT_TRUE(m_store->writeInteger(key, "SMS Bramka", 4));
    ASSERT_TRUE(m_store->writeString(key, "SMS User", "gate-user"));
    ASSERT_TRUE(m_store->writeString(key, "SMS API_id", "3141592"));
    ASSERT_TRUE(m_store->writeInteger(key, "SMS typ", 1));
    buildSet(1);
    TForm2 dialog;
    dialog.ApplyConfigTexts();
    ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);

    const auto texts = ShownTexts(dialog);
    for (int entry : { 91, 92, 139, 140, 233, 261, 262, 263, 264 })
        EXPECT_TRUE(Shows(texts, Text(entry))) << "entry " << entry << ": " << Text(entry);
    for (int gateway = 0; gateway < 6; ++gateway)
        EXPECT_TRUE(Shows(texts, SmsGatewayName(gateway))) << SmsGatewayName(gateway);
    EXPECT_TRUE(dialog.CheckBoxSMS->isChecked());
    EXPECT_EQ(dialog.EditSMS->text().toStdString(), "601234567");
    EXPECT_EQ(dialog.ComboBoxBramkaSMS->currentIndex(), 4);
    EXPECT_NE(dialog.LabelSMSSite->text().indexOf("https://api.clickatell.com"), -1) << "the chosen gateway's site";
    EXPECT_EQ(dialog.EditSMSUser->text().toStdString(), "gate-user");
    EXPECT_EQ(dialog.EditSMSApiId->text().toStdString(), "3141592");
    EXPECT_EQ(dialog.RadioGroupSMSTyp->itemIndex(), 1);
    EXPECT_EQ(dialog.EditSMSPass->echoMode(), QLineEdit::Password);

    dialog.CheckBoxSMS->setChecked(false);
    EXPECT_FALSE(dialog.EditSMS->isEnabled());
    dialog.CheckBoxSMS->setChecked(true);
    EXPECT_TRUE(dialog.EditSMS->isEnabled());

    dialog.EditSMS->setText("48600100200");
    dialog.ComboBoxBramkaSMS->setCurrentIndex(3);
    dialog.EditSMSPass->setText("gate-secret");
    dialog.RadioGroupSMSTyp->setItemIndex(2);
    dialog.ButtonOKClick();
    const auto saved = m_set->camera(0)->settings();
    EXPECT_EQ(saved->smsTel, "48600100200");
    EXPECT_EQ(saved->smsBramka, 3);
    EXPECT_EQ(saved->smsPass, "gate-secret");
    EXPECT_EQ(saved->smsTyp, 2);
    EXPECT_EQ(saved->smsUser, "gate-user");
    std::string stored;
    ASSERT_EQ(m_store->readString(key, "SMS Pass", stored), StoreStatus::Ok);
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("gate-secret"), std::string::npos) << "stored scrambled";
}

#else

// Without the SMS channel nothing of it shows, in any language, and the
// stored SMS settings go through a save untouched.
TEST_F(CameraConfigTest, NoSmsFieldShowsAndTheStoredOnesSurviveASave)
{
    storeCamera(0, false, -1);
    const std::string key = CameraKey(0);
    ASSERT_TRUE(m_store->writeBoolean(key, "Zezw SMS", true));
    ASSERT_TRUE(m_store->writeString(key, "SMS tel", "601234567"));
    ASSERT_TRUE(m_store->writeInteger(key, "SMS Bramka", 4));
    buildSet(1);
    for (LanguageId language : { LanguageId::Polish, LanguageId::English, LanguageId::Norwegian }) {
        SetLanguage(language);
        TForm2 dialog;
        dialog.ApplyConfigTexts();
        ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
        const auto texts = ShownTexts(dialog);
        for (int entry : { 91, 92, 139, 140, 233, 261, 263, 264 })
            EXPECT_FALSE(Shows(texts, Text(entry))) << "entry " << entry << ": " << Text(entry);
        for (const auto& text : texts)
            EXPECT_EQ(text.find("SMS"), std::string::npos) << text;
        EXPECT_EQ(dialog.GroupBoxSMS, nullptr);
        dialog.ButtonOKClick();
    }
    bool enabled = false;
    std::string phone;
    int32_t gateway = -1;
    ASSERT_EQ(m_store->readBoolean(key, "Zezw SMS", enabled), StoreStatus::Ok);
    ASSERT_EQ(m_store->readString(key, "SMS tel", phone), StoreStatus::Ok);
    ASSERT_EQ(m_store->readInteger(key, "SMS Bramka", gateway), StoreStatus::Ok);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(phone, "601234567");
    EXPECT_EQ(gateway, 4);
}

#endif

}
}
