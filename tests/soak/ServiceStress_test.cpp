// The scheduler service started, paused, continued and stopped through
// kelvane-sc two hundred times while the console saves its settings again
// and again (automatic runs: each loads, saves every setting and records its
// backup) and a third writer adds values of its own. Every command must
// reach its state, the hive must parse after every cycle, and nobody's
// saved values may go missing.
#include "console/core/SettingsKeys.h"
#include "platform/HiveFile.h"
#include "platform/HiveFormat.h"
#include "platform/Registry.h"
#include "service/core/RunStatus.h"
#include "service/core/ScheduleStore.h"
#include "tests/platform/ServiceTestSupport.h"
#include "tests/support/OneGroupHive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace kelvane::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCycles = 200;
// Each command waits for its state in kelvane-sc; one that takes longer has
// met a state that never ends.
constexpr auto kCommandBound = 30s;
constexpr const char* kOwnKey = "Software\\Tarvosk\\kelvane\\stress";

class ServiceStress : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path source = Home() / "source";
        fs::create_directories(source);
        fs::create_directories(Home() / "archives");
        std::ofstream(source / "a.txt") << "saved again and again\n";
        test::OneGroupHive{.prefix = "stress",
                           .groupName = "Stress",
                           .source = source,
                           .archives = Home() / "archives"}
            .WriteTo(Hive());
    }

    fs::path Home() const { return m_home.Path(); }
    fs::path Hive() const { return Home() / "machine.reg"; }
    std::map<std::string, std::string> Environment() const {
        return {{"KELVANE_HOME", Home().string()},
                {"HOME", Home().string()},
                {"KELVANE_SYSTEMD_UNIT_DIR", (Home() / "units").string()},
                {"KELVANE_SCHED_CHECK_INTERVAL_MS", "100"},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }

    // A command of kelvane-sc: its exit code 0, the state it reports, and
    // the time it took within the bound; empty when all held.
    std::string Command(const std::string& verb, const std::string& state) {
        const auto started = std::chrono::steady_clock::now();
        const test::ProcessResult result =
            test::RunProcess({KELVANE_SC_PROGRAM, verb, "KelvaneSched"}, Environment());
        const auto took = std::chrono::steady_clock::now() - started;
        if (result.exitCode == 0 && result.out.find(state) != std::string::npos &&
            took < kCommandBound)
            return {};
        return verb + ": exit " + std::to_string(result.exitCode) + " after " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
               " ms, expected \"" + state + "\"\nout: " + result.out + "\nerr: " + result.err;
    }

    // The hive parses, the console's settings and its last backup are there,
    // and so is every value the third writer has written.
    std::string HiveHolds(int ownValues) const {
        try {
            platform::ParseHive(platform::ReadHiveBytes(Hive()), Hive());
        } catch (const std::exception& e) {
            return std::string("the hive does not parse: ") + e.what();
        }
        platform::TRegistry reg(Hive());
        reg.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
        if (!reg.OpenKey(service::kSettingsRootKey, false))
            return "the settings key is gone";
        // Values once written are never taken away: after the first run of
        // the console, every setting it saves and its last backup are there.
        std::string missing;
        if (m_consoleRuns > 0) {
            for (const std::string_view name : console::kSaveOrder) {
                if (!reg.ValueExists(std::string(name)))
                    missing += " " + std::string(name);
            }
            if (!service::ReadLastBackup(reg))
                missing += " the last backup";
        }
        if (!reg.OpenKey(kOwnKey, false) && ownValues > 0)
            return "the third writer's key is gone";
        for (int i = 0; i < ownValues; ++i) {
            if (reg.ReadInteger("v" + std::to_string(i)) != i)
                missing += " v" + std::to_string(i);
        }
        return missing.empty() ? std::string() : "missing from the hive:" + missing;
    }

    test::TempStateFolder m_home;
    std::atomic<int> m_consoleRuns{0};
};

TEST_F(ServiceStress, StartPauseContinueStopWhileTheConsoleSaves) {
    ASSERT_EQ(
        test::RunProcess({KELVANESCHED_PROGRAM, "/Install", "/SILENT"}, Environment()).exitCode, 0);
    std::atomic<bool> stop{false};
    std::string consoleFailure;
    std::thread console([&] {
        while (!stop && consoleFailure.empty()) {
            const test::ProcessResult run =
                test::RunProcess({KELVANE_CONSOLE_PROGRAM, "/:a"}, Environment());
            if (run.exitCode != 0)
                consoleFailure = "console exit " + std::to_string(run.exitCode) + ": " + run.err;
            ++m_consoleRuns;
        }
    });
    std::atomic<int> ownValues{0};
    std::string writerFailure;
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            try {
                platform::TRegistry reg(Hive());
                reg.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
                reg.OpenKey(kOwnKey, true);
                reg.WriteInteger("v" + std::to_string(i), i);
                reg.CloseKey();
                ownValues = i + 1;
            } catch (const std::exception& e) {
                writerFailure = e.what();
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });

    int cycle = 0;
    for (; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::string failure = Command("start", "4 RUNNING");
        if (failure.empty())
            failure = Command("pause", "7 PAUSED");
        if (failure.empty())
            failure = Command("continue", "4 RUNNING");
        if (failure.empty())
            failure = Command("stop", "1 STOPPED");
        if (failure.empty())
            failure = Command("query", "1 STOPPED");
        if (failure.empty())
            failure = HiveHolds(ownValues);
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            break;
        }
    }
    stop = true;
    console.join();
    writer.join();
    EXPECT_EQ(consoleFailure, "");
    EXPECT_EQ(writerFailure, "");
    EXPECT_GT(m_consoleRuns, 0);
    EXPECT_EQ(HiveHolds(ownValues), "");
    std::printf("service stress: %d cycles, %d console runs, %d values of the third writer\n",
                cycle, m_consoleRuns.load(), ownValues.load());
    EXPECT_EQ(
        test::RunProcess({KELVANESCHED_PROGRAM, "/UnInstall", "/SILENT"}, Environment()).exitCode,
        0);
    EXPECT_EQ(test::ReadFile(Home() / "eventlog").find("Service failed"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::soak
