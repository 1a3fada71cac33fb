#include "ui/camera_panel.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "base/station_ui.h"
#include "camera/camera_set.h"
#include "ui/camera_status_bar.h"
#include "ui/video_view.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>

namespace vistrel {

namespace {

CameraPanel::ArchiveChooser& Chooser()
{
    static CameraPanel::ArchiveChooser chooser = [](QWidget* parent, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(
            parent, QString::fromStdString(Text(TextId::CameraFromArchive)), folder, filter)
            .toStdString();
    };
    return chooser;
}

QString CanonicalOrSelf(const std::string& path)
{
    const QString text = QString::fromStdString(path);
    // canonicalFilePath is empty for a file that does not exist, so the absolute path stands in
    // for it.
    const QString canonical = QFileInfo(text).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(text).absoluteFilePath() : canonical;
}

}

QString ArchiveFilter(const std::string& entry121)
{
    const QString text = QString::fromStdString(entry121);
    const int bar = text.indexOf('|');
    if (bar < 0)
        return text + " (*.avi)";
    return text.left(bar) + " (" + text.mid(bar + 1) + ")";
}

// An empty name on either side never matches. The plain comparison settles identical spellings;
// the resolved paths catch a symbolic link or a relative path to the same file.
bool IsFilmBeingWritten(const std::string& chosen, const std::string& currentFilm)
{
    if (chosen.empty() || currentFilm.empty())
        return false;
    return chosen == currentFilm || CanonicalOrSelf(chosen) == CanonicalOrSelf(currentFilm);
}

void CameraPanel::setArchiveChooser(ArchiveChooser chooser) { Chooser() = std::move(chooser); }

CameraPanel::CameraPanel(int index, CameraFeeds& feeds, QWidget* parent)
    : QWidget(parent)
    , m_index(index)
    , m_feeds(feeds)
{
    m_video = new VideoView(&m_picture, index + 1, this);
    m_statusBar = new CameraStatusBar([this](int panel) { return m_feeds.status(m_index, panel); }, this);
    buildMenu();

    m_video->clicked = [this] {
        if (TObrazKam* unit = camera())
            unit->requestSnapshot();
    };
    m_video->doubleClicked = [this] { setFullScreen(!isFullScreen()); };
    m_video->detectionMask = [this] {
        const TObrazKam* unit = camera();
        if (!unit)
            return std::string();
        const auto settings = unit->settings();
        return settings->drCzulosc != 0 ? settings->drMaska : std::string();
    };
    m_video->lostSince = [this] { return m_feeds.lost(m_index); };
    m_video->menuRequested = [this](QPoint at) {
        syncMenu();
        m_menu->popup(at);
    };
}

// Defined here because destroying the unique_ptr needs the complete VideoView type, which the
// header only forward-declares.
CameraPanel::~CameraPanel() = default;

// Null when there is no camera set or the set has no place for this index, so callers must check.
TObrazKam* CameraPanel::camera() const
{
    TObrazyKam* set = CameraSet();
    return set && m_index < set->MaxObrazyKam() ? set->camera(m_index) : nullptr;
}

void CameraPanel::buildMenu()
{
    m_menu = new QMenu(this);
    auto* source = new QActionGroup(m_menu);
    auto* transport = new QActionGroup(m_menu);
    auto addRadio = [&](PopupItem item, int entry, QActionGroup* group) {
        QAction* action = m_menu->addAction(QString::fromStdString(Text(entry)));
        action->setCheckable(true);
        group->addAction(action);
        m_items[static_cast<int>(item)] = action;
        QObject::connect(action, &QAction::triggered, m_menu, [this, item] { PopUpClick(item); });
    };
    addRadio(PopupItem::CameraOnline, 123, source);
    addRadio(PopupItem::CameraFromArchive, 124, source);
    m_items[2] = m_menu->addSeparator();
    addRadio(PopupItem::Start, 125, transport);
    addRadio(PopupItem::Pause, 126, transport);
    addRadio(PopupItem::Stop, 127, transport);
    m_items[6] = m_menu->addSeparator();
    QAction* configuration = m_menu->addAction(QString::fromStdString(Text(TextId::ConfigurationOfCamera128)));
    m_items[7] = configuration;
    QObject::connect(configuration, &QAction::triggered, m_menu, [this] { PopUpClick(PopupItem::Configuration); });
    m_items[0]->setChecked(true);
    m_items[3]->setChecked(true);
}

// Checking one item unchecks the rest of its group. setChecked does not emit triggered, so this
// cannot lead back into PopUpClick.
void CameraPanel::syncMenu()
{
    TObrazKam* unit = camera();
    if (!unit)
        return;
    m_items[static_cast<int>(unit->sourceItem())]->setChecked(true);
    m_items[static_cast<int>(unit->transportItem())]->setChecked(true);
}

void CameraPanel::PopUpClick(PopupItem item)
{
    TObrazKam* unit = camera();
    if (!unit)
        return;
    switch (item) {
    case PopupItem::CameraFromArchive:
        chooseArchiveFilm();
        break;
    case PopupItem::Configuration:
        if (configurationRequested)
            configurationRequested(m_index);
        else
            unit->PopUpClick(item);
        break;
    case PopupItem::CameraOnline:
    case PopupItem::Start:
    case PopupItem::Pause:
    case PopupItem::Stop:
        unit->PopUpClick(item);
        break;
    }
    // The click has already moved the check mark, so it is set again from the unit's own state,
    // whatever came of the request.
    syncMenu();
}

void CameraPanel::chooseArchiveFilm()
{
    const std::string chosen
        = Chooser()(this, QString::fromStdString(Paths().filmsFolder), ArchiveFilter(Text(TextId::CameraFilmsAvi)));
    if (chosen.empty()) {
        syncMenu();
        return;
    }
    TObrazKam* unit = camera();
    if (!unit)
        return;
    if (IsFilmBeingWritten(chosen, unit->currentFilmName())) {
        Ui().messageBox(
            Text(TextId::VistrelInformation), Text(TextId::ThisFilmIsStillBeingRecorded), MessageIcon::Information);
        syncMenu();
        return;
    }
    unit->PopUpClick(PopupItem::CameraFromArchive, chosen);
}

void CameraPanel::setFullScreen(bool on)
{
    TObrazKam* unit = camera();
    if (!on) {
        m_fullScreen.reset();
        if (unit)
            unit->SetModeDisplay(TModeDisplay::MdNormal);
        return;
    }
    if (m_fullScreen)
        return;
    m_fullScreen = std::make_unique<VideoView>(&m_picture, m_index + 1);
    m_fullScreen->setWindowTitle(QString::fromStdString(Text(TextId::Vistrel)));
    m_fullScreen->doubleClicked = [this] { setFullScreen(false); };
    m_fullScreen->clicked = m_video->clicked;
    m_fullScreen->menuRequested = m_video->menuRequested;
    m_fullScreen->lostSince = m_video->lostSince;
    m_fullScreen->showFullScreen();
    m_fullScreen->setFocus();
    if (unit)
        unit->SetModeDisplay(TModeDisplay::MdFullScreen);
}

void CameraPanel::frameArrived()
{
    if (!m_feeds.frame(m_index).take(m_picture))
        return;
    m_video->update();
    if (m_fullScreen)
        m_fullScreen->update();
}

void CameraPanel::statusChanged() { m_statusBar->update(); }

void CameraPanel::lostChanged()
{
    m_video->update();
    if (m_fullScreen)
        m_fullScreen->update();
}

void CameraPanel::resizeEvent(QResizeEvent*)
{
    // The lowered inner bevel takes one pixel on every side.
    const int barTop = height() - 1 - CameraStatusBar::kHeight;
    // At a height of 200 the bar covers rows 181 to 198 and the video rows 1 to 180. In a very low
    // cell the video height stops at 0.
    m_video->setGeometry(1, 1, width() - 2, std::max(barTop - 1, 0));
    m_statusBar->setGeometry(1, barTop, width() - 2, CameraStatusBar::kHeight);
}

void CameraPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.setPen(QColor(0x0b, 0x0d, 0x10));
    painter.drawLine(frame.topLeft(), frame.topRight());
    painter.drawLine(frame.topLeft(), frame.bottomLeft());
    painter.setPen(QColor(0x6a, 0x72, 0x7c));
    painter.drawLine(frame.bottomLeft(), frame.bottomRight());
    painter.drawLine(frame.topRight(), frame.bottomRight());
}

}
