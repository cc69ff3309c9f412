// The backup run in the real window (offscreen) on a hive written by hand in a
// fresh folder: built-in archives checked by unzip, 7z and Python's zipfile,
// the external mode with small scripts as archivers, the audit lines, the run
// log's bytes, cancellation, the password dialog, and the state every run
// leaves behind.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "ConsoleTestSupport.h"
#include "console/TForm3.h"
#include "console/widgets/CheckListBox.h"
#include "console/widgets/DateTimePicker.h"
#include "console/widgets/FolderEdit.h"
#include "console/widgets/RadioGroup.h"
#include "console/widgets/SortedListBox.h"
#include "platform/CodePage.h"
#include "zip/ZipWriter.h"

using namespace kelvane::console;
using namespace kelvane::console::test;

namespace {

struct Group {
    QString name;
    QStringList folders;
    QStringList masks;
};

// What the hive holds for one test.
struct Config {
    QString target;
    QString pattern = QStringLiteral("arc-{yyyy-mm-dd}");
    int mode = 0;  // ARCMODE: 0 built-in, 1 external
    bool askPassword = false;
    int cryptMode = 0;  // CRYPTMODE: 0 the traditional cipher, 1 AES-256
    // The check after a run; off here unless a test is about it, so the
    // others compare their memo and audit lines without its line.
    bool verify = false;
    QString archiver;     // EXE_NAME
    QString script;       // ADD_BAT
    QString extension;    // ADD_EXT
    QString audit;        // LOG_PATTH
    int keepCount = 0;    // KEEPCOUNT
    int keepDays = 0;     // KEEPDAYS
    QString preCommand;   // PRE_BAT
    QString failCommand;  // FAIL_BAT
    QList<Group> groups;
};

QString HiveText(const Config& c) {
    QString text = "[HKEY_LOCAL_MACHINE\\" + kRoot + "]\n";
    text += "\"ARCMODE\"=" + Dword(std::uint32_t(c.mode)) + "\n";
    text += "\"PWD\"=" + Dword(c.askPassword ? 1 : 0) + "\n";
    text += "\"CRYPTMODE\"=" + Dword(std::uint32_t(c.cryptMode)) + "\n";
    text += "\"VERIFY\"=" + Dword(c.verify ? 1 : 0) + "\n";
    text += "\"AUDIT\"=" + Dword(1) + "\n\"LOG_PATTH\"=" + Quoted(c.audit) + "\n";
    text += "\"FILEPFX\"=" + Quoted(c.pattern) + "\n\"NumPath\"=" + Quoted(c.target) + "\n";
    text += "\"EXE_NAME\"=" + Quoted(c.archiver) + "\n\"APPEND_NAME\"=\"a\"\n";
    text += "\"ADD_OPTION\"=\"-r\"\n\"ADD_BAT\"=" + Quoted(c.script) + "\n";
    text += "\"ADD_EXT\"=" + Quoted(c.extension) + "\n";
    text += "\"KEEPCOUNT\"=" + Dword(std::uint32_t(c.keepCount)) + "\n";
    text += "\"KEEPDAYS\"=" + Dword(std::uint32_t(c.keepDays)) + "\n";
    text += "\"PRE_BAT\"=" + Quoted(c.preCommand) + "\n";
    text += "\"FAIL_BAT\"=" + Quoted(c.failCommand) + "\n";
    text += "\"GROUPCOUNT\"=" + Dword(std::uint32_t(c.groups.size())) + "\n\n";
    for (int g = 0; g < c.groups.size(); ++g) {
        const Group& group = c.groups[g];
        const QString key = "[HKEY_LOCAL_MACHINE\\" + kRoot + "\\GRP\\" + QString::number(g);
        text += key + "]\n\"GROUPNAME\"=" + Quoted(group.name) + "\n";
        text += "\"FILELISTNUM\"=" + Dword(std::uint32_t(group.folders.size())) + "\n";
        text += "\"EXTLISTNUM\"=" + Dword(std::uint32_t(group.masks.size())) + "\n\n";
        text += key + "\\dirfilelist]\n";
        for (int i = 0; i < group.folders.size(); ++i) {
            text += "\"" + kItem + QString::number(i) + "\"=" + Quoted(group.folders[i]) + "\n";
        }
        text += "\n" + key + "\\filelist]\n";
        for (int i = 0; i < group.masks.size(); ++i) {
            text += "\"" + kItem + QString::number(i) + "\"=" + Quoted(group.masks[i]) + "\n";
        }
        text += "\n";
    }
    return text;
}

// Archives go to out/, which exists, and the audit log beside it, both in the
// test's own folder.
Config ConfigIn(const WindowFixture& f, QList<Group> groups) {
    Config c;
    c.target = f.dir.filePath("out/");
    QDir().mkpath(c.target);
    c.audit = f.dir.filePath("audit.log");
    c.groups = std::move(groups);
    return c;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    QVERIFY2(out.open(QIODevice::WriteOnly), qPrintable(path));
    out.write(bytes);
}

QByteArray FileBytes(const QString& path) {
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    return in.readAll();
}

void WriteScript(const QString& path, const QByteArray& body) {
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A peer program's exit code and output.
struct Peer {
    int code = -1;
    QString out;
};

Peer RunPeer(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

QStringList ZipfileNames(const QString& archive) {
    const Peer peer = RunPeer("python3", {"-c",
                                          "import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "assert z.testzip() is None\n"
                                          "print('\\n'.join(sorted(z.namelist())))",
                                          archive});
    if (peer.code != 0) {
        return {"<python3 failed> " + peer.out};
    }
    return peer.out.trimmed().split(u'\n');
}

// The audit file's lines without their time stamps.
QStringList AuditEvents(const QString& file) {
    const QByteArray bytes = FileBytes(file);
    const QString text = QString::fromStdString(
        kelvane::Decode(kelvane::CodePage::Windows1251, bytes.toStdString()));
    QStringList events;
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        events << line.mid(line.indexOf(u'|') + 1);
    }
    return events;
}

QStringList Lines(const Tarchiv& w) {
    return w.MemoLines();
}

// The idle state every run returns to.
void VerifyIdle(Tarchiv& w, int group, const QStringList& folders) {
    QVERIFY(w.ToolButton3->isEnabled());
    QVERIFY(!w.abrtb->isEnabled());
    QVERIFY(w.N1->isEnabled());
    QVERIFY(!w.N2->isEnabled());
    QVERIFY(w.ppb->isHidden());
    QVERIFY(!w.CancelRequested);
    QVERIFY(!w.CommandRunning);
    QVERIFY(!w.RunActive());
    QCOMPARE(w.ApplicationTitle(), QStringLiteral("Архивация"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Настройки"));
    QCOMPARE(w.Dialogs().Caption(), QStringLiteral("Архивация"));
    QCOMPARE(w.cbg->currentIndex(), group);
    QCOMPARE(w.List->Items(), folders);
    QVERIFY(w.ZipWriter1->Password.empty());
}

void SelectGroup(Tarchiv& w, int n) {
    w.cbg->setCurrentIndex(n);
    w.cbgChange();
}

// A process is gone when it no longer exists or is a zombie nobody reaps.
bool ProcessGone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// The run of simulated day `day` (0 is the fixture's now): its clock
// reading, and the local instant its archive is dated with.
QDateTime SimulatedDay(int day) {
    return QDateTime(QDate(2024, 3, 5).addDays(day), QTime(9, 7, 2, 250));
}

QString ArchiveOfDay(int day) {
    return "arc-" + SimulatedDay(day).toString("yyyy-MM-dd");
}

// Retention orders archives by their modification time: a test that
// simulates days dates the files so. A link is dated itself.
void SetModified(const QString& path, const QDateTime& when) {
    const qint64 ms = when.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
    times[1] = times[0];
    QVERIFY2(
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0,
        qPrintable(path));
}

QStringList FolderNames(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name);
}

QStringList RetentionEvents(const QStringList& lines) {
    return lines.filter("Хранение архивов");
}

const QString kDone = QStringLiteral(" Выполненно");
const QString kFailed = QStringLiteral(" Аварийное завершение!");

}  // namespace

class BackupTest : public QObject {
    Q_OBJECT
  private slots:
    void builtInArchivesEveryGroupAndUpdates();
    void builtInCancelLeavesArchiveAsItWas();
    void builtInFailureStillRunsScriptAndReports();
    void passwordFromDialogOpensArchive();
    void passwordDialogClosedCancelsRun();
    void passwordDialog_data();
    void passwordDialog();
    void externalCommandLinesAndTitles();
    void externalOutput_data();
    void externalOutput();
    void externalCancelKillsCommandAndChildren();
    void emptyTargetRefusesRun();
    void groupsWithoutAFolderRefuseRun_data();
    void groupsWithoutAFolderRefuseRun();
    void secondRunWhileRunningIsRefused();
    void runLogThatCannotBeWrittenStillCleansUp();
    void runLogNameThatIsALinkIsRefused_data();
    void runLogNameThatIsALinkIsRefused();
    void unreadableFileIsNamedAndRunIsIncomplete();
    void encryptedMembersReplacedWithoutPasswordAreCounted();
    void checkAfterRun_data();
    void checkAfterRun();
    void retentionOverThirtyDays_data();
    void retentionOverThirtyDays();
    void retentionOnlyAfterSuccess_data();
    void retentionOnlyAfterSuccess();
    void commandBeforeTheRun_data();
    void commandBeforeTheRun();
    void failureNotice_data();
    void failureNotice();
    void scheduledFailureShowsNotificationMessage();
    void exampleFailureScriptMailsOrLogs();
    void encryptionChoiceReachesTheArchive_data();
    void encryptionChoiceReachesTheArchive();
};

// Two groups with two folders and two masks each: the members are exactly the
// files the masks select, recursively; a second run compresses nothing anew
// and leaves the archive's bytes as they were.
void BackupTest::builtInArchivesEveryGroupAndUpdates() {
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    const QString target = f.dir.filePath("out");
    QDir().mkpath(target);
    for (const char* name :
         {"g0a/x1.txt", "g0a/x2.dat", "g0a/skip.bin", "g0a/sub/y.txt", "g0b/z.txt", "g0b/z.txt.bak",
          "g1a/p.dat", "g1a/q.log", "g1b/r.txt", "g1b/s.dat"}) {
        WriteFile(src + "/" + name, QByteArray("content of ") + name + QByteArray(300, 'k'));
    }
    const QString script = f.dir.filePath("post.sh");
    WriteScript(script, "printf 'Архив %s готов\\r\\n' \"$1\"");
    Config c;
    c.target = target;  // no trailing separator: the run adds it
    c.script = script;
    c.audit = f.dir.filePath("audit.log");
    c.groups = {{"Первая", {src + "/g0a", src + "/g0b"}, {"*.txt", "*.dat"}},
                {"Вторая", {src + "/g1a", src + "/g1b"}, {"*.dat", "*.txt"}}};
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    SelectGroup(w, 1);

    w.ToolButton3Click();

    const QString zip = target + "/arc-2024-03-05.zip";
    QVERIFY2(QFile::exists(zip), qPrintable(Lines(w).join('\n')));
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Succeeded);
    QStringList expected;
    for (const char* name : {"g0a/sub/y.txt", "g0a/x1.txt", "g0a/x2.dat", "g0b/z.txt", "g1a/p.dat",
                             "g1b/r.txt", "g1b/s.dat"}) {
        expected << (src + "/" + name).mid(1);
    }
    expected.sort();
    QCOMPARE(ZipfileNames(zip), expected);
    const Peer listing = RunPeer("unzip", {"-l", zip});
    QCOMPARE(listing.code, 0);
    for (const QString& name : expected) {
        QVERIFY2(listing.out.contains(name), qPrintable(listing.out));
    }
    QVERIFY(!listing.out.contains("skip.bin") && !listing.out.contains("q.log"));
    QCOMPARE(RunPeer("unzip", {"-tq", zip}).code, 0);
    QCOMPARE(RunPeer("7z", {"t", zip}).code, 0);

    const QString scriptLine = script + " " + zip;
    QStringList events = {"Запуск программы", "Создание Архива:Старт"};
    for (const Group& group : c.groups) {
        for (const QString& folder : group.folders) {
            for (const QString& mask : group.masks) {
                events << "Создание Архива: Добавление файла: " + folder + "/" + mask;
            }
        }
    }
    events << "Создание Архива: Добавлено файлов 7"
           << "Выполнение внешней команды:" + scriptLine << "Создание Архива:Окончание";
    QCOMPARE(AuditEvents(c.audit), events);
    QCOMPARE(f.dialogs->messages, QStringList{"В архив " + zip + " добавленно файлов 7"});

    // The run log: the memo in Windows-1251, every line ended by CR LF.
    const QStringList memo = {scriptLine, "Архив " + zip + " готов", "",
                              "Скрипт " + scriptLine + kDone};
    QCOMPARE(Lines(w), memo);
    QByteArray log;
    for (const QString& line : memo) {
        log += QByteArray::fromStdString(
                   kelvane::EncodeLossy(kelvane::CodePage::Windows1251, line.toStdString())) +
               "\r\n";
    }
    QCOMPARE(FileBytes(target + "/arc-2024-03-05.log"), log);

    // The window is as before, the separator stored, and the first group's
    // lists untouched by the save that storing it made.
    VerifyIdle(w, 1, c.groups[1].folders);
    const Hive hive = f.ReadHive();
    QCOMPARE(ValueOf(hive, kRoot, "NumPath"), Quoted(target + "/"));
    QCOMPARE(ValueOf(hive, kGroup0 + "\\dirfilelist", kItem + "0"), Quoted(src + "/g0a"));
    QCOMPARE(ValueOf(hive, kGroup0 + "\\dirfilelist", kItem + "1"), Quoted(src + "/g0b"));

    const QByteArray first = FileBytes(zip);
    f.dialogs->messages.clear();
    w.ToolButton3Click();
    QCOMPARE(AuditEvents(c.audit).filter("Добавлено файлов"),
             (QStringList{"Создание Архива: Добавлено файлов 7",
                          "Создание Архива: Добавлено файлов 0"}));
    QCOMPARE(f.dialogs->messages, QStringList{"В архив " + zip + " добавленно файлов 0"});
    QVERIFY(FileBytes(zip) == first);
    VerifyIdle(w, 1, c.groups[1].folders);
}

// Cancel pressed while the update compresses: the Zip call ends with the
// engine's cancel error and the archive is byte for byte the one before.
void BackupTest::builtInCancelLeavesArchiveAsItWas() {
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    QByteArray big;
    for (int i = 0; i < 200000; ++i) {
        big += char('a' + (i * 7919 % 26));
    }
    // Old sources, so the rewritten ones below are newer by far more than
    // the two seconds a DOS time can tell apart.
    for (const char* name : {"/a.txt", "/b.txt"}) {
        WriteFile(src + name, big);
        QFile file(src + name);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(12, 0)),
                                 QFileDevice::FileModificationTime));
    }
    Config c = ConfigIn(f, {{"G", {src}, {"*.txt"}}});
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    w.ToolButton3Click();
    const QString zip = c.target + "arc-2024-03-05.zip";
    const QByteArray before = FileBytes(zip);
    QVERIFY(!before.isEmpty());

    // Newer sources, so the update recompresses them; cancel at the first
    // progress report.
    WriteFile(src + "/a.txt", big + "more");
    WriteFile(src + "/b.txt", big + "more");
    auto original = w.ZipWriter1->OnFilePercentDone;
    bool pressed = false;
    w.ZipWriter1->OnFilePercentDone = [&](kelvane::zip::TZipReader& sender, int percent) {
        if (!pressed) {
            pressed = true;
            QVERIFY(w.abrtb->isEnabled());
            w.abrtb->click();
        }
        original(sender, percent);
    };
    w.ToolButton3Click();
    QVERIFY(pressed);
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Cancelled);
    QVERIFY(FileBytes(zip) == before);
    QVERIFY(AuditEvents(c.audit).contains(
        "ERROR:Создание Архива:Архивирование User Aborted Operation"));
    QCOMPARE(f.dialogs->messages.last(), "В архив " + zip + " добавленно файлов 0");
    QCOMPARE(QDir(c.target).entryList(QDir::Files),
             (QStringList{"arc-2024-03-05.log", "arc-2024-03-05.zip"}));
    VerifyIdle(w, 0, c.groups[0].folders);
}

