// The main window as the operator meets it: closing, page switching, the
// audit switch, help, and the controls with their names and texts.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include "ConsoleTestSupport.h"
#include "console/ButtonIcons.h"
#include "console/widgets/FolderEdit.h"
#include "console/widgets/RadioGroup.h"

using namespace kelvane::console;
using namespace kelvane::console::test;

// Most cases build their own WindowFixture, so hive values and scripted dialog answers never carry
// from one case to the next; only the table-driven controls case shares a window, kept in
// m_shared.
class WindowTest : public QObject {
    Q_OBJECT
  private slots:
    void closeAnsweredNoKeepsWindowAndSaves();
    void closeAnsweredYesWritesAuditAndCloses();
    void menuSwitchesPagesWithoutSaving();
    void tabClickSaves();
    void auditBoxActsAtOnce();
    void f1OpensHelp();
    void controlsCarryTheirNamesAndTexts_data();
    void controlsCarryTheirNamesAndTexts();
    void automaticStartEndsWithoutQuestion();
    void minimiseKeepsWindowReachable();
    void servicePanelShown();
    void everyButtonHasARecognisableIcon();
    // Runs after the last slot, so the shared fixture is destroyed while the application object
    // that QTEST_MAIN creates still exists.
    void cleanupTestCase() { m_shared.reset(); }

  private:
    std::unique_ptr<WindowFixture> m_shared;  // one window for the rows of a table
};

// Closing is refused here, yet PWD goes from 0 to 1, so the close path must save the settings
// before or regardless of the operator's answer.
void WindowTest::closeAnsweredNoKeepsWindowAndSaves() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.cb->setChecked(true);  // ticking saves nothing by itself
    QCOMPARE(ValueOf(fx.ReadHive(), kRoot, "PWD"), Dword(0));

    // One scripted false for the one expected question; asked records every question text shown,
    // so the comparison also proves exactly one was asked.
    fx.dialogs->answers = {false};
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(fx.dialogs->asked,
             QStringList{QStringLiteral("Завершение работы программы / Согласны ?")});
    QCOMPARE(ValueOf(fx.ReadHive(), kRoot, "PWD"), Dword(1));
}

// Audit must be on and the log name saved and reloaded before closing, or the closing line would
// go to another file or nowhere.
void WindowTest::closeAnsweredYesWritesAuditAndCloses() {
    WindowFixture fx;
    const QString log = fx.dir.filePath("a.log");
    Tarchiv& w = fx.Start();
    w.show();
    w.cba->click();
    w.e_log->setText(log);
    w.bsw->click();  // saves, then loads: the file name takes effect
    fx.dialogs->answers = {true};
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    QCOMPARE(fx.dialogs->asked.size(), 1);
    QFile in(log);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // The file is compared as raw bytes, not decoded, so both the encoding and the CRLF ending are
    // checked; on failure the whole file is printed in hex.
    const QByteArray bytes = in.readAll();
    // "Завершение работы программы" in Windows-1251, after the time stamp.
    QVERIFY2(bytes.endsWith(" |\xC7\xE0\xE2\xE5\xF0\xF8\xE5\xED\xE8\xE5 \xF0\xE0\xE1\xEE\xF2\xFB "
                            "\xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB\r\n"),
             bytes.toHex().constData());
}

// The test expects the menu path to move between page 1 and page 0 without saving: PWD stays 0
// although cb was ticked, unlike the tab click below.
void WindowTest::menuSwitchesPagesWithoutSaving() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    w.show();
    w.cb->setChecked(true);
    w.N7->trigger();
    QCOMPARE(w.pc->currentIndex(), 1);
    w.N6->trigger();
    QCOMPARE(w.pc->currentIndex(), 0);
    QCOMPARE(ValueOf(fx.ReadHive(), kRoot, "PWD"), Dword(0));
}

void WindowTest::tabClickSaves() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.cb->setChecked(true);
    QTabBar* tabs = w.pc->tabBar();
    // A real mouse click at the centre of tab 1's rectangle goes through the tab bar as the
    // operator's would; tabRect needs the exposed window waited for above to have geometry.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QCOMPARE(w.pc->currentIndex(), 1);
    QCOMPARE(ValueOf(fx.ReadHive(), kRoot, "PWD"), Dword(1));
}

// No show is needed: the audit switch in Audit() follows cba at once, while the hive's AUDIT stays
// 0 until a save.
void WindowTest::auditBoxActsAtOnce() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    QVERIFY(!w.Audit().AuditEnabled);
    w.cba->click();
    QVERIFY(w.Audit().AuditEnabled);
    // The stored value is unchanged until the next save, and a load puts the
    // switch back to it.
    QCOMPARE(ValueOf(fx.ReadHive(), kRoot, "AUDIT"), Dword(0));
    w.cba->setChecked(false);
    // Trace: the click at 120 ticked the box, setChecked(false) cleared it without a click signal,
    // this click ticks it again; so the switch is on when LoadSettings runs, and only the stored 0
    // can turn it off.
    w.cba->click();
    w.LoadSettings();
    QVERIFY(!w.Audit().AuditEnabled);
}

