#pragma once

#include "ui/skin.h"

#include <QAbstractButton>
#include <QColor>

namespace vistrel {

// The skin's colour button: a rounded face in one colour with a caption or
// a picture; hints come from the language table.
class SkinButton : public QAbstractButton {
public:
    explicit SkinButton(QColor face, QWidget* parent = nullptr);

    void setPicture(ButtonPicture picture) { m_picture = picture; update(); }
    void setFace(QColor face) { m_face = face; update(); }
    QColor face() const { return m_face; }
    QSize sizeHint() const override { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor m_face;
    ButtonPicture m_picture { ButtonPicture::None };
    bool m_hovered { false };
};

}