// A listed folder that does not exist fails the Zip call: audited, the count
// is 0, and the script runs all the same.
void BackupTest::builtInFailureStillRunsScriptAndReports() {
    WindowFixture f;
    const QString script = f.dir.filePath("post.sh");
    WriteScript(script, "echo ran");
    Config c = ConfigIn(f, {{"G", {f.dir.filePath("missing")}, {"*.*"}}});
    c.script = script;
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    w.ToolButton3Click();
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Failed);
    const QStringList events = AuditEvents(c.audit);
    QVERIFY(events.filter("ERROR:Создание Архива:Архивирование ").size() == 1);
    QVERIFY(!events.filter("Добавлено файлов").size());
    QVERIFY(Lines(w).contains("ran"));
    QCOMPARE(f.dialogs->messages.last(),
             "В архив " + c.target + "arc-2024-03-05.zip добавленно файлов 0");
    VerifyIdle(w, 0, c.groups[0].folders);
}

// The dialog's answer keys the archive; the password reaches no log, no memo
// and not the hive.
void BackupTest::passwordFromDialogOpensArchive() {
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/secret.txt", "the data");
    Config c = ConfigIn(f, {{"G", {src}, {"*.*"}}});
    c.askPassword = true;
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    int shown = 0;
    QTimer::singleShot(0, [&] {
        ++shown;
        QVERIFY(w.Form3->isVisible());
        QVERIFY(w.Form3->p1->text().isEmpty() && w.Form3->p2->text().isEmpty());
        w.Form3->p1->setText("Pa55word");
        w.Form3->p2->setText("Pa55word");
        w.Form3->Button1->click();
    });
    w.ToolButton3Click();
    QCOMPARE(shown, 1);
    const QString zip = c.target + "arc-2024-03-05.zip";
    QCOMPARE(RunPeer("unzip", {"-P", "Pa55word", "-tq", zip}).code, 0);
    QVERIFY(RunPeer("unzip", {"-P", "wrong", "-tq", zip}).code != 0);
    QCOMPARE(RunPeer("7z", {"t", "-pPa55word", zip}).code, 0);
    for (const QString& file : {c.audit, f.hivePath, c.target + "arc-2024-03-05.log"}) {
        QVERIFY2(!FileBytes(file).contains("Pa55word"), qPrintable(file));
    }
    QVERIFY(!Lines(w).join('\n').contains("Pa55word"));
    QVERIFY(w.Form3->p1->text().isEmpty() && w.Form3->p2->text().isEmpty());
    VerifyIdle(w, 0, c.groups[0].folders);
}

