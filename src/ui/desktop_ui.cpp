#include "ui/desktop_ui.h"

#include "ui/camera_grid.h"
#include "ui/camera_panel.h"
#include "ui/login_window.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace vistrel {

namespace {

QString FromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QMessageBox::Icon BoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::Information;
}

}

DesktopUi::DesktopUi()
{
    // A QObject belongs to the thread that created it. onGuiThread and post both go by the
    // context's thread, so it has to be the application's.
    if (QCoreApplication* app = QCoreApplication::instance())
        m_context.moveToThread(app->thread());
}

DesktopUi::~DesktopUi()
{
    // A face installed since then stays in place; only a pointer to this object is cleared.
    if (&Ui() == this)
        SetUi(nullptr);
}

void DesktopUi::attach(TForm1* mainWindow, TFormLogin* login)
{
    m_mainWindow = mainWindow;
    m_login = login;
}

bool DesktopUi::onGuiThread() const { return QThread::currentThread() == m_context.thread(); }

void DesktopUi::post(std::function<void()> work)
{
    // Queued even if the caller is on the GUI thread. Qt drops the work if m_context is destroyed
    // before it runs.
    QMetaObject::invokeMethod(&m_context, std::move(work), Qt::QueuedConnection);
}

void DesktopUi::showInfo(std::string_view text)
{
    // Copied first, because the viewed text may be gone by the time queued work runs.
    const QString message = FromView(text);
    auto show = [this, message] {
        if (m_mainWindow)
            m_mainWindow->ShowInfo(message);
    };
    if (onGuiThread())
        show();
    else
        post(show);
}

void DesktopUi::setTrayState(TrayState state)
{
    {
        std::lock_guard lock(m_trayLock);
        m_trayState = state;
    }
    // Reads the newest state when it runs instead of carrying one. If Grey and then Green are set
    // before the GUI thread gets here, both queued calls apply Green.
    auto apply = [this] {
        TrayState current;
        {
            std::lock_guard lock(m_trayLock);
            current = m_trayState;
        }
        if (m_mainWindow)
            m_mainWindow->applyTrayState(current);
    };
    if (onGuiThread())
        apply();
    else
        post(apply);
}

void DesktopUi::showMessage(const QString& caption, const QString& text, MessageIcon icon)
{
    if (m_messageBox) {
        m_messageBox(caption, text, icon);
        return;
    }
    // A window hidden in the tray is no parent for a box; the box then stands alone.
    QWidget* parent = m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow : nullptr;
    QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::Ok, parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

bool DesktopUi::question(std::string_view caption, std::string_view text)
{
    const QString boxCaption = FromView(caption);
    const QString boxText = FromView(text);
    if (m_question)
        return m_question(boxCaption, boxText);
    QWidget* parent = m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow : nullptr;
    QMessageBox box(QMessageBox::Question, boxCaption, boxText, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Yes;
}

void DesktopUi::messageBox(std::string_view caption, std::string_view text, MessageIcon icon)
{
    const QString boxCaption = FromView(caption);
    const QString boxText = FromView(text);
    if (onGuiThread()) {
        showMessage(boxCaption, boxText, icon);
        return;
    }
    // Another thread must not wait for a user: the box comes up on the GUI
    // thread while the caller goes on.
    post([this, boxCaption, boxText, icon] { showMessage(boxCaption, boxText, icon); });
}

void DesktopUi::setCameraStatus(int cameraIndex, int panel, std::string_view text)
{
    if (!CameraFeeds::isValid(cameraIndex, panel))
        return;
    // Stored before the repaint is requested, so the panel finds the new text when it is told.
    m_feeds.setStatus(cameraIndex, panel, std::string(text));
    auto repaint = [this, cameraIndex] {
        if (!m_mainWindow)
            return;
        if (CameraPanel* panel = m_mainWindow->cameraGrid()->panel(cameraIndex))
            panel->statusChanged();
    };
    if (onGuiThread())
        repaint();
    else
        post(repaint);
}

void DesktopUi::setCameraLost(int cameraIndex, std::string_view since)
{
    if (!CameraFeeds::isValid(cameraIndex))
        return;
    m_feeds.setLost(cameraIndex, std::string(since));
    auto repaint = [this, cameraIndex] {
        if (!m_mainWindow)
            return;
        if (CameraPanel* panel = m_mainWindow->cameraGrid()->panel(cameraIndex))
            panel->lostChanged();
    };
    if (onGuiThread())
        repaint();
    else
        post(repaint);
}

void DesktopUi::setMotionMarker(int cameraIndex, bool motion)
{
    if (CameraFeeds::isValid(cameraIndex))
        m_feeds.setMotion(cameraIndex, motion);
}

void DesktopUi::setInternetState(bool online)
{
    auto apply = [this, online] {
        if (m_mainWindow)
            m_mainWindow->setInternetState(online);
    };
    if (onGuiThread())
        apply();
    else
        post(apply);
}

void DesktopUi::setClientCount(int count)
{
    auto apply = [this, count] {
        if (m_mainWindow)
            m_mainWindow->setClientCount(count);
    };
    if (onGuiThread())
        apply();
    else
        post(apply);
}

void DesktopUi::previewFrame(int cameraIndex, const Bitmap& frame)
{
    if (!CameraFeeds::isValid(cameraIndex))
        return;
    FrameSlot& slot = m_feeds.frame(cameraIndex);
    slot.store(frame);
    // The exchange returns the earlier value: of five frames stored before the GUI thread gets to
    // them, the first posts and the other four return here.
    if (slot.updatePosted.exchange(true))
        return;
    post([this, cameraIndex] {
        // Cleared before the panel is told, so a frame arriving during the repaint posts another
        // one. Cleared afterwards, that last frame could stay unshown.
        m_feeds.frame(cameraIndex).updatePosted.store(false);
        if (!m_mainWindow)
            return;
        if (CameraPanel* panel = m_mainWindow->cameraGrid()->panel(cameraIndex))
            panel->frameArrived();
    });
}

bool DesktopUi::loginPrompt(LoginUse use)
{
    if (!m_login)
        return false;
    if (onGuiThread())
        return m_login->showFor(use);
    bool result = false;
    // Blocking would deadlock on the GUI thread, which is why that case has returned above. The
    // wait also keeps result alive for the reference in the lambda.
    QMetaObject::invokeMethod(
        &m_context, [this, use, &result] { result = m_login->showFor(use); }, Qt::BlockingQueuedConnection);
    return result;
}

}
