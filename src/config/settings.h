#pragma once

#include "config/scramble.h"
#include "config/settings_observer.h"
#include "config/settings_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// Connection modes of "Connect Mode".
inline constexpr int kConnectNone = 0;
inline constexpr int kConnectPermanent = 1;
inline constexpr int kConnectDialUp = 2;
inline constexpr int kConnectDialUpFallback = 3;

// The general settings, one record per process. Members are named after
// their registry values; the comment gives the value name where the member
// name cannot.
struct GeneralSettings {
    int connectMode { 0 };           // "Connect Mode", −1..3
    std::string dialUp;              // "DialUp"
    int disconnectDelay { 0 };       // "DisConnect delay", minutes 0..60
    int modeComm { 0 };              // "Mode Comm", −1..1; 1 = WWW server mode
    int p2pLokalPort { 30056 };      // "P2P_Lokal_Port", 0..64000
    bool p2pForward { false };       // "P2P_Forward"
    std::string p2pZewnIp;           // "P2P_Zewn_IP"
    int p2pZewnPort { 0 };           // "P2P_Zewn_Port", 0..64000
    int p2pLokalPort2 { 30055 };     // "P2P_Lokal_Port_2", 0..64000
    bool p2pForward2 { false };      // "P2P_Forward_2"
    std::string p2pZewnIp2;          // "P2P_Zewn_IP_2"
    int p2pZewnPort2 { 0 };          // "P2P_Zewn_Port_2", 0..64000
    bool autoUpgrade { false };      // "AutoUpgrade"
    bool autoStart { false };        // "AutoStart"
    std::string fourCC { "MP43" };   // "FourCC", read only
    int lastPodz { 4 };              // "LastPodz", written by the layout commands only
    bool bezRejUser { false };       // "BezRejUser", read only

    // Values of our own, read only (their defaults are written once).
    std::string makerHost;                                      // "Maker Host", host[:port]
    std::string makerSite;                                      // "Maker Site"
    std::string upgradeKey;                                     // "Upgrade Key", Ed25519 public key (PEM)
    std::string dialCommand { "nmcli" };                        // "Dial Command"
    int testPatternScene { 0 };                                 // "Test Pattern Scene", 0..3
    std::string scrambleKey { std::string(kDefaultScrambleKeyText) }; // "Scramble Key", 8 hex digits

    // Encrypted servers.
    int httpsPort { 30057 };         // "HTTPS port", 0 = off
    std::string httpsCertificate;    // "HTTPS certificate", PEM path; "" = the station's own
    std::string httpsKey;            // "HTTPS key", PEM path
    int plainHttp { 0 };             // "Plain HTTP": 0 own networks only, 1 everyone
    int streamTlsPort { 30059 };     // "Stream TLS port", 0 = off
    std::string tlsCaFile;           // "TLS CA file", PEM path; "" = the system's store

    // The MQTT broker, as the settings pages change it; the publisher reads
    // its own record (net/mqtt_settings.h) from the store.
    std::string mqttHost;            // "MQTT host", "" = off
    int mqttPort { 1883 };           // "MQTT port", 1..65535
    std::string mqttUser;            // "MQTT user"
    std::string mqttPassword;        // "MQTT password", scrambled in the store
    bool mqttTls { false };          // "MQTT TLS"
    std::string mqttTopic;           // "MQTT topic", "" = "vistrel/" + the host name

    bool isWwwServerMode() const { return modeComm == 1; }
};

