/*
 * Asks for the archive password twice in a modal dialog with two masked fields. The fields sit in
 * a two-row grid, with "Сброс" and OK in the third column. AskPassword empties both fields, blocks
 * in exec() and returns the first field's text only when OK accepted, emptying the fields again
 * either way. OK accepts an empty first field or two equal fields, and otherwise reports the
 * mismatch through the shared TDialogs and stays open. Enter and Escape are swallowed, so only OK
 * or the window's close button end the dialog.
 */
#include "console/TForm3.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console/widgets/Dialogs.h"

namespace kelvane::console {
namespace {

QLineEdit* MakePasswordEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setEchoMode(QLineEdit::Password);
    // Every character shows as '*', whatever the style would draw.
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // With auto-default off, a focused button does not claim Enter.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

TForm3::TForm3(TDialogs& dialogs, QWidget* parent) : QDialog(parent), m_dialogs(dialogs) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Пароль"));
    setModal(true);

    Label1 = new QLabel(QStringLiteral("Пароль"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("Повтор"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    p1 = MakePasswordEdit(this, "p1");
    p2 = MakePasswordEdit(this, "p2");
    Label1->setBuddy(p1);
    Label2->setBuddy(p2);
    Button2 = MakeButton(this, "Button2", QStringLiteral("Сброс"));
    Button1 = MakeButton(this, "Button1", QStringLiteral("OK"));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setVerticalSpacing(4);
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(p1, 0, 1);
    layout->addWidget(Button2, 0, 2);
    layout->addWidget(Label2, 1, 0);
    layout->addWidget(p2, 1, 1);
    layout->addWidget(Button1, 1, 2);
    // Only the edit column grows when the dialog widens.
    layout->setColumnStretch(1, 1);
    // About 327 x 57 as drawn; the fonts decide the height.
    setMinimumWidth(327);
    // The width is fixed in code, while the height comes from the grid's size hint for the current
    // fonts.
    resize(327, sizeHint().height());
    setSizeGripEnabled(false);

    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
}

std::optional<QString> TForm3::AskPassword() {
    p1->clear();
    p2->clear();
    // A rejected result here comes only from closing the window, since Escape is swallowed.
    const bool confirmed = exec() == QDialog::Accepted;
    // The text is read before the fields are cleared, and the repeat field is never returned.
    const QString text = p1->text();
    p1->clear();
    p2->clear();
    if (!confirmed) {
        return std::nullopt;
    }
    return text;
}

void TForm3::Button1Click() {
    // An empty first field accepts whatever the repeat holds: p1 "" with p2 "abc" accepts, and
    // AskPassword returns "", meaning no password.
    if (p1->text().isEmpty()) {
        accept();
    } else if (p1->text() != p2->text()) {
        // A mismatch leaves both fields as typed and the dialog open.
        m_dialogs.ShowMessage(this, QStringLiteral("Неправильно введен пароль"));
    } else {
        accept();
    }
    p1->setFocus();
}

void TForm3::Button2Click() {
    p1->clear();
    p2->clear();
}

void TForm3::showEvent(QShowEvent* event) {
    // The base handler runs first, so the focus lands on a window that is already shown.
    QDialog::showEvent(event);
    FormShow();
}

void TForm3::FormShow() {
    p1->setFocus();
}

void TForm3::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape belong to no button here; the window library's dialog
    // would otherwise close on Escape or press a button on Enter.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The key is consumed here and never reaches QDialog's handling.
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace kelvane::console
