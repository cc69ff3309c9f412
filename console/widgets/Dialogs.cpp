#include "console/widgets/Dialogs.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

#include <vector>

namespace kelvane::console {
namespace {

// A line of text above everything else in the file dialog: its grid's items
// move one row down and the text takes the first row across all columns.
void AddInstruction(QFileDialog& dialog, const QString& text) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    auto* label = new QLabel(text, &dialog);
    label->setObjectName(QStringLiteral("instruction"));
    label->setWordWrap(true);
    if (!grid) {
        dialog.layout()->addWidget(label);
        return;
    }
    struct Place {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Place> places;
    while (grid->count() > 0) {
        Place place{};
        grid->getItemPosition(0, &place.row, &place.column, &place.rowSpan, &place.columnSpan);
        place.item = grid->takeAt(0);
        places.push_back(place);
    }
    const int columns = grid->columnCount();
    for (const Place& place : places) {
        grid->addItem(place.item, place.row + 1, place.column, place.rowSpan, place.columnSpan);
    }
    grid->addWidget(label, 0, 0, 1, columns);
}

}  // namespace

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
    QFileDialog dialog(parent, title, start);
    dialog.setObjectName(QStringLiteral("FolderBrowser"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    AddInstruction(dialog, title);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().front();
}

QString TQtDialogs::ChooseFile(QWidget* parent, const QString& filter, const QString& fileName) {
    // "Name|pattern" becomes the window library's "Name (pattern)".
    QString qtFilter = filter;
    if (const qsizetype bar = filter.indexOf(u'|'); bar >= 0) {
        qtFilter = filter.left(bar) + QStringLiteral(" (") + filter.mid(bar + 1) + u')';
    }
    return QFileDialog::getOpenFileName(parent, QString(), fileName, qtFilter, nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

void TQtDialogs::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, Caption(), text);
}

void TQtDialogs::ShowError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, Caption(), text);
}

}  // namespace kelvane::console