// A camera's settings, one record per camera unit: the stored values (as
// the dialog's controls hold them, ranges applied) and what is derived
// from them. Passwords are held unscrambled, in memory only.
struct CameraSettings {
    bool active { false };           // "Active"
    std::string nazwaKam;            // "NazwaKam"
    int device { -1 };               // "Device", position in the device list
    std::string deviceName;          // "Device name": the device's name at that position when it was saved
    int format { -1 };               // "Format", position in the device's format list
    int systemFps { 25 };            // "System Fps", 1..25
    int tvCardInput { 0 };           // "TVCardInput": 0 composite, 1 S-Video, −1 none
    int tvCardFormat { -1 };         // "TVCardFormat"
    int tvCardMode { 0 };            // "TVCardMode"
    int tvCardCanel { 12 };          // "TVCardCanel", 1..999
    int codecMpeg4 { 0 };            // "CodecMPEG4", −1..2: 0 none, 1 MP43, 2 H.264
    int zapis { 0 };                 // "Zapis", −1..2
    int fps { 5 };                   // "Fps", 1..25
    int drCzulosc { 0 };             // "DR-czułość", −1..7
    bool wwwZezw { true };           // "WWW-zezw"
    double fpsWww { 1.0 };           // "Fps-WWW"
    bool wapZezw { true };           // "WAP-zezw"
    double fpsWap { 1.0 };           // "Fps-WAP"
    bool wap10 { false };            // "WAP 1.0"
    bool wap121 { true };            // "WAP 1.2.1"
    bool wap20 { false };            // "WAP 2.0"
    int wap121Obraz { 2 };           // "WAP 1.2.1-obraz": 0 WBMP, 1 GIF, 2 JPEG
    int wap20Obraz { 2 };            // "WAP 2.0-obraz"
    int wapX { 100 };                // "WAP-x", 10..1024
    int wapY { 75 };                 // "WAP-y", 10..768
    std::string powiadText;          // "Powiad text"
    bool zezwEmail { false };        // "Zezw email"
    bool zezwSms { false };          // "Zezw SMS"
    bool zezwMms { false };          // "Zezw MMS"
    bool zezwFtp { false };          // "Zezw FTP"
    bool zezwBeep { false };         // "Zezw beep"
    bool zezwGlos { false };         // "Zezw glos"
    std::string emailAdres;          // "Email adres"
    std::string smsTel;              // "SMS tel"
    int smsBramka { 0 };             // "SMS Bramka", −1..5
    std::string smsUser;             // "SMS User"
    std::string smsPass;             // "SMS Pass", scrambled in the store
    std::string smsApiId;            // "SMS API_id"
    int smsTyp { 0 };                // "SMS typ"; a save writes 0 outside 0..2
    std::string mmsTel;              // "MMS tel"
    std::string smtpHost;            // "SMTP host"
    std::string smtpUser;            // "SMTP user"
    std::string smtpPassword;        // "SMTP password", scrambled in the store
    bool smtpAutent { false };       // "SMTP Autent"
    int smtpPort { 25 };             // "SMTP port", 0..99999
    int smtpTls { 0 };               // "SMTP TLS", see TlsModeOf
    std::string ftpHostAvi;          // "FTP host - AVI"
    std::string ftpUserAvi;          // "FTP user - AVI"
    std::string ftpPasswordAvi;      // "FTP password - AVI", scrambled in the store
    int ftpPortAvi { 21 };           // "FTP port - AVI", 0..99999
    std::string ftpKatAvi;           // "FTP kat - AVI"
    std::string ftpHost;             // "FTP host"
    std::string ftpUser;             // "FTP user"
    std::string ftpPassword;         // "FTP password", scrambled in the store
    int ftpPort { 21 };              // "FTP port", 0..99999
    std::string ftpKat;              // "FTP kat"
    int ftpTls { 0 };                // "FTP TLS", both FTP accounts, see TlsModeOf
    int lightswitch { 0 };           // "Lightswitch", percent of watched cells 0..100, 0 = off
    std::string drMaska;             // "DR-maska", see detection_mask.h; "" = every cell watched
    std::string privacyMask;         // "Privacy mask", the same form: cells painted black in every picture
    int emailInterval { 0 };         // "Email interval", seconds between alarm e-mails, 0 = no limit
    int motionMinCells { 1 };        // "Motion min cells": cells a look must move before motion starts
    int motionMinMs { 0 };           // "Motion min ms": how long such looks go on before motion starts
    int alarmOn { 0 };               // "Alarm on": 0 motion, 1 a person seen in the motion
    std::string webhookUrl;          // "Webhook URL": http(s) address each alarm is posted to; "" = none
    bool notifyOffline { false };    // "Notify offline": tell the owner of a camera lost for a minute, and its return
    // A network camera: when the URL is set it is the camera's source and
    // "Device" is not used.
    std::string streamUrl;           // "Stream URL", never with credentials in it
    // A second, smaller stream of the same camera that is decoded for
    // everything that looks; the main stream is then only recorded.
    std::string detectStreamUrl;     // "Detect stream URL", "" = none; never with credentials
    std::string streamUser;          // "Stream user"
    std::string streamPassword;      // "Stream password", scrambled in the store
    int streamTransport { 0 };       // "Stream transport": 0 RTSP over TCP, 1 over UDP
    bool passthrough { false };      // "Passthrough": films keep the source's own packets
    int keyFrameInterval { 1 };      // "Key frame interval", 1..250 frames; 1: every frame a key frame
    // Retention; 0 is no limit.
    int keepDays { 0 };              // "Keep days": continuous films older than this are deleted
    int keepEventDays { 0 };         // "Keep event days": event films and their pre-recordings
    int maxGigabytes { 0 };          // "Max GB": the camera's films together

    // Derived in memory, not stored.
    int CaptureTimerInterval { 200 };
    double RecordPeriodMs { 200.0 };
    double WwwPeriodMs { 1000.0 };
    double WapPeriodMs { 1000.0 };
    bool DetectionOn { false };
    bool WwwActive { false };
    bool WapActive { false };
    bool WwwPublished { false };     // in-memory copy of "WWW-public"
    bool WapPublished { false };     // in-memory copy of "WAP-public"
    std::string FtpUsersFolder;
    std::string FtpWapUsersFolder;
    std::string FtpWwwFolder;
    std::string FtpWapFolder;
    std::string FtpAviFolder;

