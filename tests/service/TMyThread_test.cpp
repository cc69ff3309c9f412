// The worker on a driven clock: days of checks in milliseconds, against the
// real settings hive of a fresh state folder and, where it matters, the real
// process launcher and event log.
#include "service/core/TMyThread.h"

#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "service/core/RunStatus.h"
#include "tests/platform/ServiceTestSupport.h"
#include "tests/service/ScheduleRuleCases.h"
#include "tests/service/WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace kelvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RegDataType;
using platform::RootKey;
using platform::TDateTime;
using platform::TRegistry;
using test::At;

constexpr const char* kProgram = "/opt/kelvane/bin/kelvane";

std::string Stamp(TDateTime value) {
    const platform::DateTimeParts p = platform::DecodeDateTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%02d.%02d %02d:%02d:%02d.%03d", p.day, p.month, p.hour,
                  p.minute, p.second, p.millisecond);
    return text;
}

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("KELVANE_HOME", m_home.Path().c_str(), 1); }

    fs::path Hive() const { return m_home.Path() / "machine.reg"; }

    // Writes the values given; nothing for those left out.
    struct Schedule {
        std::optional<std::int32_t> typeStart = 1;
        std::optional<TDateTime> timeStart;
        std::optional<std::int32_t> runOnStart;
        std::optional<std::uint32_t> weekMask = test::kAllWeek;
        std::optional<std::uint32_t> dayMask = test::kAllDays;
        std::string programPath = kProgram;
        std::optional<std::int32_t> catchUp;
        std::optional<TDateTime> lastRun;
    };
    static Schedule Sched(std::int32_t typeStart, TDateTime timeStart,
                          std::optional<std::int32_t> runOnStart = std::nullopt) {
        Schedule s;
        s.typeStart = typeStart;
        s.timeStart = timeStart;
        s.runOnStart = runOnStart;
        return s;
    }
    void Write(const Schedule& s) {
        TRegistry reg(Hive());
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, true));
        if (s.typeStart)
            reg.WriteInteger("TYPE_START", *s.typeStart);
        if (s.timeStart)
            reg.WriteDateTime("TIMESTART", *s.timeStart);
        if (s.runOnStart)
            reg.WriteInteger("RUNONSTART", *s.runOnStart);
        reg.WriteString("PROGRAMMPATH", s.programPath);
        if (s.catchUp)
            reg.WriteInteger(kCatchUpValue, *s.catchUp);
        if (s.lastRun)
            reg.WriteDateTime(kLastRunValue, *s.lastRun);
        if (s.weekMask) {
            ASSERT_TRUE(reg.OpenKey(kWeekKey, true));
            for (int d = 0; d < 7; ++d) reg.WriteInteger(std::to_string(d), (*s.weekMask >> d) & 1);
        }
        if (s.dayMask) {
            ASSERT_TRUE(reg.OpenKey(kDaysKey, true));
            for (int n = 0; n < 31; ++n) reg.WriteInteger(std::to_string(n), (*s.dayMask >> n) & 1);
        }
    }

    // Runs a worker on a clock from `start` until the clock has passed `end`
    // (or after its first check when `end` is not given); `atEachStep` may
    // act at every move of the clock.
    std::vector<std::string> Run(TDateTime start, std::optional<TDateTime> end,
                                 std::vector<std::chrono::milliseconds> durations = {},
                                 std::function<void(TDateTime)> atEachStep = {},
                                 ConsoleLauncher* realLauncher = nullptr) {
        test::DrivenClock clock(start);
        test::DrivenSleeper sleeper(clock);
        test::DrivenLauncher launcher(clock);
        launcher.SetDurations(std::move(durations));
        launcher.OnStart(m_atLaunch);
        platform::EventLog eventLog(kServiceSource, m_home.Path());
        TMyThread worker(WorkerParts{clock, sleeper, realLauncher ? *realLauncher : launcher,
                                     eventLog, Hive(), kCheckInterval});
        clock.OnAdvance([&] {
            if (atEachStep)
                atEachStep(clock.Now());
            if (!end || clock.Now() >= *end)
                worker.Terminate();
        });
        worker.Execute();
        m_checks = sleeper.Sleeps();
        m_released = launcher.Released();
        std::vector<std::string> stamps;
        for (const test::Launch& launch : launcher.Launches()) {
            EXPECT_EQ(launch.arguments, (std::vector<std::string>{kProgram, "/:a"}));
            stamps.push_back(Stamp(launch.at));
        }
        return stamps;
    }

    // A value of the settings root as the hive file holds it now: what a
    // console starting at this moment would read.
    std::optional<std::vector<std::uint8_t>> StoredBytes(const char* name) const {
        TRegistry reg(Hive());
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        if (!reg.OpenKey(kSettingsRootKey, false))
            return std::nullopt;
        return reg.ReadBinaryData(name);
    }
    std::optional<TDateTime> Stored(const char* name) const {
        TRegistry reg(Hive());
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        if (!reg.OpenKey(kSettingsRootKey, false))
            return std::nullopt;
        return reg.ReadDateTime(name);
    }
    // Records MISSEDRUN as each console starts.
    void WatchMissedRun() {
        m_seenMissed.clear();
        m_atLaunch = [this] { m_seenMissed.push_back(Stored(kMissedRunValue)); };
    }

    std::vector<std::string> EventLines() const {
        std::vector<std::string> lines;
        std::istringstream in(test::ReadFile(m_home.Path() / "eventlog"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static constexpr const char* kServiceSource = "KelvaneSched";
    test::TempStateFolder m_home;
    int m_checks = 0;
    int m_released = 0;
    std::function<void()> m_atLaunch;
    std::vector<std::optional<TDateTime>> m_seenMissed;
};

TDateTime Later(TDateTime at, std::chrono::milliseconds by) {
    return at + static_cast<double>(by.count()) / 86'400'000.0;
}

// The worker answers every row of the rule's table as the rule does.
TEST_F(WorkerTest, AgreesWithTheRuleTable) {
    for (const test::ScheduleCase& c : test::kScheduleCases) {
        SCOPED_TRACE(c.name);
        fs::remove(Hive());
        Schedule schedule = Sched(c.typeStart, c.timeStart);
        schedule.weekMask = c.weekMask;
        schedule.dayMask = c.dayMask;
        Write(schedule);
        const auto launches = Run(c.now, std::nullopt);
        EXPECT_EQ(launches.size(), c.due ? 1u : 0u);
    }
}

// Without TYPE_START or TIMESTART (or with a TIMESTART of another type) every
// check ends at once: no run, the start-up run included, and no flag created.
// The start-up run then comes with the first check that can read both.
TEST_F(WorkerTest, MissingScheduleValuesSkipEveryCheckAndTheStartUpRun) {
    enum class Fault { NoTypeStart, NoTimeStart, TimeStartAsDword };
    for (const Fault fault : {Fault::NoTypeStart, Fault::NoTimeStart, Fault::TimeStartAsDword}) {
        SCOPED_TRACE(static_cast<int>(fault));
        fs::remove(Hive());
        {
            TRegistry reg(Hive());
            reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, true));
            reg.WriteInteger("RUNONSTART", 1);
            reg.WriteString("PROGRAMMPATH", kProgram);
            if (fault != Fault::NoTypeStart)
                reg.WriteInteger("TYPE_START", 1);
            if (fault == Fault::NoTypeStart)
                reg.WriteDateTime("TIMESTART", At(1, 10, 0, 0));
            if (fault == Fault::TimeStartAsDword)
                reg.WriteInteger("TIMESTART", 10);
        }
        bool repaired = false;
        // A whole day of checks, then the console saves at 09:10 on the next.
        const auto launches = Run(At(14, 9, 0, 0), At(15, 11, 0, 0), {}, [&](TDateTime now) {
            if (!repaired && now >= At(15, 9, 10, 0)) {
                repaired = true;
                Schedule schedule = Sched(1, At(1, 10, 0, 0));
                schedule.weekMask = schedule.dayMask = std::nullopt;
                Write(schedule);
            }
            if (!repaired) {
                TRegistry reg(Hive());
                reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
                EXPECT_FALSE(reg.KeyExists(kWeekKey));
            }
        });
        // The start-up run at the first readable check; the flags were created
        // as 0 then, so 10:00 does not run.
        EXPECT_EQ(launches, (std::vector<std::string>{"15.12 09:10:00.000"}));
        TRegistry reg(Hive());
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kWeekKey, false));
        EXPECT_EQ(reg.ReadInteger("6"), 0);
    }
}

