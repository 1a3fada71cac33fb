#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>

class QLabel;
class QLineEdit;

namespace vistrel {

class RoundedPanel;
class SkinButton;

// Base of the login and password-change windows: borderless, on top of
// every window, shaped by the background picture (its fuchsia pixels are
// cut away), with the error panel that Timer1 hides after 2 s.
class ShapedDialog : public QDialog {
public:
    explicit ShapedDialog(QWidget* parent = nullptr);

    static constexpr QSize kPictureSize { 226, 168 };

    RoundedPanel* errorPanel() const { return m_panelBlad; }
    bool errorVisible() const;
    // How many times the panel has been shown, so a caller (or a test) can
    // tell three rejections from one.
    int errorShowCount() const { return m_errorShows; }
    // Shows text in the panel; with the timer it hides again after 2 s.
    void showError(const QString& text, bool withTimer = true);
    void hideError();
    QTimer& timer1() { return m_timer1; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Enter runs onEnter (the window's OK), Esc closes with "cancel".
    void keyPressEvent(QKeyEvent* event) override;
    virtual void onEnter() { }

    QLabel* makeLabel(const QRect& place);
    QLineEdit* makeEdit(const QRect& place, bool password);
    SkinButton* makeButton(const QRect& place, QColor face);

private:
    QPixmap m_background;
    RoundedPanel* m_panelBlad { nullptr };
    QTimer m_timer1;
    int m_errorShows { 0 };
};

}
