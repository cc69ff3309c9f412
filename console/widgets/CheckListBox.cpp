/*
 * A QListWidget whose entries, made from the given texts, can be checked by the user and start
 * unchecked; they are read and set by row.
 */
#include "console/widgets/CheckListBox.h"

namespace kelvane::console {

TCheckListBox::TCheckListBox(const QStringList& items, QWidget* parent) : QListWidget(parent) {
    for (const QString& text : items) {
        auto* entry = new QListWidgetItem(text, this);
        entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Unchecked);
    }
}

// For an index outside the list, item() returns null: Checked then reports false and SetChecked
// does nothing.
bool TCheckListBox::Checked(int index) const {
    const QListWidgetItem* entry = item(index);
    return entry && entry->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int index, bool checked) {
    if (QListWidgetItem* entry = item(index)) {
        entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

}  // namespace kelvane::console
