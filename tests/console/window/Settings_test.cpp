// Loading and saving the settings through the real window and the real hive
// file: what a start writes, how wrong and odd stored values are repaired, and
// how the group's lists are read and written.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <cmath>
#include <functional>

#include "ConsoleTestSupport.h"
#include "console/widgets/CheckListBox.h"
#include "console/widgets/DateTimePicker.h"
#include "console/widgets/FolderEdit.h"
#include "console/widgets/RadioGroup.h"
#include "console/widgets/SortedListBox.h"
#include "tests/support/HiveTraffic.h"

using namespace kelvane::console;
using namespace kelvane::console::test;

// Tests that the console window loads its settings from the real hive file, repairs wrong or odd
// stored values, and saves them back. Each test builds a WindowFixture from registry-export text,
// starts the window, then compares the hive read back through ReadHive and ValueOf with what the
// window's controls show. The data-driven slots pair a _data function, which fills one row per
// case, with a test function that fetches the columns, and Shown turns a control's objectName into
// the text it displays. The last test wraps single actions in HiveTraffic to count how often the
// hive file is read, written and committed.
class SettingsTest : public QObject {
    Q_OBJECT
  private slots:
    void firstStartWritesTheWholeTree();
    void repairsStoredValues_data();
    void repairsStoredValues();
    void listCounts_data();
    void listCounts();
    void shortenedFolderListLeavesHigherValuesUnread();
    void removingTheLastMaskStoresNoneAndLoadsAllFiles();
    void timeStartStoredAsDwordShowsNow();
    void startWritesAuditLine();
    void longTextsAreHeldWhole();
    void loadAndSaveCommitOnce();
};

// A default fixture is started once and the whole resulting hive is checked: first the set of key
// names, then every value of every key, then the window.
void SettingsTest::firstStartWritesTheWholeTree() {
    WindowFixture fx;
    Tarchiv& w = fx.Start();
    const Hive hive = fx.ReadHive();

    QStringList keys;
    // Only the key names are collected here; the values are compared key by key further down.
    for (const auto& [key, values] : hive) {
        keys << key;
    }
    // Parents of the tree appear as empty keys of the export.
    const QStringList expectedKeys = {
        QStringLiteral("Software"),
        QStringLiteral("Software\\Tarvosk"),
        kRoot,
        kRoot + QStringLiteral("\\GRP"),
        kGroup0,
        kGroup0 + QStringLiteral("\\dirfilelist"),
        kGroup0 + QStringLiteral("\\filelist"),
        kRoot + QStringLiteral("\\days"),
        kRoot + QStringLiteral("\\week"),
    };
    // Both lists are sorted case-insensitively, so the export order of the keys does not matter,
    // while a missing or extra key still fails the comparison.
    QStringList sortedExpected = expectedKeys;
    sortedExpected.sort(Qt::CaseInsensitive);
    keys.sort(Qt::CaseInsensitive);
    QCOMPARE(keys, sortedExpected);

    // Value by value, type by type, in the order of creation: GROUPCOUNT by
    // the group list, the write-backs of the load, then the save.
    const HiveKey root = {
        {"GROUPCOUNT", Dword(1)},     {"PWD", Dword(0)},
        {"ZIPLEVEL", Dword(8)},       {"ARCMODE", Dword(0)},
        {"AUDIT", Dword(0)},          {"RUNONSTART", Dword(0)},
        {"CRYPTMODE", Dword(0)},      {"VERIFY", Dword(1)},
        {"KEEPCOUNT", Dword(0)},      {"KEEPDAYS", Dword(0)},
        {"CATCHUP", Dword(0)},        {"EXE_NAME", "\"\""},
        {"FILEPFX", "\"\""},          {"APPEND_NAME", "\"a\""},
        {"ADD_OPTION", "\"-r\""},     {"TYPE_START", Dword(0)},
        {"ADD_BAT", "\"\""},          {"ADD_EXT", "\"\""},
        {"LOG_PATTH", "\"\""},        {"PROGRAMMPATH", Quoted(fx.dir.path() + "/bin/kelvane")},
        {"NumPath", "\"/home/op/\""}, {"PRE_BAT", "\"\""},
        {"FAIL_BAT", "\"\""},         {"TIMESTART", HexOfDouble(FixedNow())},
    };
    // The whole key is compared at once, so a missing value, an extra value, a changed type or a
    // different order all fail. PROGRAMMPATH depends on the fixture's directory, and TIMESTART
    // holds the eight bytes of the fixed current time.
    QCOMPARE(hive.at(kRoot), root);
    const HiveKey group = {
        {"FILELISTNUM", Dword(0)},
        {"EXTLISTNUM", Dword(1)},
        {"GROUPNAME", QStringLiteral("\"ГРУППА № 1\"")},
    };
    // FILELISTNUM 0 and EXTLISTNUM 1 match what is written below: no folder items and one mask
    // item, the default "*.*" under number 0.
    QCOMPARE(hive.at(kGroup0), group);
    QCOMPARE(hive.at(kGroup0 + "\\filelist"), (HiveKey{{kItem + "0", "\"*.*\""}}));
    QVERIFY(hive.at(kGroup0 + "\\dirfilelist").empty());
    // The week key holds 7 flags named "0" to "6" and the days key holds 31 flags named "0" to
    // "30", each a dword 0.
    for (const auto& [key, count] :
         {std::pair{QStringLiteral("\\week"), 7}, std::pair{QStringLiteral("\\days"), 31}}) {
        HiveKey flags;
        for (int i = 0; i < count; ++i) {
            flags.emplace_back(QString::number(i), Dword(0));
        }
        QCOMPARE(hive.at(kRoot + key), flags);
    }

    // And what the window shows of it.
    QCOMPARE(w.cbg->count(), 1);
    // The combo shows the single default group, the mask list shows the default mask, rg1 sits on
    // index 8 to match ZIPLEVEL 8, and the date-time box shows the fixed current time.
    QCOMPARE(w.cbg->currentText(), QStringLiteral("ГРУППА № 1"));
    QCOMPARE(w.lb->count(), 1);
    QCOMPARE(w.lb->item(0)->text(), QStringLiteral("*.*"));
    QCOMPARE(w.TargetFolder, QStringLiteral("/home/op/"));
    QCOMPARE(w.rg1->ItemIndex(), 8);
    QCOMPARE(w.e_opt->text(), QStringLiteral("-r"));
    QCOMPARE(w.dtp->DateTime(), FixedNow());
}