// Closing the dialog with its close button: nothing is archived, and the memo
// and the audit log say the operator cancelled.
void BackupTest::passwordDialogClosedCancelsRun() {
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", "a");
    Config c = ConfigIn(f, {{"G", {src}, {"*.*"}}});
    c.askPassword = true;
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    QTimer::singleShot(0, [&] {
        w.Form3->p1->setText("never confirmed");
        w.Form3->close();
    });
    w.ToolButton3Click();
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Cancelled);
    QVERIFY(!QFile::exists(c.target + "arc-2024-03-05.zip"));
    QCOMPARE(Lines(w), QStringList{"Прервано пользователем !"});
    const QStringList events = AuditEvents(c.audit);
    QCOMPARE(events.mid(events.size() - 3),
             (QStringList{"Создание Архива:Старт",
                          "Создание Архива:Пароль не подтверждён, архивация прервана "
                          "пользователем",
                          "Создание Архива:Окончание"}));
    QVERIFY(f.dialogs->messages.isEmpty());
    QVERIFY(!FileBytes(c.audit).contains("never"));
    VerifyIdle(w, 0, c.groups[0].folders);
}

void BackupTest::passwordDialog_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("mismatch");
    QTest::newRow("both empty") << ""
                                << "" << true << false;
    QTest::newRow("only the first") << "abc"
                                    << "" << false << true;
    QTest::newRow("letter case differs") << "Secret"
                                         << "secret" << false << true;
    QTest::newRow("equal") << "Пароль1"
                           << "Пароль1" << true << false;
}

// OK closes on an empty or a confirmed entry and keeps the dialog open on a
// mismatch; "Сброс" empties both fields; a second request starts empty.
void BackupTest::passwordDialog() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, closes);
    QFETCH(bool, mismatch);
    ScriptedDialogs dialogs;
    TForm3 form(dialogs);
    QCOMPARE(form.windowTitle(), QStringLiteral("Пароль"));
    QCOMPARE(form.Button2->text(), QStringLiteral("Сброс"));
    QVERIFY(!form.Button1->isDefault() && !form.Button1->autoDefault());
    bool openAfterOk = false;
    QTimer::singleShot(0, [&] {
        form.p1->setText(first);
        form.p2->setText(second);
        form.Button1->click();
        openAfterOk = form.isVisible();
        if (openAfterOk) {
            QCOMPARE(form.p1->text(), first);
            QCOMPARE(form.p2->text(), second);
            QTest::keyClick(form.p1, Qt::Key_Escape);
            QTest::keyClick(form.p1, Qt::Key_Return);
            QVERIFY(form.isVisible());
            form.Button2->click();
            QVERIFY(form.p1->text().isEmpty() && form.p2->text().isEmpty());
            form.p1->setText("x");
            form.p2->setText("x");
            form.Button1->click();
        }
    });
    const std::optional<QString> answer = form.AskPassword();
    QCOMPARE(openAfterOk, !closes);
    QCOMPARE(dialogs.messages, mismatch ? QStringList{"Неправильно введен пароль"} : QStringList{});
    QVERIFY(answer.has_value());
    QCOMPARE(*answer, closes ? first : QStringLiteral("x"));

    bool emptyAgain = false;
    QTimer::singleShot(0, [&] {
        emptyAgain = form.p1->text().isEmpty() && form.p2->text().isEmpty();
        form.close();
    });
    QVERIFY(!form.AskPassword().has_value());
    QVERIFY(emptyAgain);
}

// Two groups of two folders and two masks: four command lines with the same
// base name and two blanks before the first folder, task titles numbered
// from 1 in each group, then the script with the last command line before it.
void BackupTest::externalCommandLinesAndTitles() {
    WindowFixture f;
    const QString archiver = f.dir.filePath("arc.sh");
    WriteScript(archiver, "printf 'packed %s\\r\\n' \"$#\"");
    const QString script = f.dir.filePath("post.sh");
    WriteScript(script, "printf 'after %s\\r\\n' \"$1\"");
    Config c = ConfigIn(f, {{"Первая", {"/data/g0a", "/data/g0b"}, {"*.m1", "*.m2"}},
                            {"Вторая", {"/data/g1a", "/data/g1b"}, {"*.m1", "*.m2"}}});
    c.mode = 1;
    c.archiver = archiver;
    c.script = script;
    c.extension = ".zip";
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    QStringList titles;
    QStringList windowTitles;
    QStringList captions;
    connect(w.Memo1->document(), &QTextDocument::contentsChanged, this, [&] {
        if (titles.isEmpty() || titles.last() != w.ApplicationTitle()) {
            titles << w.ApplicationTitle();
            windowTitles << w.windowTitle();
            captions << w.Dialogs().Caption();
        }
    });
    w.ToolButton3Click();

    const QString base = c.target + "arc-2024-03-05";
    QStringList memo = {"Всего заданий 2"};
    QStringList commands;
    for (const Group& group : c.groups) {
        for (int i = 0; i < group.folders.size(); ++i) {
            const QString folder = group.folders[i];
            const QString command =
                archiver + " a -r " + base + "  " + folder + "/*.m1 " + folder + "/*.m2";
            commands << command;
            memo << command << "packed 5"
                 << ""
                 << "Задание Группа " + group.name + " №" + QString::number(i + 1) + kDone;
        }
    }
    const QString scriptLine = script + " " + base + ".zip";
    memo << commands.last() << scriptLine << "after " + base + ".zip"
         << ""
         << "Скрипт " + scriptLine + kDone << "Все задания выполненны";
    QCOMPARE(Lines(w), memo);
    QCOMPARE(titles.filter("Задание"),
             (QStringList{"Задание Группа Первая №1", "Задание Группа Первая №2",
                          "Задание Группа Вторая №1", "Задание Группа Вторая №2"}));
    // While the run is active the window's title and the messages' caption
    // show the application title too; afterwards the window is "Настройки".
    QCOMPARE(windowTitles, titles);
    QCOMPARE(captions, titles);
    QCOMPARE(w.windowTitle(), QStringLiteral("Настройки"));
    QCOMPARE(w.pb->maximum(), 2);
    QCOMPARE(w.pb->value(), 2);
    QStringList events = AuditEvents(c.audit);
    events = events.mid(events.indexOf("Создание Архива:Старт"));
    QStringList expected = {"Создание Архива:Старт"};
    for (const QString& command : commands) {
        expected << "Выполнение внешней команды:" + command;
    }
    expected << "Выполнение внешней команды:" + scriptLine << "Создание Архива:Окончание";
    QCOMPARE(events, expected);
    QCOMPARE(FileBytes(base + ".log").count("\r\n"), memo.size());
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Succeeded);
    QVERIFY(f.dialogs->messages.isEmpty());
    VerifyIdle(w, 0, c.groups[0].folders);
}

