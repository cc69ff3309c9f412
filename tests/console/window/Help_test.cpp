// The help window as the operator meets it: F1 and "Справка" open the page
// at its start, also when it was left scrolled down, and the page covers both
// pages of the window.
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include "ConsoleTestSupport.h"

using namespace kelvane::console;
using namespace kelvane::console::test;

// Test slots for the help window; each slot builds its own WindowFixture, so no window or help
// state carries from one slot to the other.
class HelpTest : public QObject {
    Q_OBJECT
  private slots:
    void opensAtItsStartEveryTime();
    void describesEveryLabelledControl();
};

// Scans the top-level widgets for the visible one named "HelpWindow" and returns null when none is
// visible or when that widget is not a QTextBrowser, so a help window closed earlier is never
// picked up.
static QTextBrowser* HelpWindow() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("HelpWindow") && top->isVisible()) {
            return qobject_cast<QTextBrowser*>(top);
        }
    }
    return nullptr;
}

// Opens the help three times (the "Справка" button, F1, the button again), each time after the
// previous opening was scrolled to the bottom, and requires the page to start at the top.
void HelpTest::opensAtItsStartEveryTime() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    w.show();
    // Waits until the window is on screen so that the click and key events reach it.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Round 0 opens with N14Click and round 1 with F1 sent to e_pfx; the scrolling at the end of
    // each round is what the next opening must undo.
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            w.N14Click();
        } else {
            QTest::keyClick(w.e_pfx, Qt::Key_F1);
        }
        QTextBrowser* help = HelpWindow();
        QVERIFY(help);
        QVERIFY(QTest::qWaitForWindowExposed(help));
        // A value of 0 means the page is at its top.
        QCOMPARE(help->verticalScrollBar()->value(), 0);
        // A maximum above 0 proves the page is taller than the view; otherwise the check for 0
        // would pass without any scrolling being possible.
        QVERIFY(help->verticalScrollBar()->maximum() > 0);
        // The operator reads on; the next request starts at the top again.
        help->verticalScrollBar()->setValue(help->verticalScrollBar()->maximum());
        // Lets the scroll take effect before its value is read back.
        QCoreApplication::processEvents();
        // Confirms the page really left the top, so the next opening has something to undo.
        QVERIFY(help->verticalScrollBar()->value() > 0);
    }
    // A third opening after F1 left the page at the bottom, so both ways of opening are checked
    // against a scrolled page.
    w.N14Click();
    QCOMPARE(HelpWindow()->verticalScrollBar()->value(), 0);
    HelpWindow()->close();
    // No dialog of the fixture reported an error during any of the openings.
    QVERIFY(fx.dialogs->errors.isEmpty());
}

// Opens the help without showing the main window and requires every caption below to appear
// somewhere in the page.
void HelpTest::describesEveryLabelledControl() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    w.N14Click();
    QTextBrowser* help = HelpWindow();
    QVERIFY(help);
    // The plain text drops the markup, so a caption split by formatting still matches.
    const QString text = help->toPlainText();
    // The texts an operator sees on the window, each explained on the page.
    const QStringList captions = {"Новая группа файлов",
                                  "Удалить группу файлов",
                                  "Изменить название группы",
                                  "Архивировать",
                                  "Отмена",
                                  "Обновить список групп",
                                  "О программе",
                                  "Выход",
                                  "Список каталогов подлежащих архивации",
                                  "Добавить директорию в список",
                                  "Удалить директорию из списка",
                                  "Типы файлов",
                                  "Все файлы",
                                  "Добавить маску",
                                  "Удалить маску",
                                  "Сохранить в",
                                  "Очистить",
                                  "Скрыть",
                                  "Архиватор",
                                  "Встроенный - Степень сжатия",
                                  "Запросить пароль",
                                  "Сохранить настройки",
                                  "Имя файла Архива",
                                  "Внешний архиватор",
                                  "Команда добавления в архив",
                                  "Дополнительные опции",
                                  "Расширение файла (для скрипта)",
                                  "Выполнить скрипт после архивирования",
                                  "Аудит",
                                  "Имя файла аудита",
                                  "Опции запуска",
                                  "Вручную",
                                  "По дням недели",
                                  "По дням месяца",
                                  "Время запуска",
                                  "Выбрать",
                                  "При старте",
                                  "Install Nt Service",
                                  "Start NT Service",
                                  "Stop NT Service",
                                  "Список файлов",
                                  "Справка",
                                  "Запустить архивацию",
                                  "Прервать",
                                  "Пароль",
                                  "Повтор",
                                  "Сброс",
                                  "Неправильно введен пароль",
                                  "Согласны ?",
                                  "/:A",
                                  "machine.reg",
                                  "iconv",
                                  "Восстановить из архива",
                                  "Другой архив",
                                  "Фильтр",
                                  "Исходные места",
                                  "Да для всех",
                                  "Нет для всех"};
    // The failure message names the first caption that is missing; the loop stops there.
    for (const QString& caption : captions) {
        QVERIFY2(text.contains(caption), qPrintable(caption));
    }
    help->close();
}

// QTEST_MAIN creates the QApplication that topLevelWidgets and the widget tests need.
QTEST_MAIN(HelpTest)
#include "Help_test.moc"