// A stored value, and what the window shows and stores back after a start.
void SettingsTest::repairsStoredValues_data() {
    QTest::addColumn<QString>("stored");    // lines of the root key
    QTest::addColumn<QString>("name");      // the value checked afterwards
    QTest::addColumn<QString>("expected");  // its text in the hive afterwards
    QTest::addColumn<QString>("control");   // objectName of the control
    QTest::addColumn<QString>("shown");     // what that control shows

    // A nonzero dword ticks PWD and the save normalises it to 1. The next row shows that only the
    // low byte counts: 0x100 has a low byte of 0, so it stays unticked and is stored as 0.
    QTest::newRow("PWD 2 ticks and is stored 1") << "\"PWD\"=dword:00000002"
                                                 << "PWD" << Dword(1) << "cb"
                                                 << "1";
    QTest::newRow("PWD 256 has low byte 0") << "\"PWD\"=dword:00000100"
                                            << "PWD" << Dword(0) << "cb"
                                            << "0";
    // A value of the wrong type is treated as missing, so the default applies: unticked for PWD,
    // ticked for VERIFY in the rows below.
    QTest::newRow("PWD as text") << "\"PWD\"=\"1\""
                                 << "PWD" << Dword(0) << "cb"
                                 << "0";
    // AUDIT and RUNONSTART tick only on exactly 1, unlike PWD, so a stored 2 is shown unticked and
    // written back as 0.
    QTest::newRow("AUDIT 2 unticked, stored 0") << "\"AUDIT\"=dword:00000002"
                                                << "AUDIT" << Dword(0) << "cba"
                                                << "0";
    QTest::newRow("AUDIT 1 ticked") << "\"AUDIT\"=dword:00000001"
                                    << "AUDIT" << Dword(1) << "cba"
                                    << "1";
    QTest::newRow("RUNONSTART 2 unticked, stored 0") << "\"RUNONSTART\"=dword:00000002"
                                                     << "RUNONSTART" << Dword(0) << "cb3"
                                                     << "0";
    QTest::newRow("VERIFY 0 unticked") << "\"VERIFY\"=dword:00000000"
                                       << "VERIFY" << Dword(0) << "cbv"
                                       << "0";
    QTest::newRow("VERIFY as text ticked, stored 1") << "\"VERIFY\"=\"0\""
                                                     << "VERIFY" << Dword(1) << "cbv"
                                                     << "1";
    QTest::newRow("CRYPTMODE 1 is AES-256") << "\"CRYPTMODE\"=dword:00000001"
                                            << "CRYPTMODE" << Dword(1) << "cbe"
                                            << "AES-256";
    // A combo index outside the list reads as 0, so the first entry is shown and 0 is stored.
    QTest::newRow("CRYPTMODE 2 reads as 0, stored 0") << "\"CRYPTMODE\"=dword:00000002"
                                                      << "CRYPTMODE" << Dword(0) << "cbe"
                                                      << "ZIP 2.0 (совместимое)";
    QTest::newRow("CRYPTMODE as text stores the default") << "\"CRYPTMODE\"=\"1\""
                                                          << "CRYPTMODE" << Dword(0) << "cbe"
                                                          << "ZIP 2.0 (совместимое)";
    QTest::newRow("KEEPCOUNT kept") << "\"KEEPCOUNT\"=dword:00000007"
                                    << "KEEPCOUNT" << Dword(7) << "KeepCountEdit"
                                    << "7";
    // A dword with all bits set counts as negative and falls to 0, which the spin box shows as the
    // text in the last column. A wrong type gives the same result.
    QTest::newRow("KEEPCOUNT negative is clamped to all")
        << "\"KEEPCOUNT\"=dword:ffffffff"
        << "KEEPCOUNT" << Dword(0) << "KeepCountEdit"
        << "все";
    QTest::newRow("KEEPCOUNT as text stores the default")
        << "\"KEEPCOUNT\"=\"5\""
        << "KEEPCOUNT" << Dword(0) << "KeepCountEdit"
        << "все";
    // A stored value above the spin box's range is limited to 36500 in both the box and the hive.
    QTest::newRow("KEEPDAYS beyond the range is clamped")
        << "\"KEEPDAYS\"=dword:00009c41"
        << "KEEPDAYS" << Dword(36500) << "KeepDaysEdit"
        << "36500";
    // The radio groups disagree on out-of-range values. A ZIPLEVEL above the range selects 8, a
    // negative one selects nothing and is stored as -1, and a binary value takes the default 8.
    // TYPE_START 7 selects its last item, index 2, and ARCMODE 5 selects index 1.
    QTest::newRow("ZIPLEVEL 12 selects 8") << "\"ZIPLEVEL\"=dword:0000000c"
                                           << "ZIPLEVEL" << Dword(8) << "rg1"
                                           << "8";
    QTest::newRow("ZIPLEVEL 3") << "\"ZIPLEVEL\"=dword:00000003"
                                << "ZIPLEVEL" << Dword(3) << "rg1"
                                << "3";
    QTest::newRow("ZIPLEVEL -5 selects none, stored -1")
        << "\"ZIPLEVEL\"=dword:fffffffb"
        << "ZIPLEVEL" << Dword(0xffffffffu) << "rg1"
        << "-1";
    QTest::newRow("ZIPLEVEL as binary") << "\"ZIPLEVEL\"=hex:01"
                                        << "ZIPLEVEL" << Dword(8) << "rg1"
                                        << "8";
    QTest::newRow("TYPE_START 7 selects the last") << "\"TYPE_START\"=dword:00000007"
                                                   << "TYPE_START" << Dword(2) << "rg3"
                                                   << "2";
    QTest::newRow("TYPE_START as text gives 0") << "\"TYPE_START\"=\"2\""
                                                << "TYPE_START" << Dword(0) << "rg3"
                                                << "0";
    QTest::newRow("ARCMODE 5 selects external") << "\"ARCMODE\"=dword:00000005"
                                                << "ARCMODE" << Dword(1) << "rg2"
                                                << "1";
    // For ADD_OPTION, APPEND_NAME and NumPath an empty, blank or wrong-typed value gives the
    // default text. For EXE_NAME and LOG_PATTH a wrong type gives an empty text.
    QTest::newRow("ADD_OPTION empty") << "\"ADD_OPTION\"=\"\""
                                      << "ADD_OPTION"
                                      << "\"-r\""
                                      << "e_opt"
                                      << "-r";
    QTest::newRow("ADD_OPTION as dword") << "\"ADD_OPTION\"=dword:00000001"
                                         << "ADD_OPTION"
                                         << "\"-r\""
                                         << "e_opt"
                                         << "-r";
    QTest::newRow("ADD_OPTION kept") << "\"ADD_OPTION\"=\"-r -y\""
                                     << "ADD_OPTION"
                                     << "\"-r -y\""
                                     << "e_opt"
                                     << "-r -y";
    QTest::newRow("APPEND_NAME blank") << "\"APPEND_NAME\"=\"   \""
                                       << "APPEND_NAME"
                                       << "\"a\""
                                       << "e_arch"
                                       << "a";
    QTest::newRow("APPEND_NAME as dword") << "\"APPEND_NAME\"=dword:00000007"
                                          << "APPEND_NAME"
                                          << "\"a\""
                                          << "e_arch"
                                          << "a";
    QTest::newRow("EXE_NAME as dword") << "\"EXE_NAME\"=dword:00000007"
                                       << "EXE_NAME"
                                       << "\"\""
                                       << "e_run"
                                       << "";
    // EXE_NAME is trimmed on save, while ADD_BAT keeps its spaces both in its edit and in the
    // hive.
    QTest::newRow("EXE_NAME trimmed on save") << "\"EXE_NAME\"=\"  7z \""
                                              << "EXE_NAME"
                                              << "\"7z\""
                                              << "e_run"
                                              << "7z";
    QTest::newRow("ADD_BAT kept untrimmed") << "\"ADD_BAT\"=\" run.sh \""
                                            << "ADD_BAT"
                                            << "\" run.sh \""
                                            << "lep"
                                            << " run.sh ";
    QTest::newRow("LOG_PATTH as binary") << "\"LOG_PATTH\"=hex:41"
                                         << "LOG_PATTH"
                                         << "\"\""
                                         << "e_log"
                                         << "";
    QTest::newRow("NumPath blank") << "\"NumPath\"=\"  \""
                                   << "NumPath"
                                   << "\"/home/op/\""
                                   << "DE"
                                   << "/home/op/";
    QTest::newRow("NumPath as dword") << "\"NumPath\"=dword:00000001"
                                      << "NumPath"
                                      << "\"/home/op/\""
                                      << "DE"
                                      << "/home/op/";
    // The folder box trims what it is given, so the trimmed path is both shown and stored.
    QTest::newRow("NumPath trimmed by the folder box") << "\"NumPath\"=\" /srv/a \""
                                                       << "NumPath"
                                                       << "\"/srv/a\""
                                                       << "DE"
                                                       << "/srv/a";
    // An expand-string value is read as text and written back as a plain string value.
    QTest::newRow("expand string is read") << "\"FILEPFX\"=hex(2):61,00,62,00,00,00"
                                           << "FILEPFX"
                                           << "\"ab\""
                                           << "e_pfx"
                                           << "ab";
}

