// Groups, folders and masks edited through the real window, checked in the
// hive file value by value (read without the registry class), and the
// archive-name preview on a fixed clock.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <functional>

#include "ConsoleTestSupport.h"
#include "console/widgets/FolderEdit.h"
#include "console/widgets/SortedListBox.h"

using namespace kelvane::console;
using namespace kelvane::console::test;

namespace {

QString GroupPath(int n) {
    return kRoot + QStringLiteral("\\GRP\\") + QString::number(n);
}

// A group key with its name, one folder, one mask and a further subkey, all
// marked with the group's number so a moved key shows where it came from.
QString GroupText(int n) {
    const QString key = QStringLiteral("[HKEY_LOCAL_MACHINE\\") + GroupPath(n);
    const QString tag = QString::number(n);
    return key + "]\n\"FILELISTNUM\"=dword:00000001\n\"EXTLISTNUM\"=dword:00000001\n" +
           "\"GROUPNAME\"=\"g" + tag + "\"\n\n" + key + "\\filelist]\n\"" + kItem + "0\"=\"*." +
           tag + "\"\n\n" + key + "\\dirfilelist]\n\"" + kItem + "0\"=\"/data/" + tag + "\"\n\n" +
           key + "\\extra]\n\"mark\"=\"" + tag + "\"\n\n";
}

QString HiveWithGroups(int count, const QList<int>& present) {
    QString text = QStringLiteral("[HKEY_LOCAL_MACHINE\\") + kRoot +
                   "]\n\"GROUPCOUNT\"=" + Dword(static_cast<std::uint32_t>(count)) + "\n\n";
    for (int n : present) {
        text += GroupText(n);
    }
    return text;
}

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->item(i)->text();
    }
    return items;
}

QStringList Entries(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

// The values of a list subkey, name = text, in file order.
HiveKey ListOf(const Hive& hive, const QString& key) {
    const auto found = hive.find(key);
    return found == hive.end() ? HiveKey{{"<no key>", ""}} : found->second;
}

QByteArray FileBytes(const QString& path) {
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    return in.readAll();
}

// Runs the window's group-change handler after moving the selection, so the mask list (lb) and
// folder list (List) show group n's values before the test checks them.
void SelectGroup(Tarchiv& w, int n) {
    w.cbg->setCurrentIndex(n);
    w.cbgChange();
}

}  // namespace

// Each slot builds its own WindowFixture, so every test starts from a fresh state folder and hive
// file and shares no state with the others.
class GroupsTest : public QObject {
    Q_OBJECT
  private slots:
    void deletingGroupOneOfFourMovesTheKeys();
    void deleteSkipsMissingSourceKeys();
    void deletingTheOnlyGroup();
    void damagedCountListsTheGroupsTheHiveHolds();
    void answeringNoChangesNothing();
    void newGroup();
    void newGroupWithEmptyName();
    void rename_data();
    void rename();
    void inputBoxTextsAndCancel();
    void folderAddedTwiceAndRemoved();
    void cancelledBrowseAddsNothing();
    void masks();
    void removingTheLastMaskThenReloadingShowsAllFiles();
    void targetFolderSavedOnEveryChange();
    void filePickers();
    void previewShowsTheNameOfThePattern();
};