void WindowTest::f1OpensHelp() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Sent to the edit box itself, so the test also checks the key is taken before the box would
    // insert anything.
    QTest::keyClick(w.e_pfx, Qt::Key_F1);
    QTextBrowser* help = nullptr;
    // Any visible top-level widget named HelpWindow will do, the last one found winning;
    // qobject_cast gives null if it is not a QTextBrowser, which then fails the check below.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("HelpWindow") && top->isVisible()) {
            help = qobject_cast<QTextBrowser*>(top);
        }
    }
    QVERIFY(help);
    QVERIFY(help->toPlainText().contains(QStringLiteral("Опции запуска")));
    // The F1 never reached the edit box.
    QVERIFY(w.e_pfx->text().isEmpty());
    help->close();
    // No error was reported through the fixture's dialogs while help was opened.
    QVERIFY(fx.dialogs->errors.isEmpty());
}

void WindowTest::controlsCarryTheirNamesAndTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    const std::pair<const char*, const char*> rows[] = {
        {"ToolButton4", "Новая группа файлов"},
        {"ToolButton11", "Удалить группу файлов"},
        {"ToolButton13", "Изменить название группы"},
        {"ToolButton3", "Архивировать"},
        {"abrtb", "Отмена"},
        {"ToolButton5", "Обновить список групп"},
        {"ToolButton16", "О программе"},
        {"ToolButton18", "Выход"},
        {"ToolButton1", "Все файлы"},
        {"ToolButton2", "Добавить маску"},
        {"ToolButton6", "Удалить маску"},
        {"tba", "Добавить директорию в список"},
        {"tbd", "Удалить директорию из списка"},
        {"rg2", "Архиватор"},
        {"rg1", "Встроенный - Степень сжатия"},
        {"cb", "Запросить пароль"},
        {"bsw", "Сохранить настройки"},
        {"cba", "Аудит"},
        {"rg3", "Опции запуска"},
        {"bno", "Очистить"},
        {"ball", "Выбрать"},
        {"cb3", "При старте  (только NT сервис)"},
        {"nt1", "NT Service"},
        {"nt", "nt"},
        {"N1", "Запустить архивацию"},
        {"N2", "Прервать"},
        {"N4", "Выход"},
        {"N5", "Файл"},
        {"N6", "Список файлов"},
        {"N7", "Настройки"},
        {"N9", "Выход"},
        {"N10", "?"},
        {"N11", "О программе"},
        {"N12", "Очистить"},
        {"N13", "Скрыть"},
        {"N14", "Справка"},
    };
    for (const auto& [name, text] : rows) {
        // Each row is named after the object, so a failing row names the control at once.
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(text);
    }
}

// The order of lookups matters: a QToolButton is also a QAbstractButton, so trying it first makes
// tool buttons compare their tooltip, not their text; if no object has the name, shown stays empty
// and the comparison fails, since no row's text is empty.
void WindowTest::controlsCarryTheirNamesAndTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    if (!m_shared) {
        m_shared = std::make_unique<WindowFixture>();
        m_shared->Start();
    }
    Tarchiv& w = *m_shared->window;
    // Title and size are rechecked on every row; with the window shared this costs nothing.
    QCOMPARE(w.windowTitle(), QStringLiteral("Настройки"));
    QCOMPARE(w.size(), QSize(640, 615));
    QString shown;
    if (auto* tool = w.findChild<QToolButton*>(name)) {
        shown = tool->toolTip();
    } else if (auto* group = w.findChild<TRadioGroup*>(name)) {
        shown = group->title();
    } else if (auto* button = w.findChild<QAbstractButton*>(name)) {
        shown = button->text();
    } else if (auto* menu = w.findChild<QMenu*>(name)) {
        shown = menu->title();
    } else if (auto* action = w.findChild<QAction*>(name)) {
        shown = action->text();
    }
    QCOMPARE(shown, text);
}

// Two starts: the first stores audit, log file, DE and one source folder through the normal save;
// the second, given an argument, must run on those stored settings alone.
void WindowTest::automaticStartEndsWithoutQuestion() {
    WindowFixture fx;
    const QString log = fx.dir.filePath("auto.log");
    const QString source = fx.dir.filePath("src");
    QVERIFY(QDir().mkpath(source));
    QFile file(source + "/a.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    Tarchiv& first = fx.Start();
    first.cba->setChecked(true);
    first.e_log->setText(log);
    first.DE->SetText(fx.dir.path() + "/");
    // The folder tbaClick adds comes from this list, so src becomes the one folder of the run.
    fx.dialogs->folders = {source};
    first.tbaClick();
    first.SaveSettings();
    // Destroying the first window makes the second Start build from the saved hive, not from the
    // first window's state.
    fx.window.reset();

    Tarchiv& w = fx.Start({QStringLiteral("x")});
    QVERIFY(!w.Interactive);
    w.show();
    QVERIFY(w.TerminateRequested());
    QCOMPARE(w.ExitCode(), 0);
    QVERIFY(fx.dialogs->asked.isEmpty());
    QFile in(log);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // Splitting on '\n' leaves each line's '\r' in place and an empty last part after the final
    // newline: seven lines give eight parts.
    const QList<QByteArray> lines = in.readAll().split('\n');
    // Start, automatic mode, the run's start, its one folder, its count, the
    // check of the archive and its end, and the empty rest.
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines[0].endsWith("|\xC7\xE0\xEF\xF3\xF1\xEA \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB\r"));
    // "Автоматический режим"
    QVERIFY(
        lines[1].endsWith("|\xC0\xE2\xF2\xEE\xEC\xE0\xF2\xE8\xF7\xE5\xF1\xEA\xE8\xE9 "
                          "\xF0\xE5\xE6\xE8\xEC\r"));
}