// A flag of another type is written back as a DWORD 0 and keeps its previous
// value for that check (at first: not set), so it does not run.
TEST_F(WorkerTest, FlagsOfTheWrongTypeAreWrittenBackAsZero) {
    Schedule schedule = Sched(1, At(1, 10, 0, 0));
    schedule.weekMask = 0x7e;
    schedule.dayMask = 0;
    Write(schedule);
    {
        TRegistry reg(Hive());
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kWeekKey, true));
        reg.WriteString("0", "1");  // Monday, as text
        reg.DeleteValue("3");
        ASSERT_TRUE(reg.OpenKey(kDaysKey, true));
        reg.WriteBinaryData("13", {1, 0, 0, 0});
        reg.WriteDateTime("30", 1.0);
    }
    const auto launches = Run(At(14, 10, 0, 10), std::nullopt);  // a Monday, due
    EXPECT_TRUE(launches.empty());

    TRegistry reg(Hive());
    reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kWeekKey, false));
    for (int d = 0; d < 7; ++d) {
        const std::string name = std::to_string(d);
        EXPECT_EQ(reg.GetDataType(name), RegDataType::Dword) << name;
        EXPECT_EQ(reg.ReadInteger(name), (d == 0 || d == 3) ? 0 : 1) << name;
    }
    ASSERT_TRUE(reg.OpenKey(kDaysKey, false));
    for (int n = 0; n < 31; ++n) {
        const std::string name = std::to_string(n);
        EXPECT_EQ(reg.GetDataType(name), RegDataType::Dword) << name;
        EXPECT_EQ(reg.ReadInteger(name), 0) << name;
    }
}

