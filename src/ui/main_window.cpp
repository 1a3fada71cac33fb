#include "ui/main_window.h"

#include "base/language.h"
#include "base/tick.h"
#include "base/waits.h"
#include "camera/camera_set.h"
#include "ui/camera_grid.h"
#include "ui/rounded_panel.h"
#include "ui/skin.h"
#include "ui/skin_button.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTime>

namespace vistrel {

namespace {

// Both tables run parallel to m_layoutButtons: the button at index 2 asks for 9 cameras and takes
// its hint from text entry 5.
constexpr std::array<int, 4> kLayoutCounts { 1, 4, 9, 16 };
constexpr std::array<int, 4> kLayoutHints { 3, 4, 5, 6 };

QString Qt8(const std::string& text) { return QString::fromStdString(text); }

QFont FontFor(const ControlPlace& place)
{
    QFont font(SkinFontFamily());
    // A place without a font has fontPx 0, and Qt accepts only pixel sizes above zero.
    font.setPixelSize(std::max(place.fontPx, 9));
    font.setBold(place.bold);
    return font;
}

}

TForm1::TForm1(Station* station, StartupState& state, CameraFeeds& feeds, QSize screen, QWidget* parent)
    : QWidget(parent)
    , m_station(station)
    , m_state(state)
    , m_feeds(feeds)
    , m_layout(ComputeMainLayout(screen))
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setGeometry(m_layout.window);
    // The control positions and the skin are computed for this one size, so the window must not be
    // resized.
    setFixedSize(m_layout.window.size());
    m_skin = QPixmap::fromImage(PaintMainSkin(m_layout));

    buildControls();
    placeControls();

    m_timerClock.setInterval(1000);
    QObject::connect(&m_timerClock, &QTimer::timeout, this, [this] { updateClock(); });
    m_timerClock.start();
    // The first timeout comes a second later; without this call the clock would start empty.
    updateClock();

    // Runs only between startInternetBlink and setInternetState. Each tick flips the picture, so
    // one on-off cycle takes a second.
    m_timerInternet.setInterval(500);
    QObject::connect(&m_timerInternet, &QTimer::timeout, this,
        [this] { m_imageInternet->setVisible(!m_imageInternet->isVisible()); });

    // Ctrl+I: the Internet manager reports its state now.
    auto* internetChanged = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), this);
    QObject::connect(internetChanged, &QShortcut::activated, this, [] {
        if (TObrazyKam* set = CameraSet())
            set->NetworkChanged();
    });

    // The order matters: applyTrayState picks by index, 2 for Green and 0 for any other state.
    m_trayIcons[0] = QIcon(QPixmap::fromImage(PaintTrayImage(TrayImage::Grey)));
    m_trayIcons[1] = QIcon(QPixmap::fromImage(PaintTrayImage(TrayImage::Red)));
    m_trayIcons[2] = QIcon(QPixmap::fromImage(PaintTrayImage(TrayImage::Green)));
    setWindowIcon(m_trayIcons[0]);
    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    m_tray = new QSystemTrayIcon(m_trayIcons[0], this);
    QObject::connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // On some systems a double click reports Trigger first, so ShowFromTray can run twice for
        // it. The second run finds the window already open or the clicks refused.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            ShowFromTray();
    });
    if (m_trayAvailable)
        m_tray->show();

    // Comes last because it writes to the labels, the buttons and m_tray, which must exist by
    // then.
    ApplyMainTexts();
}

TForm1::~TForm1()
{
    if (m_tray)
        m_tray->hide();
}

