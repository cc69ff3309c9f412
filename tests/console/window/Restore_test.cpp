// The restore from the window (offscreen): an archive the engine made of a
// two-level tree, a file or a whole folder ticked and restored into a new
// folder or to where it came from (bytes and times compared), the overwrite
// question's four answers, the password, the archive list of the target
// folder, the filter, the audit lines, and the menu item and button that
// open the dialog and are off during a backup run.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <map>
#include <memory>

#include "ConsoleTestSupport.h"
#include "console/RestoreDialog.h"
#include "console/TForm3.h"
#include "console/widgets/FolderEdit.h"
#include "platform/CodePage.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

using namespace kelvane::console;
using namespace kelvane::console::test;
using TYesNoAll = TDialogs::TYesNoAll;

namespace {

// Parent folders are created first. Access and modification times are then both set to seconds. A
// failed QVERIFY or QCOMPARE here returns only from this helper and records the failure.
void WriteFileAt(const QString& path, const QByteArray& bytes, qint64 seconds) {
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    QVERIFY2(out.open(QIODevice::WriteOnly), qPrintable(path));
    out.write(bytes);
    out.close();
    const utimbuf times{seconds, seconds};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// A file that cannot be opened reads as an empty array, so a missing file fails a byte comparison
// rather than throwing.
QByteArray FileBytes(const QString& path) {
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    return in.readAll();
}

// Whole seconds, the unit that WriteFileAt sets.
qint64 ModifiedSeconds(const QString& path) {
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

// Every file and folder under `root`, relative, sorted; links not followed.
QStringList Listing(const QString& root) {
    QStringList names;
    // Held in a std::function so that the lambda can call itself.
    std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const QFileInfo& info : QDir(folder).entryInfoList(
                 QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            // Paths are relative to root, such as "tmp/x/src/docs".
            names << QDir(root).relativeFilePath(info.filePath());
            // A linked folder is listed but not entered.
            if (info.isDir() && !info.isSymLink()) {
                walk(info.filePath());
            }
        }
    };
    walk(root);
    names.sort();
    return names;
}

// "a", "a/b", "a/b/c" of "a/b/c".
QStringList PathSteps(const QString& path) {
    // The pieces are joined with '/' only after the first, so there is no leading slash.
    QStringList steps;
    QString step;
    for (const QString& part : path.split(u'/')) {
        step += (step.isEmpty() ? QString() : QStringLiteral("/")) + part;
        steps << step;
    }
    return steps;
}

// The audit file's lines without their time stamps.
QStringList AuditEvents(const QString& file) {
    // The audit file is decoded from Windows-1251 and split on CRLF. Each line keeps what follows
    // its first '|'; a line without one is kept whole, because indexOf gives -1 and mid(0) takes
    // everything.
    const QString text = QString::fromStdString(
        kelvane::Decode(kelvane::CodePage::Windows1251, FileBytes(file).toStdString()));
    QStringList events;
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        events << line.mid(line.indexOf(u'|') + 1);
    }
    return events;
}

// The tree that is backed up, each file with its own time, in the test's
// folder: src/top.txt, src/docs/a.txt, src/docs/sub/b.txt, src/docs/sub/c.log,
// src/photos/p.jpg. The archive holds it as a backup stores it, under full
// paths less the leading '/'.
struct RestoreFixture {
    // The fixture builds the folders, the files and their times.
    RestoreFixture() {
        src = dir.filePath("src");
        out = dir.filePath("out");
        home = dir.filePath("home");
        QDir().mkpath(out);
        QDir().mkpath(home);
        files = {{"top.txt", "top level"},
                 {"docs/a.txt", "first document"},
                 {"docs/sub/b.txt", QByteArray(70000, 'b') + "end of b"},
                 {"docs/sub/c.log", "a log"},
                 {"photos/p.jpg", QByteArray("\xFF\xD8\xFF\xE0 not really a picture")}};
        // Each file is one day and seven seconds later than the one before: top.txt 1700000001,
        // docs/a.txt 1700086408, and so on.
        qint64 time = 1700000001;
        for (const auto& [name, bytes] : files) {
            WriteFileAt(src + '/' + name, bytes, time);
            times[name] = time;
            time += 86400 + 7;
        }
        // The prefix is src without its leading '/', plus '/'; for example "/tmp/x/src" becomes
        // "tmp/x/src/". Prefix plus a relative name is a member's stored name.
        prefix = src.mid(1) + '/';
        audit.AuditEnabled = true;
        // The audit goes into the test folder, where AuditEvents reads it.
        audit.AuditFileName = dir.filePath("audit.log").toStdString();
    }

