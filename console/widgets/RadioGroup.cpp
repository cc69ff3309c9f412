/*
 * Builds one radio button per item in a column, giving each its item index as its id in the button
 * group. The index lives in m_itemIndex rather than being read back from the buttons: a click
 * records the clicked id, SetItemIndex clamps and ticks, and both emit Click.
 */
#include "console/widgets/RadioGroup.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace kelvane::console {

TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    layout->setContentsMargins(6, 4, 6, 4);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        m_buttons.addButton(button, i);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    connect(&m_buttons, &QButtonGroup::idClicked, this, &TRadioGroup::ButtonClicked);
}

int TRadioGroup::Count() const {
    return static_cast<int>(m_buttons.buttons().size());
}

void TRadioGroup::SetItemIndex(int index) {
    // With three items, -5 becomes -1 and 7 becomes 2; with no items, Count()-1 is -1, so every
    // index ends at -1.
    index = std::max(index, -1);
    index = std::min(index, Count() - 1);
    if (index == m_itemIndex) {
        return;
    }
    m_itemIndex = index;
    // An exclusive group cannot untick its last button.
    m_buttons.setExclusive(false);
    for (QAbstractButton* button : m_buttons.buttons()) {
        button->setChecked(m_buttons.id(button) == index);
    }
    m_buttons.setExclusive(true);
    emit Click();
}

void TRadioGroup::ButtonClicked(int id) {
    m_itemIndex = id;
    emit Click();
}

}  // namespace kelvane::console
