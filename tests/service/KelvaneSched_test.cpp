// kelvanesched end to end, in real processes on a fresh state folder: the
// switches, the service database entry and the systemd unit, then a service
// that starts a stand-in console on schedule, is paused and continued, and
// stops while a console runs without stopping that console.
#include "platform/OleDateTime.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/WinError.h"
#include "service/core/RunStatus.h"
#include "service/core/ScheduleRule.h"
#include "service/core/TMyThread.h"
#include "tests/platform/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kelvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RootKey;
using platform::SystemErrorText;
using platform::TRegistry;

class KelvaneSchedTest : public ::testing::Test {
  protected:
    fs::path Home() const { return m_home.Path(); }
    fs::path Units() const { return Home() / "units"; }

    std::map<std::string, std::string> Environment() const {
        return {{"KELVANE_HOME", Home().string()},
                {"KELVANE_SYSTEMD_UNIT_DIR", Units().string()},
                {"KELVANE_SCHED_CHECK_INTERVAL_MS", "100"}};
    }
    test::ProcessResult Sched(std::vector<std::string> args) {
        args.insert(args.begin(), KELVANESCHED);
        return test::RunProcess(args, Environment());
    }
    test::ProcessResult Sc(std::vector<std::string> args) {
        args.insert(args.begin(), KELVANE_SC);
        return test::RunProcess(args, Environment());
    }

    std::string WantedBy() const {
        return ::geteuid() == 0 ? "multi-user.target" : "default.target";
    }

    test::TempStateFolder m_home;
};

TEST_F(KelvaneSchedTest, InstallsAndUninstallsWithTheSystemsTexts) {
    const auto installed = Sched({"/Install", "/SILENT"});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(installed.err, "");

    auto manager = platform::ServiceManager::Open(Home());
    ASSERT_TRUE(manager);
    auto service = manager->OpenService("KelvaneSched");
    ASSERT_TRUE(service);
    const auto config = service->QueryConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->displayName, "Kelvane");
    EXPECT_EQ(config->imagePath, std::string("\"") + KELVANESCHED + "\"");
    EXPECT_EQ(config->serviceType,
              platform::SERVICE_WIN32_OWN_PROCESS | platform::SERVICE_INTERACTIVE_PROCESS);
    EXPECT_EQ(config->startType, platform::SERVICE_AUTO_START);
    EXPECT_EQ(config->errorControl, platform::SERVICE_ERROR_SEVERE);

    // The unit: enabled, starting the service through kelvane-sc with this
    // state folder.
    const fs::path unit = Units() / "kelvanesched.service";
    const std::string text = test::ReadFile(unit);
    const std::string sc =
        "\"" + (fs::path(KELVANESCHED).parent_path() / "kelvane-sc").string() + "\"";
    EXPECT_NE(text.find("Type=oneshot\nRemainAfterExit=yes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Environment=\"KELVANE_HOME=" + Home().string() + "\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ExecStart=" + sc + " start KelvaneSched\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStop=" + sc + " stop KelvaneSched\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WantedBy=" + WantedBy() + "\n"), std::string::npos) << text;
    const fs::path link = Units() / (WantedBy() + ".wants") / "kelvanesched.service";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), unit);

    // Lower case and "-" are the same switch; the second install fails.
    const auto again = Sched({"-install"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "Service \"Kelvane\" failed to install with error: \"" +
                             SystemErrorText(platform::ERROR_SERVICE_EXISTS) + "\"\n");

    const auto query = Sc({"query", "KelvaneSched"});
    EXPECT_NE(query.out.find("1 STOPPED"), std::string::npos) << query.out;

    const auto removed = Sched({"/UnInstall"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.err, "Service uninstalled successfully\n");
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::is_symlink(link));

    const auto removedAgain = Sched({"-UNINSTALL", "-silent"});
    EXPECT_EQ(removedAgain.exitCode, 1);
    EXPECT_EQ(removedAgain.err, "Service \"Kelvane\" failed to uninstall with error: \"" +
                                    SystemErrorText(platform::ERROR_SERVICE_DOES_NOT_EXIST) +
                                    "\"\n");

    // Both switches: INSTALL wins. A switch must be the whole argument.
    EXPECT_EQ(Sched({"/uninstall", "/install", "/silent"}).exitCode, 0);
    EXPECT_TRUE(manager->OpenService("KelvaneSched"));
    EXPECT_EQ(Sched({"/UnInstallNow"}).exitCode, 1);  // runs as a service: 1063
    EXPECT_TRUE(manager->OpenService("KelvaneSched"));
    EXPECT_EQ(Sched({"/UnInstall", "/SILENT"}).exitCode, 0);
}