    QString MakeArchive(
        const QString& name, const std::string& password = {},
        kelvane::zip::TEncryptionMethod method = kelvane::zip::TEncryptionMethod::Traditional) {
        kelvane::zip::TZipWriter writer;
        writer.DoProcessMessages = false;
        writer.SetZipName((out + '/' + name).toStdString());
        // Everything under src, recursing, with paths stored.
        writer.FilesList = {(src + "/*").toStdString()};
        writer.Recurse = true;
        writer.SetStorePaths(true);
        writer.Password = password;
        writer.EncryptionMethod = method;
        writer.Zip();
        return out + '/' + name;
    }

    std::unique_ptr<TRestoreDialog> Open() {
        // The dialog lists archives from out and proposes folders under home.
        auto dialog = std::make_unique<TRestoreDialog>(*dialogs, form3, audit, out, home);
        return dialog;
    }

    // The member tree's item of a path below the source folder.
    static QTreeWidgetItem* Item(const TRestoreDialog& dialog, const QString& prefix,
                                 const QString& path) {
        QString full = prefix + path;
        // Folder items are looked up without a trailing slash.
        if (full.endsWith(u'/')) {
            full.chop(1);
        }
        return dialog.MemberItem(full);
    }

    QTemporaryDir dir;
    QString src, out, home, prefix;
    std::vector<std::pair<QString, QByteArray>> files;
    std::map<QString, qint64> times;
    // Members are built in declaration order, so clock exists before audit takes it and dialogs
    // before form3 takes *dialogs.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    FixedClock clock{FixedNow()};
    TAuditLog audit{clock};
    TForm3 form3{*dialogs};
};

}  // namespace

class RestoreTest : public QObject {
    Q_OBJECT
  private slots:
    void oneFileInASubfolder();
    void aWholeFolder();
    void overwriteQuestion_data();
    void overwriteQuestion();
    void originalPlaces();
    void encryptedMembersAskThePasswordOnce();
    void archiveListNewestFirst();
    void filterHidesWhatDoesNotMatch();
    void menuItemAndButton();
    void screenshot();
};

void RestoreTest::oneFileInASubfolder() {
    RestoreFixture f;
    const QString archive = f.MakeArchive("arc.zip");
    auto dialog = f.Open();
    // The only archive in out is opened on its own.
    QCOMPARE(dialog->ArchivePath(), archive);
    // The default folder is named after the archive, in the home folder.
    QCOMPARE(dialog->Destination->Text(), f.home + "/arc");
    // Once home/arc exists, reopening proposes "arc (2)" instead.
    QDir().mkpath(f.home + "/arc");
    dialog->OpenArchive(archive);
    QCOMPARE(dialog->Destination->Text(), f.home + "/arc (2)");

    QTreeWidgetItem* b = RestoreFixture::Item(*dialog, f.prefix, "docs/sub/b.txt");
    QVERIFY(b);
    // Ticking one file leaves its parent folder partially checked.
    b->setCheckState(0, Qt::Checked);
    QCOMPARE(RestoreFixture::Item(*dialog, f.prefix, "docs/sub")->checkState(0),
             Qt::PartiallyChecked);
    const QString target = f.dir.filePath("restored");
    dialog->Destination->SetText(target);
    dialog->Restore->click();

    // Only the folders leading to b.txt and b.txt itself may appear.
    QStringList expected = PathSteps(f.prefix + "docs/sub/b.txt");
    expected.sort();
    QCOMPARE(Listing(target), expected);
    const QString restored = target + '/' + f.prefix + "docs/sub/b.txt";
    // files[2] is docs/sub/b.txt, 70008 bytes: 70000 'b' plus "end of b".
    QCOMPARE(FileBytes(restored), f.files[2].second);
    QCOMPARE(ModifiedSeconds(restored), f.times["docs/sub/b.txt"]);
    QVERIFY(!QFile::exists(target + '/' + f.prefix + "docs/a.txt"));
    QVERIFY(!QFile::exists(target + '/' + f.prefix + "docs/sub/c.log"));
    // The bar ends at its full step count.
    QCOMPARE(dialog->Progress->value(), TRestoreDialog::kProgressSteps);
    QCOMPARE(f.dialogs->messages.size(), 1);
    QVERIFY2(f.dialogs->messages[0].startsWith("Восстановлено: 1\n"),
             qPrintable(f.dialogs->messages[0]));
    QVERIFY(f.dialogs->messages[0].contains("Куда: " + target));
    // There are two audit lines, the start with archive and target and the end with the five
    // counts.
    QCOMPARE(AuditEvents(f.dir.filePath("audit.log")),
             (QStringList{"Восстановление: Старт " + archive + " -> " + target,
                          "Восстановление: Окончание, восстановлено 1, оставлено 0, "
                          "отклонено 0, повреждено 0, ошибок 0"}));
}