// Tries the control types in a fixed order and returns the first match: "1" or "0" for a checkbox,
// the index (-1 when nothing is selected) for a radio group, the displayed text for edits, folder
// boxes, spin boxes and combos.
static QString Shown(Tarchiv& w, const QString& control) {
    if (auto* box = w.findChild<QCheckBox*>(control)) {
        return box->isChecked() ? "1" : "0";
    }
    if (auto* group = w.findChild<TRadioGroup*>(control)) {
        return QString::number(group->ItemIndex());
    }
    if (auto* edit = w.findChild<QLineEdit*>(control)) {
        return edit->text();
    }
    if (auto* folder = w.findChild<TFolderEdit*>(control)) {
        return folder->Text();
    }
    if (auto* spin = w.findChild<QSpinBox*>(control)) {
        return spin->text();
    }
    if (auto* combo = w.findChild<QComboBox*>(control)) {
        return combo->currentText();
    }
    // An unknown objectName gives a marker text that no expected value equals, so the comparison
    // fails and names the control.
    return QStringLiteral("<no control %1>").arg(control);
}

void SettingsTest::repairsStoredValues() {
    QFETCH(QString, stored);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(QString, control);
    QFETCH(QString, shown);
    // Only the root key and the single stored line are present, so every other value starts
    // missing and takes its default during the start.
    WindowFixture fx("[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n" + stored + "\n");
    Tarchiv& w = fx.Start();
    QCOMPARE(ValueOf(fx.ReadHive(), kRoot, name), expected);
    QCOMPARE(Shown(w, control), shown);
}