void GroupsTest::deletingGroupOneOfFourMovesTheKeys() {
    // All four groups are present, so each tag can be followed as the keys move down.
    WindowFixture fx(HiveWithGroups(4, {0, 1, 2, 3}));
    Tarchiv& w = fx.Start();
    SelectGroup(w, 1);
    QCOMPARE(Items(w.lb), QStringList{"*.1"});
    // One Yes is queued for the confirmation. The hive is then read back to check what the delete
    // command wrote.
    fx.dialogs->answers = {true};

    w.ToolButton11Click();

    QCOMPARE(fx.dialogs->asked, QStringList{"Удаление группы архивации  / Удаление"});
    const Hive hive = fx.ReadHive();
    // The count drops from 4 to 3.
    QCOMPARE(ValueOf(hive, kRoot, "GROUPCOUNT"), Dword(3));
    // Each surviving group keeps its own name, lists and subkeys.
    const int formerOf[] = {0, 2, 3};
    for (int n = 0; n < 3; ++n) {
        const QString tag = QString::number(formerOf[n]);
        const QString key = GroupPath(n);
        QCOMPARE(ValueOf(hive, key, "GROUPNAME"), Quoted("g" + tag));
        QCOMPARE(ValueOf(hive, key, "FILELISTNUM"), Dword(1));
        QCOMPARE(ValueOf(hive, key, "EXTLISTNUM"), Dword(1));
        QCOMPARE(ListOf(hive, key + "\\filelist"), (HiveKey{{kItem + "0", Quoted("*." + tag)}}));
        QCOMPARE(ListOf(hive, key + "\\dirfilelist"),
                 (HiveKey{{kItem + "0", Quoted("/data/" + tag)}}));
        QCOMPARE(ValueOf(hive, key + "\\extra", "mark"), Quoted(tag));
    }
    // After the moves, nothing under GRP\3 may remain, neither the key nor any of its filelist,
    // dirfilelist or extra subkeys. The key is matched case-insensitively, and a failure names the
    // key that was left.
    for (const auto& [key, values] : hive) {
        QVERIFY2(!key.startsWith(GroupPath(3), Qt::CaseInsensitive), qPrintable(key));
    }

    // The combo lists the remaining names, the selection returns to index 0, and both lists show
    // group 0's mask and folder.
    QCOMPARE(Entries(w.cbg), (QStringList{"g0", "g2", "g3"}));
    QCOMPARE(w.cbg->currentIndex(), 0);
    QCOMPARE(Items(w.lb), QStringList{"*.0"});
    QCOMPARE(w.List->Items(), QStringList{"/data/0"});
}

// A group key missing from the tree (GROUPCOUNT 4, GRP\2 absent): its move is
// skipped and the one behind it still moves down onto the free key.
void GroupsTest::deleteSkipsMissingSourceKeys() {
    // GROUPCOUNT is 4, but no key is written for group 2.
    WindowFixture fx(HiveWithGroups(4, {0, 1, 3}));
    Tarchiv& w = fx.Start();
    // The refresh at the start lists the missing group and makes no key for it.
    QCOMPARE(Entries(w.cbg), (QStringList{"g0", "g1", "ГРУППА № 3", "g3"}));
    // The start created no key for the missing group, so ValueOf reports the key itself as absent.
    QCOMPARE(ValueOf(fx.ReadHive(), GroupPath(2), "GROUPNAME"), QStringLiteral("<no key>"));
    fx.dialogs->answers = {true};
    w.ToolButton11Click();  // group 0 is selected

    const Hive hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, kRoot, "GROUPCOUNT"), Dword(3));
    // Group 1 moved down onto key 0, which held the deleted group.
    QCOMPARE(ValueOf(hive, GroupPath(0), "GROUPNAME"), Quoted("g1"));
    // Group 3 moved onto key 2, the free key left by the gap, together with its extra subkey. Key
    // 1 stays missing because its source, group 2, had nothing to move.
    QCOMPARE(ValueOf(hive, GroupPath(2), "GROUPNAME"), Quoted("g3"));
    QCOMPARE(ValueOf(hive, GroupPath(2) + "\\extra", "mark"), Quoted("3"));
    // The refresh lists the gap under its default name.
    QCOMPARE(Entries(w.cbg), (QStringList{"g1", "ГРУППА № 2", "g3"}));
    // The old last key is gone.
    QCOMPARE(ValueOf(hive, GroupPath(3), "GROUPNAME"), QStringLiteral("<no key>"));
}