void RestoreTest::aWholeFolder() {
    RestoreFixture f;
    f.MakeArchive("arc.zip");
    auto dialog = f.Open();
    // Ticking docs ticks everything below it.
    RestoreFixture::Item(*dialog, f.prefix, "docs")->setCheckState(0, Qt::Checked);
    QCOMPARE(RestoreFixture::Item(*dialog, f.prefix, "docs/sub/c.log")->checkState(0), Qt::Checked);
    QCOMPARE(RestoreFixture::Item(*dialog, f.prefix, "photos/p.jpg")->checkState(0), Qt::Unchecked);
    // Three files are counted (a.txt, sub/b.txt, sub/c.log); the folders themselves are not.
    QCOMPARE(dialog->TickedMembers().size(), std::size_t(3));
    const QString target = f.dir.filePath("restored");
    dialog->Destination->SetText(target);
    dialog->Restore->click();
    const QString folder = f.prefix + "docs";
    QStringList expected = PathSteps(folder);
    // The listing holds the steps down to docs, then its files and the sub folder.
    expected << folder + "/a.txt" << folder + "/sub" << folder + "/sub/b.txt"
             << folder + "/sub/c.log";
    expected.sort();
    QCOMPARE(Listing(target), expected);
    for (const auto& [name, bytes] : f.files) {
        // Only files under docs were ticked, so only they are compared.
        if (!name.startsWith("docs/")) {
            continue;
        }
        const QString restored = target + '/' + f.prefix + name;
        QCOMPARE(FileBytes(restored), bytes);
        QCOMPARE(ModifiedSeconds(restored), f.times[name]);
    }
    // Unticking the folder unticks all below.
    RestoreFixture::Item(*dialog, f.prefix, "docs")->setCheckState(0, Qt::Unchecked);
    QVERIFY(dialog->TickedMembers().empty());
}

// The answers in the order the questions come, and which of the three
// existing files are replaced, in the order the restore reaches them (the
// archive's order).
void RestoreTest::overwriteQuestion_data() {
    // answers is the scripted replies, questions is how many must be asked, and replaced is one
    // flag per docs file.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QList<bool>>("replaced");
    const auto yes = int(TYesNoAll::Yes);
    const auto no = int(TYesNoAll::No);
    const auto yesAll = int(TYesNoAll::YesToAll);
    const auto noAll = int(TYesNoAll::NoToAll);
    // Answering each file separately gives three questions.
    QTest::newRow("Да, Нет, Да") << QList<int>{yes, no, yes} << 3 << QList<bool>{true, false, true};
    // Yes to all ends the questions after the first.
    QTest::newRow("Да для всех") << QList<int>{yesAll} << 1 << QList<bool>{true, true, true};
    QTest::newRow("Нет для всех") << QList<int>{noAll} << 1 << QList<bool>{false, false, false};
    // The first file is kept, then the rest are replaced without asking.
    QTest::newRow("Нет, затем Да для всех")
        << QList<int>{no, yesAll} << 2 << QList<bool>{false, true, true};
    QTest::newRow("Да, затем Нет для всех")
        << QList<int>{yes, noAll} << 2 << QList<bool>{true, false, false};
}