void SettingsTest::listCounts_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("masks");
    QTest::addColumn<QStringList>("folders");

    const QString masks012 =
        "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\filelist]\n"
        "\"ITEM № 0\"=\"*.txt\"\n\"ITEM № 1\"=\"*.doc\"\n\"ITEM № 2\"=\"*.xls\"\n";
    const QString folders012 =
        "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\dirfilelist]\n"
        "\"ITEM № 0\"=\"/srv/b\"\n\"ITEM № 1\"=\"/srv/A\"\n\"ITEM № 2\"=\"/srv/c\"\n";
    // Formats both counts as eight lowercase hex digits. For example, group(0, 2) gives
    // "FILELISTNUM"=dword:00000000 and "EXTLISTNUM"=dword:00000002.
    auto group = [](uint folders, uint masks) {
        return QStringLiteral(
                   "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0]\n"
                   "\"FILELISTNUM\"=dword:%1\n\"EXTLISTNUM\"=dword:%2\n")
            .arg(folders, 8, 16, QLatin1Char('0'))
            .arg(masks, 8, 16, QLatin1Char('0'));
    };
    // The mask loop reads one past its count, the folder loop does not.
    QTest::newRow("EXTLISTNUM 2 loads three masks")
        << group(0, 2) + masks012 << QStringList{"*.txt", "*.doc", "*.xls"} << QStringList{};
    // With a count of 0 the mask loop still reads item 0, so exactly one mask loads.
    QTest::newRow("EXTLISTNUM 0 loads the first mask")
        << group(0, 0) + masks012 << QStringList{"*.txt"} << QStringList{};
    // No filelist key exists at all, so even with a count of 3 nothing is found and the default
    // mask "*.*" is shown.
    QTest::newRow("no masks gives all files") << group(0, 3) << QStringList{"*.*"} << QStringList{};
    // Only items 0 and 1 are read, and the list sorts them ignoring case, so "/srv/A" comes before
    // "/srv/b".
    QTest::newRow("FILELISTNUM 2 loads two folders, sorted without case")
        << group(2, 0) + folders012 << QStringList{"*.*"} << QStringList{"/srv/A", "/srv/b"};
    QTest::newRow("FILELISTNUM 3 loads all three") << group(3, 0) + folders012 << QStringList{"*.*"}
                                                   << QStringList{"/srv/A", "/srv/b", "/srv/c"};
    // 0xfffffffe read as a signed count is negative, so the folder loop runs no times.
    QTest::newRow("negative count loads no folder")
        << group(0xfffffffe, 0) + folders012 << QStringList{"*.*"} << QStringList{};
    // A damaged count must not keep the console reading for hours.
    QTest::newRow("huge count loads what is there")
        << group(2000000000, 2000000000) + folders012 + masks012
        << QStringList{"*.txt", "*.doc", "*.xls"} << QStringList{"/srv/A", "/srv/b", "/srv/c"};
    // Each list reads the items present: the item numbered 2147483647 costs
    // one read, not a walk up to it.
    QTest::newRow("item 2147483647 under counts of 0x7fffffff")
        << group(0x7fffffff, 0x7fffffff) +
               "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\filelist]\n"
               "\"ITEM № 2147483647\"=\"*.z\"\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\dirfilelist]\n"
               "\"ITEM № 0\"=\"/srv/a\"\n\"ITEM № 2147483647\"=\"/srv/z\"\n"
        << QStringList{"*.z"} << QStringList{"/srv/a"};
    // The blank item 0 and the dword item 1 are dropped, and " *.c " is trimmed. The folder list
    // has a count of 3 but holds only item 1, and the missing items are skipped.
    QTest::newRow("blank and wrong-typed items are skipped")
        << group(3, 2) +
               "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\filelist]\n"
               "\"ITEM № 0\"=\"  \"\n\"ITEM № 1\"=dword:00000001\n\"ITEM № 2\"=\" *.c \"\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\dirfilelist]\n"
               "\"ITEM № 1\"=\"/x\"\n"
        << QStringList{"*.c"} << QStringList{"/x"};
}

