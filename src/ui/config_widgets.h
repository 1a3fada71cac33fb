#pragma once

#include <QGroupBox>
#include <QSpinBox>
#include <functional>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace vistrel {

// The number a spin box holds for a typed text: a number clamped to the
// range, anything else (the empty text included) the lower bound.
int SpinValue(const QString& text, int minimum, int maximum);

// A spin box that lets any number be typed and clamps it when read, as the
// station's dialog always did: "70000" in a port field reads 64000, an
// emptied field reads the lower bound.
class SpinEdit : public QSpinBox {
public:
    SpinEdit(int minimum, int maximum, QWidget* parent = nullptr);

    // The value of what is typed now, also before the field lost the focus.
    int currentValue();

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;
};

// A titled group of exclusive choices with an index, −1 for none chosen.
class RadioGroup : public QGroupBox {
public:
    explicit RadioGroup(QWidget* parent = nullptr);

    void setItems(const std::vector<QString>& items);
    void setItemText(int index, const QString& text);
    int count() const { return static_cast<int>(m_buttons.size()); }
    int itemIndex() const;
    // −1 (or any index outside the items) leaves no item chosen.
    void setItemIndex(int index);
    QRadioButton* button(int index) const;
    void setItemsEnabled(bool enabled);

    std::function<void(int)> changed;

private:
    QButtonGroup* m_group;
    std::vector<QRadioButton*> m_buttons;
};

}