void RestoreTest::overwriteQuestion() {
    QFETCH(QList<int>, answers);
    QFETCH(int, questions);
    QFETCH(QList<bool>, replaced);
    RestoreFixture f;
    f.MakeArchive("arc.zip");
    const QString target = f.dir.filePath("restored");
    QStringList names;
    {
        kelvane::zip::TZipReader reader;
        reader.DoProcessMessages = false;
        reader.SetZipName((f.out + "/arc.zip").toStdString());
        reader.OpenArchive();
        for (int i = 0; i < reader.MemberList()->Count(); ++i) {
            // Stored names less the prefix, such as "docs/a.txt".
            const QString name = QString::fromStdString(reader.MemberList()->Items(i)->StoredName())
                                     .mid(f.prefix.size());
            if (name.startsWith("docs/")) {
                names << name;
            }
        }
    }
    QCOMPARE(names.size(), 3);
    for (const QString& name : names) {
        // Every docs target already exists with content "old" and an old time, so each one needs a
        // question.
        WriteFileAt(target + '/' + f.prefix + name, "old", 1000000000);
    }
    for (const int answer : answers) {
        // Queued in order; each question consumes the next answer.
        f.dialogs->allAnswers.push_back(TYesNoAll(answer));
    }
    auto dialog = f.Open();
    RestoreFixture::Item(*dialog, f.prefix, "docs")->setCheckState(0, Qt::Checked);
    dialog->Destination->SetText(target);
    dialog->Restore->click();

    // ScriptedDialogs records the text of every question it was asked.
    QCOMPARE(f.dialogs->askedForAll.size(), questions);
    for (int i = 0; i < questions; ++i) {
        QCOMPARE(f.dialogs->askedForAll[i], "Восстановление из архива / Файл уже существует:\n" +
                                                target + '/' + f.prefix + names[i] +
                                                "\n\nЗаменить его файлом из архива?");
    }
    // Kept files are counted from the flags; for example, "Да, Нет, Да" gives 1, which the summary
    // must report.
    int kept = 0;
    for (int i = 0; i < names.size(); ++i) {
        const QString path = target + '/' + f.prefix + names[i];
        QByteArray original;
        for (const auto& [name, bytes] : f.files) {
            if (name == names[i]) {
                original = bytes;
            }
        }
        QCOMPARE(FileBytes(path), replaced[i] ? original : QByteArray("old"));
        kept += replaced[i] ? 0 : 1;
    }
    QVERIFY2(f.dialogs->messages.last().contains(
                 QStringLiteral("Оставлено существующих файлов: %1\n").arg(kept)),
             qPrintable(f.dialogs->messages.last()));
}

// Original places: the backup's stored names are full paths less the
// leading '/', so the files go back where they were.
void RestoreTest::originalPlaces() {
    RestoreFixture f;
    f.MakeArchive("arc.zip");
    // a.txt is gone, so it is restored without a question; c.log still exists, so it causes the
    // only question.
    QVERIFY(QFile::remove(f.src + "/docs/a.txt"));
    WriteFileAt(f.src + "/docs/sub/c.log", "changed since", 1000000000);
    auto dialog = f.Open();
    RestoreFixture::Item(*dialog, f.prefix, "docs/a.txt")->setCheckState(0, Qt::Checked);
    RestoreFixture::Item(*dialog, f.prefix, "docs/sub/c.log")->setCheckState(0, Qt::Checked);
    // Original places disables the folder field.
    dialog->ToOriginalPlaces->setChecked(true);
    QVERIFY(!dialog->Destination->isEnabled());
    // No keeps the changed c.log.
    f.dialogs->allAnswers = {TYesNoAll::No};
    dialog->Restore->click();
    QCOMPARE(FileBytes(f.src + "/docs/a.txt"), f.files[1].second);
    QCOMPARE(ModifiedSeconds(f.src + "/docs/a.txt"), f.times["docs/a.txt"]);
    QCOMPARE(f.dialogs->askedForAll.size(), 1);
    QVERIFY(f.dialogs->askedForAll[0].contains(f.src + "/docs/sub/c.log"));
    QCOMPARE(FileBytes(f.src + "/docs/sub/c.log"), QByteArray("changed since"));
    // With original places, the audit names "/" as the target.
    QVERIFY(AuditEvents(f.dir.filePath("audit.log"))
                .contains("Восстановление: Старт " + f.out + "/arc.zip -> /"));
}

