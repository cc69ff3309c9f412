// A list box that keeps its entries sorted without regard to letter case, so
// folders are shown, run and saved in one order. Duplicates are kept.
#pragma once

#include <QListWidget>

namespace kelvane::console {

class TSortedListBox : public QListWidget {
    Q_OBJECT
  public:
    using QListWidget::QListWidget;

    int Add(const QString& text);  // returns the new entry's index
    int Count() const { return count(); }
    void Delete(int index);
    QStringList Items() const;
};

}  // namespace kelvane::console