void BackupTest::externalOutput_data() {
    QTest::addColumn<QString>("archiver");  // a script body, or a program name
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("progress");  // the highest step of pbf
    QTest::newRow("CR LF, LF only, no line end at the end")
        << "printf 'a\\r\\nb\\r\\nc\\nd\\ne'" << QStringList{"a", "b", "c", "d", "e"} << true << 4;
    QTest::newRow("LF only, as Linux programs write")
        << "printf 'one\\ntwo\\nthree\\n'" << QStringList{"one", "two", "three", ""} << true << 3;
    QTest::newRow("empty last line, exit code 3")
        << "printf 'x\\r\\n'; exit 3" << QStringList{"x", ""} << true << 1;
    QStringList many;
    for (int i = 1; i <= 6000; ++i) {
        many << QStringLiteral("line %1").arg(i);
    }
    QTest::newRow("much output left in the pipe")
        << "i=1; while [ $i -le 6000 ]; do printf 'line %d\\r\\n' $i; i=$((i+1)); done"
        << (many << "") << true << 100;
    QTest::newRow("program that does not exist") << "" << QStringList{} << false << 0;
}

// The memo gets the command's output as it ends its lines, none of it lost;
// a program that does not exist gives the failure line and the audit error.
void BackupTest::externalOutput() {
    QFETCH(QString, archiver);
    QFETCH(QStringList, output);
    QFETCH(bool, started);
    QFETCH(int, progress);
    WindowFixture f;
    const QString program = f.dir.filePath(started ? "arc.sh" : "no-such-archiver");
    if (started) {
        WriteScript(program, archiver.toUtf8());
    }
    Config c = ConfigIn(f, {{"G", {"/data"}, {"*.*"}}});
    c.mode = 1;
    c.archiver = program;
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    int highest = 0;
    connect(w.pbf, &QProgressBar::valueChanged, this,
            [&](int value) { highest = std::max(highest, value); });
    w.ToolButton3Click();
    QCOMPARE(highest, progress);
    const QString command = program + " a -r " + c.target + "arc-2024-03-05  /data/*.*";
    const QStringList memo =
        QStringList{"Всего заданий 1", command} + output +
        QStringList{"Задание Группа G №1" + (started ? kDone : kFailed), "Все задания выполненны"};
    QCOMPARE(Lines(w), memo);
    const QStringList events = AuditEvents(c.audit);
    if (started) {
        QVERIFY(events.contains("Выполнение внешней команды:" + command));
        QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Succeeded);
    } else {
        QVERIFY2(events.contains("ERROR:Выполнение внешней команды:" + command +
                                 "  Error to execute \"" + command + "\""),
                 qPrintable(events.join('\n')));
        QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Failed);
    }
    VerifyIdle(w, 0, c.groups[0].folders);
}

// Cancel from the notification menu while the archiver runs: it and the child
// it started are gone within a second; the run goes on to its closing line.
void BackupTest::externalCancelKillsCommandAndChildren() {
    WindowFixture f;
    const QString pids = f.dir.filePath("pids");
    const QString archiver = f.dir.filePath("arc.sh");
    WriteScript(archiver,
                ("sleep 30 & echo $$ $! > '" + pids + "'; printf 'ready\\r\\n'; wait").toUtf8());
    Config c = ConfigIn(f, {{"G", {"/data/a", "/data/b"}, {"*.*"}}});
    c.mode = 1;
    c.archiver = archiver;
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    bool pressed = false;
    connect(w.Memo1->document(), &QTextDocument::contentsChanged, this, [&] {
        if (!pressed && w.MemoLines().contains("ready")) {
            pressed = true;
            QVERIFY(w.N2->isEnabled());
            w.N2->trigger();  // "Прервать" in the notification menu
        }
    });
    w.ToolButton3Click();
    QVERIFY(pressed);
    const QList<QByteArray> ids = FileBytes(pids).trimmed().split(' ');
    QCOMPARE(ids.size(), 2);
    QElapsedTimer clock;
    clock.start();
    bool gone = false;
    while (!gone && clock.elapsed() < 1000) {
        gone = ProcessGone(pid_t(ids[0].toInt())) && ProcessGone(pid_t(ids[1].toInt()));
        if (!gone) {
            QTest::qWait(20);
        }
    }
    if (!gone) {
        ::kill(pid_t(ids[1].toInt()), SIGKILL);
    }
    QVERIFY2(gone, "the archiver or its child outlived the cancel");
    const QStringList memo = Lines(w);
    QCOMPARE(memo.filter("Задание Группа").size(), 1);  // the second folder is skipped
    QCOMPARE(memo.filter("Задание Группа").first(), "Задание Группа G №1" + kDone);
    QCOMPARE(memo.last(), QStringLiteral("Прервано пользователем !"));
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Cancelled);
    VerifyIdle(w, 0, c.groups[0].folders);
}

// An empty target folder would put the archive wherever the current folder
// is: the run is refused with a clear message.
void BackupTest::emptyTargetRefusesRun() {
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", "a");
    Config c = ConfigIn(f, {{"G", {src}, {"*.*"}}});
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    w.DE->SetText("   ");
    const QStringList before = QDir::current().entryList(QDir::Files);
    w.ToolButton3Click();
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Refused);
    QCOMPARE(f.dialogs->errors.size(), 1);
    QVERIFY(f.dialogs->errors[0].contains("папка"));
    QVERIFY(AuditEvents(c.audit).contains("ERROR:Создание Архива:Не задана папка для архивов"));
    QCOMPARE(QDir::current().entryList(QDir::Files), before);
    QVERIFY(!QFile::exists("/arc-2024-03-05.zip"));
    QCOMPARE(AuditEvents(c.audit).last(), QStringLiteral("Создание Архива:Окончание"));
    VerifyIdle(w, 0, c.groups[0].folders);
}

void BackupTest::groupsWithoutAFolderRefuseRun_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("no folder listed") << "none";
    QTest::newRow("blank folders only") << "blank";
    // A count that cannot be read is repaired to 0 folders, as every load
    // repairs it: the folders behind it are not read, so none is listed.
    QTest::newRow("folder count of another type") << "count as text";
}

// Groups that list no folder would make an empty archive and call it made,
// run after run: the run is refused as with no target folder, before the
// command before the run and before any archive.
void BackupTest::groupsWithoutAFolderRefuseRun() {
    QFETCH(QString, stored);
    WindowFixture f;
    // Built step by step: GCC's optimiser misreads the temporaries of one
    // conditional expression as used uninitialised.
    QList<Group> groups;
    if (stored == "none") {
        groups = {{"A", {}, {"*.*"}}, {"B", {}, {"*.txt"}}};
    } else if (stored == "blank") {
        groups = {{"A", {"  ", ""}, {"*.*"}}};
    } else {
        groups = {{"A", {"/srv/a"}, {"*.*"}}, {"B", {"/srv/b"}, {"*.*"}}};
    }
    Config c = ConfigIn(f, groups);
    const QString ran = f.dir.filePath("pre-ran");
    c.preCommand = "touch " + ran;
    QString text = HiveText(c);
    if (stored == "count as text") {
        text.replace("\"FILELISTNUM\"=" + Dword(1), "\"FILELISTNUM\"=\"1\"");
    }
    f.WriteHive(text);
    Tarchiv& w = f.Start();
    SelectGroup(w, int(groups.size()) - 1);
    w.ToolButton3Click();
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Refused);
    QCOMPARE(Tarchiv::ExitCodeOf(w.LastRunOutcome()), 4);
    const QString message =
        QStringLiteral("В группах не задано ни одной папки: архивация не выполнена");
    QCOMPARE(f.dialogs->errors, QStringList{message});
    QVERIFY(Lines(w).contains(message));
    const QStringList events = AuditEvents(c.audit);
    QVERIFY(events.contains("ERROR:Создание Архива:В группах не задано ни одной папки"));
    QCOMPARE(events.last(), QStringLiteral("Создание Архива:Окончание"));
    QVERIFY(!QFile::exists(ran));
    QCOMPARE(QDir(c.target).entryList(QDir::Files), QStringList{});
    // The group shown before stays shown.
    QCOMPARE(w.cbg->currentIndex(), int(groups.size()) - 1);
    QVERIFY(w.ToolButton3->isEnabled());
}

