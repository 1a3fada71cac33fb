#pragma once

#include "ui/camera_feed.h"

#include <QWidget>
#include <functional>
#include <vector>

namespace vistrel {

class CameraPanel;

// The camera set's panel in the main window ($808080, no bevel): one
// CameraPanel per camera, placed by the grid rule.
class CameraGrid : public QWidget {
public:
    CameraGrid(CameraFeeds& feeds, QWidget* parent = nullptr);

    // Places count panels (0 removes them all).
    void rebuild(int count);
    int count() const { return static_cast<int>(m_panels.size()); }
    CameraPanel* panel(int index) const;

    std::function<void(int index)> configurationRequested;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanels();

    CameraFeeds& m_feeds;
    std::vector<CameraPanel*> m_panels;
};

}
