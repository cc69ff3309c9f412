// The console program in real processes: the two modes without a display, the
// settings a start leaves behind, and the errors of an unusable state folder.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "ConsoleTestSupport.h"
#include "platform/CodePage.h"
#include "tests/zip/DirectoryDamage.h"
#include "tests/zip/Unprivileged.h"
#include "zip/ZipWriter.h"

using namespace kelvane::console::test;

class ProgramTest : public QObject {
    Q_OBJECT
  private slots:
    void automaticStartWithoutDisplayAudits();
    void automaticStartLeavesFirstStartTree();
    void automaticStartNamesTheMissedTime();
    void automaticBackupWithPassword();
    void automaticBackupExitCodes_data();
    void automaticBackupExitCodes();
    void automaticBackupFailsOnDamageWithoutItsFile();
    void automaticBackupWithUnreadableItems();
    void automaticBackupOfADamagedArchive();
    void automaticBackupIntoTheLastVolumeOfASet();
    void auditLogLinkIsRefusedAndReported();
    void interactiveWithoutDisplayRefuses();
    void unusableStateFails_data();
    void unusableStateFails();
    void informationOptionsTouchNothing_data();
    void informationOptionsTouchNothing();
    void automaticStartWithoutRuntimeFolderIsQuiet();
};

struct Run {
    int exitCode = -1;
    bool finished = false;
    QString output;
    QString errors;
};

// The exit code of a console that was to run as "nobody" but could not.
constexpr int kCannotDropPrivileges = 97;

