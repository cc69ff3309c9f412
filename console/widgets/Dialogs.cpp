#include "console/widgets/Dialogs.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

#include <memory>
#include <vector>

namespace kelvane::console {
namespace {

// The type column of the file dialogs. Qt's Russian catalogue lacks these
// texts, and file types would otherwise come in the desktop's language; the
// words are short, since the column is narrow.
class TRussianFileTypes final : public QFileIconProvider {
  public:
    QString type(const QFileInfo& info) const override {
        if (info.isDir()) {
            return QStringLiteral("Папка");
        }
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("Файл")
                                : QStringLiteral("Файл ") + suffix.toUpper();
    }
};

// Qt's own dialog, never the desktop's, with the Russian type column; the
// provider lives as long as the dialog.
class TFileDialog {
  public:
    TFileDialog(QWidget* parent, const QString& caption, const QString& start)
        : m_dialog(parent, caption, start) {
        m_dialog.setOption(QFileDialog::DontUseNativeDialog);
        m_dialog.setIconProvider(m_types.get());
    }
    QFileDialog& operator*() { return m_dialog; }
    QFileDialog* operator->() { return &m_dialog; }

    // The chosen path; empty when cancelled.
    QString Run() {
        if (m_dialog.exec() != QDialog::Accepted || m_dialog.selectedFiles().isEmpty()) {
            return {};
        }
        return m_dialog.selectedFiles().front();
    }

  private:
    std::unique_ptr<TRussianFileTypes> m_types = std::make_unique<TRussianFileTypes>();
    QFileDialog m_dialog;
};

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

TDialogs::TYesNoAll TQtDialogs::AskYesNoAll(QWidget* parent, const QString& text,
                                            const QString& title) {
    QMessageBox box(
        QMessageBox::Question, title, text,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return TYesNoAll::Yes;
        case QMessageBox::YesToAll:
            return TYesNoAll::YesToAll;
        case QMessageBox::NoToAll:
            return TYesNoAll::NoToAll;
        default:
            return TYesNoAll::No;
    }
}

QString TQtDialogs::InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                             const QString& def) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, def, &ok);
    return ok ? text : def;
}

QString TQtDialogs::ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    TFileDialog dialog(parent, title, start);
    dialog->setObjectName(QStringLiteral("FolderBrowser"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    AddInstruction(*dialog, title);
    return dialog.Run();
}

QString TQtDialogs::ChooseFile(QWidget* parent, const QString& filter, const QString& fileName) {
    // "Name|pattern" becomes the window library's "Name (pattern)".
    QString qtFilter = filter;
    if (const qsizetype bar = filter.indexOf(u'|'); bar >= 0) {
        qtFilter = filter.left(bar) + QStringLiteral(" (") + filter.mid(bar + 1) + u')';
    }
    TFileDialog dialog(parent, QString(), fileName);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(qtFilter);
    return dialog.Run();
}

void TQtDialogs::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, Caption(), text);
}

void TQtDialogs::ShowError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, Caption(), text);
}

}  // namespace kelvane::console