QLabel* TForm1::makeLabel(const ControlPlace& place, QColor colour, Qt::Alignment alignment)
{
    auto* label = new QLabel(this);
    label->setFont(FontFor(place));
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Mouse events pass through the label to the window below.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void TForm1::buildControls()
{
    m_grid = new CameraGrid(m_feeds, this);
    m_grid->configurationRequested = [this](int index) {
        if (openCameraConfiguration)
            openCameraConfiguration(index);
    };

    m_labelTytul = makeLabel(m_layout.title, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
    m_labelTime = makeLabel(m_layout.labelTime, QColor(0xdc, 0xf5, 0xf0), Qt::AlignHCenter | Qt::AlignTop);
    m_labelTimeS = makeLabel(m_layout.labelTimeS, QColor(0x80, 0xc8, 0xbe), Qt::AlignHCenter | Qt::AlignBottom);
    m_labelInternet = makeLabel(m_layout.internetLabel, QColor(0xb4, 0xbe, 0xc8), Qt::AlignLeft | Qt::AlignVCenter);
    m_labelInternet->setText("Internet");
    m_labelBrak = makeLabel(m_layout.brakLabel, QColor(0xe0, 0x8a, 0x7a), Qt::AlignLeft | Qt::AlignVCenter);
    m_imageInternet = new QLabel(this);
    m_imageInternet->setPixmap(QPixmap::fromImage(PaintInternetImage(m_layout.imageInternet.rect.width())));
    m_imageInternet->hide();
    m_labelClients = new QLabel(this);
    m_labelClients->hide(); // the client count is kept but not shown

    for (size_t i = 0; i < m_layoutButtons.size(); ++i) {
        auto* button = new SkinButton(QColor(SkinColour::LayoutButton), this);
        button->setText(QString::number(kLayoutCounts[i]));
        button->setFont(FontFor(m_layout.layoutButtons[i]));
        button->setEnabled(false); // enabled by the first layout command
        const int count = kLayoutCounts[i];
        QObject::connect(button, &QAbstractButton::clicked, this, [this, count] { LayoutCommand(count); });
        m_layoutButtons[i] = button;
    }
    m_configButton = new SkinButton(QColor(SkinColour::GreyButton), this);
    m_configButton->setPicture(ButtonPicture::Configuration);
    QObject::connect(m_configButton, &QAbstractButton::clicked, this, [this] { showConfigurationMenu(); });
    m_minimiseButton = new SkinButton(QColor(SkinColour::GreyButton), this);
    m_minimiseButton->setPicture(ButtonPicture::Minimise);
    QObject::connect(m_minimiseButton, &QAbstractButton::clicked, this, [this] { MinimiseToTray(); });
    m_closeButton = new SkinButton(QColor(0xFFD9A0A0), this);
    m_closeButton->setPicture(ButtonPicture::Close);
    QObject::connect(m_closeButton, &QAbstractButton::clicked, this, [this] { close(); });

    m_panelInfo = new RoundedPanel(10, QColor(SkinColour::InfoBackground), this);
    QFont infoFont(SkinFontFamily());
    infoFont.setPixelSize(19);
    infoFont.setStretch(QFont::SemiCondensed);
    m_panelInfo->setFont(infoFont);
    m_panelInfo->setWordWrap(false);
    m_panelInfo->hide();
}

void TForm1::placeControls()
{
    m_grid->setGeometry(m_layout.cameraSet);
    m_labelTytul->setGeometry(m_layout.title.rect);
    m_labelTime->setGeometry(m_layout.labelTime.rect);
    m_labelTimeS->setGeometry(m_layout.labelTimeS.rect);
    m_labelInternet->setGeometry(m_layout.internetLabel.rect);
    m_labelBrak->setGeometry(m_layout.brakLabel.rect);
    m_imageInternet->setGeometry(m_layout.imageInternet.rect);
    for (size_t i = 0; i < m_layoutButtons.size(); ++i)
        m_layoutButtons[i]->setGeometry(m_layout.layoutButtons[i].rect);
    m_configButton->setGeometry(m_layout.configButton.rect);
    m_closeButton->setGeometry(m_layout.closeButton.rect);
    m_minimiseButton->setGeometry(m_layout.minimiseButton.rect);
    // The title and the clock lie over the painted strip and backdrop.
    m_labelTytul->raise();
    m_labelTime->raise();
    m_labelTimeS->raise();
}

int TForm1::ApplyMainTexts()
{
    const QString product = Qt8(Text(TextId::Vistrel));
    QGuiApplication::setApplicationDisplayName(product);
    setWindowTitle(product);
    m_labelTytul->setText(product);
    m_configButton->setToolTip(Qt8(Text(TextId::ConfigurationInformationHelp)));
    for (size_t i = 0; i < m_layoutButtons.size(); ++i)
        m_layoutButtons[i]->setToolTip(Qt8(Text(kLayoutHints[i])));
    m_minimiseButton->setToolTip(Qt8(Text(TextId::Minimize)));
    m_closeButton->setToolTip(Qt8(Text(TextId::Close)));
    m_imageInternet->setToolTip(Qt8(Text(TextId::InternetConnected)));
    m_labelBrak->setText(Qt8(Text(TextId::None163)));
    m_tray->setToolTip(product);
    return 0;
}

void TForm1::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_skin);
}