// A GROUPCOUNT of 0x7fffffff would have the start open (and make) a key for
// each of 2^31 groups; the list ends with the groups the hive holds, and the
// next group command writes the count of the groups listed.
void GroupsTest::damagedCountListsTheGroupsTheHiveHolds() {
    // The stored count is far above the two groups actually written.
    WindowFixture fx(HiveWithGroups(0x7fffffff, {0, 1}));
    Tarchiv& w = fx.Start();
    QCOMPARE(Entries(w.cbg), (QStringList{"g0", "g1"}));
    // No key was made for the first number past the groups that exist.
    QCOMPARE(ValueOf(fx.ReadHive(), GroupPath(2), "GROUPNAME"), QStringLiteral("<no key>"));
    fx.dialogs->inputs = {QStringLiteral("Новая")};
    w.ToolButton4Click();
    const Hive hive = fx.ReadHive();
    // The new group is stored as the third group, at key 2, and the count is 3. It is not derived
    // from the damaged count.
    QCOMPARE(ValueOf(hive, kRoot, "GROUPCOUNT"), Dword(3));
    QCOMPARE(ValueOf(hive, GroupPath(2), "GROUPNAME"), Quoted("Новая"));
    QCOMPARE(Entries(w.cbg), (QStringList{"g0", "g1", "Новая"}));
}

// With no hive, the start works from a single default group at key 0.
void GroupsTest::deletingTheOnlyGroup() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    // Gives the group one folder, one mask and a new name, then saves, so the delete has something
    // to clear.
    fx.dialogs->folders = {QStringLiteral("/srv/docs")};
    w.tbaClick();
    fx.dialogs->inputs = {QStringLiteral("*.txt")};
    w.Button2Click();
    w.cbg->setItemText(0, QStringLiteral("Документы"));
    w.SaveSettings();
    fx.dialogs->answers = {true};

    w.ToolButton11Click();

    const Hive hive = fx.ReadHive();
    // After the only group is deleted, GROUPCOUNT is 0. Key 0 is rewritten with the default name,
    // no folders and the single mask *.*.
    QCOMPARE(ValueOf(hive, kRoot, "GROUPCOUNT"), Dword(0));
    QCOMPARE(ValueOf(hive, kGroup0, "GROUPNAME"), QStringLiteral("\"ГРУППА № 1\""));
    QCOMPARE(ValueOf(hive, kGroup0, "FILELISTNUM"), Dword(0));
    QCOMPARE(ValueOf(hive, kGroup0, "EXTLISTNUM"), Dword(1));
    QCOMPARE(ListOf(hive, kGroup0 + "\\filelist"), (HiveKey{{kItem + "0", "\"*.*\""}}));
    // ListOf returns its sentinel pair for a missing key. An empty result therefore proves the
    // dirfilelist key exists with no values.
    QVERIFY(ListOf(hive, kGroup0 + "\\dirfilelist").empty());
    QCOMPARE(Entries(w.cbg), QStringList{"ГРУППА № 1"});
    QCOMPARE(Items(w.lb), QStringList{"*.*"});
    QCOMPARE(w.List->Count(), 0);
    // The folder-add button stays enabled after the reset.
    QVERIFY(w.tba->isEnabled());
}

void GroupsTest::answeringNoChangesNothing() {
    WindowFixture fx(HiveWithGroups(4, {0, 1, 2, 3}));
    Tarchiv& w = fx.Start();
    SelectGroup(w, 2);
    // Snapshots the whole file so the test can prove that answering No writes nothing at all.
    const QByteArray before = FileBytes(fx.hivePath);
    fx.dialogs->answers = {false};
    w.ToolButton11Click();
    QCOMPARE(fx.dialogs->asked.size(), 1);
    QCOMPARE(FileBytes(fx.hivePath), before);
    QCOMPARE(w.cbg->count(), 4);
    // The selection stays on the group that was offered for deletion.
    QCOMPARE(w.cbg->currentIndex(), 2);
}

