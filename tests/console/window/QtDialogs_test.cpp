// The window library's dialogs as the console shows them, with Qt's Russian
// texts loaded as the program loads them: the buttons of a question, a
// message and an input box, and the texts of the folder and file dialogs;
// messages carry the caption the window gives them.
#include <QAbstractButton>
#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "console/QtTranslations.h"
#include "console/widgets/Dialogs.h"

using namespace kelvane::console;

namespace {

// Runs `inspect` on the next modal dialog once it is up, then closes it.
void WhenShown(const std::function<void(QDialog&)>& inspect) {
    // The timer is parented to the application, so it outlives this call. The dialog call that
    // follows blocks in its own modal event loop, and this 10 ms poll fires inside that loop until
    // a dialog is up.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inspect] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Until a modal QDialog is active, each tick does nothing and polling goes on, so the
        // inspector must be armed before the blocking call rather than after it.
        if (!dialog) {
            return;
        }
        // Stopping first makes each call inspect exactly one dialog. deleteLater defers the
        // deletion, because this lambda runs from the timer's own timeout signal.
        poll->stop();
        poll->deleteLater();
        inspect(*dialog);
        // Rejecting is the same as Cancel or Escape, so each tested call returns its cancel
        // result: false, No, an empty path or, for the input box, the default text.
        dialog->reject();
    });
    poll->start();
}

// Mnemonic marks are dropped so that a text such as "&Да" compares as "Да".
QString Plain(QString text) {
    return text.remove(u'&');
}

// The texts of a dialog's buttons, without their mnemonic marks.
QStringList ButtonTexts(const QDialog& dialog) {
    // Buttons from every button box in the dialog are gathered into one list.
    QStringList texts;
    for (const QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>()) {
        for (const QAbstractButton* button : box->buttons()) {
            texts << Plain(button->text());
        }
    }
    // Sorting makes the comparison independent of the order the style lays buttons out in; Latin
    // sorts before Cyrillic, so "OK" comes before "Отмена".
    texts.sort();
    return texts;
}

// A missing label yields a text naming it, so a failed QCOMPARE shows which label was absent
// instead of dereferencing null.
QString LabelText(const QDialog& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? Plain(label->text()) : QStringLiteral("<no label %1>").arg(name);
}

}  // namespace

class QtDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void questionSaysDaNet();
    void questionForAllSaysDaNetDlyaVsekh();
    void messagesCarryTheCaption();
    void inputBoxButtons();
    void folderBrowserSpeaksRussian();
    void fileDialogSpeaksRussian();

  private:
    // One dialogs object serves all test functions; its caption is set once in initTestCase.
    TQtDialogs m_dialogs;
};

void QtDialogsTest::initTestCase() {
    QString where;
    // If loading fails, the text left in where becomes the failure message.
    QVERIFY2(LoadQtTranslations(*qApp, where), qPrintable(where));
    // Set before any test runs; message boxes are expected to take this caption as their window
    // title.
    m_dialogs.SetCaption(QStringLiteral("Архивация"));
}

void QtDialogsTest::questionSaysDaNet() {
    QString title;
    QStringList buttons;
    WhenShown([&](QDialog& box) {
        title = box.windowTitle();
        buttons = ButtonTexts(box);
    });
    // The rejected question answers false, and its title is the third argument, not the caption.
    QVERIFY(!m_dialogs.AskYesNo(nullptr, QStringLiteral("Согласны ?"),
                                QStringLiteral("Завершение работы программы")));
    QCOMPARE(title, QStringLiteral("Завершение работы программы"));
    QCOMPARE(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
}

void QtDialogsTest::questionForAllSaysDaNetDlyaVsekh() {
    QString title;
    QStringList buttons;
    WhenShown([&](QDialog& box) {
        title = box.windowTitle();
        buttons = ButtonTexts(box);
    });
    // Closing the box is No.
    QCOMPARE(m_dialogs.AskYesNoAll(nullptr, QStringLiteral("Заменить?"),
                                   QStringLiteral("Восстановление")),
             TDialogs::TYesNoAll::No);
    QCOMPARE(title, QStringLiteral("Восстановление"));
    QCOMPARE(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Да для всех"),
                                   QStringLiteral("Нет"), QStringLiteral("Нет для всех")}));
}

