// A list of check boxes addressed by entry index.
#pragma once

#include <QListWidget>
#include <QStringList>

namespace kelvane::console {

class TCheckListBox : public QListWidget {
    Q_OBJECT
  public:
    TCheckListBox(const QStringList& items, QWidget* parent = nullptr);

    int Count() const { return count(); }
    bool Checked(int index) const;
    void SetChecked(int index, bool checked);
};

}  // namespace kelvane::console
