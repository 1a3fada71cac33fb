#pragma once

#include "app/station.h"
#include "base/station_ui.h"
#include "ui/camera_feed.h"
#include "ui/main_layout.h"

#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <mutex>

class QLabel;
class QSystemTrayIcon;

class QMenu;

namespace vistrel {

class CameraGrid;
class RoundedPanel;
class SkinButton;

// The station's main window: the skin, the camera grid, the column of
// buttons and indicators on the right, the tray icon and the information
// panel. What the buttons lead to (login, configuration, closing) is handed
// in by the desktop face through the hooks below.
class TForm1 : public QWidget {
public:
    // station may be null (pictures of the window without a running core).
    TForm1(Station* station, StartupState& state, CameraFeeds& feeds, QSize screen, QWidget* parent = nullptr);
    ~TForm1() override;

    const MainLayout& mainLayout() const { return m_layout; }
    int ApplyMainTexts();

    // The information panel; waits until seconds have passed since it was
    // shown (processing events), then hides the window when hide is set.
    void ShowInfo(const QString& text, int seconds = 0, bool hide = false);
    RoundedPanel* infoPanel() const { return m_panelInfo; }

    void DisableButtons();
    void EnableButtons();
    bool buttonsEnabled() const;
    void setTrayClicksAccepted(bool accepted) { m_trayClicksAccepted = accepted; }
    bool trayClicksAccepted() const { return m_trayClicksAccepted; }

    // GUI thread; DesktopUi takes the tray lock and posts here.
    void applyTrayState(TrayState state);
    TrayState trayState() const { return m_trayState; }
    bool hasSystemTray() const { return m_trayAvailable; }
    // Leaves only the tray icon, or keeps the window minimised on a desktop
    // without a tray, so the station never becomes unreachable.
    void MinimiseToTray();
    void ShowFromTray();

    // Layout commands 1, 4, 9, 16.
    void LayoutCommand(int count);
    // Builds the panels for a camera set that the core created itself
    // (start-up, a general settings change).
    void syncCameraGrid();
    CameraGrid* cameraGrid() const { return m_grid; }

    void setInternetState(bool online);
    void startInternetBlink();
    bool internetBlinking() const { return m_timerInternet.isActive(); }
    void setClientCount(int count);
    void updateClock();

    // Hooks filled by the desktop face.
    std::function<bool()> closeQuery;          // FormCloseQuery: may the window close?
    std::function<bool()> unlockLogin;         // the login of ShowFromTray in the locked state
    std::function<void()> openConfiguration;   // general mode
    std::function<void(int)> openCameraConfiguration;

    // Controls, for the face and for tests.
    SkinButton* layoutButton(int position) const { return m_layoutButtons[static_cast<size_t>(position)]; }
    SkinButton* configButton() const { return m_configButton; }
    // The gear's menu: the general settings and every camera's; the menu
    // while it is open, for tests, which cannot click in it.
    void showConfigurationMenu();
    QMenu* configurationMenu() const { return m_configMenuShown; }
    SkinButton* closeButton() const { return m_closeButton; }
    SkinButton* minimiseButton() const { return m_minimiseButton; }
    QLabel* labelTime() const { return m_labelTime; }
    QLabel* labelTimeS() const { return m_labelTimeS; }
    QLabel* imageInternet() const { return m_imageInternet; }
    QLabel* brakLabel() const { return m_labelBrak; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void placeControls();
    QLabel* makeLabel(const ControlPlace& place, QColor colour, Qt::Alignment alignment);

    Station* m_station;
    StartupState& m_state;
    CameraFeeds& m_feeds;
    MainLayout m_layout;
    QPixmap m_skin;

    CameraGrid* m_grid { nullptr };
    QMenu* m_configMenuShown { nullptr };
    QLabel* m_labelTytul { nullptr };
    QLabel* m_labelTime { nullptr };
    QLabel* m_labelTimeS { nullptr };
    QLabel* m_labelInternet { nullptr };
    QLabel* m_labelBrak { nullptr };
    QLabel* m_imageInternet { nullptr };
    QLabel* m_labelClients { nullptr };
    std::array<SkinButton*, 4> m_layoutButtons {};
    SkinButton* m_configButton { nullptr };
    SkinButton* m_closeButton { nullptr };
    SkinButton* m_minimiseButton { nullptr };
    RoundedPanel* m_panelInfo { nullptr };

    QTimer m_timerClock;
    QTimer m_timerInternet;

    QSystemTrayIcon* m_tray { nullptr };
    std::array<QIcon, 3> m_trayIcons; // grey, red, green
    TrayState m_trayState { TrayState::Grey };
    bool m_trayAvailable { false };
    bool m_trayClicksAccepted { false };
    bool m_closing { false };
    bool m_inCloseQuery { false };
};

}