// RUNONSTART: the start-up run comes first in its check, and the window of
// that check uses the time taken before the run; the next check comes a full
// interval after the start-up run has ended.
TEST_F(WorkerTest, StartUpRunComesFirstAndUsesTheTimeTakenBeforeIt) {
    struct Row {
        const char* name;
        TDateTime serviceStart;
        std::chrono::milliseconds startUpRun;
        std::vector<std::string> launches;
    } const rows[] = {
        // Ends 10:00:10; its own check compared 09:59:50; next check 10:00:40.
        {"ends_after_ten", At(14, 9, 59, 50), 20s, {"14.12 09:59:50.000"}},
        // Ends 09:59:55; next check 10:00:25 is in the window.
        {"ends_before_ten", At(14, 9, 59, 50), 5s, {"14.12 09:59:50.000", "14.12 10:00:25.000"}},
        // Due in the same check: the start-up run first, the due run after it.
        {"due_in_same_check", At(14, 10, 0, 10), 10s, {"14.12 10:00:10.000", "14.12 10:00:20.000"}},
        // The due run starts at 10:00:35, outside the window, because the
        // window was compared at 10:00:25.
        {"due_run_after_window",
         At(14, 10, 0, 25),
         10s,
         {"14.12 10:00:25.000", "14.12 10:00:35.000"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(Hive());
        Write(Sched(1, At(1, 10, 0, 0), 1));
        EXPECT_EQ(Run(row.serviceStart, At(14, 10, 5, 0), {row.startUpRun, 1s}), row.launches);
    }
}

// RUNONSTART other than 1 asks for nothing; it is read once and never written.
TEST_F(WorkerTest, RunOnStartOnlyForOne) {
    for (const std::int32_t value : {0, 2, -1}) {
        fs::remove(Hive());
        Write(Sched(0, At(1, 10, 0, 0), value));
        EXPECT_TRUE(Run(At(14, 8, 0, 0), At(14, 8, 5, 0)).empty()) << value;
        TRegistry reg(Hive());
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, false));
        EXPECT_EQ(reg.ReadInteger("RUNONSTART"), value);
    }
}