// Encrypted members, of either kind: the password dialog once, before anything
// is written; closing it leaves them out, reported as damaged; the password is
// in no log.
void RestoreTest::encryptedMembersAskThePasswordOnce() {
    using Method = kelvane::zip::TEncryptionMethod;
    // There are four rows: each encryption method, with the password given and with the form
    // closed.
    for (const auto& row :
         {std::pair{Method::Traditional, true}, std::pair{Method::Traditional, false},
          std::pair{Method::Aes256, true}, std::pair{Method::Aes256, false}}) {
        // Plain copies: the dialog's callback captures them.
        const Method method = row.first;
        const bool answered = row.second;
        RestoreFixture f;
        f.MakeArchive("locked.zip", "Pa55word", method);
        auto dialog = f.Open();
        RestoreFixture::Item(*dialog, f.prefix, "docs")->setCheckState(0, Qt::Checked);
        const QString target = f.dir.filePath("restored");
        dialog->Destination->SetText(target);
        int asked = 0;
        // Restore blocks while the password form is shown, and this zero-delay timer runs inside
        // that loop. asked shows the form came up once for all three encrypted files.
        QTimer::singleShot(0, [&] {
            ++asked;
            QVERIFY(f.form3.isVisible());
            if (answered) {
                f.form3.p1->setText("Pa55word");
                f.form3.p2->setText("Pa55word");
                f.form3.Button1->click();
            } else {
                // Closing without a password must leave every encrypted member unwritten.
                f.form3.close();
            }
        });
        dialog->Restore->click();
        QCOMPARE(asked, 1);
        const QString a = target + '/' + f.prefix + "docs/a.txt";
        const QString message = f.dialogs->messages.last();
        if (answered) {
            QCOMPARE(FileBytes(a), f.files[1].second);
            QVERIFY2(message.startsWith("Восстановлено: 3\n"), qPrintable(message));
        } else {
            QVERIFY(!QFile::exists(a));
            // All three ticked docs files count as damaged.
            QVERIFY2(message.contains("Повреждено: 3\n"), qPrintable(message));
            QVERIFY(message.contains("зашифрован, пароль не введён"));
            QCOMPARE(AuditEvents(f.dir.filePath("audit.log"))
                         .filter("ERROR:Восстановление:Повреждён ")
                         .size(),
                     3);
        }
        // The password may reach neither the audit file nor the form's field after use.
        QVERIFY(!FileBytes(f.dir.filePath("audit.log")).contains("Pa55word"));
        QVERIFY(f.form3.p1->text().isEmpty());
    }
}

