#pragma once

#include <QLabel>

namespace vistrel {

// The window region of a rectangle with rounded corners (radius in pixels).
QRegion RoundedRegion(QSize size, int radius);

// A message panel in the shape of a rounded rectangle: the information
// panel of the main window, the progress panel of the configuration dialog
// and the error panels of the login windows. Its region follows every
// resize, so the corners stay cut whatever the text's length.
class RoundedPanel : public QLabel {
public:
    RoundedPanel(int radius, QColor background, QWidget* parent = nullptr);

    int radius() const { return m_radius; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_radius;
    QColor m_background;
};

}
