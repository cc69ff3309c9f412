#pragma once

#include <QDialog>

namespace kelvane::console {

// The password dialog "Пароль", created once at start and reused by every run.
class TForm3 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm3(QWidget* parent = nullptr);
};

}  // namespace kelvane::console