// Runs the console with no display and no platform chosen, as the scheduler
// service does; `unprivileged`: as "nobody" when the tests run as root.
// `runtimeFolder`: XDG_RUNTIME_DIR for the console; unset when empty.
static Run RunConsole(const QString& home, const QStringList& arguments, bool unprivileged = false,
                      const std::optional<QString>& runtimeFolder = std::nullopt) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    if (runtimeFolder) {
        env.remove("XDG_RUNTIME_DIR");
        if (!runtimeFolder->isEmpty()) {
            env.insert("XDG_RUNTIME_DIR", *runtimeFolder);
        }
    }
    env.insert("KELVANE_HOME", home);
    env.insert("HOME", home);
    QProcess process;
    process.setProcessEnvironment(env);
    if (unprivileged) {
        process.setChildProcessModifier([] {
            if (!kelvane::testutil::DropRootPrivileges()) {
                ::_exit(kCannotDropPrivileges);
            }
        });
    }
    process.start(qEnvironmentVariable("KELVANE_CONSOLE_PROGRAM"), arguments);
    Run run;
    // Generous: the bound is the exercise's "within 10 s", not a speed goal.
    run.finished = process.waitForFinished(10000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void ProgramTest::automaticStartWithoutDisplayAudits() {
    QTemporaryDir home;
    const QString log = home.filePath("audit.log");
    const QString source = home.filePath("src");
    QDir().mkpath(source);
    QFile file(source + "/a.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    QFile hive(home.filePath("machine.reg"));
    QVERIFY(hive.open(QIODevice::WriteOnly));
    hive.write(("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n\"AUDIT\"=dword:00000001\n"
                "\"LOG_PATTH\"=" +
                Quoted(log) + "\n\n[HKEY_LOCAL_MACHINE\\" + kGroup0 +
                "]\n\"FILELISTNUM\"=dword:00000001\n\n[HKEY_LOCAL_MACHINE\\" + kGroup0 +
                "\\dirfilelist]\n\"" + kItem + "0\"=" + Quoted(source) + "\n")
                   .toUtf8());
    hive.close();

    const Run run = RunConsole(home.path(), {"/:a"});
    QVERIFY2(run.finished, "the automatic start did not end");
    QCOMPARE(run.exitCode, 0);
    QFile audit(log);
    QVERIFY(audit.open(QIODevice::ReadOnly));
    const QByteArray text = audit.readAll();
    const QList<QByteArray> lines = text.split('\n');
    // Start, automatic mode, the run's start, its one folder, what it added,
    // the check of the archive, its end; no end of the program.
    QCOMPARE(lines.size(), 8);
    QVERIFY(!text.startsWith("\xEF\xBB\xBF"));
    for (const QByteArray& line : lines.mid(0, 7)) {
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
    QVERIFY(lines[6].endsWith(
        "|\xD1\xEE\xE7\xE4\xE0\xED\xE8\xE5 \xC0\xF0\xF5\xE8\xE2\xE0:"
        "\xCE\xEA\xEE\xED\xF7\xE0\xED\xE8\xE5\r"));  // "Создание Архива:Окончание"
}

// A hive for one automatic backup of `source` (mask *.txt) into `target`.
static void WriteBackupHive(const QString& home, const QString& source, const QString& target,
                            bool askPassword) {
    QFile hive(home + "/machine.reg");
    QVERIFY(hive.open(QIODevice::WriteOnly));
    const QString key = "[HKEY_LOCAL_MACHINE\\" + kGroup0;
    hive.write(("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + kRoot +
                "]\n\"AUDIT\"=dword:00000001\n\"LOG_PATTH\"=" + Quoted(home + "/audit.log") +
                "\n\"PWD\"=" + Dword(askPassword ? 1 : 0) + "\n\"FILEPFX\"=\"backup\"\n" +
                "\"NumPath\"=" + Quoted(target) + "\n\n" + key +
                "]\n\"FILELISTNUM\"=dword:00000001\n\"EXTLISTNUM\"=dword:00000001\n\n" + key +
                "\\dirfilelist]\n\"" + kItem + "0\"=" + Quoted(source) + "\n\n" + key +
                "\\filelist]\n\"" + kItem + "0\"=\"*.txt\"\n")
                   .toUtf8());
}

static int Peer(const QString& program, const QStringList& arguments, const QString& folder = {}) {
    QProcess process;
    process.setWorkingDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
    process.start(program, arguments);
    process.waitForFinished(30000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The password as the second argument: the archive opens with it only, and it
// is in no log and not in the hive.
void ProgramTest::automaticBackupWithPassword() {
    QTemporaryDir home;
    const QString source = home.filePath("src");
    QDir().mkpath(source + "/sub");
    for (const char* name : {"a.txt", "sub/b.txt", "c.bin"}) {
        QFile file(source + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("data of ") + name);
    }
    const QString target = home.filePath("out/");
    QDir().mkpath(target);
    WriteBackupHive(home.path(), source, target, true);

    const Run run = RunConsole(home.path(), {"/:a", "s3cr3t-Pw"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QString zip = target + "backup.zip";
    QCOMPARE(Peer("unzip", {"-P", "s3cr3t-Pw", "-tq", zip}), 0);
    QVERIFY(Peer("unzip", {"-P", "other", "-tq", zip}) != 0);
    const QString out = home.filePath("extracted");
    QDir().mkpath(out);
    QCOMPARE(Peer("unzip", {"-P", "s3cr3t-Pw", "-q", zip, "-d", out}), 0);
    QFile extracted(out + source + "/sub/b.txt");
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), QByteArray("data of sub/b.txt"));
    QVERIFY(!QFile::exists(out + source + "/c.bin"));
    QVERIFY(QFile::exists(target + "backup.log"));
    for (const QString& file :
         {home.filePath("audit.log"), home.filePath("machine.reg"), target + "backup.log"}) {
        QFile in(file);
        QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(file));
        QVERIFY2(!in.readAll().contains("s3cr3t"), qPrintable(file));
    }
}

void ProgramTest::automaticBackupExitCodes_data() {
    QTest::addColumn<bool>("sourceExists");
    QTest::addColumn<bool>("countAsText");  // FILELISTNUM stored as a string
    QTest::addColumn<int>("exitCode");
    QTest::newRow("archived") << true << false << 0;
    QTest::newRow("listed folder missing") << false << false << 1;
    // The count is repaired to 0, so no folder is listed: refused before the
    // archive is named, so no run log either.
    QTest::newRow("folder count of another type") << true << true << 4;
}

// Scripts and the service manager tell a failed run by the exit code.
void ProgramTest::automaticBackupExitCodes() {
    QFETCH(bool, sourceExists);
    QFETCH(bool, countAsText);
    QFETCH(int, exitCode);
    QTemporaryDir home;
    const QString source = home.filePath("src");
    if (sourceExists) {
        QDir().mkpath(source);
        QFile file(source + "/a.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a");
    }
    WriteBackupHive(home.path(), source, home.path() + "/", false);
    if (countAsText) {
        QFile hive(home.filePath("machine.reg"));
        QVERIFY(hive.open(QIODevice::ReadWrite));
        QByteArray text = hive.readAll();
        text.replace("\"FILELISTNUM\"=dword:00000001", "\"FILELISTNUM\"=\"1\"");
        QVERIFY(hive.resize(0) && hive.seek(0) && hive.write(text) == text.size());
    }
    const Run run = RunConsole(home.path(), {"/:a"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    const bool made = exitCode != 4;
    QCOMPARE(QFile::exists(home.filePath("backup.zip")), sourceExists && made);
    QCOMPARE(QFile::exists(home.filePath("backup.log")), made);
}

// A member damaged on disk whose file is gone cannot be repaired: the run
// that finds it fails, in the exit code and in the system's event log.
void ProgramTest::automaticBackupFailsOnDamageWithoutItsFile() {
    QTemporaryDir home;
    const QString source = home.filePath("src");
    QDir().mkpath(source);
    for (const char* name : {"a.txt", "b.txt"}) {
        QFile file(source + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 500; ++i) file.write(QByteArray(name) + QByteArray::number(i) + "\n");
    }
    WriteBackupHive(home.path(), source, home.path() + "/", false);
    QCOMPARE(RunConsole(home.path(), {"/:a"}).exitCode, 0);

    const QString zip = home.filePath("backup.zip");
    const QString member = (source + "/a.txt").mid(1);
    QCOMPARE(DamageZipMember(zip, member), QString());
    QVERIFY(QFile::remove(source + "/a.txt"));
    const Run run = RunConsole(home.path(), {"/:a"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QFile events(home.filePath("eventlog"));
    QVERIFY(events.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(events.readAll()).contains(member));
}

// A file's text as the console writes it: Windows-1251 with CR LF.
static QStringList Text1251Lines(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromStdString(
               kelvane::Decode(kelvane::CodePage::Windows1251, in.readAll().toStdString()))
        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Files and folders the console may not read (it runs as "nobody", since
// root reads everything): each is named with the reason in the audit log and
// the run log, the archive holds the rest, and the exit code says the backup
// was made but is incomplete.
void ProgramTest::automaticBackupWithUnreadableItems() {
    QTemporaryDir home;
    const QString source = home.filePath("src");
    for (const char* name : {"a.txt", "locked.txt", "closed/b.txt", "open/c.txt"}) {
        QDir().mkpath(QFileInfo(source + "/" + name).path());
        QFile file(source + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    WriteBackupHive(home.path(), source, home.path() + "/", false);
    kelvane::testutil::GiveToUnprivileged(home.path().toStdString());
    ::chmod(QFile::encodeName(source + "/locked.txt").constData(), 0);
    ::chmod(QFile::encodeName(source + "/closed").constData(), 0);
    const Run run = RunConsole(home.path(), {"/:a"}, true);
    ::chmod(QFile::encodeName(source + "/closed").constData(), 0755);
    if (run.exitCode == kCannotDropPrivileges) {
        QSKIP("cannot drop root's privileges here, so nothing is unreadable");
    }
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 6);

    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const QStringList audit = Text1251Lines(home.filePath("audit.log"));
    QStringList named;
    for (const QString& line : audit) {
        if (line.contains("ERROR:")) {
            named << line.mid(line.indexOf(u'|') + 1);
        }
    }
    named.sort();
    QCOMPARE(named,
             (QStringList{"ERROR:Создание Архива:Чтение " + source + "/closed " + denied,
                          "ERROR:Создание Архива:Чтение " + source + "/locked.txt " + denied}));
    QVERIFY(audit.filter("|Создание Архива: Не прочитано файлов и папок 2").size() == 1);
    QStringList log = Text1251Lines(home.filePath("backup.log"));
    log.sort();
    QCOMPARE(log, (QStringList{"Не прочитано файлов и папок: 2",
                               "Не прочитано: " + source + "/closed (" + denied + ")",
                               "Не прочитано: " + source + "/locked.txt (" + denied + ")",
                               "Проверка архива: Проверено файлов 2, повреждено 0"}));
    QProcess unzip;
    unzip.start("unzip", {"-Z1", home.filePath("backup.zip")});
    QVERIFY(unzip.waitForFinished(30000));
    QStringList members = QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n');
    members.removeAll(QString());
    members.sort();
    QCOMPARE(members, (QStringList{(source + "/a.txt").mid(1), (source + "/open/c.txt").mid(1)}));
}

static QByteArray ReadAll(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

static bool WriteAll(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

// An archive whose directory is damaged (and whose end record claims it to
// be the last of three volumes and announces more members than it holds) is
// updated into an ordinary archive of what was found; the members not found
// are told of in the audit log and the run log, and the exit code says the
// backup was made but is incomplete.
void ProgramTest::automaticBackupOfADamagedArchive() {
    QTemporaryDir home;
    const QString source = home.filePath("src");
    QDir().mkpath(source);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        QFile file(source + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("data of ") + name);
    }
    WriteBackupHive(home.path(), source, home.path() + "/", false);
    QCOMPARE(RunConsole(home.path(), {"/:a"}).exitCode, 0);

    const QString zip = home.filePath("backup.zip");
    const QByteArray sound = ReadAll(zip);
    std::vector<std::uint8_t> bytes(sound.begin(), sound.end());
    QVERIFY(kelvane::testutil::DamageDirectory(bytes, {2, 5, {}}));
    QVERIFY(WriteAll(zip, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<qsizetype>(bytes.size()))));
    const Run run = RunConsole(home.path(), {"/:a"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 6);

    const QString text = "Архив " + zip + " повреждён: из 5 файлов найдено 3, остальные 2 " +
                         "не перенесены в новый архив";
    QStringList errors;
    for (const QString& line : Text1251Lines(home.filePath("audit.log"))) {
        if (line.contains("ERROR:")) {
            errors << line.mid(line.indexOf(u'|') + 1);
        }
    }
    QCOMPARE(errors, QStringList{"ERROR:Создание Архива:" + text});
    QVERIFY(Text1251Lines(home.filePath("backup.log")).contains("ОШИБКА: " + text));
    QCOMPARE(Peer("unzip", {"-tq", zip}), 0);
    QCOMPARE(Peer("7z", {"t", zip}), 0);
    QCOMPARE(Peer("python3", {"-c",
                              "import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "sys.exit(z.testzip() is not None or len(z.namelist()) != 3)",
                              zip}),
             0);
}

// The last volume of a set made by our writer, where the run's archive
// should be: an update cannot span volumes, so the run is refused with a
// message that says why (not taken for a cancellation) and every volume
// stays as it was.
void ProgramTest::automaticBackupIntoTheLastVolumeOfASet() {
    QTemporaryDir home;
    const QString source = home.filePath("src");
    QDir().mkpath(source);
    std::uint32_t seed = 12345;  // bytes that do not compress, so the set has volumes
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        QByteArray data;
        for (int i = 0; i < 3000; ++i) {
            seed = seed * 1103515245u + 12345u;
            data.append(static_cast<char>(seed >> 24));
        }
        QFile file(source + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    {
        namespace zip = kelvane::zip;
        zip::TZipWriter writer;
        zip::TMultiZipInfo info;
        info.MultiMode = zip::TMultiMode::mmBlocks;
        info.FirstBlockSize = 4000;
        info.BlockSize = 4000;
        writer.SetMultiZipInfo(info);
        writer.SetZipName(home.filePath("backup.zip").toStdString());
        writer.SetStorePaths(true);
        writer.FilesList = {(source + "/*.txt").toStdString()};
        QCOMPARE(writer.Zip(), 3);
    }
    int count = 0;
    while (QFile::exists(home.filePath(QString::asprintf("backup.%03d", count + 1)))) {
        ++count;
    }
    QVERIFY(count >= 3);
    QVERIFY(QFile::rename(home.filePath(QString::asprintf("backup.%03d", count)),
                          home.filePath("backup.zip")));
    QMap<QString, QByteArray> volumes;
    for (const QString& name : QDir(home.path()).entryList({"backup.*"}, QDir::Files)) {
        volumes[name] = ReadAll(home.filePath(name));
    }
    WriteBackupHive(home.path(), source, home.path() + "/", false);

    const Run run = RunConsole(home.path(), {"/:a"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 4);
    const QString message = "The archive \"" + home.filePath("backup.zip") + "\" is volume " +
                            QString::number(count) + " of a multi-volume set and needs volume ";
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY2(!run.errors.contains("cancel", Qt::CaseInsensitive), qPrintable(run.errors));
    QVERIFY(!Text1251Lines(home.filePath("audit.log"))
                 .filter("ERROR:Создание Архива:Архивирование " + message)
                 .isEmpty());
    QStringList after = QDir(home.path()).entryList({"backup.*"}, QDir::Files);
    after.removeAll("backup.log");
    QCOMPARE(after, volumes.keys());
    for (auto volume = volumes.cbegin(); volume != volumes.cend(); ++volume) {
        QVERIFY2(ReadAll(home.filePath(volume.key())) == volume.value(), qPrintable(volume.key()));
    }
}

// A link planted as the audit log would have every event appended to the
// file it points at: the file stays as it was, and since the log cannot tell
// of it in itself, standard error and the run log do. The backup itself is
// made.
void ProgramTest::auditLogLinkIsRefusedAndReported() {
    QTemporaryDir home;
    const QString source = home.filePath("src");
    QDir().mkpath(source);
    QFile file(source + "/a.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    WriteBackupHive(home.path(), source, home.path() + "/", false);
    const QString outside = home.filePath("outside.txt");
    QFile kept(outside);
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("not the audit's\n");
    kept.close();
    const QString audit = home.filePath("audit.log");
    QVERIFY(QFile::link(outside, audit));

    const Run run = RunConsole(home.path(), {"/:a"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("not the audit's\n"));
    QCOMPARE(QFileInfo(audit).symLinkTarget(), outside);
    const QString told =
        "Журнал аудита " + audit + " - символическая ссылка: запись в него отклонена";
    QCOMPARE(run.errors.count("kelvane: " + told + "\n"), 1);
    QCOMPARE(Text1251Lines(home.filePath("backup.log")),
             (QStringList{"Проверка архива: Проверено файлов 1, повреждено 0", told}));
    QCOMPARE(Peer("unzip", {"-tq", home.filePath("backup.zip")}), 0);
}

void ProgramTest::automaticStartLeavesFirstStartTree() {
    QTemporaryDir home;
    const Run run = RunConsole(home.path(), {"a"});
    QVERIFY(run.finished);
    // A first start lists no folder yet: its run is refused.
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.errors.contains(
                 "kelvane: В группах не задано ни одной папки: архивация не выполнена\n"),
             qPrintable(run.errors));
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
    QCOMPARE(ValueOf(hive, kRoot, "VERIFY"), Dword(1));
    QCOMPARE(ValueOf(hive, kRoot, "KEEPCOUNT"), Dword(0));
    QCOMPARE(ValueOf(hive, kRoot, "KEEPDAYS"), Dword(0));
    QCOMPARE(ValueOf(hive, kRoot, "CATCHUP"), Dword(0));
    QCOMPARE(ValueOf(hive, kRoot, "CRYPTMODE"), Dword(0));
    QCOMPARE(ValueOf(hive, kRoot, "PRE_BAT"), QStringLiteral("\"\""));
    QCOMPARE(ValueOf(hive, kRoot, "FAIL_BAT"), QStringLiteral("\"\""));
    // The run's own record: refused before it named an archive.
    QCOMPARE(ValueOf(hive, kRoot, "LASTRESULT"), Dword(4));
    QCOMPARE(ValueOf(hive, kRoot, "LASTARCHIVE"), QStringLiteral("\"\""));
    QVERIFY(!QFile::exists(home.filePath(".zip")));
    QCOMPARE(hive.at(kRoot).size(), std::size_t{29});
    QCOMPARE(ValueOf(hive, kGroup0, "GROUPNAME"), QStringLiteral("\"ГРУППА № 1\""));
    QCOMPARE(ValueOf(hive, kGroup0, "EXTLISTNUM"), Dword(1));
    QCOMPARE(ValueOf(hive, kGroup0 + "\\filelist", kItem + "0"), QStringLiteral("\"*.*\""));
    QCOMPARE(hive.at(kRoot + "\\week").size(), std::size_t{7});
    QCOMPARE(hive.at(kRoot + "\\days").size(), std::size_t{31});
    QVERIFY(!QFile::exists(home.filePath("audit.log")));
}

// The service hands the missed time it makes up to the start it launches:
// the audit log names it, and the store no longer holds it, so no later start
// names it again.
void ProgramTest::automaticStartNamesTheMissedTime() {
    QTemporaryDir home;
    const QString log = home.filePath("audit.log");
    const double missed = kelvane::platform::EncodeDateTime({2026, 12, 14, 10, 0, 0, 0, 0});
    QFile hive(home.filePath("machine.reg"));
    QVERIFY(hive.open(QIODevice::WriteOnly));
    hive.write(("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n\"AUDIT\"=dword:00000001\n"
                "\"LOG_PATTH\"=" +
                Quoted(log) + "\n\"MISSEDRUN\"=" + HexOfDouble(missed) + "\n")
                   .toUtf8());
    hive.close();

    for (int start = 0; start < 2; ++start) {
        const Run run = RunConsole(home.path(), {"/:a"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 4);  // no folder is listed: refused, once the time is named
    }
    const QStringList audit = Text1251Lines(log);
    const QString line = "Пропущенный запуск по расписанию 14.12.2026 10:00:00: выполняется сейчас";
    QCOMPARE(audit.filter(line).size(), 1);
    QVERIFY(audit.indexOf(QRegularExpression(".*" + line)) <
            audit.indexOf(QRegularExpression(".*Создание Архива:Старт")));
    QCOMPARE(ValueOf(ReadHiveText(home.filePath("machine.reg")), kRoot, "MISSEDRUN"),
             QStringLiteral("<no value>"));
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
    // The unattended start's refusal is an event too, where the state folder
    // still takes one.
    if (problem == "garbage") {
        QFile events(dir.filePath("eventlog"));
        QVERIFY(events.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(events.readAll())
                    .contains("\tKelvane\tError\t0\t0\tНастройки недоступны: "));
    }
}

// Every file under `folder` (relative name) with its bytes; folders too.
static QMap<QString, QByteArray> Snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files[QDir(folder).relativeFilePath(path)] =
            QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly) ? QByteArray("<folder>")
                                                                       : file.readAll();
    }
    return files;
}

void ProgramTest::informationOptionsTouchNothing_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("expected");  // parts of the output
    const QStringList usage = {"Usage: kelvane ",
                               "/:A [PASSWORD]",
                               "\"kelvane /:a\"",
                               "$KELVANE_HOME",
                               "/var/lib/kelvane",
                               "${XDG_STATE_HOME:-$HOME/.local/state}/kelvane",
                               "0 the backup was made; 1 it failed; 4 it was",
                               "refused (no target folder, no folder in any group, a backup",
                               "or the archive is one volume of a multi-volume set); 5 it was "
                               "cancelled; 6 it",
                               "or members of the\ndamaged archive it updated could not be found",
                               "2 the state folder or the settings hive cannot\n"
                               "be used; 3 interactive mode has no display."};
    QTest::newRow("-h") << "-h" << usage;
    QTest::newRow("--help") << "--help" << usage;
    QTest::newRow("--version") << "--version" << QStringList{"kelvane 2.3\n"};
}

// The usage and the version are printed and nothing else happens: no state
// folder or hive is made or changed, the target folder stays empty, and the
// arguments after the option change nothing.
void ProgramTest::informationOptionsTouchNothing() {
    QFETCH(QString, option);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString home = dir.filePath("state");
    const QString source = dir.filePath("source");
    const QString target = dir.filePath("target");
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(source) && QDir().mkpath(target));
    WriteBackupHive(home, source, target + "/", false);
    QFile file(source + "/a.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("data\n");
    file.close();
    const QMap<QString, QByteArray> before = Snapshot(dir.path());

    for (const QStringList& arguments : {QStringList{option}, QStringList{option, "/:a"}}) {
        const Run run = RunConsole(home, arguments, false, QString());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.errors, QString());
        for (const QString& part : expected) {
            QVERIFY2(run.output.contains(part), qPrintable(part + "\n---\n" + run.output));
        }
        QCOMPARE(Snapshot(dir.path()), before);
    }
    // A state folder that does not exist is not made.
    const Run run = RunConsole(dir.filePath("none"), {option});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFileInfo::exists(dir.filePath("none")));
}

// Without XDG_RUNTIME_DIR (a service, cron) an automatic run brings its own
// private runtime folder, so standard error holds no complaint about it, run
// after run; a runtime folder the session gives is used as it is.
void ProgramTest::automaticStartWithoutRuntimeFolderIsQuiet() {
    QTemporaryDir home;
    const QString source = home.filePath("source");
    QVERIFY(QDir().mkpath(source));
    WriteBackupHive(home.path(), source, home.path() + "/", false);
    const QString runtime = home.filePath(QStringLiteral("runtime-%1").arg(::geteuid()));
    for (int start = 0; start < 2; ++start) {
        const Run run = RunConsole(home.path(), {"/:a"}, false, QString());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.errors.contains("XDG_RUNTIME_DIR"), qPrintable(run.errors));
        QCOMPARE(run.errors, QString());
        struct stat info {};
        QCOMPARE(::lstat(runtime.toLocal8Bit().constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, ::geteuid());
    }

    QTemporaryDir given;
    QVERIFY(QFile::setPermissions(given.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QTemporaryDir home2;
    WriteBackupHive(home2.path(), source, home2.path() + "/", false);
    const Run run = RunConsole(home2.path(), {"/:a"}, false, given.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errors, QString());
    QVERIFY(QDir(home2.path()).entryList({"runtime-*"}, QDir::AllEntries).isEmpty());
}

QTEST_MAIN(ProgramTest)
#include "Program_test.moc"
