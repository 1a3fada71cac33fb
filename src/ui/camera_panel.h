#pragma once

#include "camera/camera_unit.h"
#include "ui/camera_feed.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace vistrel {

class CameraStatusBar;
class VideoView;

// Where the archive dialog looks and what it offers: the films folder and
// the language's filter ("Camera films|*.avi" becomes "Camera films (*.avi)").
QString ArchiveFilter(const std::string& entry121);
// The archive refuses the film the camera is writing now.
bool IsFilmBeingWritten(const std::string& chosen, const std::string& currentFilm);

// One camera cell of the grid: the live video, the status bar and the popup
// menu of the camera with this index. The camera unit itself is looked up
// in the current camera set whenever it is needed, so a panel never holds a
// unit that a layout change has destroyed.
class CameraPanel : public QWidget {
public:
    CameraPanel(int index, CameraFeeds& feeds, QWidget* parent = nullptr);
    ~CameraPanel() override;

    int index() const { return m_index; }

    // GUI thread: a new frame (or new status texts) is waiting in the feeds.
    void frameArrived();
    void statusChanged();
    // The camera's source was lost or came back.
    void lostChanged();

    // The popup menu's handler, by item.
    void PopUpClick(PopupItem item);
    QMenu* popupMenu() const { return m_menu; }
    // Checks the menu's radio items as the camera reports them.
    void syncMenu();

    bool isFullScreen() const { return m_fullScreen != nullptr; }
    void setFullScreen(bool on);

    VideoView* video() const { return m_video; }
    CameraStatusBar* statusBar() const { return m_statusBar; }
    const QImage& picture() const { return m_picture; }

    // Seams: the archive file dialog and the camera configuration dialog.
    using ArchiveChooser = std::function<std::string(QWidget* parent, const QString& folder, const QString& filter)>;
    static void setArchiveChooser(ArchiveChooser chooser);
    std::function<void(int index)> configurationRequested;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TObrazKam* camera() const;
    void buildMenu();
    void chooseArchiveFilm();

    int m_index;
    CameraFeeds& m_feeds;
    QImage m_picture;
    VideoView* m_video { nullptr };
    CameraStatusBar* m_statusBar { nullptr };
    QMenu* m_menu { nullptr };
    QAction* m_items[8] {};
    std::unique_ptr<VideoView> m_fullScreen;
};

}
