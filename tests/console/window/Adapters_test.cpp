// The widget adapters: the behaviours the window library lacks.
#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include "console/widgets/DateTimePicker.h"
#include "console/widgets/RadioGroup.h"
#include "console/widgets/SortedListBox.h"

using namespace kelvane::console;

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name.
class AdaptersTest : public QObject {
    Q_OBJECT
  private slots:
    void radioGroupClamps_data();
    void radioGroupClamps();
    void radioGroupClickOnlyOnChange();
    void sortedListIgnoresCaseAndKeepsDuplicates();
    void pickerKeepsWholeValue();
};

// With three buttons, any index above 2 selects the last one, and any index below 0, down to
// INT_MIN, selects none (-1).
void AdaptersTest::radioGroupClamps_data() {
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("index");
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("last") << 2 << 2;
    QTest::newRow("beyond selects the last") << 7 << 2;
    QTest::newRow("far beyond") << 1000000 << 2;
    QTest::newRow("-1 selects none") << -1 << -1;
    QTest::newRow("below -1 selects none") << -5 << -1;
    QTest::newRow("most negative") << std::numeric_limits<int>::min() << -1;
}

void AdaptersTest::radioGroupClamps() {
    QFETCH(int, set);
    QFETCH(int, index);
    TRadioGroup group("g", {"a", "b", "c"});
    // Selects button 1 first, so every row starts with one button checked and the -1 rows show
    // that it is cleared.
    group.SetItemIndex(1);
    group.SetItemIndex(set);
    QCOMPARE(group.ItemIndex(), index);
    int checked = 0;
    for (QAbstractButton* button : group.findChildren<QAbstractButton*>()) {
        checked += button->isChecked() ? 1 : 0;
    }
    // At most one button is checked, and none when the index is -1.
    QCOMPARE(checked, index < 0 ? 0 : 1);
}

// Click is emitted only when the index really changes. Repeating 1, or setting 5 (which clamps to
// 1), emits nothing, while a click on the first button changes the index to 0 and emits.
void AdaptersTest::radioGroupClickOnlyOnChange() {
    TRadioGroup group("g", {"a", "b"});
    QSignalSpy clicks(&group, &TRadioGroup::Click);
    group.SetItemIndex(1);
    group.SetItemIndex(1);
    group.SetItemIndex(5);  // clamps to 1: no change
    QCOMPARE(clicks.size(), 1);
    group.findChildren<QAbstractButton*>().first()->click();
    QCOMPARE(group.ItemIndex(), 0);
    QCOMPARE(clicks.size(), 2);
}

// The list is sorted without regard to letter case and keeps duplicates. Entries equal apart from
// case, such as /SRV/a and /srv/A, keep the order they were added in.
void AdaptersTest::sortedListIgnoresCaseAndKeepsDuplicates() {
    TSortedListBox list;
    for (const char* text : {"/srv/b", "/SRV/a", "/srv/C", "/srv/b", "/srv/A"}) {
        list.Add(QString::fromLatin1(text));
    }
    QCOMPARE(list.Items(), (QStringList{"/SRV/a", "/srv/A", "/srv/b", "/srv/b", "/srv/C"}));
}

// SetDateTime returns the same double exactly and emits no Change. An edit through the widget
// emits Change once.
void AdaptersTest::pickerKeepsWholeValue() {
    TDateTimePicker picker;
    QSignalSpy changes(&picker, &TDateTimePicker::Change);
    const double value = 45356.37849537;  // 5 March 2024, 09:05:02 and a bit
    picker.SetDateTime(value);
    QCOMPARE(picker.DateTime(), value);
    QCOMPARE(changes.size(), 0);
    // An edit replaces hour and minute only.
    picker.setTime(QTime(10, 30));
    QCOMPARE(changes.size(), 1);
    const auto parts = kelvane::platform::DecodeDateTime(picker.DateTime());
    QCOMPARE(parts.year, 2024);
    QCOMPARE(parts.day, 5);
    QCOMPARE(parts.hour, 10);
    QCOMPARE(parts.minute, 30);
    // The seconds are compared with the original value's, since the edit leaves them as they were.
    QCOMPARE(parts.second, kelvane::platform::DecodeDateTime(value).second);
}

QTEST_MAIN(AdaptersTest)
#include "Adapters_test.moc"
