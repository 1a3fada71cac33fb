#pragma once

#include "base/station_ui.h"
#include "ui/camera_feed.h"

#include <QObject>
#include <functional>
#include <mutex>

namespace vistrel {

class TForm1;
class TFormLogin;

// The desktop face of the core. Calls may come from any thread: whatever
// touches a widget is posted to the GUI thread here, never by the caller.
// Calls made on the GUI thread run at once, so a message box stays modal
// and the information panel is painted before the core goes on.
class DesktopUi : public StationUi {
public:
    DesktopUi();
    ~DesktopUi() override;

    void attach(TForm1* mainWindow, TFormLogin* login);
    CameraFeeds& feeds() { return m_feeds; }

    void showInfo(std::string_view text) override;
    void setTrayState(TrayState state) override;
    void messageBox(std::string_view caption, std::string_view text, MessageIcon icon) override;
    bool question(std::string_view caption, std::string_view text) override;
    void setCameraStatus(int cameraIndex, int panel, std::string_view text) override;
    void setMotionMarker(int cameraIndex, bool motion) override;
    void setCameraLost(int cameraIndex, std::string_view since) override;
    void setInternetState(bool online) override;
    void setClientCount(int count) override;
    // Capture thread: copies the frame (its canvas is held by the caller for
    // the call) and posts one repaint, however many frames arrive before it.
    void previewFrame(int cameraIndex, const Bitmap& frame) override;
    bool loginPrompt(LoginUse use) override;

    // The message box itself; tests replace it to see what would be shown.
    using MessageBoxHandler = std::function<void(const QString& caption, const QString& text, MessageIcon icon)>;
    void setMessageBoxHandler(MessageBoxHandler handler) { m_messageBox = std::move(handler); }
    using QuestionHandler = std::function<bool(const QString& caption, const QString& text)>;
    void setQuestionHandler(QuestionHandler handler) { m_question = std::move(handler); }

private:
    bool onGuiThread() const;
    void post(std::function<void()> work);
    void showMessage(const QString& caption, const QString& text, MessageIcon icon);

    QObject m_context; // lives on the GUI thread; queued work runs through it
    CameraFeeds m_feeds;
    TForm1* m_mainWindow { nullptr };
    TFormLogin* m_login { nullptr };
    MessageBoxHandler m_messageBox;
    QuestionHandler m_question;

    std::mutex m_trayLock; // camera threads change the tray image too
    TrayState m_trayState { TrayState::Grey };
};

}
