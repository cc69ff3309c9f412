/*
 * Runs the kelvane-sc program as a child process against a service database in a fresh state
 * folder and checks its exit codes and both output streams. Each test sets up manager entries
 * directly through ServiceManager, then drives the tool through Sc(), which passes the folder in
 * KELVANE_HOME. The fixture's TempStateFolder kills any service process left running and removes
 * the folder when the test ends. The tests cover usage errors, a real service moved through its
 * states, the manager's numbered error texts, and the backup status that a query of the scheduler
 * reads from the settings hive.
 */
#include "platform/OleDateTime.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "service/core/RunStatus.h"
#include "service/core/ScheduleStore.h"
#include "tests/platform/ServiceTestSupport.h"
#include "tests/service/ScheduleRuleCases.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace kelvane::service {
namespace {

namespace fs = std::filesystem;
using platform::ServiceConfig;
using platform::ServiceManager;

class KelvaneScTest : public ::testing::Test {
  protected:
    // args is taken by value so that the program can be put in front; the child gets KELVANE_HOME
    // in addition to the test's own environment.
    test::ProcessResult Sc(std::vector<std::string> args) {
        args.insert(args.begin(), KELVANE_SC);
        return test::RunProcess(args, {{"KELVANE_HOME", m_home.Path().string()}});
    }

    // A failed ASSERT here returns only from Install, not from the calling test. The image path is
    // quoted, the same form KelvaneSched_test expects the scheduler's own install to write.
    void Install(const std::string& name) {
        auto manager = ServiceManager::Open(m_home.Path());
        ASSERT_TRUE(manager);
        ServiceConfig config;
        config.serviceName = name;
        config.displayName = "Kelvane";
        config.imagePath = std::string("\"") + KELVANE_TEST_SERVICE + "\"";
        ASSERT_TRUE(manager->CreateService(config));
    }