void GroupsTest::newGroup() {
    WindowFixture fx(HiveWithGroups(2, {0, 1}));
    Tarchiv& w = fx.Start();
    fx.dialogs->inputs = {QStringLiteral("Фото")};
    w.ToolButton4Click();

    const Hive hive = fx.ReadHive();
    // The new group takes the key numbered by the old count (2), and the count goes up to 3.
    QCOMPARE(ValueOf(hive, kRoot, "GROUPCOUNT"), Dword(3));
    const QString key = GroupPath(2);
    QCOMPARE(ValueOf(hive, key, "GROUPNAME"), QStringLiteral("\"Фото\""));
    QCOMPARE(ValueOf(hive, key, "FILELISTNUM"), Dword(0));
    QCOMPARE(ValueOf(hive, key, "EXTLISTNUM"), Dword(1));
    // A new group starts with the mask *.* and no folders, so FILELISTNUM is 0 and EXTLISTNUM is
    // 1.
    QCOMPARE(ListOf(hive, key + "\\filelist"), (HiveKey{{kItem + "0", "\"*.*\""}}));
    QVERIFY(ListOf(hive, key + "\\dirfilelist").empty());
    // The other groups are untouched.
    QCOMPARE(ValueOf(hive, GroupPath(1), "GROUPNAME"), Quoted("g1"));
    QCOMPARE(ListOf(hive, GroupPath(1) + "\\filelist"), (HiveKey{{kItem + "0", Quoted("*.1")}}));

    QCOMPARE(Entries(w.cbg), (QStringList{"g0", "g1", "Фото"}));
    // The new group is selected, and its default lists are shown.
    QCOMPARE(w.cbg->currentIndex(), 2);
    QCOMPARE(Items(w.lb), QStringList{"*.*"});
    QCOMPARE(w.List->Count(), 0);
}

void GroupsTest::newGroupWithEmptyName() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    // An empty string is a real answer, not Cancel. Next returns a non-empty optional holding "",
    // so InputBox does not fall back to the default.
    fx.dialogs->inputs = {QString()};
    w.ToolButton4Click();
    // The empty name is stored as an empty quoted string at GRP\1.
    QCOMPARE(ValueOf(fx.ReadHive(), GroupPath(1), "GROUPNAME"), QStringLiteral("\"\""));
    QCOMPARE(Entries(w.cbg), (QStringList{"ГРУППА № 1", ""}));
    // After ToolButton5Click, the empty name is listed under the default for its position. Index 1
    // shows "ГРУППА № 2", and the selection is back on index 0.
    w.ToolButton5Click();
    QCOMPARE(Entries(w.cbg), (QStringList{"ГРУППА № 1", "ГРУППА № 2"}));
    QCOMPARE(w.cbg->currentIndex(), 0);
}

void GroupsTest::rename_data() {
    QTest::addColumn<int>("group");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("answer");
    // The default offered is the group's current name.
    QTest::addColumn<QString>("offered");   // the input box's default
    QTest::addColumn<QString>("expected");  // stored and shown

    QTest::newRow("new name") << 1 << false << "Почта"
                              << "g1"
                              << "Почта";
    // The default name counts from 1. Group 1 therefore gets "ГРУППА № 2".
    QTest::newRow("empty name gives the default of its position") << 1 << false << ""
                                                                  << "g1"
                                                                  << "ГРУППА № 2";
    // No answer is queued for this row, so the input box returns its default and the current name
    // is written back.
    QTest::newRow("cancel writes the name back") << 0 << true << ""
                                                 << "g0"
                                                 << "g0";
}