// After a start, the window's counters and the stored counts must equal the number of items
// actually shown. For example, the huge-count row ends with FILELISTNUM 3 and EXTLISTNUM 3.
void SettingsTest::listCounts() {
    QFETCH(QString, stored);
    QFETCH(QStringList, masks);
    QFETCH(QStringList, folders);
    WindowFixture fx(stored);
    Tarchiv& w = fx.Start();
    QStringList shownMasks;
    for (int i = 0; i < w.lb->count(); ++i) {
        shownMasks << w.lb->item(i)->text();
    }
    QCOMPARE(shownMasks, masks);
    QCOMPARE(w.List->Items(), folders);
    QCOMPARE(w.FolderCount, folders.size());
    QCOMPARE(w.MaskCount, masks.size());
    const Hive hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, kGroup0, "FILELISTNUM"), Dword(folders.size()));
    QCOMPARE(ValueOf(hive, kGroup0, "EXTLISTNUM"), Dword(masks.size()));
}

// Stores five folders, removes the first and the last, saves, and checks what the hive keeps
// beyond the new count.
void SettingsTest::shortenedFolderListLeavesHigherValuesUnread() {
    QString stored =
        "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0]\n"
        "\"FILELISTNUM\"=dword:00000005\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\dirfilelist]\n";
    for (int k = 0; k < 5; ++k) {
        stored += QStringLiteral("\"ITEM № %1\"=\"/d%1\"\n").arg(k);
    }
    {
        WindowFixture fx(stored);
        Tarchiv& w = fx.Start();
        QCOMPARE(w.List->Count(), 5);
        // Item 4 is deleted before item 0, because deleting 0 first would shift "/d4" down to
        // index 3.
        w.List->Delete(4);
        w.List->Delete(0);
        // The save takes the folder count from FolderCount, so the test brings it in line with the
        // list by hand.
        w.FolderCount = w.List->Count();
        w.SaveSettings();
        const Hive hive = fx.ReadHive();
        QCOMPARE(ValueOf(hive, kGroup0, "FILELISTNUM"), Dword(3));
        // The save overwrites only items 0 to 2 and leaves items 3 and 4 with their old texts.
        // Only FILELISTNUM 3 keeps the next load from reading them.
        const HiveKey folders = {{kItem + "0", "\"/d1\""},
                                 {kItem + "1", "\"/d2\""},
                                 {kItem + "2", "\"/d3\""},
                                 {kItem + "3", "\"/d3\""},
                                 {kItem + "4", "\"/d4\""}};
        QCOMPARE(hive.at(kGroup0 + "\\dirfilelist"), folders);

        // The next load reads only the first three.
        w.LoadSettings();
        QCOMPARE(w.List->Items(), (QStringList{"/d1", "/d2", "/d3"}));
    }
}

