#pragma once

#include "config/settings.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace vistrel {

class MaskEditor;
class RadioGroup;
class RoundedPanel;
class SpinEdit;
class StreamFields;
class TObrazKam;

enum class ConfigMode { General = 0, Camera = 1 };

// One entry of the format list: compression, size and bit count as the
// dialog shows them ("RGB 320X240, 24 bity").
std::string FormatEntryText(uint32_t compression, int width, int height, int bitCount);

// The configuration window. In general mode it edits the process's general
// settings (the Internet link, the ports, autostart, the information page);
// in camera mode one camera's settings record, which the camera start then
// works from. Its controls carry the values between the store and the
// records: a load fills the record and the controls, OK and Apply read the
// controls back.
class TForm2 : public QDialog {
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    int ApplyConfigTexts();

    // Opens the window modally: 0 closed with OK, −1 with Cancel or when the
    // settings could not be loaded (entry 15 shown, window not shown).
    int ShowConfiguration(ConfigMode mode, int cameraIndex);
    // Loading without showing (also what ShowConfiguration does first).
    int prepare(ConfigMode mode, int cameraIndex);

    // The buttons' handlers. OK closes on success; Apply never closes.
    void ButtonOKClick();
    void ButtonApplyClick();
    void ButtonAnulujClick();
    bool isApplying() const;

    ConfigMode mode() const { return m_mode; }
    int cameraIndex() const { return m_cameraIndex; }
    QTabWidget* pages() const { return m_pages; }
    // The pages shown in this mode, in order, by control name.
    std::vector<std::string> visiblePageNames() const;

    // Seams filled by the desktop face.
    std::function<void()> rebuildCameras;             // the layout command for the current count
    std::function<std::vector<std::string>()> phoneBook; // dial-up entries; empty for now
    std::function<void(bool)> trayClicksAccepted;
    std::function<std::string()> checkForUpgrade;     // a newer version, or ""
    std::function<void(const std::string&)> openUpgrade;

    // Controls, by their names.
    RadioGroup* RadioGroupConnectMode { nullptr };
    QComboBox* ComboBoxDialUp { nullptr };
    SpinEdit* SpinEditModemDelay { nullptr };
    QCheckBox* CheckBoxAutoStart { nullptr };
    SpinEdit* SpinEditPortMPEG4 { nullptr };
    SpinEdit* SpinEditPortWWW { nullptr };
    QCheckBox* CheckBoxWersjaNew { nullptr };
    QPushButton* ButtonWersjaNew { nullptr };
    QLabel* LabelWersjaNew { nullptr };
    QLabel* LabelWersja { nullptr };
    QLabel* LabelKodU { nullptr };
    QLabel* LabelIP { nullptr };

    QCheckBox* CheckBoxActive { nullptr };
    QLineEdit* EditNazwaKam { nullptr };
    QWidget* GroupBoxKam { nullptr };
    QComboBox* ComboBoxDev { nullptr };
    QComboBox* ComboBoxFormat { nullptr };
    SpinEdit* SpinEditSystemFps { nullptr };
    RadioGroup* RadioGroupZapis { nullptr };
    SpinEdit* SpinEditFps { nullptr };
    RadioGroup* RadioGroupKomprMPEG4 { nullptr };
    QWidget* GroupBoxTV { nullptr };
    QComboBox* ComboBoxTVWej { nullptr };
    RadioGroup* RadioGroupDR { nullptr };
    QLineEdit* EditPowiadTekst { nullptr };
    QCheckBox* CheckBoxEmail { nullptr };
    QLineEdit* EditEmail { nullptr };
    QCheckBox* CheckBoxFTP { nullptr };
    QCheckBox* CheckBoxGlos { nullptr };
    QCheckBox* CheckBoxBeep { nullptr };
    MaskEditor* MaskEditorDR { nullptr };
    MaskEditor* MaskEditorPrivacy { nullptr }; // "Privacy mask"
    SpinEdit* SpinEditLightswitch { nullptr };
    SpinEdit* SpinEditEmailInterval { nullptr };
    QCheckBox* CheckBoxZezwWWW { nullptr };
    QCheckBox* CheckBoxZezwWAP { nullptr };
    QLineEdit* EditFTPHost { nullptr };
    QLineEdit* EditFTPUser { nullptr };
    QLineEdit* EditFTPPassword { nullptr };
    SpinEdit* SpinEditFTPPort { nullptr };
    QLineEdit* EditKatWWW { nullptr };
    QLineEdit* EditSMTPHost { nullptr };
    QCheckBox* CheckBoxSMTPAutent { nullptr };
    QLineEdit* EditSMTPUser { nullptr };
    QLineEdit* EditSMTPPassword { nullptr };
    SpinEdit* SpinEditSMTPPort { nullptr };
    QLineEdit* EditFTPHostAVI { nullptr };
    QLineEdit* EditFTPUserAVI { nullptr };
    QLineEdit* EditFTPPasswordAVI { nullptr };
    SpinEdit* SpinEditFTPPortAVI { nullptr };
    QLineEdit* EditKatAVI { nullptr };
    QPushButton* ButtonOK { nullptr };
    QPushButton* ButtonAnuluj { nullptr };
    QPushButton* ButtonApply { nullptr };
    RoundedPanel* PanelProgres { nullptr };
    // The SMS fields: made only in a station built with SmsAlarmsEnabled,
    // nullptr otherwise (config_sms.cpp).
    QWidget* GroupBoxSMS { nullptr };
    QCheckBox* CheckBoxSMS { nullptr };
    QLabel* LabelSMS { nullptr };
    QLineEdit* EditSMS { nullptr };
    QComboBox* ComboBoxBramkaSMS { nullptr };
    QLabel* LabelSMSSite { nullptr };
    QLineEdit* EditSMSUser { nullptr };
    QLineEdit* EditSMSPass { nullptr };
    QLineEdit* EditSMSApiId { nullptr };
    RadioGroup* RadioGroupSMSTyp { nullptr };
    // The camera page's network-camera fields.
    StreamFields& streamFields() { return *m_stream; }