    test::TempStateFolder m_home;
};

// Help goes to standard output with exit code 0. Every malformed command line (no verb, a missing
// name, an extra or unknown argument) exits with 2 and prints usage on standard error.
TEST_F(KelvaneScTest, UsageAndBadArguments) {
    const auto help = Sc({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: kelvane-sc"), std::string::npos);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"query"}, {"list", "extra"}, {"frobnicate", "X"}, {"start", "a", "b"}}) {
        const auto result = Sc(args);
        EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args);
        EXPECT_NE(result.err.find("usage: kelvane-sc"), std::string::npos);
    }
}

TEST_F(KelvaneScTest, DrivesAServiceThroughItsStates) {
    Install("KelvaneSched");
    struct Step {
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // expected in standard output
        const char* err;  // expected in standard error ("" for none)
    };
    // The steps run in order, and each one relies on the state the previous step left.
    // "kelvanesched" in lower case still starts the service, so a name matches regardless of case.
    const Step steps[] = {
        {{"query", "KelvaneSched"}, 0, "state:             1 STOPPED", ""},
        {{"stop", "KelvaneSched"},
         1,
         "",
         "KelvaneSched: error 1062: The service has not been started.\n"},
        {{"pause", "KelvaneSched"}, 1, "", "error 1062: The service has not been started."},
        {{"start", "kelvanesched"}, 0, "state:             4 RUNNING", ""},
        {{"start", "KelvaneSched"},
         1,
         "",
         "KelvaneSched: error 1056: An instance of the service is already running."},
        {{"list"}, 0, "KelvaneSched             RUNNING", ""},
        {{"pause", "KelvaneSched"}, 0, "state:             7 PAUSED", ""},
        {{"continue", "KelvaneSched"}, 0, "state:             4 RUNNING", ""},
        {{"query", "KelvaneSched"}, 0, "controls accepted: stop, pause, continue, shutdown", ""},
        {{"stop", "KelvaneSched"}, 0, "state:             1 STOPPED", ""},
        {{"list"}, 0, "KelvaneSched             STOPPED                  0  Kelvane", ""},
    };
    for (const auto& step : steps) {
        const auto result = Sc(step.args);
        SCOPED_TRACE(testing::PrintToString(step.args) + "\nout: " + result.out +
                     "\nerr: " + result.err);
        EXPECT_EQ(result.exitCode, step.exitCode);
        EXPECT_NE(result.out.find(step.out), std::string::npos);
        // An empty expected text means standard error must be empty; any other text only has to
        // appear in it.
        if (*step.err) {
            EXPECT_NE(result.err.find(step.err), std::string::npos);
        } else {
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST_F(KelvaneScTest, ReportsManagerErrorsWithNumberAndText) {
    const auto missing = Sc({"query", "NoSuchService"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err,
              "kelvane-sc: NoSuchService: error 1060: The specified service does not exist as an "
              "installed service.\n");

    auto manager = ServiceManager::Open(m_home.Path());
    ASSERT_TRUE(manager);
    ServiceConfig config;
    config.serviceName = "Gone";
    // The service is registered with a program that does not exist, so start fails with error 3,
    // and list still shows the entry.
    config.imagePath = "\"" + (m_home.Path() / "removed-program").string() + "\"";
    ASSERT_TRUE(manager->CreateService(config));
    const auto gone = Sc({"start", "Gone"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.err, "kelvane-sc: Gone: error 3: The system cannot find the path specified.\n");

    const auto empty = Sc({"list"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_NE(empty.out.find("Gone "), std::string::npos);
}

// A query of the scheduler's service ends with where the backups stand, read
// from the settings without writing a byte; without the settings, and for any
// other service, it shows the status alone.
TEST_F(KelvaneScTest, QueryOfTheSchedulerShowsTheBackupsStatus) {
    using platform::TRegistry;
    // This reopens r on kWeekKey, so anything written to r afterwards lands there; in the
    // "recorded" row it is therefore called last.
    const auto allWeekAtTen = [](TRegistry& r) {
        r.WriteInteger("TYPE_START", kStartByWeekday);
        r.WriteDateTime("TIMESTART", test::kTen);
        ASSERT_TRUE(r.OpenKey(kWeekKey, true));
        for (int d = 0; d < 7; ++d) r.WriteInteger(std::to_string(d), 1);
    };
    struct Row {
        const char* name;
        const char* service;
        std::function<void(TRegistry&)> settings;  // none: no settings key
        const char* lastBackup;                    // nullptr: no status lines at all
        const char* lastScheduled;
        bool scheduled;  // whether a next run is named
    };
    const Row rows[] = {
        {"recorded", "KelvaneSched",
         [&](TRegistry& r) {
             // The expected line shows the last two numbers as files added and bytes; writing
             // kLastRunValue is what fills "last scheduled".
             WriteLastBackup(r, {test::At(14, 10, 0, 5), RunResult::Made,
                                 "/var/backups/office_2026-12-14.zip", 12, 3456789});
             r.WriteDateTime(kLastRunValue, test::At(14, 10, 0, 5));
             allWeekAtTen(r);
         },
         "14.12.2026 10:00:05  made (0)  /var/backups/office_2026-12-14.zip  12 files added  "
         "3456789 bytes",
         "14.12.2026 10:00:05", true},
        {"nothing_recorded_by_hand", "KelvaneSched",
         [](TRegistry& r) {
             // A start type of 0 leaves no next run, printed as "none (by hand only)".
             r.WriteInteger("TYPE_START", 0);
             r.WriteDateTime("TIMESTART", test::kTen);
         },
         "none recorded", "none recorded", false},
        {"no_schedule_saved", "KelvaneSched", [](TRegistry& r) { r.WriteString("PWD", ""); },
         "none recorded", "none recorded", false},
        {"refused_without_an_archive", "KelvaneSched",
         [&](TRegistry& r) {
             // An empty archive name prints as "no archive". With no kLastRunValue written, last
             // scheduled stays "none recorded" even though a schedule is saved.
             WriteLastBackup(r, {test::At(1, 23, 5, 0, 0, 11), RunResult::Refused, "", 0, 0});
             allWeekAtTen(r);
         },
         "01.11.2026 23:05:00  refused (4)  no archive  0 files added  0 bytes", "none recorded",
         true},
        {"control_characters_in_the_name", "KelvaneSched",
         [](TRegistry& r) {
             // The escape and newline in the name must appear escaped (\x1B, \x0A), and a count of
             // 1 uses the singular "file".
             WriteLastBackup(r, {test::At(14, 10, 0, 5), RunResult::MadeWithUnreadFiles,
                                 "/b/a\x1b[2J\n.zip", 1, 22});
         },
         "14.12.2026 10:00:05  made, some files unread (6)  /b/a\\x1B[2J\\x0A.zip  1 file added  "
         "22 bytes",
         "none recorded", false},
        {"no_settings", "KelvaneSched", nullptr, nullptr, nullptr, false},
        {"another_service", "Other", [&](TRegistry& r) { allWeekAtTen(r); }, nullptr, nullptr,
         false},
    };
    // The same schedule that allWeekAtTen writes, used to compute the expected next run.
    const ScheduleSettings allWeek =
        test::ScheduleCase{"", kStartByWeekday, test::kTen, 0, test::kAllWeek, 0, false}.Settings();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty folder, so no service or hive from the previous row
        // remains.
        fs::remove_all(m_home.Path());
        fs::create_directory(m_home.Path());
        Install(row.service);
        if (row.settings) {
            TRegistry reg(m_home.Path() / "machine.reg");
            reg.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, true));
            row.settings(reg);
        }
        // A byte-for-byte snapshot of the hive; comparing it after the query shows the query wrote
        // nothing.
        const std::string hive = test::ReadFile(m_home.Path() / "machine.reg");

        const platform::SystemClock clock;
        // The tool reads the clock between these two calls, so the next run it prints may equal
        // either value.
        const auto before = NextScheduledTime(allWeek, clock.Now());
        const auto query = Sc({"query", row.service});
        const auto after = NextScheduledTime(allWeek, clock.Now());
        SCOPED_TRACE(query.out + query.err);
        EXPECT_EQ(query.exitCode, 0);
        EXPECT_EQ(query.err, "");
        EXPECT_EQ(test::ReadFile(m_home.Path() / "machine.reg"), hive);

        const auto statusAt = query.out.find("  process id:");
        ASSERT_NE(statusAt, std::string::npos);
        const std::string extra = query.out.substr(query.out.find('\n', statusAt) + 1);
        // The rows for no settings and for another service expect nothing after the process id
        // line.
        if (!row.lastBackup) {
            EXPECT_EQ(extra, "");
            continue;
        }
        std::set<std::string> next;
        // When no run is scheduled, both passes insert the same text, so the set holds a single
        // entry.
        for (const auto& at : {before, after}) {
            next.insert(std::string("  next scheduled:    ") +
                        (row.scheduled ? platform::FormatDateTime(*at) : "none (by hand only)") +
                        "\n");
        }
        const std::string expected = std::string("  last backup:       ") + row.lastBackup +
                                     "\n  last scheduled:    " + row.lastScheduled + "\n";
        EXPECT_EQ(extra.substr(0, expected.size()), expected);
        // std::min keeps substr from throwing when extra is shorter than the expected head.
        EXPECT_EQ(next.count(extra.substr(std::min(expected.size(), extra.size()))), 1u);
    }
}

}  // namespace
}  // namespace kelvane::service