// Newest first, with date, size and member count; links, folders and other
// files are not listed; an archive that cannot be read says so, and the
// newest one that can be read is opened.
void RestoreTest::archiveListNewestFirst() {
    RestoreFixture f;
    const QString newest = f.MakeArchive("newest.zip");
    const QString older = f.MakeArchive("older.zip");
    // Times order the list: broken 1750000000 first, then newest 1700000000, then older
    // 1600000000.
    WriteFileAt(f.out + "/broken.zip", "not an archive at all", 1750000000);
    const utimbuf olderTime{1600000000, 1600000000};
    ::utime(QFile::encodeName(older).constData(), &olderTime);
    const utimbuf newestTime{1700000000, 1700000000};
    ::utime(QFile::encodeName(newest).constData(), &newestTime);
    // The link, the text file and the folder named .zip must all stay out of the list.
    QVERIFY(QFile::link(newest, f.out + "/link.zip"));
    WriteFileAt(f.out + "/notes.txt", "n", 1800000000);
    QDir().mkpath(f.out + "/folder.zip");

    auto dialog = f.Open();
    QStringList rows;
    for (int i = 0; i < dialog->Archives->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = dialog->Archives->topLevelItem(i);
        // Column 0 is the file name and column 3 the member count; the fixture holds five files,
        // and an unreadable archive shows "не читается".
        rows << row->text(0) + " | " + row->text(3);
    }
    QCOMPARE(rows, (QStringList{"broken.zip | не читается", "newest.zip | 5", "older.zip | 5"}));
    // Column 1 is the local time in dd.MM.yyyy hh:mm.
    QCOMPARE(dialog->Archives->topLevelItem(1)->text(1),
             QDateTime::fromSecsSinceEpoch(1700000000).toString("dd.MM.yyyy hh:mm"));
    // The unreadable first row is passed over, and no error appears until it is selected.
    QCOMPARE(dialog->ArchivePath(), newest);
    QVERIFY(f.dialogs->errors.isEmpty());
    QVERIFY(dialog->ArchivesLabel->text().contains(f.out));

    // Another archive through the file dialog goes to the top of the list.
    QFile::copy(newest, f.dir.filePath("elsewhere.zip"));
    // The scripted file dialog answers with this path.
    f.dialogs->files.push_back(f.dir.filePath("elsewhere.zip"));
    dialog->OtherArchive->click();
    QCOMPARE(dialog->ArchivePath(), f.dir.filePath("elsewhere.zip"));
    QCOMPARE(dialog->Archives->topLevelItem(0)->text(0), QStringLiteral("elsewhere.zip"));
    // Each file choice is recorded as "filter / start path"; the search starts from the open
    // archive.
    QCOMPARE(f.dialogs->fileChoices, QStringList{"Архивы ZIP|*.zip / " + newest});

    // The damaged one: its directory cannot be read, and the tree is empty.
    dialog->Archives->setCurrentItem(dialog->Archives->topLevelItem(1));
    QCOMPARE(dialog->Members->topLevelItemCount(), 0);
    QCOMPARE(f.dialogs->errors.size(), 1);
    QVERIFY(f.dialogs->errors[0].startsWith("Не удалось прочитать архив " + f.out + "/broken.zip"));
}

void RestoreTest::filterHidesWhatDoesNotMatch() {
    RestoreFixture f;
    f.MakeArchive("arc.zip");
    auto dialog = f.Open();
    // This checks whether a member's tree item is hidden.
    const auto hidden = [&](const QString& path) {
        return RestoreFixture::Item(*dialog, f.prefix, path)->isHidden();
    };
    // Matching ignores case, and a folder stays shown while something below it matches.
    dialog->Filter->setText("SUB/");
    QVERIFY(!hidden("docs"));
    QVERIFY(!hidden("docs/sub"));
    QVERIFY(!hidden("docs/sub/b.txt"));
    QVERIFY(!hidden("docs/sub/c.log"));
    QVERIFY(hidden("docs/a.txt"));
    QVERIFY(hidden("photos"));
    QVERIFY(hidden("top.txt"));
    // A tick on a folder reaches what is shown below it only.
    dialog->Filter->setText(".LOG");
    // With ".LOG", only c.log is shown under docs, so docs ends up partly ticked.
    RestoreFixture::Item(*dialog, f.prefix, "docs")->setCheckState(0, Qt::Checked);
    QCOMPARE(RestoreFixture::Item(*dialog, f.prefix, "docs")->checkState(0), Qt::PartiallyChecked);
    dialog->Filter->clear();
    QVERIFY(!hidden("photos/p.jpg"));
    QVERIFY(!hidden("docs/a.txt"));
    // Clearing the filter keeps the ticks made while it was on.
    QCOMPARE(RestoreFixture::Item(*dialog, f.prefix, "docs/sub/c.log")->checkState(0), Qt::Checked);
    QCOMPARE(RestoreFixture::Item(*dialog, f.prefix, "docs/sub/b.txt")->checkState(0),
             Qt::Unchecked);
    QCOMPARE(dialog->TickedMembers().size(), std::size_t(1));
}