// A console that runs for hours: no check meanwhile, and the scheduled time
// that passed is not made up; the next day runs as usual.
TEST_F(WorkerTest, ConsoleRunningForHoursMakesUpNothing) {
    Write(Sched(1, At(1, 10, 0, 0), 1));
    const auto launches = Run(At(14, 9, 0, 0), At(15, 11, 0, 0), {3h, 1min});
    EXPECT_EQ(launches, (std::vector<std::string>{"14.12 09:00:00.000", "15.12 10:00:00.000"}));
}

// A program that cannot be started: one event per due check, nothing else,
// and the checks go on.
TEST_F(WorkerTest, MissingProgramWritesOneEventPerDueCheck) {
    const std::string missing = (m_home.Path() / "no such folder" / "kelvane").string();
    Schedule schedule = Sched(2, At(1, 10, 0, 0));
    schedule.programPath = missing;
    Write(schedule);
    ChildProcessLauncher real;
    // Checks at 09:59:00, 09:59:30, 10:00:00 (due), 10:00:30 (due), 10:01:00 ...
    Run(At(14, 9, 59, 0), At(14, 10, 5, 0), {}, {}, &real);
    const auto lines = EventLines();
    ASSERT_EQ(lines.size(), 2u) << test::ReadFile(m_home.Path() / "eventlog");
    for (const std::string& line : lines) {
        EXPECT_NE(
            line.find("\tKelvaneSched\tInformation\t0\t0\tError excute \"" + missing + "\" /:a"),
            std::string::npos)
            << line;
    }
}

// A stop while the worker waits for a console ends the wait at the next step
// and lets the console run on.
TEST_F(WorkerTest, StopDuringTheWaitLeavesTheConsoleRunning) {
    Write(Sched(1, At(1, 10, 0, 0)));
    const auto launches = Run(At(14, 10, 0, 0), At(14, 11, 0, 0), {5h});
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(m_released, 1);
}

// The missed-run table through the worker: started at the row's time with
// CATCHUP 1 and the row's LASTRUN, its first check launches one console that
// finds the missed time in MISSEDRUN, which is gone once the console ended;
// LASTRUN then holds the start. Where the window holds the time instead, its
// own run is the one launch, with no MISSEDRUN. The second check launches
// nothing more.
TEST_F(WorkerTest, MakesUpTheMissedRunOnceAtTheFirstCheck) {
    for (const test::MissedCase& c : test::kMissedCases) {
        SCOPED_TRACE(c.name);
        fs::remove(Hive());
        Schedule schedule = Sched(c.typeStart, test::kTen);
        schedule.weekMask = c.weekMask;
        schedule.dayMask = c.dayMask;
        schedule.catchUp = 1;
        schedule.lastRun = c.lastRun;
        Write(schedule);
        const auto lastRunBefore = StoredBytes(kLastRunValue);
        WatchMissedRun();

        const auto launches = Run(c.now, Later(c.now, 45s), {1s});
        EXPECT_EQ(m_checks, 2);
        if (c.missed || IsScheduledRunDue(c.Settings(), c.now)) {
            EXPECT_EQ(launches, (std::vector<std::string>{Stamp(c.now)}));
            EXPECT_EQ(m_seenMissed, (std::vector<std::optional<TDateTime>>{c.missed}));
            EXPECT_EQ(Stored(kLastRunValue), c.now);
        } else {
            EXPECT_TRUE(launches.empty());
            EXPECT_EQ(StoredBytes(kLastRunValue), lastRunBefore);
        }
        EXPECT_FALSE(StoredBytes(kMissedRunValue));
    }
}

