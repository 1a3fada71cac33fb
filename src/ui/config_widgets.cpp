/*
 * Provides a spin box that lets any whole number be typed and pulls it into range afterwards, and
 * a group box of radio buttons addressed by index. Reading and correcting the spin box's text go
 * through one conversion, so both give the same result. The radio group keeps button ids equal to
 * positions in its list, which lets an index serve as the value.
 */
#include "ui/config_widgets.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

namespace vistrel {

int SpinValue(const QString& text, int minimum, int maximum)
{
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        // A row of digits too long for a number is still a number far out
        // of range, not "no number".
        static const QRegularExpression digits("^\\s*(-?)\\d+\\s*$");
        const auto match = digits.match(text);
        if (!match.hasMatch())
            return minimum;
        // With a range of 0 to 60, thirty nines give 60 and the same digits after a minus give 0;
        // "abc" or an empty text has already left with 0.
        return match.captured(1).isEmpty() ? maximum : minimum;
    }
    return static_cast<int>(std::clamp<long long>(value, minimum, maximum));
}

SpinEdit::SpinEdit(int minimum, int maximum, QWidget* parent)
    : QSpinBox(parent)
{
    setRange(minimum, maximum);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setAccelerated(true);
}

int SpinEdit::currentValue()
{
    // Takes in text that was typed but not yet committed, which value() alone could miss.
    interpretText();
    return value();
}

QValidator::State SpinEdit::validate(QString& input, int&) const
{
    static const QRegularExpression allowed("^\\s*-?\\d*\\s*$");
    // Numbers out of range pass too, so typing is not blocked at the limit; valueFromText clamps
    // them.
    return allowed.match(input).hasMatch() ? QValidator::Acceptable : QValidator::Invalid;
}

int SpinEdit::valueFromText(const QString& text) const { return SpinValue(text, minimum(), maximum()); }

void SpinEdit::fixup(QString& input) const { input = QString::number(SpinValue(input, minimum(), maximum())); }

RadioGroup::RadioGroup(QWidget* parent)
    : QGroupBox(parent)
    , m_group(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(2);
    QObject::connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (changed)
            changed(id);
    });
}

void RadioGroup::setItems(const std::vector<QString>& items)
{
    for (QRadioButton* button : m_buttons) {
        m_group->removeButton(button);
        // Deleting the button also takes it out of the layout, so the new items start from an
        // empty one.
        delete button;
    }
    m_buttons.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        m_group->addButton(button, static_cast<int>(i));
        layout()->addWidget(button);
        m_buttons.push_back(button);
    }
}

void RadioGroup::setItemText(int index, const QString& text)
{
    if (QRadioButton* item = button(index))
        item->setText(text);
}

// Gives -1 while no button is checked.
int RadioGroup::itemIndex() const { return m_group->checkedId(); }

void RadioGroup::setItemIndex(int index)
{
    if (QRadioButton* item = button(index)) {
        item->setChecked(true);
        return;
    }
    // An exclusive group cannot uncheck its last button by itself.
    m_group->setExclusive(false);
    for (QRadioButton* item : m_buttons)
        item->setChecked(false);
    m_group->setExclusive(true);
}

QRadioButton* RadioGroup::button(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_buttons[static_cast<size_t>(index)];
}

void RadioGroup::setItemsEnabled(bool enabled)
{
    for (QRadioButton* item : m_buttons)
        item->setEnabled(enabled);
}

}
