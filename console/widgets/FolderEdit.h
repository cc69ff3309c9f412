// A text box with a browse button that opens the folder browser. The chosen
// folder replaces the text and becomes the starting folder of the next browse.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace kelvane::console {

class TDialogs;

class TFolderEdit : public QWidget {
    Q_OBJECT
  public:
    TFolderEdit(TDialogs& dialogs, const QString& dialogTitle, QWidget* parent = nullptr);

    QString Text() const { return m_edit->text(); }
    // Emits Change when the text differs, as typing does.
    void SetText(const QString& text);
    QString InitialDir() const { return m_initialDir; }
    void SetInitialDir(const QString& folder) { m_initialDir = folder; }
    // Presses the browse button.
    void Browse();

    QLineEdit* Edit() const { return m_edit; }
    QToolButton* Button() const { return m_button; }

  signals:
    void Change();

  private:
    TDialogs& m_dialogs;
    QString m_dialogTitle;
    QString m_initialDir;
    QLineEdit* m_edit;
    QToolButton* m_button;
};

}  // namespace kelvane::console
