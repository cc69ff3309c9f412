// Backups of a tree that changes under them, run after run: the console in
// automatic mode on a state folder of its own, the tree changed between and
// during the runs (files created, rewritten, deleted, renamed, renamed by
// case only, grown, truncated), one run in four killed at a random moment and
// one in ten with the archive's folder on a nearly full file system. After
// every run the archive, when there is one, passes our own test and unzip's,
// each member holds bytes its path held (a whole version, or a prefix of one
// for a file that grew or shrank under a run), every file that stood still
// through a successful run is in whole, nothing temporary is left beside the
// archive once a run has ended by itself (a killed run leaves its temporary
// file; the next run removes it), and the settings hive still parses.
//
// KELVANE_SOAK_RUNS (default 80, about two minutes) and KELVANE_SOAK_SEED
// choose how many runs and which random choices; tools/soak.sh runs longer
// soaks. The seed is printed first, so a failure can be replayed (the
// choices, not the moments the kernel picks).
#include "platform/HiveFile.h"
#include "platform/HiveFormat.h"
#include "tests/platform/ServiceTestSupport.h"
#include "tests/soak/ChurnedTree.h"
#include "tests/soak/NearlyFullFolder.h"
#include "tests/soak/SoakProcess.h"
#include "tests/support/OneGroupHive.h"
#include "tests/support/ProcessStart.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace kelvane::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDefaultRuns = 80;
constexpr std::uint64_t kDefaultSeed = 20241;
// A run that takes longer has hung: a run of this tree takes seconds.
constexpr auto kRunBound = 120s;

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// The soak's state folder: one group backing up the churned tree with the
// mask "*.*" into <work>/archives/backup.zip, which every run updates; the
// archive is tested after each run (the default), the audit log is on.
struct TSoakHome {
    explicit TSoakHome(const fs::path& work)
        : home(work / "home"), source(work / "source"), archives(work / "archives") {
        fs::create_directories(home);
        fs::create_directories(archives);
        test::OneGroupHive{.prefix = "backup",
                           .groupName = "Churned",
                           .source = source,
                           .archives = archives,
                           .auditLog = home / "audit.log"}
            .WriteTo(home / "machine.reg");
    }

