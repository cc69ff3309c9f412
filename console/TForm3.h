// The password dialog "Пароль": the operator types the archive password twice.
// Created once at start and reused by every run; each request starts with both
// fields empty, and the fields are emptied again once the text is taken, so no
// password stays in the window between runs.
//
// Neither button is the default or the cancel button: Enter and Escape press
// neither. Closing the window with its close button cancels the request (the
// run then archives nothing), since a text that was never confirmed must not
// become a password nobody can repeat.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvane::console {

class TDialogs;

class TForm3 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm3(TDialogs& dialogs, QWidget* parent = nullptr);

    // Clears both fields, shows the dialog modally and, once it is closed by
    // OK, answers the first field's text (empty: no password). Nothing when the
    // operator closed the window instead.
    std::optional<QString> AskPassword();

    void Button1Click();  // OK
    void Button2Click();  // "Сброс"

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* p1 = nullptr;
    QLineEdit* p2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void FormShow();

    TDialogs& m_dialogs;
};

}  // namespace kelvane::console
