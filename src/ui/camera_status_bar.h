#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <string>

namespace vistrel {

// A camera's status bar: six panels whose widths follow FitStatusPanels.
// Panel 2 is drawn by the bar itself: green while its text is "R" (motion),
// the button face otherwise. Texts are read at paint time through
// statusText, which takes the station's status lock.
class CameraStatusBar : public QWidget {
public:
    explicit CameraStatusBar(std::function<std::string(int)> statusText, QWidget* parent = nullptr);

    static constexpr int kHeight = 18;
    std::array<int, 6> panelWidths() const;
    // Whether panel 2 is painted as motion for this text.
    static bool isMotionText(const std::string& text) { return text == "R"; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<std::string(int)> m_statusText;
};

}
