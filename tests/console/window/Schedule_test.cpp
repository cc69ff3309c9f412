// The console's own schedule: the start option's controls, ticking and
// clearing all days, and the check every 30 seconds, driven by a fixed clock.
// The window rule's table is the one the service's worker answers too.
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <stdexcept>
#include <string_view>

#include "ConsoleTestSupport.h"
#include "console/widgets/CheckListBox.h"
#include "console/widgets/DateTimePicker.h"
#include "console/widgets/RadioGroup.h"
#include "platform/CodePage.h"
#include "tests/service/ScheduleRuleCases.h"

using namespace kelvane::console;
using namespace kelvane::console::test;

namespace {

bool OwnEnabled(const QWidget* widget) {
    return !widget->testAttribute(Qt::WA_ForceDisabled);
}

void TickAll(TCheckListBox* list, std::uint32_t mask) {
    for (int i = 0; i < list->Count(); ++i) {
        list->SetChecked(i, ((mask >> i) & 1u) != 0);
    }
}

int Ticked(const TCheckListBox* list) {
    int n = 0;
    for (int i = 0; i < list->Count(); ++i) {
        n += list->Checked(i) ? 1 : 0;
    }
    return n;
}

// A window whose scheduled run is a probe that counts and records the mode.
struct ScheduleFixture {
    ScheduleFixture() {
        Tarchiv& w = fixture.Start();
        w.ScheduledRun = [this, &w] {
            ++runs;
            interactiveDuringRun = w.Interactive;
        };
    }
    // Due now: weekdays, all ticked, at the clock's time.
    void MakeDue() {
        Tarchiv& w = *fixture.window;
        w.rg3->SetItemIndex(1);
        TickAll(w.cb1, kelvane::test::kAllWeek);
        w.dtp->SetDateTime(fixture.clock.m_now);
    }
    WindowFixture fixture;
    int runs = 0;
    bool interactiveDuringRun = true;
};

}  // namespace

class ScheduleTest : public QObject {
    Q_OBJECT
  private slots:
    void windowRuleTableOnTheTimer();
    void standsBackWhileTheServiceRuns_data();
    void standsBackWhileTheServiceRuns();
    void interactiveClearedAndRestored();
    void startOptionEnablesItsControls_data();
    void startOptionEnablesItsControls();
    void loadedStartOptionEnablesItsControls();
    void tickAndClearTheEnabledList();
    void missedRunTableWhenTheScheduleStarts();
    void missedRunNeedsItsTickAndTheScheduleToItself();
    void nextRunShownFromTheControls();
};

// Every row of the shared table the radio group and the picker can hold: a
// start option beyond the items clamps to the last one when loaded, and the
// picker holds only date-times it can show, so those rows stay with the rule.
void ScheduleTest::windowRuleTableOnTheTimer() {
    ScheduleFixture f;
    Tarchiv& w = *f.fixture.window;
    for (const kelvane::test::ScheduleCase& c : kelvane::test::kScheduleCases) {
        if (c.typeStart < -1 || c.typeStart > 2 || !std::isfinite(c.timeStart) ||
            std::fabs(c.timeStart) > 2.9e6) {
            continue;
        }
        w.rg3->SetItemIndex(c.typeStart);
        w.dtp->SetDateTime(c.timeStart);
        TickAll(w.cb1, c.weekMask);
        TickAll(w.cb2, c.dayMask);
        f.fixture.clock.m_now = c.now;
        const int before = f.runs;
        w.Timer1Timer();
        QVERIFY2((f.runs - before == 1) == c.due, c.name);
        QVERIFY2(f.runs - before <= 1, c.name);
    }
}

void ScheduleTest::standsBackWhileTheServiceRuns_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("commandRunning");
    QTest::addColumn<bool>("runs");
    QTest::newRow("service running") << "Stop NT Service" << true << false << false;
    QTest::newRow("stop caption on a disabled button")
        << "Stop NT Service" << false << false << true;
    QTest::newRow("service stopped") << "Start NT Service" << true << false << true;
    QTest::newRow("not installed or pending") << "?" << false << false << true;
    QTest::newRow("before the first poll") << "NT Service" << true << false << true;
    QTest::newRow("lower-case stop is no stop") << "stop NT Service" << true << false << true;
    QTest::newRow("external command running") << "Start NT Service" << true << true << false;
}

void ScheduleTest::standsBackWhileTheServiceRuns() {
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QFETCH(bool, commandRunning);
    QFETCH(bool, runs);
    ScheduleFixture f;
    Tarchiv& w = *f.fixture.window;
    f.MakeDue();
    w.nt1->setText(caption);
    w.nt1->setEnabled(enabled);
    w.CommandRunning = commandRunning;
    w.Timer1Timer();
    QCOMPARE(f.runs, runs ? 1 : 0);
}

