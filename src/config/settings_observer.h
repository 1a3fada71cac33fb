#pragma once

#include <string>

namespace vistrel {

struct CameraSettings;

enum class PublishSide { Www, Wap };

// How a mail or FTP connection uses TLS ("SMTP TLS", "FTP TLS").
enum class TlsMode {
    // STARTTLS or AUTH TLS whenever the server offers it; a password is
    // never sent without it.
    WhenOffered,
    // TLS from the first byte (SMTPS, implicit FTPS).
    Implicit,
    // Never: a relay on the station's own network.
    Never,
};

// The stored value: 1 and 2 as named, anything else the safe default.
constexpr TlsMode TlsModeOf(int setting)
{
    return setting == 1 ? TlsMode::Implicit : setting == 2 ? TlsMode::Never : TlsMode::WhenOffered;
}

// An FTP or SMTP account as a sender needs it (password in plain text, in
// memory only).
struct ServerAccount {
    std::string host;
    int port { 0 };
    std::string user;
    std::string password;
    TlsMode tls { TlsMode::WhenOffered };
    // PEM file of the authorities that vouch for the server ("TLS CA
    // file"); empty: the system's store.
    std::string caFile {};
};

// What the camera settings load and save hand over to the running camera.
// The camera set implements it; config never reaches the cameras, the
// publishing or the senders itself. Every call runs on the main thread.
class CameraSettingsObserver {
public:
    virtual ~CameraSettingsObserver() = default;

    // "System Fps" was loaded or saved: the processing timer takes the new
    // interval at once.
    virtual void captureIntervalChanged(int cameraIndex, int intervalMs) = 0;
    // "DR-czułość" was saved: the level goes to the motion detector.
    virtual void detectionLevelChanged(int cameraIndex, int level) = 0;

    // WWW server mode: disconnect the camera's publishing FTP connections
    // of both sides before the publishing state is decided again.
    virtual void stopPublishing(int cameraIndex) = 0;
    // WWW server mode: give the side's publishing connection the account
    // and connect. True when connected.
    virtual bool connectPublishing(int cameraIndex, PublishSide side, const ServerAccount& account) = 0;
    // WWW server mode: publish the side's pages; true on success. The
    // record carries the folders and rates to publish with.
    virtual bool publishPages(int cameraIndex, PublishSide side, const CameraSettings& settings) = 0;
    // Status field of the side: entry 44 on success, 45 on failure.
    virtual void showPublishResult(int cameraIndex, PublishSide side, bool success) = 0;
    // (Re)start the periodic snapshot upload of the side.
    virtual void startPeriodicUpload(int cameraIndex, PublishSide side) = 0;

    // "Zezw email": the e-mail sender's account; loginAuthentication selects
    // AUTH LOGIN, otherwise none.
    virtual void configureEmailSender(int cameraIndex, const ServerAccount& smtp, bool loginAuthentication) = 0;
    // "Zezw FTP": the two alarm-upload senders' account.
    virtual void configureAlarmUploads(int cameraIndex, const ServerAccount& ftp) = 0;
};

// The dialog's run-time lists, for the positions "Device" and "Format" that
// become −1 outside them. The camera set or the dialog implements it.
class CaptureLists {
public:
    virtual ~CaptureLists() = default;
    virtual int deviceCount() const = 0;
    // Formats offered by the device at that position; 0 when they cannot
    // be enumerated.
    virtual int formatCount(int device) const = 0;
    // Position of the device called name: hint when the device there has
    // that name, else the first one that has it; -1 when none has.
    virtual int findDevice(const std::string& /*name*/, int hint) const { return hint; }
};

}