// Where systemd does not run the machine the install says how to start the
// service at boot and writes no unit.
TEST_F(KelvaneSchedTest, WithoutSystemdTheInstallSaysHowToStartAtBoot) {
    const auto installed =
        test::RunProcess({"/usr/bin/env", "KELVANE_SYSTEMD_UNIT_DIR=", KELVANESCHED, "/Install"},
                         {{"KELVANE_HOME", Home().string()}});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_NE(installed.err.find("Service installed successfully\n"), std::string::npos);
    EXPECT_NE(installed.err.find("KELVANE_HOME=" + Home().string()), std::string::npos);
    EXPECT_NE(installed.err.find("kelvane-sc start KelvaneSched"), std::string::npos)
        << installed.err;
    EXPECT_FALSE(fs::exists(Units()));
}

// Run directly, the program is no service: 1063 on standard error and in
// the event log.
TEST_F(KelvaneSchedTest, RunWithoutTheManagerFails) {
    const auto run = Sched({});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("error 1063"), std::string::npos) << run.err;
    const std::string events = test::ReadFile(Home() / "eventlog");
    EXPECT_NE(events.find("KelvaneSched\tError\t0\t0\tService failed on execute: " +
                          SystemErrorText(platform::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)),
              std::string::npos)
        << events;
}

class ScheduledRunTest : public KelvaneSchedTest {
  protected:
    void SetUp() override {
        // The stand-in console under a folder name with a blank in it.
        fs::create_directories(Home() / "Kelvane Console");
        m_console = Home() / "Kelvane Console" / "kelvane";
        fs::copy_file(KELVANE_FAKE_CONSOLE, m_console);
        fs::permissions(m_console, fs::perms::owner_all);
        WaitClearOfMidnight();
    }