void QtDialogsTest::messagesCarryTheCaption() {
    for (const bool error : {false, true}) {
        QString title;
        QStringList buttons;
        WhenShown([&](QDialog& box) {
            title = box.windowTitle();
            buttons = ButtonTexts(box);
        });
        if (error) {
            m_dialogs.ShowError(nullptr, QStringLiteral("Ошибка"));
        } else {
            m_dialogs.ShowMessage(nullptr, QStringLiteral("Готово"));
        }
        // Both message kinds take the caption, since neither call passes a title.
        QCOMPARE(title, QStringLiteral("Архивация"));
        // Qt's Russian keeps "OK" in Latin letters, as Windows does.
        QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
    }
}

void QtDialogsTest::inputBoxButtons() {
    QStringList buttons;
    WhenShown([&](QDialog& box) { buttons = ButtonTexts(box); });
    // Closing the input box gives back the default text "*.*" unchanged.
    QCOMPARE(m_dialogs.InputBox(nullptr, QStringLiteral("Маска файла"), QStringLiteral("Добавить"),
                                QStringLiteral("*.*")),
             QStringLiteral("*.*"));
    QCOMPARE(buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Отмена")}));
}

void QtDialogsTest::folderBrowserSpeaksRussian() {
    // A real temporary folder, so the icon provider can describe an existing directory.
    QTemporaryDir start;
    QString title;
    QString instruction;
    QString lookIn;
    QString fileName;
    QStringList buttons;
    QString folderType;
    // It starts true so that the check below fails if the dialog never showed.
    bool native = true;
    WhenShown([&](QDialog& dialog) {
        folderType =
            static_cast<QFileDialog&>(dialog).iconProvider()->type(QFileInfo(start.path()));
        title = dialog.windowTitle();
        instruction = LabelText(dialog, "instruction");
        lookIn = LabelText(dialog, "lookInLabel");
        fileName = LabelText(dialog, "fileNameLabel");
        buttons = ButtonTexts(dialog);
        // The label and icon-provider checks need Qt's own widget dialog, so DontUseNativeDialog
        // is expected to be set; native holds the opposite.
        native = static_cast<QFileDialog&>(dialog).testOption(QFileDialog::DontUseNativeDialog);
        native = !native;
    });
    // A rejected folder choice returns an empty path.
    QCOMPARE(m_dialogs.ChooseFolder(nullptr, QStringLiteral("Введите имя каталога"), start.path()),
             QString());
    QVERIFY(!native);
    QCOMPARE(title, QStringLiteral("Введите имя каталога"));
    QCOMPARE(instruction, QStringLiteral("Введите имя каталога"));
    QCOMPARE(lookIn, QStringLiteral("Перейти к:"));
    QCOMPARE(fileName, QStringLiteral("Каталог:"));
    QCOMPARE(folderType, QStringLiteral("Папка"));
    QCOMPARE(buttons, (QStringList{QStringLiteral("Выбрать"), QStringLiteral("Отмена")}));
}

void QtDialogsTest::fileDialogSpeaksRussian() {
    QString lookIn;
    QString fileName;
    QString fileType;
    QStringList buttons;
    QString scriptType;
    WhenShown([&](QDialog& dialog) {
        // The path need not exist; the type text "Файл SH" is expected from the suffix alone.
        scriptType = static_cast<QFileDialog&>(dialog).iconProvider()->type(
            QFileInfo(QStringLiteral("/nowhere/copy.sh")));
        lookIn = LabelText(dialog, "lookInLabel");
        fileName = LabelText(dialog, "fileNameLabel");
        fileType = LabelText(dialog, "fileTypeLabel");
        buttons = ButtonTexts(dialog);
    });
    // The filter is given as description|pattern.
    QCOMPARE(m_dialogs.ChooseFile(nullptr, QStringLiteral("Скрипты|*.sh"), QString()), QString());
    QCOMPARE(lookIn, QStringLiteral("Перейти к:"));
    QCOMPARE(fileName, QStringLiteral("Имя файла:"));
    QCOMPARE(fileType, QStringLiteral("Типы файлов:"));
    QCOMPARE(scriptType, QStringLiteral("Файл SH"));
    QCOMPARE(buttons, (QStringList{QStringLiteral("Открыть"), QStringLiteral("Отмена")}));
}

// QTEST_MAIN creates the QApplication that initTestCase and WhenShown reach through qApp.
QTEST_MAIN(QtDialogsTest)
#include "QtDialogs_test.moc"