void GroupsTest::rename() {
    QFETCH(int, group);
    QFETCH(bool, cancel);
    QFETCH(QString, answer);
    QFETCH(QString, offered);
    QFETCH(QString, expected);
    WindowFixture fx(HiveWithGroups(3, {0, 1, 2}));
    Tarchiv& w = fx.Start();
    SelectGroup(w, group);
    // When cancel is set, the inputs queue stays empty and Next yields nullopt. InputBox then
    // returns the offered default, which is what Cancel does here.
    if (!cancel) {
        fx.dialogs->inputs = {answer};
    }
    w.ToolButton13Click();

    // The input box is recorded as caption / prompt / default, so the default shows which name was
    // offered.
    QCOMPARE(fx.dialogs->inputBoxes,
             QStringList{"Переименование группы файлов / Название группы / " + offered});
    const Hive hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, GroupPath(group), "GROUPNAME"), Quoted(expected));
    QCOMPARE(w.cbg->itemText(group), expected);
    QCOMPARE(w.cbg->currentIndex(), group);
    // A rename never adds or removes an entry.
    QCOMPARE(w.cbg->count(), 3);
    // The other groups keep their names.
    for (int n = 0; n < 3; ++n) {
        if (n != group) {
            QCOMPARE(ValueOf(hive, GroupPath(n), "GROUPNAME"), Quoted("g" + QString::number(n)));
        }
    }
}

// Each input box's texts, and what Cancel (the default back) does.
void GroupsTest::inputBoxTextsAndCancel() {
    // Each case pairs a command with the one input box it must show and a check of its result.
    struct Case {
        const char* name;
        std::function<void(Tarchiv&)> command;
        QString box;  // caption / prompt / default
        std::function<void(Tarchiv&, const Hive&)> check;
    };
    const Case cases[] = {
        {"new group", [](Tarchiv& w) { w.ToolButton4Click(); },
         "Новая группа файлов / Название группы / Новая группа",
         [](Tarchiv& w, const Hive& hive) {
             // Nothing is queued, so Cancel returns the default. The new group is still created
             // under "Новая группа", at key 1 with a count of 2.
             QCOMPARE(ValueOf(hive, GroupPath(1), "GROUPNAME"), QStringLiteral("\"Новая группа\""));
             QCOMPARE(ValueOf(hive, kRoot, "GROUPCOUNT"), Dword(2));
             QCOMPARE(w.cbg->currentText(), QStringLiteral("Новая группа"));
         }},
        {"add mask", [](Tarchiv& w) { w.Button2Click(); }, "Маска файла / Добавить / *.*",
         [](Tarchiv& w, const Hive& hive) {
             // Cancel on the mask box still appends its default *.*. Together with the default
             // mask, the list then holds two entries.
             QCOMPARE(Items(w.lb), (QStringList{"*.*", "*.*"}));
             QCOMPARE(ValueOf(hive, kGroup0, "EXTLISTNUM"), Dword(2));
             QCOMPARE(ListOf(hive, kGroup0 + "\\filelist"),
                      (HiveKey{{kItem + "0", "\"*.*\""}, {kItem + "1", "\"*.*\""}}));
         }},
        // The start stored the default name the group is shown under; Cancel
        // writes it back unchanged.
        {"rename", [](Tarchiv& w) { w.ToolButton13Click(); },
         "Переименование группы файлов / Название группы / ГРУППА № 1",
         [](Tarchiv& w, const Hive& hive) {
             QCOMPARE(ValueOf(hive, kGroup0, "GROUPNAME"), QStringLiteral("\"ГРУППА № 1\""));
             QCOMPARE(w.cbg->currentText(), QStringLiteral("ГРУППА № 1"));
         }},
    };
    // Every case gets a fresh fixture, so one case's writes never reach the next.
    for (const Case& c : cases) {
        // A group key without a stored name.
        WindowFixture fx(QStringLiteral("[HKEY_LOCAL_MACHINE\\") + kGroup0 +
                         "]\n\"EXTLISTNUM\"=dword:00000001\n");
        Tarchiv& w = fx.Start();
        c.command(w);
        // QVERIFY2 carries the case name, so a failed comparison shows which command it came from.
        QVERIFY2(fx.dialogs->inputBoxes == QStringList{c.box}, c.name);
        c.check(w, fx.ReadHive());
        // A failing QCOMPARE inside a check lambda returns only from that lambda. The loop
        // therefore checks for failure after each case, names the case and stops.
        if (QTest::currentTestFailed()) {
            qWarning("case: %s", c.name);
            return;
        }
    }
}