// Removing every mask makes the save empty the filelist key and store EXTLISTNUM 0. The next load
// finds no item 0, falls back to "*.*" and writes that default back.
void SettingsTest::removingTheLastMaskStoresNoneAndLoadsAllFiles() {
    WindowFixture fx(
        "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\filelist]\n"
        "\"ITEM № 0\"=\"*.txt\"\n\"ITEM № 1\"=\"*.doc\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0]\n"
        "\"EXTLISTNUM\"=dword:00000002\n");
    Tarchiv& w = fx.Start();
    QCOMPARE(w.lb->count(), 2);
    w.lb->clear();
    // MaskCount is set by hand to match the cleared list, because the save reads the count from
    // it.
    w.MaskCount = 0;
    w.SaveSettings();
    Hive hive = fx.ReadHive();
    QVERIFY(hive.at(kGroup0 + "\\filelist").empty());
    QCOMPARE(ValueOf(hive, kGroup0, "EXTLISTNUM"), Dword(0));

    w.LoadSettings();
    QCOMPARE(w.lb->count(), 1);
    QCOMPARE(w.lb->item(0)->text(), QStringLiteral("*.*"));
    hive = fx.ReadHive();
    // The default mask reappears in the hive after the load alone, which shows that a load also
    // saves.
    QCOMPARE(hive.at(kGroup0 + "\\filelist"), (HiveKey{{kItem + "0", "\"*.*\""}}));
}