// The schedule can call the run while a Zip call lets messages through: the
// second call is refused and audited, the first one ends normally.
void BackupTest::secondRunWhileRunningIsRefused() {
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", QByteArray(100000, 'a'));
    Config c = ConfigIn(f, {{"G", {src}, {"*.*"}}});
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    auto original = w.ZipWriter1->OnFilePercentDone;
    int calls = 0;
    w.ZipWriter1->OnFilePercentDone = [&](kelvane::zip::TZipReader& sender, int percent) {
        if (calls++ == 0) {
            w.ToolButton3Click();
        }
        original(sender, percent);
    };
    w.ToolButton3Click();
    QVERIFY(calls > 0);
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Succeeded);
    const QStringList events = AuditEvents(c.audit);
    QCOMPARE(events.filter("Создание Архива:Старт").size(), 1);
    QCOMPARE(events.filter("Создание Архива:Окончание").size(), 1);
    QCOMPARE(events.filter("уже выполняется").size(), 1);
    QCOMPARE(RunPeer("unzip", {"-tq", c.target + "arc-2024-03-05.zip"}).code, 0);
    VerifyIdle(w, 0, c.groups[0].folders);
}

// A run log that cannot be written is audited; the buttons, the title, the
// group and the closing line are restored all the same.
void BackupTest::runLogThatCannotBeWrittenStillCleansUp() {
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", "a");
    Config c = ConfigIn(f, {{"Первая", {src}, {"*.*"}}, {"Вторая", {src + "/"}, {"*.x"}}});
    QDir().mkpath(c.target + "arc-2024-03-05.log");  // a folder where the log goes
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    SelectGroup(w, 1);
    w.ToolButton3Click();
    QCOMPARE(RunPeer("unzip", {"-tq", c.target + "arc-2024-03-05.zip"}).code, 0);
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Failed);
    const QStringList events = AuditEvents(c.audit);
    QCOMPARE(
        events.filter("ERROR:Создание Архива:Запись протокола " + c.target + "arc-2024-03-05.log")
            .size(),
        1);
    QCOMPARE(events.last(), QStringLiteral("Создание Архива:Окончание"));
    VerifyIdle(w, 1, c.groups[1].folders);
}

void BackupTest::runLogNameThatIsALinkIsRefused_data() {
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a file") << true;
    QTest::newRow("link to a name not yet taken") << false;
}

// Anyone who may write the target folder could plant the run log's name as a
// link to a file of root's: the link is neither followed nor replaced, the
// file it names stays as it was (or is not created), and the refusal is
// audited and in the memo.
void BackupTest::runLogNameThatIsALinkIsRefused() {
    QFETCH(bool, targetExists);
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", "a");
    Config c = ConfigIn(f, {{"G", {src}, {"*.*"}}});
    f.WriteHive(HiveText(c));
    const QString outside = f.dir.filePath("outside/shadow");
    QDir().mkpath(f.dir.filePath("outside"));
    if (targetExists) {
        WriteFile(outside, "root:secret\n");
    }
    const QString log = c.target + "arc-2024-03-05.log";
    QVERIFY(QFile::link(outside, log));
    Tarchiv& w = f.Start();
    w.ToolButton3Click();

    QCOMPARE(RunPeer("unzip", {"-tq", c.target + "arc-2024-03-05.zip"}).code, 0);
    QCOMPARE(QFileInfo(log).symLinkTarget(), outside);
    if (targetExists) {
        QCOMPARE(FileBytes(outside), QByteArray("root:secret\n"));
    } else {
        QVERIFY(!QFile::exists(outside));
    }
    const QString refusal = "ERROR:Создание Архива:Запись протокола " + log + " ";
    QVERIFY2(AuditEvents(c.audit).filter(refusal).size() == 1,
             qPrintable(AuditEvents(c.audit).join('\n')));
    QCOMPARE(Lines(w).filter("Протокол не записан: " + log).size(), 1);
    QVERIFY(QDir(c.target).entryList(QDir::Hidden | QDir::Files).filter(".kvtmp-").isEmpty());
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Failed);
    VerifyIdle(w, 0, c.groups[0].folders);
}

// A file the zip operation cannot read is left out and named in the memo
// (so the run log) and the audit log, counted at the end and in the closing
// message; the rest is archived and the run counts as incomplete. The file
// here is a link to /proc/self/mem, whose reading fails with an I/O error
// even for root; files and folders without permission are the real-process
// test's (Program_test), which can run the console as another user.
void BackupTest::unreadableFileIsNamedAndRunIsIncomplete() {
    if (!QFileInfo(QStringLiteral("/proc/self/mem")).isReadable()) {
        QSKIP("/proc/self/mem is not readable here");
    }
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", "a");
    WriteFile(src + "/sub/b.txt", "b");
    const QString unreadable = src + "/sub/mem.txt";
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), unreadable));
    Config c = ConfigIn(f, {{"G", {src}, {"*.txt"}}});
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    w.ToolButton3Click();

    const QString zip = c.target + "arc-2024-03-05.zip";
    QCOMPARE(ZipfileNames(zip),
             (QStringList{(src + "/a.txt").mid(1), (src + "/sub/b.txt").mid(1)}));
    const QString reason = QString::fromLocal8Bit(std::strerror(EIO));
    const QStringList events = AuditEvents(c.audit);
    QCOMPARE(events.filter("ERROR:Создание Архива:Чтение "),
             QStringList{"ERROR:Создание Архива:Чтение " + unreadable + " " + reason});
    const qsizetype added = events.indexOf("Создание Архива: Добавлено файлов 2");
    QVERIFY2(added >= 0, qPrintable(events.join('\n')));
    QCOMPARE(events.value(added + 1),
             QStringLiteral("Создание Архива: Не прочитано файлов и папок 1"));
    const QStringList memo = {"Не прочитано: " + unreadable + " (" + reason + ")",
                              "Не прочитано файлов и папок: 1"};
    QCOMPARE(Lines(w), memo);
    QCOMPARE(FileBytes(c.target + "arc-2024-03-05.log"),
             QByteArray::fromStdString(kelvane::EncodeLossy(
                 kelvane::CodePage::Windows1251, memo.join("\r\n").toStdString() + "\r\n")));
    QCOMPARE(
        f.dialogs->messages,
        QStringList{"В архив " + zip + " добавленно файлов 2\nНе прочитано файлов и папок: 1"});
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Incomplete);
    QCOMPARE(Tarchiv::ExitCodeOf(Tarchiv::TRunOutcome::Incomplete), 6);
    VerifyIdle(w, 0, c.groups[0].folders);
}

// An update without a password replaces the encrypted members whose files
// are newer (the backup must hold the newer files) and audits how many lost
// their encryption; a run that replaces none writes no such line.
void BackupTest::encryptedMembersReplacedWithoutPasswordAreCounted() {
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt"}) {
        WriteFile(src + name, QByteArray("first version of ") + name);
        QFile file(src + name);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(12, 0)),
                                 QFileDevice::FileModificationTime));
    }
    Config c = ConfigIn(f, {{"G", {src}, {"*.txt"}}});
    c.askPassword = true;
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start({"/:a", "pw"});  // the password from the command line
    w.ToolButton3Click();
    const QString zip = c.target + "arc-2024-03-05.zip";
    QCOMPARE(RunPeer("unzip", {"-P", "pw", "-tq", zip}).code, 0);

    WriteFile(src + "/a.txt", "second version");
    WriteFile(src + "/b.txt", "second version");
    w.cb->setChecked(false);
    w.ToolButton3Click();
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Succeeded);
    QCOMPARE(AuditEvents(c.audit).filter("без пароля"),
             QStringList{"Создание Архива: Зашифрованных файлов заменено без пароля 2"});
    const Peer plain = RunPeer("unzip", {"-p", zip, (src + "/a.txt").mid(1)});
    QCOMPARE(plain.code, 0);
    QCOMPARE(plain.out, QStringLiteral("second version"));

    w.ToolButton3Click();
    QCOMPARE(AuditEvents(c.audit).filter("без пароля").size(), 1);
    VerifyIdle(w, 0, c.groups[0].folders);
}

