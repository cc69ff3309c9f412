#include "console/widgets/SortedListBox.h"

namespace kelvane::console {

int TSortedListBox::Add(const QString& text) {
    // After the last entry that does not sort behind the new one, so equal
    // entries keep the order they were added in.
    int low = 0;
    int high = count();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (QString::compare(item(middle)->text(), text, Qt::CaseInsensitive) <= 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    insertItem(low, text);
    return low;
}

void TSortedListBox::Delete(int index) {
    delete takeItem(index);
}

QStringList TSortedListBox::Items() const {
    QStringList items;
    for (int i = 0; i < count(); ++i) {
        items << item(i)->text();
    }
    return items;
}

}  // namespace kelvane::console