void GroupsTest::folderAddedTwiceAndRemoved() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    // The same folder is chosen twice, with a differently cased folder in between.
    fx.dialogs->folders = {QStringLiteral("/srv/b"), QStringLiteral("/srv/A"),
                           QStringLiteral("/srv/b")};
    for (int i = 0; i < 3; ++i) {
        w.tbaClick();
    }
    // The first browse starts at the root, each later one at the last choice.
    QCOMPARE(fx.dialogs->folderBrowses,
             (QStringList{"Введите имя каталога / /", "Введите имя каталога / /srv/b",
                          "Введите имя каталога / /srv/A"}));
    // The list is kept sorted, and the duplicate is kept. The dirfilelist values are stored in
    // that same sorted order.
    QCOMPARE(w.List->Items(), (QStringList{"/srv/A", "/srv/b", "/srv/b"}));
    Hive hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, kGroup0, "FILELISTNUM"), Dword(3));
    QCOMPARE(ListOf(hive, kGroup0 + "\\dirfilelist"), (HiveKey{{kItem + "0", "\"/srv/A\""},
                                                               {kItem + "1", "\"/srv/b\""},
                                                               {kItem + "2", "\"/srv/b\""}}));

    // Nothing selected: nothing is removed, the count is stored again.
    w.List->clearSelection();
    w.List->setCurrentRow(-1);
    w.tbdClick();
    QCOMPARE(w.List->Count(), 3);

    // Row 0 holds /srv/A, the entry to remove.
    w.List->setCurrentRow(0);
    w.tbdClick();
    QCOMPARE(w.List->Items(), (QStringList{"/srv/b", "/srv/b"}));
    hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, kGroup0, "FILELISTNUM"), Dword(2));
    // The value left from the longer list stays, unread behind the count.
    QCOMPARE(ListOf(hive, kGroup0 + "\\dirfilelist"), (HiveKey{{kItem + "0", "\"/srv/b\""},
                                                               {kItem + "1", "\"/srv/b\""},
                                                               {kItem + "2", "\"/srv/b\""}}));
    // bswClick reloads from the hive. Only FILELISTNUM values are read back, so the value left
    // behind never appears.
    w.bswClick();
    QCOMPARE(w.List->Items(), (QStringList{"/srv/b", "/srv/b"}));
}

void GroupsTest::cancelledBrowseAddsNothing() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    // The second browse is cancelled, so ChooseFolder returns an empty string.
    fx.dialogs->folders = {QStringLiteral("/srv/a"), std::nullopt};
    w.tbaClick();
    w.tbaClick();
    QCOMPARE(w.List->Items(), QStringList{"/srv/a"});
    // The cancelled browse also leaves deh empty.
    QCOMPARE(w.deh->Text(), QString());
    QCOMPARE(ValueOf(fx.ReadHive(), kGroup0, "FILELISTNUM"), Dword(1));
}