    // The labels the enable rules switch together with their controls.
    QLabel* LabelDialUp { nullptr };
    QLabel* LabelModemDelay { nullptr };
    QWidget* GroupBoxModemAwaryjne { nullptr };
    QLabel* LabelPortMPEG4 { nullptr };
    QLabel* LabelPortWWW { nullptr };
    QLabel* LabeledEditFps { nullptr };
    QLabel* LabelEmail { nullptr };
    QLabel* LabelEmailInterval { nullptr };
    QLabel* LabelSMTPUser { nullptr };
    QLabel* LabelSMTPPassword { nullptr };

    // The enable and visibility rules, run by the change handlers and once
    // after every load.
    void applyConnectModeRule();
    void applyActiveRule();
    void applyRecordingRule();
    void applyEmailRule();
    void applySmtpAuthenticationRule();
    void applySmsRule();
    // Device choice changed: the format list is rebuilt, no format chosen.
    void deviceChanged();
    void clearDeviceChoice();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    // Page builders (config_general_page.cpp, config_camera_pages.cpp).
    QWidget* buildGeneralPage();
    QWidget* buildInformationPage();
    QWidget* buildCameraPage();
    QWidget* buildDetectionPage();
    QWidget* buildDetectionAreaGroup(QWidget* page); // config_detection_area.cpp
    QWidget* buildRemoteAccessPage();
    QWidget* buildFtpPage();
    QWidget* buildSmtpFtpPage();
    // config_sms.cpp; both nullptr without SmsAlarmsEnabled.
    QWidget* buildSmsNotificationGroup(QWidget* parent);
    QWidget* buildSmsGatewayPage();
    void applySmsTexts();
    void smsToControls(const CameraSettings& settings);
    void controlsToSms(CameraSettings& settings);
    void showSmsSite();
    void buildButtons();

    // Records ↔ controls.
    void generalToControls(const GeneralSettings& settings);
    void controlsToGeneral(GeneralSettings& settings);
    void cameraToControls(const CameraSettings& settings);
    void controlsToCamera(CameraSettings& settings);
    // The detection area's share of the two above, and the camera's
    // current picture under its grid.
    void detectionAreaToControls(const CameraSettings& settings);
    void controlsToDetectionArea(CameraSettings& settings);
    void refreshDetectionPicture();
    void fillDeviceList();
    void fillFormatList(int device);
    // The stream's one format, its own size, learned from the camera's
    // stream (connecting to it once when the size is not known yet).
    void fillStreamFormat();
    void fillInformation();
    void checkForNewVersion();

    void showPages(ConfigMode mode);
    int apply(bool closing);
    void setApplying(bool applying, int entry);
    TObrazKam* dialogCamera() const;

    ConfigMode m_mode { ConfigMode::General };
    int m_cameraIndex { -1 };
    GeneralSettings m_general;
    // The dialog's own copy of the camera's settings: the running camera's
    // snapshot is never written here.
    CameraSettings m_cameraSettings;
    QTabWidget* m_pages { nullptr };
    QWidget* m_pageGeneral { nullptr };
    QWidget* m_pageInformation { nullptr };
    QWidget* m_pageCamera { nullptr };
    QWidget* m_pageDetection { nullptr };
    QWidget* m_pageRemote { nullptr };
    QWidget* m_pageFtp { nullptr };
    QWidget* m_pageSmtpFtp { nullptr };
    QWidget* m_pageSms { nullptr };

    // Captions set by ApplyConfigTexts, by the control and its entry.
    struct Caption {
        QWidget* control;
        int entry;
    };
    std::vector<Caption> m_captions;
    QLabel* m_labelPowiadTekst { nullptr };
    QLabel* m_labelKodek { nullptr };
    QPlainTextEdit* m_memoUwaga { nullptr };
    QLabel* m_labelSite { nullptr };
    QLabel* m_labelGuide { nullptr };
    QTimer* m_detectionPictureTimer { nullptr };
    std::unique_ptr<StreamFields> m_stream;
};

}
