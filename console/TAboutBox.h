#pragma once

#include <QDialog>

namespace kelvane::console {

// "О программе": the product, its version and the two ways to start it.
class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);
};

}  // namespace kelvane::console
