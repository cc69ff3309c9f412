// Every question, message and file or folder choice the console puts to the
// operator goes through this interface, so tests can answer them.
#pragma once

#include <QString>

class QWidget;

namespace kelvane::console {

class TDialogs {
  public:
    virtual ~TDialogs() = default;

    // A Yes/No message box; true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& text, const QString& title) = 0;
    // A question asked of each of many items: "Да", "Нет", "Да для всех",
    // "Нет для всех". Closing the box answers No.
    enum class TYesNoAll { Yes, No, YesToAll, NoToAll };
    virtual TYesNoAll AskYesNoAll(QWidget* parent, const QString& text, const QString& title) = 0;
    // A modal input box; Cancel returns the default unchanged.
    virtual QString InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                             const QString& def) = 0;
    // The folder browser; empty when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;
    // The open-file dialog; filter as "Программы|*"; empty when cancelled.
    virtual QString ChooseFile(QWidget* parent, const QString& filter, const QString& fileName) = 0;
    // A plain message box.
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    // An error report.
    virtual void ShowError(QWidget* parent, const QString& text) = 0;

    // The caption of messages and error reports: the application title, which
    // the main window keeps here as it changes.
    void SetCaption(const QString& caption) { m_caption = caption; }
    const QString& Caption() const { return m_caption; }

  private:
    QString m_caption;
};

// The dialogs of the window library. Its own file and folder dialogs, never
// the desktop's: they speak the Russian of the translations the program
// loads (console/QtTranslations.h), whatever language the desktop speaks, and
// the folder browser shows its instruction inside the dialog.
class TQtDialogs final : public TDialogs {
  public:
    bool AskYesNo(QWidget* parent, const QString& text, const QString& title) override;
    TYesNoAll AskYesNoAll(QWidget* parent, const QString& text, const QString& title) override;
    QString InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                     const QString& def) override;
    QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) override;
    QString ChooseFile(QWidget* parent, const QString& filter, const QString& fileName) override;
    void ShowMessage(QWidget* parent, const QString& text) override;
    void ShowError(QWidget* parent, const QString& text) override;
};

}  // namespace kelvane::console
