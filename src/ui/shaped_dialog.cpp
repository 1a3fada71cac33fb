/*
 * Builds a frameless window whose outline comes from its own picture, and gives derived windows
 * factories for labels, edits and buttons in matching colours. The constructor paints the
 * background once, keeps it as a pixmap for the repaints and derives the window mask from the same
 * image. showError and hideError share one panel and one timer: showing an error either starts the
 * countdown or cancels it, and the timeout ends in hideError just as a direct call would.
 */
#include "ui/shaped_dialog.h"

#include "ui/rounded_panel.h"
#include "ui/skin.h"
#include "ui/skin_button.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

namespace vistrel {

namespace {

const char* kEditStyle = "QLineEdit { background: #0f1317; color: #e6edf3; border: 1px solid #4a5563;"
                         " border-radius: 3px; padding: 1px 4px; selection-background-color: #38b2ac; }"
                         "QLineEdit:focus { border: 1px solid #38b2ac; }";

}

ShapedDialog::ShapedDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setFixedSize(kPictureSize);
    const QImage picture = PaintLoginBackground(kPictureSize);
    m_background = QPixmap::fromImage(picture);
    // Taken from the very image that is drawn, so cut and picture line up pixel for pixel. The
    // size must stay fixed, since nothing here recomputes the mask.
    setMask(ShapeFromKey(picture));

    QFont font(SkinFontFamily());
    font.setPixelSize(11);
    setFont(font);

    m_panelBlad = new RoundedPanel(30, QColor(SkinColour::InfoBackground), this);
    QFont bold = font;
    bold.setBold(true);
    m_panelBlad->setFont(bold);
    QPalette palette = m_panelBlad->palette();
    palette.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    m_panelBlad->setPalette(palette);
    // Centred on the picture, one pixel lower.
    const QSize panelSize(200, 60);
    // With the 226 by 168 picture, (226 - 200) / 2 gives x 13 and (168 - 60) / 2 + 1 gives y 55.
    m_panelBlad->setGeometry(QRect(QPoint((kPictureSize.width() - panelSize.width()) / 2,
                                       (kPictureSize.height() - panelSize.height()) / 2 + 1),
        panelSize));
    m_panelBlad->setContentsMargins(12, 4, 12, 4);
    m_panelBlad->hide();

    m_timer1.setInterval(2000);
    m_timer1.setSingleShot(true);
    QObject::connect(&m_timer1, &QTimer::timeout, this, [this] { hideError(); });
}

bool ShapedDialog::errorVisible() const { return m_panelBlad->isVisible(); }

void ShapedDialog::showError(const QString& text, bool withTimer)
{
    m_panelBlad->setText(text);
    // Controls that a derived window creates later lie above the panel, so it is raised on each
    // showing.
    m_panelBlad->raise();
    m_panelBlad->show();
    // Paints at once, so the text appears even if the caller blocks before returning to the event
    // loop.
    m_panelBlad->repaint();
    ++m_errorShows;
    // start() on a running timer begins the 2 s again, so a second error gets its full time.
    // Without the timer, a countdown left from an earlier error must not hide this one.
    if (withTimer)
        m_timer1.start();
    else
        m_timer1.stop();
}

void ShapedDialog::hideError()
{
    m_timer1.stop();
    m_panelBlad->hide();
}

void ShapedDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
}

QLabel* ShapedDialog::makeLabel(const QRect& place)
{
    auto* label = new QLabel(this);
    label->setGeometry(place);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc4, 0xcd, 0xd6));
    label->setPalette(palette);
    return label;
}

QLineEdit* ShapedDialog::makeEdit(const QRect& place, bool password)
{
    auto* edit = new QLineEdit(this);
    edit->setGeometry(place);
    QString style = kEditStyle;
    if (password) {
        // Typed passwords show as "*", not as the platform's bullet.
        style += "QLineEdit { lineedit-password-character: 42; }";
        edit->setEchoMode(QLineEdit::Password);
    }
    edit->setStyleSheet(style);
    return edit;
}

SkinButton* ShapedDialog::makeButton(const QRect& place, QColor face)
{
    auto* button = new SkinButton(face, this);
    button->setGeometry(place);
    QFont font = this->font();
    font.setBold(true);
    font.setPixelSize(10);
    button->setFont(font);
    return button;
}

void ShapedDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Returning afterwards keeps Enter from QDialog, which would otherwise click a default
        // button.
        onEnter();
        return;
    case Qt::Key_Escape:
        reject();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

}