void TForm1::ShowInfo(const QString& text, int seconds, bool hide)
{
    // Taken before the panel is drawn, so drawing counts towards the wanted time: with 2 seconds
    // wanted and 300 ms spent, the delay is 1700 ms.
    const uint32_t start = TickCount();
    m_panelInfo->hide();
    if (text.isEmpty()) {
        // An empty text just removes the panel. repaint draws at once, whereas update would wait
        // for the event loop, which may be held up by the caller's work.
        repaint();
        return;
    }
    m_panelInfo->setGeometry(InfoPanelGeometry(size(), static_cast<int>(text.size())));
    m_panelInfo->setText(text);
    m_panelInfo->raise();
    m_panelInfo->show();
    m_panelInfo->repaint();
    // Negative seconds count as 0: no delay, and the panel stays up until the next call.
    const uint32_t wanted = static_cast<uint32_t>(std::max(seconds, 0)) * 1000u;
    const uint32_t elapsed = TicksSince(start);
    if (elapsed < wanted)
        Delay(wanted - elapsed);
    // Hides the whole window, not just the panel. The parameter has the method's name, hence the
    // explicit this.
    if (hide)
        this->hide();
}

void TForm1::DisableButtons()
{
    for (SkinButton* button : m_layoutButtons)
        button->setEnabled(false);
    m_configButton->setEnabled(false);
    m_minimiseButton->setEnabled(false);
    m_closeButton->setEnabled(false);
    // Drawn now, so the buttons look disabled before a long step keeps the event loop from
    // painting them.
    for (SkinButton* button : m_layoutButtons)
        button->repaint();
    m_trayClicksAccepted = false;
}

// Calls do not nest: after two DisableButtons a single EnableButtons turns every button and the
// tray clicks on again, whatever was disabled before.
void TForm1::EnableButtons()
{
    for (SkinButton* button : m_layoutButtons)
        button->setEnabled(true);
    m_configButton->setEnabled(true);
    m_minimiseButton->setEnabled(true);
    m_closeButton->setEnabled(true);
    m_trayClicksAccepted = true;
}

bool TForm1::buttonsEnabled() const
{
    bool all = m_configButton->isEnabled() && m_minimiseButton->isEnabled() && m_closeButton->isEnabled();
    for (SkinButton* button : m_layoutButtons)
        all = all && button->isEnabled();
    return all;
}

void TForm1::applyTrayState(TrayState state)
{
    m_trayState = state;
    const size_t image = state == TrayState::Green ? 2 : 0;
    m_tray->setIcon(m_trayIcons[image]);
}

void TForm1::MinimiseToTray()
{
    // The window may vanish completely only while a tray icon is there to bring it back; otherwise
    // it is minimised.
    if (m_trayAvailable && m_tray->isVisible()) {
        hide();
        return;
    }
    showMinimized();
}

void TForm1::ShowFromTray()
{
    if (!m_trayClicksAccepted)
        return;
    if (m_state.locked) {
        // The modal login still lets tray clicks arrive, and a second one would open it again. The
        // flag is set back after either outcome.
        m_trayClicksAccepted = false;
        // Without an assigned function the station stays locked. A failed login changes nothing
        // either: the window stays as it is and the next click asks again.
        const bool ok = unlockLogin ? unlockLogin() : false;
        if (ok) {
            m_state.locked = false;
            // A window opened by a login also requires one to be closed.
            m_state.confirmOnClose = true;
            EnableButtons();
            showNormal();
            raise();
            activateWindow();
        }
        m_trayClicksAccepted = true;
        return;
    }
    showNormal();
    raise();
    activateWindow();
}

