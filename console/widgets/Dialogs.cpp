#include "console/widgets/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace kelvane::console {

bool TQtDialogs::AskYesNo(QWidget* parent, const QString& text, const QString& title) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

QString TQtDialogs::InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                             const QString& def) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, def, &ok);
    return ok ? text : def;
}

QString TQtDialogs::ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
}

QString TQtDialogs::ChooseFile(QWidget* parent, const QString& filter, const QString& fileName) {
    // "Name|pattern" becomes the window library's "Name (pattern)".
    QString qtFilter = filter;
    if (const qsizetype bar = filter.indexOf(u'|'); bar >= 0) {
        qtFilter = filter.left(bar) + QStringLiteral(" (") + filter.mid(bar + 1) + u')';
    }
    return QFileDialog::getOpenFileName(parent, QString(), fileName, qtFilter);
}

void TQtDialogs::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

void TQtDialogs::ShowError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

}  // namespace kelvane::console