    bool isNetworkCamera() const { return !streamUrl.empty(); }
    // With the general "TLS CA file" of the moment.
    ServerAccount smtpAccount() const;
    ServerAccount alarmFtpAccount() const;
    ServerAccount publishingAccount() const;
};

// A browser or WAP image rate as its invisible spin boxes hold it: either a
// number of frames per second or one frame every so many seconds.
struct RateChoice {
    bool perSecond { true };
    int count { 1 };
};
// ≥ 1: frames (rounded, 1..25); below 1: seconds (rounded 1/value, 1..3600);
// not a positive number: the lower bound, 1 frame per second.
RateChoice RateChoiceFromFps(double fps);
double FpsFromRateChoice(const RateChoice& choice);

// A spin box's text as the dialog reads it: clamped to low..high; a text
// that is not a number reads as low.
int SpinValueFromText(std::string_view text, int low, int high);

// 200 when systemFps > 5, otherwise round(1000 / systemFps).
int CaptureTimerIntervalFor(int systemFps);
// Fills CaptureTimerInterval, the three periods and DetectionOn.
void ComputeDerivedValues(CameraSettings& settings);

// Applies the dialog controls' limits to a record: spin boxes clamp, radio
// groups become −1 below −1 and the last choice above, list positions −1
// outside the list (device and format only when lists are given), rates
// pass through their RateChoice. Texts stay as they are.
void ApplyGeneralRanges(GeneralSettings& settings);
void ApplyCameraRanges(CameraSettings& settings, const CaptureLists* lists = nullptr);

// "/" in front and at the end when missing; "" gives "/".
std::string NormaliseFolder(std::string_view folder);
// The FTP folders from "FTP kat", "FTP kat - AVI" and the user folder key
// ("ID" + "P"). Without a key the camera folders are not user folders.
void DeriveFtpFolders(CameraSettings& settings, const std::string& userFolderKey);

// The process's general record. Other threads read it through General(),
// which copies under a lock, so a string never changes under a reader.
GeneralSettings General();
void SetGeneral(const GeneralSettings& settings);

// Operations of the settings model. A null store stands for a root key that
// cannot be opened: loads and saves do nothing and report 0.

// Reads every general value (defaults written), applies the ranges. With a
// phone book, "DialUp" is kept only when it is one of its entries (exact
// match), else ""; without one ({}: the entries are not known) it stays as
// stored. 0 success, −1 failure (settings then holds what was read so far).
int LoadGeneralSettings(GeneralSettings& settings, const std::optional<std::vector<std::string>>& phoneBook,
    SettingsStore* store = Store());
// Writes the general values the dialog edits, ranges applied. 1 when
// "Connect Mode", "DialUp" or a value of the servers' addresses changed (the
// latter also runs ClearPublishedFlags), 0 unchanged, −1 failure. Then
// refreshes the autostart entry from "AutoStart".
int SaveGeneralSettings(GeneralSettings& settings, SettingsStore* store = Store());
// "WWW-public" and "WAP-public" := false for "Kamera 1" … "Kamera 4" only.
int ClearPublishedFlags(SettingsStore* store = Store());

// Reads every value of camera cameraIndex (0-based; defaults written),
// applies the ranges, unscrambles the passwords, derives the folders.
// 0 success, −1 failure (the values read so far stay in settings).
int LoadCameraSettings(int cameraIndex, CameraSettings& settings, const CaptureLists* lists = nullptr,
    CameraSettingsObserver* observer = nullptr, SettingsStore* store = Store());
// Writes the record, decides the published flags, hands the publishing
// state and the senders' accounts to observer. wwwServerMode: "Mode Comm" = 1.
// 0 success, −1 failure.
int SaveCameraSettings(int cameraIndex, CameraSettings& settings, bool wwwServerMode,
    CameraSettingsObserver* observer = nullptr, SettingsStore* store = Store());

// The stored "Device" of an active camera, else −1 (also on any error).
int ReadActiveDevice(int cameraIndex, SettingsStore* store = Store());
// "LastPodz" := cameraCount. 0 or −1.
int WriteLastLayout(int cameraCount, SettingsStore* store = Store());

// Unscrambled "ID" / "P": 0 (also with no store, text unchanged), −2 missing
// or not unscramblable, −1 any other error.
int ReadUserName(std::string& text, SettingsStore* store = Store());
int ReadPassword(std::string& text, SettingsStore* store = Store());
// Stores the text scrambled as "ID" / "P". 0 or −1.
int WriteUserName(const std::string& text, SettingsStore* store = Store());
int WritePassword(const std::string& text, SettingsStore* store = Store());
// "ID" + "P" unscrambled; empty when either is missing or fails.
std::string ReadUserFolderKey(SettingsStore* store = Store());

// The installation's scrambling key from "Scramble Key" (its default written
// when missing); nullopt when the stored text is not 8 hex digits.
std::optional<ScrambleKey> ReadScrambleKey(SettingsStore& store);

}