void GroupsTest::masks() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    // A padded mask, a blank answer and a plain mask.
    fx.dialogs->inputs = {QStringLiteral("  *.txt  "), QStringLiteral("   "),
                          QStringLiteral("*.doc")};
    w.Button2Click();
    w.Button2Click();  // blank: nothing appended
    w.Button2Click();
    // Listed with its blanks, stored without them.
    QCOMPARE(Items(w.lb), (QStringList{"*.*", "  *.txt  ", "*.doc"}));
    Hive hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, kGroup0, "EXTLISTNUM"), Dword(3));
    QCOMPARE(ListOf(hive, kGroup0 + "\\filelist"), (HiveKey{{kItem + "0", "\"*.*\""},
                                                            {kItem + "1", "\"*.txt\""},
                                                            {kItem + "2", "\"*.doc\""}}));

    // Removes the default *.* mask, which sits in row 0.
    w.lb->setCurrentRow(0);
    w.Button3Click();
    hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, kGroup0, "EXTLISTNUM"), Dword(2));
    // The mask list is stored anew: no value is left from the longer list.
    QCOMPARE(ListOf(hive, kGroup0 + "\\filelist"),
             (HiveKey{{kItem + "0", "\"*.txt\""}, {kItem + "1", "\"*.doc\""}}));

    // Pressing the all-files button replaces the list with *.* alone and stores it at once.
    w.ToolButton1->click();  // "Все файлы"
    QCOMPARE(Items(w.lb), QStringList{"*.*"});
    hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, kGroup0, "EXTLISTNUM"), Dword(1));
    QCOMPARE(ListOf(hive, kGroup0 + "\\filelist"), (HiveKey{{kItem + "0", "\"*.*\""}}));
}

void GroupsTest::removingTheLastMaskThenReloadingShowsAllFiles() {
    WindowFixture fx(HiveWithGroups(2, {0, 1}));
    Tarchiv& w = fx.Start();
    // Removes group 0's only mask, *.0, so the list becomes empty.
    w.lb->setCurrentRow(0);
    w.Button3Click();
    QCOMPARE(w.lb->count(), 0);
    Hive hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, GroupPath(0), "EXTLISTNUM"), Dword(0));
    // The filelist key is still there but holds no values, since a missing key would give the
    // sentinel.
    QVERIFY(ListOf(hive, GroupPath(0) + "\\filelist").empty());

    // Another group chosen, then this one again.
    SelectGroup(w, 1);
    QCOMPARE(Items(w.lb), QStringList{"*.1"});
    // When group 0 is loaded with no masks, it shows *.* and stores that mask back with a count of
    // 1.
    SelectGroup(w, 0);
    QCOMPARE(Items(w.lb), QStringList{"*.*"});
    hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, GroupPath(0), "EXTLISTNUM"), Dword(1));
    QCOMPARE(ListOf(hive, GroupPath(0) + "\\filelist"), (HiveKey{{kItem + "0", "\"*.*\""}}));
    // The folders of both groups are untouched.
    QCOMPARE(w.List->Items(), QStringList{"/data/0"});
}

void GroupsTest::targetFolderSavedOnEveryChange() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    // Clears the target-folder box first, so the typed text replaces the stored path.
    w.DE->Edit()->clear();
    // Typed with a leading blank. Each keystroke stores the path, and the blank is trimmed before
    // saving.
    QTest::keyClicks(w.DE->Edit(), QStringLiteral(" /srv/arc"));
    QCOMPARE(ValueOf(fx.ReadHive(), kRoot, "NumPath"), QStringLiteral("\"/srv/arc\""));
    // One backspace stores again, and the window's TargetFolder follows the box.
    QTest::keyClick(w.DE->Edit(), Qt::Key_Backspace);
    QCOMPARE(ValueOf(fx.ReadHive(), kRoot, "NumPath"), QStringLiteral("\"/srv/ar\""));
    QCOMPARE(w.TargetFolder, QStringLiteral("/srv/ar"));

    fx.dialogs->folders = {QStringLiteral("/mnt/backup")};
    // The browse starts at the fixture's home folder, not at the text in the box.
    w.DE->Button()->click();
    QCOMPARE(fx.dialogs->folderBrowses.last(), QStringLiteral("Введите имя каталога / /home/op/"));
    QCOMPARE(ValueOf(fx.ReadHive(), kRoot, "NumPath"), QStringLiteral("\"/mnt/backup\""));
}

