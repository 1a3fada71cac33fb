/*
 * Keeps one CameraPanel per camera and lays them out by CameraCell. rebuild replaces all the
 * panels, and placePanels runs after that and on every resize, because a cell depends on both the
 * panel count and the widget's size.
 */
#include "ui/camera_grid.h"

#include "ui/camera_panel.h"
#include "ui/main_layout.h"
#include "ui/skin.h"

namespace vistrel {

CameraGrid::CameraGrid(CameraFeeds& feeds, QWidget* parent)
    : QWidget(parent)
    , m_feeds(feeds)
{
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(SkinColour::CameraSet));
    setPalette(grey);
}

CameraPanel* CameraGrid::panel(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_panels[static_cast<size_t>(index)];
}

void CameraGrid::rebuild(int count)
{
    for (CameraPanel* panel : m_panels)
        delete panel;
    m_panels.clear();
    for (int i = 0; i < std::min(count, kMaxCameras); ++i) {
        auto* panel = new CameraPanel(i, m_feeds, this);
        // The grid's callback is read when the request comes, so it may be assigned after the
        // panels exist.
        panel->configurationRequested = [this](int index) {
            if (configurationRequested)
                configurationRequested(index);
        };
        m_panels.push_back(panel);
    }
    placePanels();
    // Qt keeps children added to an already visible parent hidden until they are shown.
    for (CameraPanel* panel : m_panels)
        panel->show();
}

void CameraGrid::placePanels()
{
    for (size_t i = 0; i < m_panels.size(); ++i)
        m_panels[i]->setGeometry(CameraCell(size(), count(), static_cast<int>(i)));
}

void CameraGrid::resizeEvent(QResizeEvent*) { placePanels(); }

}