// Only CATCHUP 1 asks for the missed run; RUNONSTART and the missed run are
// one console, which carries MISSEDRUN only when a time was missed. Hours of
// checks after it bring no second run before the next scheduled time.
TEST_F(WorkerTest, OneRunAtStartWhateverAsksForIt) {
    // Off over Saturday's and Sunday's 10:00, started on Monday at 09:00.
    const TDateTime lastRun = At(12, 10, 0, 5);
    const TDateTime started = At(14, 9, 0, 0);
    const TDateTime yesterday = At(13, 10, 0, 0);
    struct Row {
        const char* name;
        std::function<void(TRegistry&)> catchUp;
        std::optional<std::int32_t> runOnStart;
        std::optional<TDateTime> lastRun;
        std::vector<std::optional<TDateTime>> seen;  // MISSEDRUN at each launch
    };
    const auto set = [](auto write) { return std::function<void(TRegistry&)>(write); };
    const Row rows[] = {
        {"catch_up_1",
         set([](TRegistry& r) { r.WriteInteger(kCatchUpValue, 1); }),
         {},
         lastRun,
         {yesterday}},
        {"catch_up_missing", set([](TRegistry&) {}), {}, lastRun, {}},
        {"catch_up_0",
         set([](TRegistry& r) { r.WriteInteger(kCatchUpValue, 0); }),
         {},
         lastRun,
         {}},
        {"catch_up_2",
         set([](TRegistry& r) { r.WriteInteger(kCatchUpValue, 2); }),
         {},
         lastRun,
         {}},
        {"catch_up_as_text",
         set([](TRegistry& r) { r.WriteString(kCatchUpValue, "1"); }),
         {},
         lastRun,
         {}},
        {"run_on_start_and_catch_up",
         set([](TRegistry& r) { r.WriteInteger(kCatchUpValue, 1); }),
         1,
         lastRun,
         {yesterday}},
        {"run_on_start_nothing_missed",
         set([](TRegistry& r) { r.WriteInteger(kCatchUpValue, 1); }),
         1,
         At(13, 10, 0, 5),
         {std::nullopt}},
        {"run_on_start_first_start",
         set([](TRegistry& r) { r.WriteInteger(kCatchUpValue, 1); }),
         1,
         std::nullopt,
         {std::nullopt}},
        {"run_on_start_catch_up_0",
         set([](TRegistry& r) { r.WriteInteger(kCatchUpValue, 0); }),
         1,
         lastRun,
         {std::nullopt}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(Hive());
        Schedule schedule = Sched(1, test::kTen, row.runOnStart);
        schedule.lastRun = row.lastRun;
        Write(schedule);
        {
            TRegistry reg(Hive());
            reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, false));
            row.catchUp(reg);
        }
        const auto lastRunBefore = StoredBytes(kLastRunValue);
        WatchMissedRun();

        const auto launches = Run(started, At(14, 9, 55, 0), {2min});
        EXPECT_EQ(launches.size(), row.seen.size());
        EXPECT_EQ(m_seenMissed, row.seen);
        if (!launches.empty()) {
            EXPECT_EQ(launches.front(), Stamp(started));
        }
        // Only a make-up run is a scheduled run.
        if (!row.seen.empty() && row.seen.front()) {
            EXPECT_EQ(Stored(kLastRunValue), started);
        } else {
            EXPECT_EQ(StoredBytes(kLastRunValue), lastRunBefore);
        }
        EXPECT_FALSE(StoredBytes(kMissedRunValue));
    }
}

// LASTRUN marks every run of the window, written before its console starts;
// a MISSEDRUN left behind is gone before a regular run's console reads the
// store. The start-up run alone leaves LASTRUN as it was.
TEST_F(WorkerTest, LastRunMarksScheduledRunsOnly) {
    {
        Write(Sched(1, test::kTen));
        {
            TRegistry reg(Hive());
            reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, false));
            reg.WriteDateTime(kMissedRunValue, At(1, 10, 0, 0));
        }
        std::vector<std::optional<TDateTime>> lastRunSeen;
        WatchMissedRun();
        m_atLaunch = [&, watch = m_atLaunch] {
            watch();
            lastRunSeen.push_back(Stored(kLastRunValue));
        };
        const auto launches = Run(At(14, 9, 0, 0), At(15, 11, 0, 0), {1min});
        EXPECT_EQ(launches, (std::vector<std::string>{"14.12 10:00:00.000", "15.12 10:00:00.000"}));
        EXPECT_EQ(lastRunSeen,
                  (std::vector<std::optional<TDateTime>>{At(14, 10, 0, 0), At(15, 10, 0, 0)}));
        EXPECT_EQ(m_seenMissed,
                  (std::vector<std::optional<TDateTime>>{std::nullopt, std::nullopt}));
        EXPECT_EQ(Stored(kLastRunValue), At(15, 10, 0, 0));
    }
    {
        fs::remove(Hive());
        Schedule schedule = Sched(1, test::kTen, 1);
        schedule.lastRun = At(13, 10, 0, 5);
        Write(schedule);
        m_atLaunch = {};
        EXPECT_EQ(Run(At(14, 12, 0, 0), At(14, 13, 0, 0), {1min}),
                  (std::vector<std::string>{"14.12 12:00:00.000"}));
        EXPECT_EQ(Stored(kLastRunValue), At(13, 10, 0, 5));
    }
}