void WindowTest::minimiseKeepsWindowReachable() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.showMinimized();
    // Hiding on minimise is expected only where a tray exists; QTRY_VERIFY polls because the hide
    // follows later through the event loop.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QTRY_VERIFY(!w.isVisible());
    } else {
        // Without a notification area a hidden window could not come back.
        QCoreApplication::processEvents();
        // The pending events are run first, so a late hide would still be caught.
        QVERIFY(w.isVisible());
    }
    // Called in both branches: the double-click handler must bring back a window that is hidden or
    // only minimised.
    w.RxTrayIcon1DblClick();
    QVERIFY(w.isVisible());
    QVERIFY(!w.isMinimized());
}

// Checked straight after Start, without show: the state the window has before any run begins.
void WindowTest::servicePanelShown() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    // Our version text always names the NT family: the panel is there.
    QVERIFY(!w.nt->isHidden());
    QVERIFY(!w.nt1->isHidden());
    QVERIFY(!w.cb3->isHidden());
    QVERIFY(w.t1->isActive());
    QCOMPARE(w.t1->interval(), 1000);
    QVERIFY(w.Timer1->isActive());
    QCOMPARE(w.Timer1->interval(), 30000);
    QVERIFY(!w.abrtb->isEnabled());
    QVERIFY(!w.N2->isEnabled());
    QVERIFY(w.Memo1->isHidden());
    QVERIFY(w.ppb->isHidden());
    QVERIFY(w.deh->isHidden());
}

// Every tool button with a hint has an icon from the one table; the bundled
// drawing of each icon name is there and draws (the SVG plugin is at hand),
// its shapes are coloured, and its disabled form differs from the normal one.
void WindowTest::everyButtonHasARecognisableIcon() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    QSet<QString> tabled;
    for (const auto& [button, icon] : ButtonIconNames()) {
        // Built from data and size, so no terminating null is relied on.
        tabled << QString::fromLatin1(button.data(), qsizetype(button.size()));
    }
    int buttons = 0;
    for (const QToolButton* button : w.findChildren<QToolButton*>()) {
        if (button->toolTip().isEmpty()) {
            // findChildren searches all descendants; only tool buttons with a hint count.
            continue;  // spacers and the browse buttons of folder boxes
        }
        ++buttons;
        QVERIFY2(tabled.contains(button->objectName()), qPrintable(button->objectName()));
        QVERIFY2(!button->icon().isNull(), qPrintable(button->objectName()));
    }
    // With the contains check above, an equal count means no table entry lacks a button, as long
    // as the hinted buttons' object names differ.
    QCOMPARE(buttons, tabled.size());

    for (const auto& [button, icon] : ButtonIconNames()) {
        const QString name = QString::fromLatin1(icon.data(), qsizetype(icon.size()));
        const QIcon bundled = BundledIcon(icon);
        const QImage normal = bundled.pixmap(24, QIcon::Normal).toImage();
        const QImage disabled = bundled.pixmap(24, QIcon::Disabled).toImage();
        QVERIFY2(!normal.isNull() && normal.width() == 24, qPrintable(name));
        // Identical images would leave a disabled button looking active.
        QVERIFY2(normal != disabled, qPrintable(name));
        int coloured = 0;
        for (int y = 0; y < normal.height(); ++y) {
            for (int x = 0; x < normal.width(); ++x) {
                const QColor pixel = normal.pixelColor(x, y);
                // A pixel counts when nearly opaque and saturated above 100 of 255; white, grey or
                // black ones have low saturation and add nothing, so at least 20 of the 576 pixels
                // must be real colour.
                coloured += pixel.alpha() > 200 && pixel.hsvSaturation() > 100 ? 1 : 0;
            }
        }
        // At least a stroke's worth of colour: a pale page alone is no icon.
        QVERIFY2(coloured >= 20,
                 qPrintable(name + QStringLiteral(": ") + QString::number(coloured)));
    }
    QVERIFY(!ProgramIcon().isNull());
    // The program's own icon must also exist as a bundled drawing and render at 32 pixels.
    QVERIFY(!BundledIcon("kelvane").pixmap(32).isNull());
}

// Generates the main that creates the application and runs every private slot in order; the moc
// include below is needed because the Q_OBJECT class lives in this file.
QTEST_MAIN(WindowTest)
#include "Window_test.moc"