void GroupsTest::filePickers() {
    struct Case {
        const char* name;
        // This pointer-to-member lets one loop drive each of the three edits on a fresh window.
        QLineEdit* Tarchiv::*edit;
        QString filter;
        const char* storedAs;
    };
    const Case cases[] = {
        {"e_run", &Tarchiv::e_run, "Программы|*", "EXE_NAME"},
        {"lep", &Tarchiv::lep, "Скрипты|*.sh", "ADD_BAT"},
        {"e_log", &Tarchiv::e_log, "лог_файл|*.log", "LOG_PATTH"},
    };
    for (const Case& c : cases) {
        WindowFixture fx;
        Tarchiv& w = fx.Start();
        QLineEdit* edit = w.*c.edit;
        edit->setText(QStringLiteral("/old/name"));
        // The first double click picks a file, and the second one cancels.
        fx.dialogs->files = {QStringLiteral("/opt/new name"), std::nullopt};
        // A real double click reaches the handler.
        QTest::mouseDClick(edit, Qt::LeftButton);
        // The dialog gets the picker's filter, with the box's current text as the file name.
        QVERIFY2(fx.dialogs->fileChoices == QStringList{c.filter + " / /old/name"}, c.name);
        QCOMPARE(edit->text(), QStringLiteral("/opt/new name"));
        QCOMPARE(w.odInitialDir, QString());
        // Stored at the next save, not before.
        QCOMPARE(ValueOf(fx.ReadHive(), kRoot, c.storedAs), QStringLiteral("\"\""));
        w.SaveSettings();
        QCOMPARE(ValueOf(fx.ReadHive(), kRoot, c.storedAs), QStringLiteral("\"/opt/new name\""));
        // Cancel leaves the box as it was.
        QTest::mouseDClick(edit, Qt::LeftButton);
        QCOMPARE(edit->text(), QStringLiteral("/opt/new name"));
        if (QTest::currentTestFailed()) {
            qWarning("case: %s", c.name);
            return;
        }
    }
}

void GroupsTest::previewShowsTheNameOfThePattern() {
    // The hive stores only a name pattern, with a date in braces.
    WindowFixture fx(QStringLiteral("[HKEY_LOCAL_MACHINE\\") + kRoot +
                     "]\n\"FILEPFX\"=\"arch_{yyyy-mm-dd}\"\n");
    // A Russian-style setting: "." between date parts, ":" in times.
    fx.regional.dateSeparator = ".";
    fx.regional.timeSeparator = ":";
    Tarchiv& w = fx.Start();
    // Loading shows the stored pattern's name.
    QCOMPARE(w.lfname->text(), QStringLiteral("arch_2024-03-05"));

    // Typing refreshes it; "/" and ":" are the regional separators, and the
    // colon then becomes "_".
    w.e_pfx->clear();
    // The brace is left unclosed while typing, yet the rest of the text is still expanded. The "/"
    // and ":" in the pattern become "." and then "_".
    QTest::keyClicks(w.e_pfx, QStringLiteral("a {dd/mm/yyyy hh:nn"));
    QCOMPARE(w.lfname->text(), QStringLiteral("a 05.03.2024 09_07"));
    w.e_pfx->setText(QStringLiteral("Архив {dd/mm/yyyy hh:nn}"));
    QCOMPARE(w.lfname->text(), QStringLiteral("Архив 05.03.2024 09_07"));

    // No clock refreshes it: a later minute shows only after a refresh.
    fx.clock.m_now += 1.0 / 24;
    QCOMPARE(w.lfname->text(), QStringLiteral("Архив 05.03.2024 09_07"));
    w.bswClick();  // saves and loads
    // The reload reads the clock again, so the hour changes from 09 to 10.
    QCOMPARE(w.lfname->text(), QStringLiteral("Архив 05.03.2024 10_07"));

    w.e_pfx->setText(QStringLiteral("{}"));
    // Empty braces give the text 20240503 on this fixed clock.
    QCOMPARE(w.lfname->text(), QStringLiteral("20240503"));
}

QTEST_MAIN(GroupsTest)
#include "Groups_test.moc"
