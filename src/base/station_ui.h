#pragma once

#include <string>
#include <string_view>

namespace vistrel {

class Bitmap;

enum class TrayState { Grey, Green };
enum class MessageIcon { Information, Warning, Error, Question };
// Why the login window is shown: start-up, unlocking from the tray, or
// confirming a close.
enum class LoginUse { Start, Unlock, CloseConfirm };

// The one way the core talks to its face. Calls may arrive on any thread;
// the face posts them to its own thread, never the caller.
class StationUi {
public:
    virtual ~StationUi() = default;

    // Information panel; an empty text hides it.
    virtual void showInfo(std::string_view text) = 0;
    virtual void setTrayState(TrayState state) = 0;
    virtual void messageBox(std::string_view caption, std::string_view text, MessageIcon icon) = 0;
    // A yes/no question, asked on the main thread only; true for "yes".
    virtual bool question(std::string_view caption, std::string_view text) = 0;
    // Camera status-bar panel (0…5) of the camera with index 0…15.
    virtual void setCameraStatus(int cameraIndex, int panel, std::string_view text) = 0;
    virtual void setMotionMarker(int cameraIndex, bool motion) = 0;
    virtual void setInternetState(bool online) = 0;
    virtual void setClientCount(int count) = 0;
    // The newest frame of a camera for its video window. The frame is only
    // valid during the call; the face copies what it keeps.
    virtual void previewFrame(int cameraIndex, const Bitmap& frame) = 0;
    // Whether previewFrame shows the camera's frames anywhere; any thread.
    virtual bool showsPreview(int /*cameraIndex*/) const { return true; }
    // Returns true for "OK".
    virtual bool loginPrompt(LoginUse use) = 0;
    // A line for the console the owner reads (a service's journal): what
    // the station offers and what keeps it from offering it. The log has
    // its own line for the event, so this one is not logged again.
    virtual void announce(std::string_view /*text*/) { }
    // A camera whose source is lost, and since when ("" once it is back):
    // its picture is no longer live and must not look it.
    virtual void setCameraLost(int /*cameraIndex*/, std::string_view /*since*/) { }
};

// A face that drops everything; what the core talks to until a face is set.
class NullStationUi : public StationUi {
public:
    void showInfo(std::string_view) override { }
    void setTrayState(TrayState) override { }
    void messageBox(std::string_view, std::string_view, MessageIcon) override { }
    // Nobody to ask: the command goes ahead as it always did.
    bool question(std::string_view, std::string_view) override { return true; }
    void setCameraStatus(int, int, std::string_view) override { }
    void setMotionMarker(int, bool) override { }
    void setInternetState(bool) override { }
    void setClientCount(int) override { }
    void previewFrame(int, const Bitmap&) override { }
    bool showsPreview(int) const override { return false; }
    bool loginPrompt(LoginUse) override { return false; }
};

// The face of this process. Never null.
StationUi& Ui();
void SetUi(StationUi* ui);

}
