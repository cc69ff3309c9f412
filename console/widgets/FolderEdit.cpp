/*
 * Wires a line edit and a "..." button into the folder box. The edit's textChanged signal is
 * relayed as Change, so typing and SetText notify alike. The button runs Browse, which starts the
 * folder browser at m_initialDir and keeps a non-empty answer as both the text and the next start.
 */
#include "console/widgets/FolderEdit.h"

#include <QHBoxLayout>

#include "console/widgets/Dialogs.h"

namespace kelvane::console {

TFolderEdit::TFolderEdit(TDialogs& dialogs, const QString& dialogTitle, QWidget* parent)
    : QWidget(parent),
      m_dialogs(dialogs),
      m_dialogTitle(dialogTitle),
      m_edit(new QLineEdit(this)),
      m_button(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_button->setText(QStringLiteral("..."));
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    setFocusProxy(m_edit);
    connect(m_edit, &QLineEdit::textChanged, this, &TFolderEdit::Change);
    connect(m_button, &QToolButton::clicked, this, &TFolderEdit::Browse);
}

void TFolderEdit::SetText(const QString& text) {
    if (text != m_edit->text()) {
        m_edit->setText(text);
    }
}

void TFolderEdit::Browse() {
    const QString chosen = m_dialogs.ChooseFolder(this, m_dialogTitle, m_initialDir);
    // A cancelled browse returns empty and leaves both text and start folder as they were.
    if (!chosen.isEmpty()) {
        m_initialDir = chosen;
        SetText(chosen);
    }
}

}  // namespace kelvane::console