void TForm1::LayoutCommand(int count)
{
    // Asked before anything changes, so a refusal leaves the panels, feeds and buttons as they
    // were.
    if (m_station && !m_station->confirmLayout(count))
        return;
    DisableButtons();
    // Emptied before the rebuild, so a new panel does not start with the content stored under its
    // index for the old layout.
    m_feeds.clear();
    m_grid->rebuild(count);
    // The new panels exist before SetLayout runs, so a status or frame reported from then on finds
    // its panel. Without a station only the panels change.
    if (m_station) {
        const QRect set = m_layout.cameraSet;
        m_station->SetLayout(count, set.left(), set.top(), set.width(), set.height());
    }
    // The grid follows the set, not the request: if 9 cameras were asked for but the set holds 4,
    // the panels go back to 4.
    syncCameraGrid();
    EnableButtons();
}

void TForm1::syncCameraGrid()
{
    // Without a set the panels stay; they show nothing until one exists.
    TObrazyKam* set = CameraSet();
    if (set && set->MaxObrazyKam() != m_grid->count())
        m_grid->rebuild(set->MaxObrazyKam());
}

void TForm1::setInternetState(bool online)
{
    // Stopped first, since a later tick would flip the picture and show the wrong state.
    m_timerInternet.stop();
    m_imageInternet->setVisible(online);
    m_labelBrak->setVisible(!online);
}

void TForm1::startInternetBlink()
{
    m_labelBrak->hide();
    m_timerInternet.start();
}

void TForm1::setClientCount(int count) { m_labelClients->setText(QString::number(count)); }

void TForm1::updateClock()
{
    // One reading serves both labels, so the minute and the seconds belong to the same moment.
    const QTime now = QTime::currentTime();
    m_labelTime->setText(now.toString("H:mm"));
    m_labelTimeS->setText(now.toString("ss"));
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Once a close is agreed this flag stays set, so a further close event does not run
    // closeQuery, and the shutdown inside it, again.
    if (m_closing) {
        event->accept();
        return;
    }
    // A second request while the first is being confirmed or carried out
    // (a signal during the shutdown) is ignored.
    if (m_inCloseQuery) {
        event->ignore();
        return;
    }
    // closeQuery may open the login, whose event loop can deliver another close event before this
    // one is decided.
    m_inCloseQuery = true;
    // With no closeQuery assigned the window closes without asking.
    const bool mayClose = !closeQuery || closeQuery();
    m_inCloseQuery = false;
    // After a refusal both flags are clear, so the next request asks anew.
    if (!mayClose) {
        event->ignore();
        return;
    }
    m_closing = true;
    m_tray->hide();
    event->accept();
}

// The gear offers the station's settings and each camera's: a camera's page
// is not to be found only by right-clicking its picture.
void TForm1::showConfigurationMenu()
{
    QMenu menu(this);
    QAction* general = menu.addAction(QString::fromStdString(Text(TextId::Configuration)));
    std::vector<std::pair<QAction*, int>> cameras;
    if (m_grid && m_grid->count() > 0)
        menu.addSeparator();
    for (int index = 0; m_grid && index < m_grid->count(); ++index) {
        QAction* action = menu.addAction(
            QString::fromStdString(Text(TextId::ConfigurationOfCamera)) + " " + QString::number(index + 1));
        cameras.emplace_back(action, index);
    }
    m_configMenuShown = &menu;
    QAction* chosen = menu.exec(m_configButton->mapToGlobal(QPoint(0, m_configButton->height())));
    m_configMenuShown = nullptr;
    if (!chosen)
        return;
    if (chosen == general) {
        DisableButtons();
        if (openConfiguration)
            openConfiguration();
        EnableButtons();
        return;
    }
    for (const auto& [action, index] : cameras)
        if (action == chosen && openCameraConfiguration)
            openCameraConfiguration(index);
}

}
