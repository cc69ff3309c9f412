// The console program in real processes: the two modes without a display, the
// settings a start leaves behind, and the errors of an unusable state folder.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "ConsoleTestSupport.h"

using namespace kelvane::console::test;

class ProgramTest : public QObject {
    Q_OBJECT
  private slots:
    void automaticStartWithoutDisplayAudits();
    void automaticStartLeavesFirstStartTree();
    void interactiveWithoutDisplayRefuses();
    void unusableStateFails_data();
    void unusableStateFails();
};

struct Run {
    int exitCode = -1;
    bool finished = false;
    QString errors;
};

// Runs the console with no display and no platform chosen, as the scheduler
// service does.
static Run RunConsole(const QString& home, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("KELVANE_HOME", home);
    env.insert("HOME", home);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("KELVANE_CONSOLE_PROGRAM"), arguments);
    Run run;
    // Generous: the bound is the exercise's "within 10 s", not a speed goal.
    run.finished = process.waitForFinished(10000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void ProgramTest::automaticStartWithoutDisplayAudits() {
    QTemporaryDir home;
    const QString log = home.filePath("audit.log");
    QFile hive(home.filePath("machine.reg"));
    QVERIFY(hive.open(QIODevice::WriteOnly));
    hive.write(("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n\"AUDIT\"=dword:00000001\n"
                "\"LOG_PATTH\"=" +
                Quoted(log) + "\n")
                   .toUtf8());
    hive.close();

    const Run run = RunConsole(home.path(), {"/:a"});
    QVERIFY2(run.finished, "the automatic start did not end");
    QCOMPARE(run.exitCode, 0);
    QFile audit(log);
    QVERIFY(audit.open(QIODevice::ReadOnly));
    const QByteArray text = audit.readAll();
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(!text.startsWith("\xEF\xBB\xBF"));
    for (const QByteArray& line : lines.mid(0, 2)) {
        QVERIFY(line.endsWith('\r'));
        // dd.mm.yyyy hh:nn:ss |
        QVERIFY2(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d \\|")
                     .match(QString::fromLatin1(line))
                     .hasMatch(),
                 line.constData());
    }
    QVERIFY(lines[0].endsWith("|\xC7\xE0\xEF\xF3\xF1\xEA \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB\r"));
    QVERIFY(
        lines[1].endsWith("|\xC0\xE2\xF2\xEE\xEC\xE0\xF2\xE8\xF7\xE5\xF1\xEA\xE8\xE9 "
                          "\xF0\xE5\xE6\xE8\xEC\r"));
    QVERIFY(!text.contains("\xC7\xE0\xE2\xE5\xF0\xF8\xE5\xED\xE8\xE5"));  // "Завершение"
}

void ProgramTest::automaticStartLeavesFirstStartTree() {
    QTemporaryDir home;
    const Run run = RunConsole(home.path(), {"a"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const Hive hive = ReadHiveText(home.filePath("machine.reg"));
    const QString program =
        QFileInfo(qEnvironmentVariable("KELVANE_CONSOLE_PROGRAM")).canonicalFilePath();
    QCOMPARE(ValueOf(hive, kRoot, "PROGRAMMPATH"), Quoted(program));
    QCOMPARE(ValueOf(hive, kRoot, "NumPath"), Quoted(home.path() + "/"));
    QVERIFY(ValueOf(hive, kRoot, "TIMESTART").startsWith("hex:"));
    QCOMPARE(ValueOf(hive, kRoot, "GROUPCOUNT"), Dword(1));
    QCOMPARE(ValueOf(hive, kRoot, "ZIPLEVEL"), Dword(8));
    QCOMPARE(ValueOf(hive, kRoot, "APPEND_NAME"), QStringLiteral("\"a\""));
    QCOMPARE(ValueOf(hive, kRoot, "ADD_OPTION"), QStringLiteral("\"-r\""));
    QCOMPARE(hive.at(kRoot).size(), std::size_t{17});
    QCOMPARE(ValueOf(hive, kGroup0, "GROUPNAME"), QStringLiteral("\"ГРУППА № 1\""));
    QCOMPARE(ValueOf(hive, kGroup0, "EXTLISTNUM"), Dword(1));
    QCOMPARE(ValueOf(hive, kGroup0 + "\\filelist", kItem + "0"), QStringLiteral("\"*.*\""));
    QCOMPARE(hive.at(kRoot + "\\week").size(), std::size_t{7});
    QCOMPARE(hive.at(kRoot + "\\days").size(), std::size_t{31});
    QVERIFY(!QFile::exists(home.filePath("audit.log")));
}

void ProgramTest::interactiveWithoutDisplayRefuses() {
    QTemporaryDir home;
    const Run run = RunConsole(home.path(), {});
    QVERIFY(run.finished);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.errors.contains("DISPLAY"), qPrintable(run.errors));
    QVERIFY(!QFile::exists(home.filePath("machine.reg")));
}

void ProgramTest::unusableStateFails_data() {
    QTest::addColumn<QString>("problem");
    QTest::newRow("state folder is a file") << "file";
    QTest::newRow("hive is not a hive") << "garbage";
}

void ProgramTest::unusableStateFails() {
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QString home = dir.path();
    if (problem == "file") {
        home = dir.filePath("plain");
        QFile(home).open(QIODevice::WriteOnly);
    } else {
        QFile hive(dir.filePath("machine.reg"));
        hive.open(QIODevice::WriteOnly);
        hive.write("this is no registry export\n[[[\n");
    }
    const Run run = RunConsole(home, {"/:a"});
    QVERIFY(run.finished);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.errors.contains("\nkelvane: ") || run.errors.startsWith("kelvane: "),
             qPrintable(run.errors));
}

QTEST_MAIN(ProgramTest)
#include "Program_test.moc"