void BackupTest::checkAfterRun_data() {
    QTest::addColumn<bool>("damage");    // a.txt's member damaged before the second run
    QTest::addColumn<bool>("fileGone");  // and a.txt removed
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("outcome");
    QTest::newRow("sound") << false << false << "Проверка архива: Проверено файлов 2, повреждено 0"
                           << int(Tarchiv::TRunOutcome::Succeeded);
    QTest::newRow("damaged kept member is repaired from its file")
        << true << false
        << "Проверка архива: Проверено файлов 2, повреждено 0, восстановлено из исходных 1"
        << int(Tarchiv::TRunOutcome::Succeeded);
    QTest::newRow("damaged member without its file fails the run")
        << true << true << "Проверка архива: Проверено файлов 2, повреждено 1"
        << int(Tarchiv::TRunOutcome::Failed);
}

// The second run keeps a.txt's member as it is (its file is not newer), so
// damage on disk reaches the new archive unless the check finds it.
void BackupTest::checkAfterRun() {
    QFETCH(bool, damage);
    QFETCH(bool, fileGone);
    QFETCH(QString, summary);
    QFETCH(int, outcome);
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    QByteArray text;
    for (int i = 0; i < 2000; ++i) text += "line " + QByteArray::number(i % 97) + "\n";
    WriteFile(src + "/a.txt", text);
    WriteFile(src + "/sub/b.txt", "b");
    Config c = ConfigIn(f, {{"G", {src}, {"*.txt"}}});
    c.verify = true;
    c.askPassword = true;
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start({"/:a", "s3cr3t-Pw"});
    QVERIFY(w.cbv->isChecked());
    w.ToolButton3Click();
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Succeeded);
    QCOMPARE(Lines(w), QStringList{"Проверка архива: Проверено файлов 2, повреждено 0"});

    const QString zip = c.target + "arc-2024-03-05.zip";
    const QString member = (src + "/a.txt").mid(1);
    if (damage) {
        QCOMPARE(DamageZipMember(zip, member), QString());
        QVERIFY(RunPeer("unzip", {"-P", "s3cr3t-Pw", "-tq", zip}).code != 0);
    }
    if (fileGone) {
        QVERIFY(QFile::remove(src + "/a.txt"));
    }
    w.ToolButton3Click();
    QCOMPARE(int(w.LastRunOutcome()), outcome);
    QVERIFY2(Lines(w).contains(summary), qPrintable(Lines(w).join('\n')));
    const QStringList audit = AuditEvents(c.audit);
    QVERIFY2(audit.contains(summary), qPrintable(audit.join('\n')));
    QCOMPARE(audit.filter("Проверка архива: Повреждён " + member).size(), damage ? 1 : 0);
    const QStringList errors = audit.filter("ERROR:Проверка архива:");
    QFile events(f.dir.filePath("eventlog"));
    const QString eventText =
        events.open(QIODevice::ReadOnly) ? QString::fromUtf8(events.readAll()) : QString();
    if (fileGone) {
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(member) && errors[0].contains("исходного файла нет"),
                 qPrintable(errors[0]));
        QVERIFY2(eventText.contains("\tKelvane\tError\t") && eventText.contains(member),
                 qPrintable(eventText));
        QCOMPARE(Tarchiv::ExitCodeOf(w.LastRunOutcome()), 1);
    } else {
        QCOMPARE(errors, QStringList{});
        QVERIFY(eventText.isEmpty());
        QCOMPARE(RunPeer("unzip", {"-P", "s3cr3t-Pw", "-tq", zip}).code, 0);
        const Peer restored = RunPeer("unzip", {"-P", "s3cr3t-Pw", "-p", zip, member});
        QCOMPARE(restored.out.toUtf8(), text);
    }
    QVERIFY2(!FileBytes(c.audit).contains("s3cr3t") && !eventText.contains("s3cr3t"),
             "the password stays out of the logs");
    VerifyIdle(w, 0, c.groups[0].folders);
}

void BackupTest::retentionOverThirtyDays_data() {
    QTest::addColumn<int>("keepCount");
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<int>("firstKept");  // the first simulated day whose archive is left
    QTest::newRow("KEEPCOUNT 7 keeps the newest seven") << 7 << 0 << 23;
    // Day 19 is exactly ten days before the last run: not older, kept.
    QTest::newRow("KEEPDAYS 10 removes the older") << 0 << 10 << 19;
    QTest::newRow("the stricter limit wins") << 7 << 3 << 26;
}

// Thirty daily runs of a dated pattern: what the limits let go leaves the
// folder with its run log, one run at a time, and what the pattern could not
// have written stays, however old. Before the last run the preview names
// exactly what that run then removes, and removes nothing itself.
void BackupTest::retentionOverThirtyDays() {
    QFETCH(int, keepCount);
    QFETCH(int, keepDays);
    QFETCH(int, firstKept);
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", "a");
    Config c = ConfigIn(f, {{"G", {src}, {"*.txt"}}});
    c.keepCount = keepCount;
    c.keepDays = keepDays;
    f.WriteHive(HiveText(c));
    const QString out = c.target;
    const QString victim = f.dir.filePath("victim.zip");
    WriteFile(out + "notes.txt", "notes");
    WriteFile(out + "arc-2024-13-45.zip", "no such date");
    WriteFile(victim, "outside");
    QVERIFY(QFile::link(victim, out + "arc-2024-02-01.zip"));
    QVERIFY(QDir().mkpath(out + "arc-2024-02-02.zip"));
    const QStringList strangers = {"arc-2024-02-01.zip", "arc-2024-02-02.zip", "arc-2024-13-45.zip",
                                   "notes.txt"};
    for (const QString& name : strangers) {
        SetModified(out + name, SimulatedDay(-400));
    }
    SetModified(victim, SimulatedDay(-400));

    Tarchiv& w = f.Start();
    QCOMPARE(w.KeepCountEdit->value(), keepCount);
    QCOMPARE(w.KeepDaysEdit->value(), keepDays);
    const int lastDay = 29;
    for (int day = 0; day <= lastDay; ++day) {
        f.clock.m_now = FixedNow() + day;
        if (day == lastDay) {
            const QStringList before = FolderNames(out);
            w.RetentionPreviewButton->click();
            QCOMPARE(FolderNames(out), before);
            QCOMPARE(f.dialogs->messages.last(),
                     "После следующей архивации будут удалены (с протоколами):\n" +
                         ArchiveOfDay(firstKept - 1) + ".zip");
        }
        w.ToolButton3Click();
        QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Succeeded);
        SetModified(out + ArchiveOfDay(day) + ".zip", SimulatedDay(day));
        SetModified(out + ArchiveOfDay(day) + ".log", SimulatedDay(day));
    }

    QStringList expected = strangers;
    for (int day = firstKept; day <= lastDay; ++day) {
        expected << ArchiveOfDay(day) + ".zip" << ArchiveOfDay(day) + ".log";
    }
    expected.sort();
    QCOMPARE(FolderNames(out), expected);
    QCOMPARE(FileBytes(victim), QByteArray("outside"));

    const QStringList audit = AuditEvents(c.audit);
    QStringList removed;
    for (int day = 0; day < firstKept; ++day) {
        removed << "Хранение архивов: Удалён " + ArchiveOfDay(day) + ".zip, протокол " +
                       ArchiveOfDay(day) + ".log";
    }
    QCOMPARE(RetentionEvents(audit), removed);
    // The last run's own log tells what it removed.
    const QString lastLog = QString::fromStdString(
        kelvane::Decode(kelvane::CodePage::Windows1251,
                        FileBytes(out + ArchiveOfDay(lastDay) + ".log").toStdString()));
    QVERIFY2(lastLog.contains("Хранение архивов: Удалено старых архивов 1\r\n"),
             qPrintable(lastLog));
    VerifyIdle(w, 0, c.groups[0].folders);
}

