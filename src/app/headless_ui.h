#pragma once

#include "base/station_ui.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace vistrel {

// The face of a station without windows: what would be shown goes to the
// log and to stdout. Camera status texts are printed only when they change.
class HeadlessUi : public StationUi {
public:
    void showInfo(std::string_view text) override;
    void setTrayState(TrayState) override { }
    void messageBox(std::string_view caption, std::string_view text, MessageIcon icon) override;
    // Logged and answered "yes": a service has nobody to ask.
    bool question(std::string_view caption, std::string_view text) override;
    void setCameraStatus(int cameraIndex, int panel, std::string_view text) override;
    void setMotionMarker(int, bool) override { }
    void setInternetState(bool) override { }
    void setClientCount(int) override { }
    void previewFrame(int, const Bitmap&) override { }
    bool showsPreview(int) const override { return false; }
    // Headless stations always log in with the stored credentials.
    bool loginPrompt(LoginUse) override { return false; }
    void announce(std::string_view text) override;
    // While a camera is lost, its source watch tells the console and the
    // log of the outage; the status texts of its retries are not repeated.
    void setCameraLost(int cameraIndex, std::string_view since) override;

private:
    // Guards the three below; calls come from any thread.
    std::mutex m_mutex;
    std::vector<std::string> m_status; // 16 cameras × 6 panels
    std::string m_shownInfo;           // the information panel as it stands
    std::array<bool, 16> m_lost {};
};

}