// A TIMESTART of the wrong type counts as missing, so the box shows the fixed current time and
// that time's eight bytes are stored. The week flags in the same hive exercise the repair of a
// string and of the values 1 and 2.
void SettingsTest::timeStartStoredAsDwordShowsNow() {
    WindowFixture fx(
        "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n"
        "\"TIMESTART\"=dword:00000005\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\week]\n"
        "\"2\"=\"x\"\n\"3\"=dword:00000001\n\"4\"=dword:00000002\n");
    Tarchiv& w = fx.Start();
    QCOMPARE(w.dtp->DateTime(), FixedNow());
    const Hive hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, kRoot, "TIMESTART"), HexOfDouble(FixedNow()));
    // Week flags: a wrong type is replaced by 0, only 1 ticks.
    QCOMPARE(ValueOf(hive, kRoot + "\\week", "2"), Dword(0));
    QCOMPARE(ValueOf(hive, kRoot + "\\week", "3"), Dword(1));
    QCOMPARE(ValueOf(hive, kRoot + "\\week", "4"), Dword(0));
    // Only flag 3, stored as 1, is ticked. Flag 4, stored as 2, stays unticked.
    QVERIFY(w.cb1->Checked(3));
    QVERIFY(!w.cb1->Checked(4));

    // A stored time keeps its seconds and its date although the box shows
    // only hours and minutes.
    const double stored = 45000.7654321;
    WindowFixture kept("[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n\"TIMESTART\"=" +
                       HexOfDouble(stored) + "\n");
    kept.Start();
    QCOMPARE(ValueOf(kept.ReadHive(), kRoot, "TIMESTART"), HexOfDouble(stored));

    // Eight bytes that are no date-time (NaN, far beyond the year 9999) count
    // as missing: the box shows now instead of decoding garbage.
    for (const double garbage : {std::nan(""), 1e300}) {
        WindowFixture bad("[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n\"TIMESTART\"=" +
                          HexOfDouble(garbage) + "\n");
        Tarchiv& bw = bad.Start();
        QCOMPARE(bw.dtp->DateTime(), FixedNow());
        QCOMPARE(ValueOf(bad.ReadHive(), kRoot, "TIMESTART"), HexOfDouble(FixedNow()));
    }
}

// The hive file is written directly, with an export header, before the start. It turns AUDIT on
// and points LOG_PATTH into the fixture's directory, so the start's own audit line can be read
// back.
void SettingsTest::startWritesAuditLine() {
    WindowFixture fx;
    const QString log = fx.dir.filePath("audit.log");
    QFile hive(fx.hivePath);
    hive.open(QIODevice::WriteOnly);
    hive.write(("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n\"AUDIT\"=dword:00000001\n"
                "\"LOG_PATTH\"=" +
                Quoted(log) + "\n")
                   .toUtf8());
    hive.close();
    Tarchiv& w = fx.Start();
    QVERIFY(w.Audit().AuditEnabled);
    QFile audit(log);
    // The log file must exist after the start, and its whole content is compared, so exactly one
    // line ending in CRLF has been written.
    QVERIFY(audit.open(QIODevice::ReadOnly));
    // "05.03.2024 09:07:02 |Запуск программы" in Windows-1251.
    QCOMPARE(audit.readAll(), QByteArray("05.03.2024 09:07:02 |\xC7\xE0\xEF\xF3\xF1\xEA "
                                         "\xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB\r\n"));
}

// A text of the store longer than a line edit holds by default (32,767
// characters) is shown and saved whole, never cut.
void SettingsTest::longTextsAreHeldWhole() {
    // Both texts are longer than a line edit's default limit of 32,767 characters: 40,005
    // characters for the pattern and 33,010 for the command.
    const QString pattern = QString(40000, u'x') + QStringLiteral("-yyyy");
    const QString command = QStringLiteral("/bin/true ") + QString(33000, u'a');
    WindowFixture fx("[HKEY_LOCAL_MACHINE\\" + kRoot + "]\n\"FILEPFX\"=" + Quoted(pattern) +
                     "\n\"PRE_BAT\"=" + Quoted(command) + "\n");
    Tarchiv& w = fx.Start();
    QCOMPARE(w.e_pfx->text(), pattern);
    QCOMPARE(w.PreCommandEdit->text(), command);
    // One checkbox is flipped so that the saved state differs from the stored one. The save must
    // then still write both long texts unchanged.
    w.cba->setChecked(!w.cba->isChecked());
    w.SaveSettings();
    const Hive hive = fx.ReadHive();
    QCOMPARE(ValueOf(hive, kRoot, "FILEPFX"), Quoted(pattern));
    QCOMPARE(ValueOf(hive, kRoot, "PRE_BAT"), Quoted(command));
}