void BackupTest::retentionOnlyAfterSuccess_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("extension");  // ADD_EXT
    QTest::addColumn<QString>("archiveExtension");
    QTest::addColumn<bool>("afterCommandMissing");
    QTest::addColumn<bool>("sourceMissing");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("removes");
    const int succeeded = int(Tarchiv::TRunOutcome::Succeeded);
    const int failed = int(Tarchiv::TRunOutcome::Failed);
    QTest::newRow("built-in") << 0 << ""
                              << ".zip" << false << false << succeeded << true;
    QTest::newRow("built-in, the command after it cannot start")
        << 0 << ""
        << ".zip" << true << false << failed << false;
    QTest::newRow("built-in, the source folder missing")
        << 0 << ""
        << ".zip" << false << true << failed << false;
    QTest::newRow("external with its extension") << 1 << ".7z"
                                                 << ".7z" << false << false << succeeded << true;
    QTest::newRow("external without an extension") << 1 << ""
                                                   << ".7z" << false << false << succeeded << false;
}

// Three archives of the days before and KEEPCOUNT 2: a successful run
// leaves the newest of them and its own; any other run leaves them all.
void BackupTest::retentionOnlyAfterSuccess() {
    QFETCH(int, mode);
    QFETCH(QString, extension);
    QFETCH(QString, archiveExtension);
    QFETCH(bool, afterCommandMissing);
    QFETCH(bool, sourceMissing);
    QFETCH(int, outcome);
    QFETCH(bool, removes);
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", "a");
    Config c = ConfigIn(f, {{"G", {sourceMissing ? f.dir.filePath("missing") : src}, {"*.*"}}});
    c.keepCount = 2;
    c.mode = mode;
    c.extension = extension;
    c.archiver = f.dir.filePath("arc.sh");
    // The external archiver adds its own extension to the name it is given.
    WriteScript(c.archiver, "printf x > \"$3.7z\"");
    if (afterCommandMissing) {
        c.script = f.dir.filePath("no-such-command");
    }
    f.WriteHive(HiveText(c));
    QStringList before;
    for (int day = -3; day < 0; ++day) {
        for (const QString& ext : {archiveExtension, QStringLiteral(".log")}) {
            WriteFile(c.target + ArchiveOfDay(day) + ext, "old");
            SetModified(c.target + ArchiveOfDay(day) + ext, SimulatedDay(day));
            before << ArchiveOfDay(day) + ext;
        }
    }
    Tarchiv& w = f.Start();
    w.ToolButton3Click();
    QCOMPARE(int(w.LastRunOutcome()), outcome);

    QStringList left = FolderNames(c.target).filter(QRegularExpression("^arc-2024-03-0[234]"));
    const QStringList audit = AuditEvents(c.audit);
    if (removes) {
        QStringList kept = {ArchiveOfDay(-1) + archiveExtension, ArchiveOfDay(-1) + ".log"};
        kept.sort();
        QCOMPARE(left, kept);
        QVERIFY(QFile::exists(c.target + ArchiveOfDay(0) + archiveExtension));
        QCOMPARE(RetentionEvents(Lines(w)),
                 QStringList{"Хранение архивов: Удалено старых архивов 2"});
        QCOMPARE(RetentionEvents(audit).size(), 2);
    } else {
        before.sort();
        QCOMPARE(left, before);
        QCOMPARE(RetentionEvents(Lines(w)), QStringList{});
        // Only a run that succeeded, but whose archives the window cannot
        // name, says why nothing went.
        QCOMPARE(RetentionEvents(audit),
                 outcome == int(Tarchiv::TRunOutcome::Succeeded)
                     ? QStringList{"Хранение архивов: Расширение файла (для скрипта) не задано, "
                                   "старые архивы внешнего архиватора не удаляются"}
                     : QStringList{});
    }
}

// The command before the run: its output reaches the memo and the run log;
// when it fails or is cancelled, the archive stays exactly as it was, the
// audit log says why, and an automatic start ends with 1 (5 when cancelled).
void BackupTest::commandBeforeTheRun_data() {
    QTest::addColumn<QByteArray>("body");  // empty: the command does not exist
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("told");
    QTest::newRow("succeeds") << QByteArray("echo dumped") << false
                              << int(Tarchiv::TRunOutcome::Succeeded) << QString("dumped");
    QTest::newRow("exits non-zero")
        << QByteArray("echo dumped half\nexit 3") << false << int(Tarchiv::TRunOutcome::Failed)
        << QString(
               "ERROR:Создание Архива:Команда перед архивированием %1: код завершения 3, "
               "архивация не выполнена");
    QTest::newRow("not found") << QByteArray() << false << int(Tarchiv::TRunOutcome::Failed)
                               << QString(
                                      "ERROR:Создание Архива:Команда перед архивированием "
                                      "%1: не запущена, архивация не выполнена");
    QTest::newRow("cancelled") << QByteArray("echo started\nsleep 30") << true
                               << int(Tarchiv::TRunOutcome::Cancelled)
                               << QString(
                                      "Создание Архива:Команда перед архивированием прервана "
                                      "пользователем, архивация не выполнена");
}

void BackupTest::commandBeforeTheRun() {
    QFETCH(QByteArray, body);
    QFETCH(bool, cancel);
    QFETCH(int, outcome);
    QFETCH(QString, told);
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", "a");
    Config c = ConfigIn(f, {{"G", {src}, {"*.*"}}});
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start({"/:a"});
    w.ToolButton3Click();
    const QString zip = c.target + "arc-2024-03-05.zip";
    const QByteArray before = FileBytes(zip);
    QVERIFY(!before.isEmpty());

    const QString command = f.dir.filePath("dump db.sh");
    if (!body.isEmpty()) {
        WriteScript(command, body);
    }
    w.PreCommandEdit->setText('"' + command + '"');
    WriteFile(src + "/b.txt", "b");
    if (cancel) {
        QTimer::singleShot(300, &w, [&w] { w.abrtbClick(); });
    }
    w.ToolButton3Click();

    QCOMPARE(int(w.LastRunOutcome()), outcome);
    const bool succeeded = outcome == int(Tarchiv::TRunOutcome::Succeeded);
    QCOMPARE(FileBytes(zip) == before, !succeeded);
    QCOMPARE(ZipfileNames(zip).filter("b.txt").size(), succeeded ? 1 : 0);
    const QStringList audit = AuditEvents(c.audit);
    if (succeeded) {
        QVERIFY2(Lines(w).contains(told), qPrintable(Lines(w).join('\n')));
        QVERIFY(FileBytes(c.target + "arc-2024-03-05.log").contains(told.toUtf8()));
        QCOMPARE(audit.filter("ERROR:").size(), 0);
    } else {
        QVERIFY2(audit.contains(told.arg('"' + command + '"')), qPrintable(audit.join('\n')));
        QCOMPARE(Tarchiv::ExitCodeOf(w.LastRunOutcome()), cancel ? 5 : 1);
        // The run log keeps what the command said before it failed.
        if (!body.isEmpty()) {
            QVERIFY(FileBytes(c.target + "arc-2024-03-05.log").contains("dumped half") || cancel);
        }
    }
}

// A failed or refused automatic run: an Error event naming the archive and
// the first error line, and the failure command with the archive and the
// audit file as two arguments. A successful run does neither.
void BackupTest::failureNotice_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("source folder missing") << "missing";
    QTest::newRow("disk full") << "full";
    QTest::newRow("no target folder") << "refused";
    QTest::newRow("no folder in any group") << "no folder";
    QTest::newRow("success") << "success";
}