void ScheduleTest::interactiveClearedAndRestored() {
    ScheduleFixture f;
    Tarchiv& w = *f.fixture.window;
    f.MakeDue();
    QVERIFY(w.Interactive);
    w.Timer1Timer();
    QCOMPARE(f.runs, 1);
    QVERIFY(!f.interactiveDuringRun);
    QVERIFY(w.Interactive);

    // A run that fails still gives the window back its mode.
    w.ScheduledRun = [&w] {
        QVERIFY(!w.Interactive);
        throw std::runtime_error("run failed");
    };
    bool thrown = false;
    try {
        w.Timer1Timer();
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    QVERIFY(thrown);
    QVERIFY(w.Interactive);

    // Not due: the mode is not touched and nothing runs.
    w.ScheduledRun = [] { QFAIL("no run expected"); };
    f.fixture.clock.m_now += 31.0 / 86400.0;
    w.Timer1Timer();
    QVERIFY(w.Interactive);
}

void ScheduleTest::startOptionEnablesItsControls_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("panel");
    QTest::addColumn<bool>("week");
    QTest::addColumn<bool>("days");
    QTest::newRow("by hand") << 0 << false << false << false;
    QTest::newRow("days of the week") << 1 << true << true << false;
    QTest::newRow("days of the month") << 2 << true << false << true;
}

void ScheduleTest::startOptionEnablesItsControls() {
    QFETCH(int, index);
    QFETCH(bool, panel);
    QFETCH(bool, week);
    QFETCH(bool, days);
    for (int from : {0, 1, 2}) {
        ScheduleFixture f;
        Tarchiv& w = *f.fixture.window;
        w.rg3->SetItemIndex(from);
        w.rg3->SetItemIndex(index);
        w.rg3Click();
        QCOMPARE(OwnEnabled(w.p), panel);
        QCOMPARE(OwnEnabled(w.cb1), week);
        QCOMPARE(OwnEnabled(w.cb2), days);
    }
}

// Loading sets the option's controls as a click would, whatever the option
// before it; a stored option below 0 selects none and enables none of them.
void ScheduleTest::loadedStartOptionEnablesItsControls() {
    const struct {
        std::uint32_t stored;
        int index;
    } rows[] = {{0, 0}, {1, 1}, {2, 2}, {0xFFFFFFFF, -1}, {0xFFFFFFF0, -1}, {7, 2}};
    for (const auto& row : rows) {
        const QString name = QStringLiteral("stored %1").arg(row.stored, 8, 16, QLatin1Char('0'));
        WindowFixture fixture(QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n"
                                             "\"TYPE_START\"=dword:%1\n")
                                  .arg(row.stored, 8, 16, QLatin1Char('0')));
        Tarchiv& w = fixture.Start();
        QVERIFY2(w.rg3->ItemIndex() == row.index, qPrintable(name));
        const auto expectEnabled = [&](const char* when) {
            const QString at = name + QStringLiteral(", ") + QLatin1String(when);
            QVERIFY2(OwnEnabled(w.p) == (row.index == 1 || row.index == 2), qPrintable(at));
            QVERIFY2(OwnEnabled(w.cb1) == (row.index == 1), qPrintable(at));
            QVERIFY2(OwnEnabled(w.cb2) == (row.index == 2), qPrintable(at));
        };
        expectEnabled("first load");
        // A load that finds the same option again leaves them so.
        w.LoadSettings();
        expectEnabled("second load");
        // And after another option was shown, the load puts them back.
        w.rg3->SetItemIndex(row.index == 1 ? 2 : 1);
        w.LoadSettings();
        expectEnabled("load after a change");
    }
}

void ScheduleTest::tickAndClearTheEnabledList() {
    ScheduleFixture f;
    Tarchiv& w = *f.fixture.window;
    TickAll(w.cb1, 0);
    TickAll(w.cb2, 1u << 4);

    w.rg3->SetItemIndex(1);
    w.rg3Click();
    w.ball->click();
    QCOMPARE(Ticked(w.cb1), 7);
    QCOMPARE(Ticked(w.cb2), 1);  // the day list is left alone
    w.bno->click();
    QCOMPARE(Ticked(w.cb1), 0);
    QCOMPARE(Ticked(w.cb2), 1);

    w.rg3->SetItemIndex(2);
    w.rg3Click();
    TickAll(w.cb1, 1u << 2);
    w.ball->click();
    QCOMPARE(Ticked(w.cb2), 31);
    QCOMPARE(Ticked(w.cb1), 1);
    w.bnoClick(w.bno);
    QCOMPARE(Ticked(w.cb2), 0);

    // With neither list enabled the day list is the target.
    w.rg3->SetItemIndex(0);
    w.rg3Click();
    w.bnoClick(w.ball);
    QCOMPARE(Ticked(w.cb2), 31);
    QCOMPARE(Ticked(w.cb1), 1);
}