    std::map<std::string, std::string> Environment() const {
        return {{"KELVANE_HOME", home.string()},
                {"HOME", home.string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }

    fs::path Archive() const { return archives / "backup.zip"; }
    fs::path Hive() const { return home / "machine.reg"; }

    fs::path home, source, archives;
};

struct TFigures {
    int runs = 0;
    int kills = 0;
    int killsMidWrite = 0;  // killed runs that left their temporary file
    int fullDisk = 0;
    int fullDiskFailed = 0;  // full-disk runs that ended with exit code 1
    int fullDiskSkipped = 0;
    std::size_t changes = 0;
    std::size_t membersChecked = 0;
};

class TSoak {
  public:
    TSoak(const fs::path& work, std::uint64_t seed)
        : m_work(work),
          m_home(work),
          m_tree(m_home.source, seed),
          m_random(seed ^ 0x5eed),
          m_nearlyFull(work / "nearly-full") {}

    // Runs once; an empty answer when everything held, else what did not.
    std::string RunOnce(int run) {
        m_tree.Churn(3 + static_cast<int>(m_random() % 12));
        const bool kill = m_random() % 4 == 0;
        bool full = m_random() % 10 == 0;
        const std::uint64_t killAfterMs =
            m_random() % static_cast<std::uint64_t>(m_typicalMs * 1.2 + 1);
        const std::uint64_t archiveBytes =
            fs::exists(m_home.Archive()) ? fs::file_size(m_home.Archive()) : 0;
        const std::uint64_t freeBytes = m_random() % (archiveBytes + archiveBytes / 4 + 65536);
        if (full && !m_nearlyFull.Unavailable().empty()) {
            full = false;
            ++m_figures.fullDiskSkipped;
        }
        const bool hadArchive = fs::exists(m_home.Archive());
        const fs::path log = m_work / "console.out";
        const std::vector<std::string> console = {KELVANE_CONSOLE_PROGRAM, "/:a"};

        m_tree.StartChurning(20);
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = full ? m_nearlyFull.Start(m_home.archives, freeBytes, console, log,
                                                    m_home.Environment())
                               : test::StartLogged(console, log, m_home.Environment());
        if (pid > 0 && kill) {
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
            ::kill(pid, SIGKILL);
        }
        std::optional<int> exitCode;  // none: killed
        std::string failure;
        if (full) {
            const int code = m_nearlyFull.Finish();
            if (code >= 0)
                exitCode = code;
        } else {
            const TEnded ended = WaitEnded(pid, kRunBound);
            if (!ended.ended)
                failure = "the console did not end within the bound; ";
            if (ended.exitCode >= 0)
                exitCode = ended.exitCode;
        }
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
        m_tree.StopChurning();
        const int runPhase = m_tree.Phase();
        m_tree.NextPhase();

        ++m_figures.runs;
        m_figures.kills += kill && !exitCode;
        m_figures.fullDisk += full;
        m_figures.fullDiskFailed += full && exitCode == 1;
        if (!kill && !full && exitCode == 0)
            m_typicalMs = (m_typicalMs * 3 + static_cast<double>(tookMs)) / 4;

        const std::string how =
            std::string(kill ? " killed after " + std::to_string(killAfterMs) + " ms" : "") +
            (full ? " nearly full (" + std::to_string(freeBytes) + " bytes free)" : "");
        std::printf("soak run %d:%s exit %s, %lld ms\n", run, how.c_str(),
                    exitCode ? std::to_string(*exitCode).c_str() : "none (killed)",
                    static_cast<long long>(tookMs));
        std::fflush(stdout);

        // A run that was not killed succeeds; on a nearly full disk it may
        // also fail, with the failure's own exit code.
        if (exitCode && *exitCode != 0 && !(full && *exitCode == 1))
            failure += "exit code " + std::to_string(*exitCode) + "; ";
        if (!kill && !exitCode)
            failure += "ended by a signal nobody sent; ";
        failure += CheckHive();
        if (hadArchive && !fs::exists(m_home.Archive()))
            failure += "the archive of the earlier runs is gone; ";
        if (fs::exists(m_home.Archive()))
            failure += CheckArchive(runPhase, exitCode == 0);
        if (exitCode)
            failure += CheckNoTemporaries();
        else
            m_figures.killsMidWrite += !CheckNoTemporaries().empty();
        if (!failure.empty())
            failure += "\nconsole output:\n" + test::ReadFile(log);
        return failure;
    }

    const TFigures& Figures() {
        m_figures.changes = m_tree.Changes();
        return m_figures;
    }
    const std::string& FullDiskUnavailable() const { return m_nearlyFull.Unavailable(); }

  private:
    std::string CheckHive() const {
        try {
            platform::ParseHive(platform::ReadHiveBytes(m_home.Hive()), m_home.Hive());
        } catch (const std::exception& e) {
            return std::string("the hive does not parse: ") + e.what() + "; ";
        }
        return {};
    }

    std::string CheckNoTemporaries() const {
        std::string left;
        for (const auto& entry : fs::directory_iterator(m_home.archives)) {
            const std::string name = entry.path().filename().string();
            if (name != "backup.zip" && name != "backup.log")
                left += " " + name;
        }
        return left.empty() ? std::string() : "left in the archives' folder:" + left + "; ";
    }

    // Both testers pass the archive; every member holds bytes its path held;
    // after a successful run, every file that stood still through it is in.
    std::string CheckArchive(int runPhase, bool succeeded) {
        const std::string archive = m_home.Archive().string();
        std::string failure;
        const test::ProcessResult ours = test::RunProcess({KELVANE_ZIP_PROGRAM, "-t", archive});
        if (ours.exitCode != 0)
            failure += "kelvane-zip -t: exit " + std::to_string(ours.exitCode) + ": " + ours.out +
                       ours.err + "; ";
        const test::ProcessResult peer = test::RunProcess({"/usr/bin/unzip", "-tqq", archive});
        if (peer.exitCode != 0)
            failure += "unzip -t: exit " + std::to_string(peer.exitCode) + ": " + peer.out +
                       peer.err + "; ";
        const fs::path out = m_work / "extracted";
        fs::remove_all(out);
        const test::ProcessResult extracted =
            test::RunProcess({"/usr/bin/unzip", "-qq", "-o", archive, "-d", out.string()});
        if (extracted.exitCode != 0)
            return failure + "unzip -x: exit " + std::to_string(extracted.exitCode) + ": " +
                   extracted.err + "; ";
        // Members are stored under the source folder's full path.
        const fs::path root = out / m_home.source.relative_path();
        std::map<std::string, std::string> members;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (entry.is_regular_file())
                members[entry.path().lexically_relative(root).generic_string()] =
                    test::ReadFile(entry.path());
        }
        // A file that stood still through a successful run is in its archive
        // whole; any member holds a version of its path or a prefix of one.
        std::set<std::string> stable;
        if (succeeded) {
            for (const std::string& path : m_tree.StablePaths(runPhase)) {
                stable.insert(path);
                if (members.count(path) == 0)
                    failure += "the unchanged file " + path + " is not in the archive; ";
            }
        }
        for (const auto& [path, bytes] : members) {
            const std::string why = m_tree.Explain(path, bytes, stable.count(path) > 0);
            ++m_figures.membersChecked;
            if (!why.empty())
                failure += "member " + path + ": " + why + "; ";
        }
        return failure;
    }

    fs::path m_work;
    TSoakHome m_home;
    TChurnedTree m_tree;
    std::mt19937_64 m_random;
    TNearlyFullFolder m_nearlyFull;
    double m_typicalMs = 1000;
    TFigures m_figures;
};

TEST(Soak, BackupsOfAChangingTreeStayWhole) {
    const int runs = static_cast<int>(FromEnvironment("KELVANE_SOAK_RUNS", kDefaultRuns));
    const std::uint64_t seed = FromEnvironment("KELVANE_SOAK_SEED", kDefaultSeed);
    std::printf("soak: %d runs, seed %llu (again: tools/soak.sh --runs %d --seed %llu)\n", runs,
                static_cast<unsigned long long>(seed), runs, static_cast<unsigned long long>(seed));
    test::TempFolder work;
    TSoak soak(work.Path(), seed);
    if (!soak.FullDiskUnavailable().empty())
        std::printf("soak: the nearly full runs are skipped: %s\n",
                    soak.FullDiskUnavailable().c_str());
    const auto started = std::chrono::steady_clock::now();
    int failed = 0;
    for (int run = 0; run < runs && failed == 0; ++run) {
        const std::string failure = soak.RunOnce(run);
        if (!failure.empty()) {
            ++failed;
            ADD_FAILURE() << "seed " << seed << ", run " << run << ": " << failure;
        }
    }
    const TFigures& f = soak.Figures();
    std::printf(
        "soak figures: seed %llu, %d runs, %d killed (%d of them while writing the archive), %d "
        "nearly full (%d of them failed, %d skipped), %zu changes to the tree, %zu members "
        "checked, %d failed runs, %lld s\n",
        static_cast<unsigned long long>(seed), f.runs, f.kills, f.killsMidWrite, f.fullDisk,
        f.fullDiskFailed, f.fullDiskSkipped, f.changes, f.membersChecked, failed,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count()));
}

}  // namespace
}  // namespace kelvane::soak
