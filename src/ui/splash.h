#pragma once

#include "base/language.h"

#include <QPixmap>
#include <QWidget>

namespace vistrel {

// The splash window shown while the settings are read: borderless, shaped
// by its picture, centred horizontally on the primary monitor and placed at
// (monitor height − (picture height + 100)) / 2.
class SplashWindow : public QWidget {
public:
    explicit SplashWindow(LanguageId language, QWidget* parent = nullptr);

    static QPoint placement(const QRect& monitor, QSize picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};

}