// "Файл → Восстановить из архива…" and the tool-bar button open the dialog on
// the target folder; both are off while a backup runs.
void RestoreTest::menuItemAndButton() {
    WindowFixture f;
    const QString target = f.dir.filePath("out/");
    const QString src = f.dir.filePath("src");
    WriteFileAt(src + "/a.txt", "a", 1700000000);
    QDir().mkpath(target);
    // The hive names the target under NumPath, the prefix "arc", and one group whose folder list
    // holds src with the mask *.*.
    f.WriteHive("[HKEY_LOCAL_MACHINE\\" + kRoot + "]\n\"NumPath\"=" + Quoted(target) +
                "\n\"FILEPFX\"=\"arc\"\n\"GROUPCOUNT\"=" + Dword(1) + "\n\n[HKEY_LOCAL_MACHINE\\" +
                kGroup0 + "]\n\"GROUPNAME\"=\"G\"\n\"FILELISTNUM\"=" + Dword(1) +
                "\n\"EXTLISTNUM\"=" + Dword(1) + "\n\n[HKEY_LOCAL_MACHINE\\" + kGroup0 +
                "\\dirfilelist]\n\"" + kItem + "0\"=" + Quoted(src) + "\n\n[HKEY_LOCAL_MACHINE\\" +
                kGroup0 + "\\filelist]\n\"" + kItem + "0\"=\"*.*\"\n");
    Tarchiv& w = f.Start();
    QVERIFY(w.N5->actions().contains(w.RestoreItem));
    QCOMPARE(w.RestoreItem->text(), QStringLiteral("Восстановить из архива…"));
    QCOMPARE(w.RestoreButton->toolTip(), QStringLiteral("Восстановить из архива"));
    QVERIFY(!w.RestoreButton->icon().isNull());

    bool offDuringRun = false;
    // This zero-delay timer is expected to fire while ToolButton3Click is still running the
    // backup.
    QTimer::singleShot(0, [&] {
        offDuringRun =
            w.RunActive() && !w.RestoreButton->isEnabled() && !w.RestoreItem->isEnabled();
    });
    w.ToolButton3Click();
    QVERIFY(offDuringRun);
    // Both are on again once the run is over.
    QVERIFY(w.RestoreButton->isEnabled());
    QVERIFY(w.RestoreItem->isEnabled());

    for (const bool fromMenu : {true, false}) {
        QString archive;
        // The dialog is modal, so this timer inspects it and cancels it from inside its loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TRestoreDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            archive = dialog->ArchivePath();
            dialog->Cancel->click();
        });
        if (fromMenu) {
            w.RestoreItem->trigger();
        } else {
            w.RestoreButton->click();
        }
        // The run made target + "arc.zip"; target already ends with '/'.
        QCOMPARE(archive, target + "arc.zip");
    }
}

// Not a check: with KELVANE_RESTORE_SCREENSHOT set to a file name, the
// dialog as an operator meets it (a backup's archive, a folder ticked, a
// filter typed) is drawn into that file, for the documentation.
void RestoreTest::screenshot() {
    const QString file = qEnvironmentVariable("KELVANE_RESTORE_SCREENSHOT");
    // With the variable unset, the test is skipped, not passed.
    if (file.isEmpty()) {
        QSKIP("KELVANE_RESTORE_SCREENSHOT is not set");
    }
    RestoreFixture f;
    f.MakeArchive("arc-2024-03-05.zip");
    f.MakeArchive("arc-2024-03-04.zip");
    // The earlier-named archive gets an older time, so arc-2024-03-05.zip is listed first and
    // opened.
    const utimbuf older{1709456400, 1709456400};
    ::utime(QFile::encodeName(f.out + "/arc-2024-03-04.zip").constData(), &older);
    auto dialog = f.Open();
    RestoreFixture::Item(*dialog, f.prefix, "docs/sub")->setCheckState(0, Qt::Checked);
    RestoreFixture::Item(*dialog, f.prefix, "top.txt")->setCheckState(0, Qt::Checked);
    // Expanding, showing and waiting for exposure, then 200 ms more, lets the grab capture a fully
    // painted dialog.
    dialog->Members->expandAll();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTest::qWait(200);
    QVERIFY(dialog->grab().save(file));
}

// QTEST_MAIN provides the QApplication that the dialogs and timers need.
QTEST_MAIN(RestoreTest)
#include "Restore_test.moc"