// MISSEDRUN after a make-up run that did not end normally: a console that
// could not start leaves nothing behind; a stop while the console runs leaves
// it for that console, which names and removes it itself.
TEST_F(WorkerTest, MissedRunAfterAFailedStartAndAfterAStop) {
    const TDateTime started = At(14, 12, 0, 0);
    Schedule schedule = Sched(1, test::kTen);
    schedule.catchUp = 1;
    schedule.lastRun = At(12, 10, 0, 5);

    schedule.programPath = (m_home.Path() / "no such folder" / "kelvane").string();
    Write(schedule);
    ChildProcessLauncher real;
    Run(started, Later(started, 1min), {}, {}, &real);
    EXPECT_EQ(EventLines().size(), 1u);
    EXPECT_FALSE(StoredBytes(kMissedRunValue));
    EXPECT_EQ(Stored(kLastRunValue), started);

    fs::remove(Hive());
    schedule.programPath = kProgram;
    Write(schedule);
    EXPECT_EQ(Run(started, Later(started, 1min), {5h}).size(), 1u);
    EXPECT_EQ(m_released, 1);
    EXPECT_EQ(Stored(kMissedRunValue), At(14, 10, 0, 0));
    EXPECT_EQ(Stored(kLastRunValue), started);
}

// A store that cannot take the run's record (here its lock cannot be taken)
// costs no backup: the make-up run and the next day's run start all the same,
// without MISSEDRUN, and LASTRUN stays as it was.
TEST_F(WorkerTest, AStoreThatTakesNoRecordStillGetsItsBackups) {
    Schedule schedule = Sched(1, test::kTen);
    schedule.catchUp = 1;
    schedule.lastRun = At(12, 10, 0, 5);
    Write(schedule);
    const fs::path lock = fs::path(Hive()) += ".lock";
    fs::remove(lock);
    fs::create_directory(lock);
    WatchMissedRun();
    EXPECT_EQ(Run(At(14, 12, 0, 0), At(15, 10, 5, 0), {1min}),
              (std::vector<std::string>{"14.12 12:00:00.000", "15.12 10:00:00.000"}));
    EXPECT_EQ(m_seenMissed, (std::vector<std::optional<TDateTime>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(Stored(kLastRunValue), At(12, 10, 0, 5));
}

// The real sleeper: a stop ends the 30-second sleep at once.
TEST(WorkerThread, TerminateEndsTheSleepAtOnce) {
    test::TempStateFolder home;
    platform::SystemClock clock;
    InterruptibleSleeper sleeper;
    test::DrivenClock unused(0);
    test::DrivenLauncher launcher(unused);
    platform::EventLog eventLog("KelvaneSched", home.Path());
    TMyThread worker(WorkerParts{clock, sleeper, launcher, eventLog, home.Path() / "machine.reg",
                                 kCheckInterval});
    const auto started = std::chrono::steady_clock::now();
    worker.Start();
    worker.Hold();
    worker.Release();
    std::this_thread::sleep_for(50ms);
    worker.Terminate();
    worker.WaitFor();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // A stop while held also ends the worker.
    InterruptibleSleeper sleeper2;
    TMyThread held(WorkerParts{clock, sleeper2, launcher, eventLog, home.Path() / "machine.reg",
                               kCheckInterval});
    held.Hold();
    held.Start();
    held.Terminate();
    held.WaitFor();
    EXPECT_TRUE(launcher.Launches().empty());
}

}  // namespace
}  // namespace kelvane::service