void BackupTest::failureNotice() {
    QFETCH(QString, kind);
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", "a");
    Config c = ConfigIn(f, {{"G", {kind == "missing" ? f.dir.filePath("missing") : src}, {"*.*"}}});
    if (kind == "no folder") {
        c.groups[0].folders.clear();
    }
    const bool refused = kind == "refused" || kind == "no folder";
    struct Unmount {
        QString folder;
        ~Unmount() {
            if (!folder.isEmpty())
                QProcess::execute("umount", {folder});
        }
    } unmount;
    if (kind == "full") {
        // A real file system that fills up: a small tmpfs, and a file that
        // does not compress.
        c.target = f.dir.filePath("small/");
        QDir().mkpath(c.target);
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=128k", "tmpfs", c.target}) !=
            0) {
            QSKIP("mounting a tmpfs needs root");
        }
        unmount.folder = c.target;
        QFile random("/dev/urandom");
        QVERIFY(random.open(QIODevice::ReadOnly));
        WriteFile(src + "/big.bin", random.read(1 << 20));
    }
    const QString notice = f.dir.filePath("notice.txt");
    const QString script = f.dir.filePath("on failure.sh");
    WriteScript(script, "printf '%s\\n' \"$@\" > '" + notice.toUtf8() + "'");
    c.failCommand = '"' + script + '"';
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start({"/:a"});
    if (kind == "refused") {
        w.DE->SetText(QString());
    }
    w.ToolButton3Click();

    QFile events(f.dir.filePath("eventlog"));
    const QString eventText =
        events.open(QIODevice::ReadOnly) ? QString::fromUtf8(events.readAll()) : QString();
    if (kind == "success") {
        QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Succeeded);
        QVERIFY(eventText.isEmpty());
        QVERIFY(!QFile::exists(notice));
        return;
    }
    QCOMPARE(w.LastRunOutcome(),
             refused ? Tarchiv::TRunOutcome::Refused : Tarchiv::TRunOutcome::Failed);
    const QString archive = refused ? QString() : c.target + "arc-2024-03-05.zip";
    const QStringList errors = AuditEvents(c.audit).filter("ERROR:");
    QVERIFY(!errors.isEmpty());
    const QString expected =
        "Архивация не выполнена: " + (archive.isEmpty() ? QString("архив не назван") : archive) +
        ": " + errors[0].mid(int(std::strlen("ERROR:")));
    QVERIFY2(eventText.contains("\tKelvane\tError\t0\t0\t" + expected + "\n"),
             qPrintable(eventText + " expected: " + expected));
    QCOMPARE(FileBytes(notice), (archive + "\n" + c.audit + "\n").toUtf8());
}

// A run the window's schedule started and that failed shows a message of the
// notification icon; a failed run by hand does not, nor does a run that
// worked. The scheduled one leaves its start in LASTRUN.
void BackupTest::scheduledFailureShowsNotificationMessage() {
    WindowFixture f;
    Config c = ConfigIn(f, {{"G", {f.dir.filePath("missing")}, {"*.*"}}});
    f.WriteHive(HiveText(c));
    Tarchiv& w = f.Start();
    QStringList messages;
    w.ScheduledFailureMessage = [&messages](const QString& title, const QString& text) {
        messages << title + ": " + text;
    };
    w.ToolButton3Click();
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Failed);
    QCOMPARE(messages, QStringList{});

    w.rg3->SetItemIndex(1);
    for (int i = 0; i < w.cb1->Count(); ++i) w.cb1->SetChecked(i, true);
    w.dtp->SetDateTime(f.clock.m_now);
    w.Timer1Timer();
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Failed);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith("Архивация по расписанию не выполнена: Архивация не "
                                    "выполнена: " +
                                    c.target + "arc-2024-03-05.zip: "),
             qPrintable(messages[0]));
    QVERIFY(w.Interactive);
    QCOMPARE(ValueOf(f.ReadHive(), kRoot, "LASTRUN"), HexOfDouble(f.clock.m_now));
    QCOMPARE(
        w.LastRunLabel->text(),
        QString::fromStdString(kelvane::platform::FormatDateTime(f.clock.m_now)) + " — ошибка");
}

// The example for "Команда при ошибке" as the failure notice runs it: with
// `mail` on the path it mails the audit log's tail (read from Windows-1251)
// to KELVANE_MAIL_TO; without it, it tells syslog through logger.
void BackupTest::exampleFailureScriptMailsOrLogs() {
    const QString example =
        qEnvironmentVariable("KELVANE_TEST_SOURCE_DIR") + "/docs/examples/mail-on-failure.sh";
    QVERIFY(QFile::exists(example));
    QTemporaryDir dir;
    const QString audit = dir.filePath("audit.log");
    WriteFile(audit,
              QByteArray::fromStdString(kelvane::EncodeLossy(
                  kelvane::CodePage::Windows1251,
                  "16.12.2026 02:00:05 |ERROR:Создание Архива:Архивирование нет места\r\n")));
    const QString record = dir.filePath("record.txt");
    for (const QString& tool : {QString("mail"), QString("logger")}) {
        const QString bin = dir.filePath(tool + "-bin");
        WriteScript(bin + "/" + tool,
                    "{ printf '%s|' \"$@\"; echo; cat; } > '" + record.toUtf8() + "'");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the fake tool and what the script needs besides it.
        env.insert("PATH", bin + ":/usr/bin:/bin");
        env.insert("KELVANE_MAIL_TO", "ops@example.org");
        process.setProcessEnvironment(env);
        if (tool == "logger" && QFile::exists("/usr/bin/mail")) {
            QSKIP("mail is installed here, so the script cannot be shown to do without it");
        }
        process.setStandardInputFile(QProcess::nullDevice());
        process.start("/bin/sh", {example, "/var/backups/arc 1.zip", audit});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const QString recorded = QString::fromUtf8(FileBytes(record));
        QVERIFY2(recorded.contains("/var/backups/arc 1.zip"), qPrintable(recorded));
        if (tool == "mail") {
            QVERIFY2(recorded.startsWith("-s|Kelvane: backup failed on "), qPrintable(recorded));
            QVERIFY2(recorded.contains("|ops@example.org|"), qPrintable(recorded));
            QVERIFY2(recorded.contains("ERROR:Создание Архива:Архивирование нет места"),
                     qPrintable(recorded));
        } else {
            QVERIFY2(recorded.startsWith("-p|user.err|-t|kelvane-failure|"), qPrintable(recorded));
        }
    }
}

// The window's choice of cipher, as a run with a password uses it: the
// traditional one opens in unzip, AES-256 (method 99) in 7z and not in unzip;
// the check after the run passes either way, and the password is in no log.
void BackupTest::encryptionChoiceReachesTheArchive_data() {
    QTest::addColumn<int>("cryptMode");
    QTest::newRow("ZIP 2.0") << 0;
    QTest::newRow("AES-256") << 1;
}

void BackupTest::encryptionChoiceReachesTheArchive() {
    QFETCH(int, cryptMode);
    WindowFixture f;
    const QString src = f.dir.filePath("src");
    WriteFile(src + "/a.txt", QByteArray(5000, 'a'));
    Config c = ConfigIn(f, {{"G", {src}, {"*.*"}}});
    c.askPassword = true;
    c.cryptMode = cryptMode;
    c.verify = true;
    f.WriteHive(HiveText(c));
    const QString password = QStringLiteral("Пароль-7");
    Tarchiv& w = f.Start({"/:a", password});
    QCOMPARE(w.cbe->currentIndex(), cryptMode);
    w.ToolButton3Click();
    QCOMPARE(w.LastRunOutcome(), Tarchiv::TRunOutcome::Succeeded);
    const QString zip = c.target + "arc-2024-03-05.zip";
    const Peer methods = RunPeer("python3", {"-c",
                                             "import sys, zipfile\n"
                                             "print(*[i.compress_type for i in "
                                             "zipfile.ZipFile(sys.argv[1]).infolist()])",
                                             zip});
    QCOMPARE(methods.out.trimmed(), cryptMode == 1 ? QString("99") : QString("8"));
    // Each kind in a reader that keys the password as we do: the traditional
    // cipher with its Windows-1251 bytes (Python's zipfile takes them as
    // given), AES with its UTF-8 bytes (7z).
    if (cryptMode == 0) {
        QCOMPARE(RunPeer("python3", {"-c",
                                     "import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                     "z.setpassword(sys.argv[2].encode('cp1251'))\n"
                                     "assert z.testzip() is None",
                                     zip, password})
                     .code,
                 0);
    } else {
        QCOMPARE(RunPeer("7z", {"t", "-p" + password, zip}).code, 0);
        QCOMPARE(RunPeer("7z", {"t", "-pwrong", zip}).code == 0, false);
        QVERIFY(RunPeer("unzip", {"-P", password, "-tq", zip}).code != 0);
    }
    QVERIFY2(Lines(w).filter("Проверка архива: Проверено файлов").size() == 1,
             qPrintable(Lines(w).join('\n')));
    QVERIFY(!FileBytes(c.audit).contains(password.toUtf8()));
    QVERIFY(!FileBytes(c.audit).contains(QByteArray::fromStdString(
        kelvane::EncodeLossy(kelvane::CodePage::Windows1251, password.toStdString()))));
    QVERIFY(!FileBytes(f.hivePath).contains(password.toUtf8()));
}

QTEST_MAIN(BackupTest)
#include "Backup_test.moc"