// However many groups and folders the hive holds, a save, a load and a change
// of group each read the hive at their start and commit it once at their end
// (a load saves, as ever, in the same commit); a run reads and commits a few
// times, not once or more per group. Counted by the kernel on the state
// folder.
void SettingsTest::loadAndSaveCommitOnce() {
    // Sixty groups of five folders each make any per-group or per-folder access to the hive show
    // up as far more than the expected counts.
    constexpr int kGroups = 60;
    constexpr int kFolders = 5;
    // VERIFY is stored as 0 to differ from its default; apart from that, each group holds one mask
    // and five folder paths under its own number.
    QString text = "[HKEY_LOCAL_MACHINE\\" + kRoot + "]\n\"GROUPCOUNT\"=" + Dword(kGroups) +
                   "\n\"VERIFY\"=" + Dword(0) + "\n\n";
    for (int n = 0; n < kGroups; ++n) {
        const QString key = "[HKEY_LOCAL_MACHINE\\" + kRoot + "\\GRP\\" + QString::number(n);
        text += key + "]\n\"FILELISTNUM\"=" + Dword(kFolders) + "\n\"EXTLISTNUM\"=" + Dword(1) +
                "\n\"GROUPNAME\"=\"g" + QString::number(n) + "\"\n\n" + key + "\\filelist]\n\"" +
                kItem + "0\"=\"*.txt\"\n\n" + key + "\\dirfilelist]\n";
        for (int k = 0; k < kFolders; ++k) {
            text += '"' + kItem + QString::number(k) + "\"=\"/nonexistent/" + QString::number(n) +
                    '/' + QString::number(k) + "\"\n";
        }
        text += '\n';
    }
    WindowFixture fx(text);
    Tarchiv& w = fx.Start();
    // The combo must list every stored group before the hive traffic is counted.
    QCOMPARE(w.cbg->count(), kGroups);
    fx.dialogs->answers.clear();

    // One action to measure, with the number of hive reads, commits and writes it is expected to
    // cause.
    struct Step {
        const char* what;
        std::function<void()> work;
        int reads, commits;
        int writes;  // -1: whether the hive changed is not this test's concern
    };
    const Step steps[] = {
        {"save of a change",
         [&] {
             w.cba->setChecked(!w.cba->isChecked());
             w.SaveSettings();
         },
         2, 1, 1},
        {"load", [&] { w.LoadSettings(); }, 2, 1, -1},
        {"change of group",
         [&] {
             // The middle group is selected and the change handler is called directly, so the
             // count covers one change of group.
             w.cbg->setCurrentIndex(kGroups / 2);
             w.cbgChange();
         },
         2, 1, -1},
    };
    // HiveTraffic::Of runs each action once and returns the counts seen on the hive file during
    // that action alone.
    for (const Step& step : steps) {
        const kelvane::test::HiveTraffic traffic =
            kelvane::test::HiveTraffic::Of(fx.hivePath.toStdString(), step.work);
        // On failure, the message reports the actual counts for the named step, so the faulty step
        // is visible.
        QVERIFY2(traffic.reads == step.reads && traffic.commits == step.commits &&
                     (step.writes < 0 || traffic.writes == step.writes),
                 qPrintable(QStringLiteral("%1: %2 readings, %3 commits, %4 writes")
                                .arg(step.what)
                                .arg(traffic.reads)
                                .arg(traffic.commits)
                                .arg(traffic.writes)));
    }
    // A run is allowed a few commits, up to 6, no matter how many groups exist, and it must leave
    // the group chosen in the change step selected.
    const kelvane::test::HiveTraffic run =
        kelvane::test::HiveTraffic::Of(fx.hivePath.toStdString(), [&] { w.ToolButton3Click(); });
    QVERIFY2(run.commits <= 6, qPrintable(QString::number(run.commits) + " commits"));
    QCOMPARE(w.cbg->currentIndex(), kGroups / 2);
}

// Generates main, which creates the Qt application and runs each private slot, feeding every test
// slot the rows of its _data slot.
QTEST_MAIN(SettingsTest)
#include "Settings_test.moc"