    // A due time now: the window lasts 30 s from here, and no later than the
    // day's end, so a run that starts a minute before midnight waits for it.
    static void WaitClearOfMidnight() {
        platform::SystemClock clock;
        while (platform::TimeOfDayMs(clock.Now()) > 86'400'000 - 45'000)
            std::this_thread::sleep_for(500ms);
    }

    void Schedule(std::int32_t typeStart) {
        TRegistry reg(Home() / "machine.reg");
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, true));
        reg.WriteInteger("TYPE_START", typeStart);
        reg.WriteDateTime("TIMESTART", platform::SystemClock().Now());
        reg.WriteString("PROGRAMMPATH", m_console.string());
        ASSERT_TRUE(reg.OpenKey(kWeekKey, true));
        for (int d = 0; d < 7; ++d) reg.WriteInteger(std::to_string(d), 1);
    }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::istringstream in(test::ReadFile(Home() / "console.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::size_t Count(const char* prefix) const {
        std::size_t n = 0;
        for (const auto& line : Log()) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // Waits until every console started has ended; a check that read the
    // schedule just before it changed gets time to act on it first.
    bool Quiet() {
        std::this_thread::sleep_for(300ms);
        return test::WaitUntil([&] { return Count("start ") == Count("end "); }, 20s);
    }

    fs::path m_console;
};

TEST_F(ScheduledRunTest, StartsTheConsoleOnSchedulePausesContinuesAndStops) {
    ASSERT_EQ(Sched({"/Install", "/SILENT"}).exitCode, 0);
    Schedule(1);
    const auto started = Sc({"start", "KelvaneSched"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    EXPECT_NE(started.out.find("4 RUNNING"), std::string::npos) << started.out;

    // Due now: the console runs with "/:a" and this state folder.
    ASSERT_TRUE(test::WaitUntil([&] { return Count("end ") >= 1; }));
    const std::string first = Log().front();
    EXPECT_NE(first.find(" /:a home=" + Home().string()), std::string::npos) << first;
    Schedule(0);
    ASSERT_TRUE(Quiet());

    // Paused: a due time passes with no run.
    const auto paused = Sc({"pause", "KelvaneSched"});
    EXPECT_NE(paused.out.find("7 PAUSED"), std::string::npos) << paused.out;
    const std::size_t before = Count("start ");
    Schedule(1);
    std::this_thread::sleep_for(1s);  // ten checks' worth
    EXPECT_EQ(Count("start "), before);

    // Continued: the next check runs it.
    const auto continued = Sc({"continue", "KelvaneSched"});
    EXPECT_NE(continued.out.find("4 RUNNING"), std::string::npos) << continued.out;
    EXPECT_TRUE(test::WaitUntil([&] { return Count("start ") > before; }));
    Schedule(0);
    ASSERT_TRUE(Quiet());

    // A slow console: the service stops while it runs, and it finishes.
    std::ofstream(Home() / "console.delay") << 4000;
    const std::size_t slowBefore = Count("start ");
    Schedule(1);
    ASSERT_TRUE(test::WaitUntil([&] { return Count("start ") > slowBefore; }));
    const std::string slowLine = Log().back();
    const pid_t consolePid = std::stoi(slowLine.substr(6));
    const auto query = Sc({"query", "KelvaneSched"});
    const auto pidAt = query.out.find("process id:");
    ASSERT_NE(pidAt, std::string::npos);
    const pid_t servicePid = std::stoi(query.out.substr(pidAt + 11));

    const auto stopped = Sc({"stop", "KelvaneSched"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("1 STOPPED"), std::string::npos) << stopped.out;
    EXPECT_TRUE(test::ProcessAlive(consolePid));  // stopped while the console runs
    EXPECT_TRUE(test::WaitUntil([&] { return !test::ProcessAlive(servicePid); }, 10s));
    EXPECT_TRUE(Quiet());  // the console finished on its own
    EXPECT_EQ(Log().back(), "end " + std::to_string(consolePid));
    EXPECT_TRUE(test::WaitUntil([&] { return !test::ProcessAlive(consolePid); }, 10s));

    ASSERT_EQ(Sched({"/UnInstall", "/SILENT"}).exitCode, 0);
    // No framework failure was logged.
    EXPECT_EQ(test::ReadFile(Home() / "eventlog").find("Service failed"), std::string::npos);
}

// RUNONSTART: one run right after the service starts, with no schedule due.
TEST_F(ScheduledRunTest, RunsOnceAtStartWhenAsked) {
    ASSERT_EQ(Sched({"/Install", "/SILENT"}).exitCode, 0);
    {
        TRegistry reg(Home() / "machine.reg");
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, true));
        reg.WriteInteger("TYPE_START", 0);
        reg.WriteInteger("RUNONSTART", 1);
        reg.WriteDateTime("TIMESTART", 0.25);
        reg.WriteString("PROGRAMMPATH", m_console.string());
    }
    ASSERT_EQ(Sc({"start", "KelvaneSched"}).exitCode, 0);
    EXPECT_TRUE(test::WaitUntil([&] { return Count("end ") == 1; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Count("start "), 1u);
    EXPECT_EQ(Sc({"stop", "KelvaneSched"}).exitCode, 0);
    EXPECT_EQ(Sched({"/UnInstall", "/SILENT"}).exitCode, 0);
}

// Stopped over two scheduled times and started again: one console makes them
// up, handed the latest in MISSEDRUN, and the checks after it start no other.
TEST_F(ScheduledRunTest, MakesUpTheMissedRunOnceWhenStartedAgain) {
    ASSERT_EQ(Sched({"/Install", "/SILENT"}).exitCode, 0);
    const platform::TDateTime now = platform::SystemClock().Now();
    ScheduleSettings schedule;
    schedule.typeStart = kStartByWeekday;
    schedule.timeStart = now - 1.0 / 24;
    schedule.weekFlags.fill(true);
    const platform::TDateTime lastRun = now - 2;
    {
        TRegistry reg(Home() / "machine.reg");
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, true));
        reg.WriteInteger("TYPE_START", schedule.typeStart);
        reg.WriteDateTime("TIMESTART", schedule.timeStart);
        reg.WriteString("PROGRAMMPATH", m_console.string());
        reg.WriteInteger(kCatchUpValue, 1);
        reg.WriteDateTime(kLastRunValue, lastRun);
        ASSERT_TRUE(reg.OpenKey(kWeekKey, true));
        for (int d = 0; d < 7; ++d) reg.WriteInteger(std::to_string(d), 1);
    }
    const std::optional<platform::TDateTime> missed = MissedScheduledTime(schedule, lastRun, now);
    ASSERT_TRUE(missed);

    ASSERT_EQ(Sc({"start", "KelvaneSched"}).exitCode, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return Count("end ") == 1; }));
    const auto handedOver = [&] {
        TRegistry reg(Home() / "machine.reg");
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        return reg.OpenKey(kSettingsRootKey, false) && reg.ValueExists(kMissedRunValue);
    };
    EXPECT_TRUE(test::WaitUntil([&] { return !handedOver(); }));
    std::this_thread::sleep_for(1s);  // ten checks' worth
    EXPECT_EQ(Count("start "), 1u);
    const std::string line = Log().front();
    EXPECT_NE(
        line.find(" /:a home=" + Home().string() + " missed=" + platform::FormatDateTime(*missed)),
        std::string::npos)
        << line;

    EXPECT_EQ(Sc({"stop", "KelvaneSched"}).exitCode, 0);
    EXPECT_EQ(Sched({"/UnInstall", "/SILENT"}).exitCode, 0);
    TRegistry reg(Home() / "machine.reg");
    reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, false));
    const std::optional<platform::TDateTime> marked = ReadLastRun(reg);
    ASSERT_TRUE(marked);
    EXPECT_GE(*marked, now);
}

}  // namespace
}  // namespace kelvane::service