namespace {

// The hive of a schedule at 10:00 with the missed run switched on or off.
QString MissedRunHive(const kelvane::test::MissedCase& c, bool catchUp) {
    QString text = "[HKEY_LOCAL_MACHINE\\" + kRoot + "]\n";
    text += "\"TYPE_START\"=" + Dword(std::uint32_t(c.typeStart)) + "\n";
    text += "\"TIMESTART\"=" + HexOfDouble(kelvane::test::kTen) + "\n";
    text += "\"CATCHUP\"=" + Dword(catchUp ? 1 : 0) + "\n";
    if (c.lastRun) {
        text += "\"LASTRUN\"=" + HexOfDouble(*c.lastRun) + "\n";
    }
    text += "\n[HKEY_LOCAL_MACHINE\\" + kRoot + "\\week]\n";
    for (int d = 0; d < 7; ++d) {
        text += "\"" + QString::number(d) + "\"=" + Dword((c.weekMask >> d) & 1u) + "\n";
    }
    text += "\n[HKEY_LOCAL_MACHINE\\" + kRoot + "\\days]\n";
    for (int n = 0; n < 31; ++n) {
        text += "\"" + QString::number(n) + "\"=" + Dword((c.dayMask >> n) & 1u) + "\n";
    }
    return text;
}

}  // namespace

// The shared table of missed runs, through the window: one run when the case
// names a missed time, with an audit line naming it and LASTRUN moved to the
// start; none otherwise. The window's own check at the same moment then runs
// only where its window holds the time, so a start never runs twice.
void ScheduleTest::missedRunTableWhenTheScheduleStarts() {
    for (const kelvane::test::MissedCase& c : kelvane::test::kMissedCases) {
        if (c.lastRun && !std::isfinite(*c.lastRun)) {
            continue;  // the picker and the hive text hold only real times
        }
        WindowFixture fixture(MissedRunHive(c, true));
        fixture.clock.m_now = c.now;
        Tarchiv& w = fixture.Start();
        const QString audit = fixture.dir.filePath("audit.log");
        w.Audit().AuditEnabled = true;
        w.Audit().AuditFileName = audit.toStdString();
        int runs = 0;
        w.ScheduledRun = [&runs] { ++runs; };
        w.CheckMissedRun();
        QVERIFY2(runs == (c.missed ? 1 : 0), c.name);
        QFile file(audit);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const QString text = QString::fromStdString(kelvane::DecodeUtf8Or1251(
            std::string_view(bytes.constData(), std::size_t(bytes.size()))));
        // The audit names the missed time on the rows that have one, and no
        // missed run at all on the others.
        QVERIFY2(text.contains(QStringLiteral("Пропущенный запуск")) == bool(c.missed), c.name);
        if (c.missed) {
            QVERIFY2(
                text.contains(QString::fromStdString(kelvane::platform::FormatDateTime(*c.missed))),
                c.name);
        }
        const QString lastRun = ValueOf(fixture.ReadHive(), kRoot, "LASTRUN");
        if (c.missed) {
            QVERIFY2(lastRun == HexOfDouble(c.now), c.name);
        } else {
            QVERIFY2(lastRun == (c.lastRun ? HexOfDouble(*c.lastRun) : "<no value>"), c.name);
        }
        w.Timer1Timer();
        QVERIFY2(runs <= 1, c.name);
    }
}

void ScheduleTest::missedRunNeedsItsTickAndTheScheduleToItself() {
    const kelvane::test::MissedCase& missed = kelvane::test::kMissedCases[3];
    QVERIFY(missed.missed);
    for (const bool catchUp : {false, true}) {
        WindowFixture fixture(MissedRunHive(missed, catchUp));
        fixture.clock.m_now = missed.now;
        Tarchiv& w = fixture.Start();
        int runs = 0;
        w.ScheduledRun = [&runs] { ++runs; };
        w.nt1->setText(QStringLiteral("Stop NT Service"));
        w.nt1->setEnabled(true);
        w.CheckMissedRun();
        QCOMPARE(runs, 0);  // the service makes it up
        w.nt1->setText(QStringLiteral("Start NT Service"));
        w.CheckMissedRun();
        QCOMPARE(runs, catchUp ? 1 : 0);
    }
}

void ScheduleTest::nextRunShownFromTheControls() {
    ScheduleFixture f;
    Tarchiv& w = *f.fixture.window;
    w.rg3->SetItemIndex(0);
    w.rg3Click();
    QCOMPARE(w.NextRunLabel->text(), QStringLiteral("не запланирован"));
    f.MakeDue();
    w.rg3Click();
    // Due now: the next one is tomorrow at the same time.
    const QString next =
        QString::fromStdString(kelvane::platform::FormatDateTime(f.fixture.clock.m_now + 1.0));
    QCOMPARE(w.NextRunLabel->text(), next);
    QCOMPARE(w.LastRunLabel->text(), QStringLiteral("ещё не выполнялся"));
}

QTEST_MAIN(ScheduleTest)
#include "Schedule_test.moc"
