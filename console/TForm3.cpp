#include "console/TForm3.h"

namespace kelvane::console {

// The password dialog's fields and buttons are added with the password entry.
TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Пароль"));
}

}  // namespace kelvane::console
