/*
 * Drives CommandRunner with RecordingHost, a fake host that records output lines, progress steps,
 * repaints, message passes and changes to the running flag, and with an audit callback that
 * collects the audit lines. Each test writes executable shell scripts into a temporary folder and
 * runs them through RunCommand or RunArguments. The cases cover how output is split into lines,
 * large output that ends while still in the pipe, failures to start, arguments given to the
 * program without any shell, cancelling (or a hook that throws) ending the whole process group as
 * seen in /proc, a stale cancel being cleared, and the outcome RunArguments reports. The audit
 * callback fails a test if it is called while the running flag is set.
 */
#include "console/core/CommandRunner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace kelvane::console {
namespace {

namespace fs = std::filesystem;

// Stands in for the main window and records everything the runner does to it.
class RecordingHost : public CommandRunnerHost {
  public:
    // Every line is recorded before the optional hook runs, so a hook can cancel or throw at a
    // chosen line.
    void AddOutputLine(const std::string& line) override {
        lines.push_back(line);
        if (onLine)
            onLine(line);
    }
    void StepProgress() override { ++steps; }
    void Repaint() override { ++repaints; }
    // runningAlwaysSet turns false if the runner pumps messages at any point when the command is
    // not marked as running.
    void ProcessMessages() override {
        ++messagePasses;
        if (!running)
            runningAlwaysSet = false;
    }
    // The runner polls this flag; tests set it from onLine or before the run starts.
    bool IsCancelRequested() const override { return cancelRequested; }
    void ClearCancelRequested() override { cancelRequested = false; }
    // Each change is kept in order; every test expects exactly true and then false, including runs
    // that fail to start or are cancelled.
    void SetCommandRunning(bool value) override {
        running = value;
        runningChanges.push_back(value);
    }
    // A run that produced output counts 1 here; a failed start counts 0.
    void CommandOutputEnded() override { ++outputEnded; }

    std::vector<std::string> lines;
    std::function<void(const std::string&)> onLine;
    int steps = 0;
    int repaints = 0;
    int messagePasses = 0;
    bool runningAlwaysSet = true;  // CommandRunning was true on every pass
    bool cancelRequested = false;
    bool running = false;
    std::vector<bool> runningChanges;
    int outputEnded = 0;
};

class CommandRunnerTest : public testing::Test {
  protected:
    // A script in the test folder with its execute bit.
    fs::path WriteScript(const fs::path& name, const std::string& body,
                         const std::string& firstLine = "#!/bin/sh\n") {
        // The parent folders are created because a script name may hold a subfolder, as in the
        // shell-syntax test.
        const fs::path path = m_dir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << firstLine << body;
        // owner_all sets the execute bit; tests that need a file that will not run remove it
        // afterwards.
        fs::permissions(path,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        return path;
    }

    // Double quotes keep a path with blanks or shell characters together as one program name when
    // the runner splits the command line.
    static std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

    // The audit line the runner writes once a command has started, whatever its exit code.
    std::string SuccessLine(const std::string& command) {
        return "Выполнение внешней команды:" + command;
    }

    RecordingHost m_host;
    std::vector<std::string> m_audit;
    // The audit lambda checks that m_host.running is false at every audit line, so audit writes
    // are only allowed after SetCommandRunning(false). m_host and m_audit are declared first so
    // that they exist before the runner is built.
    CommandRunner m_runner{m_host, [this](std::string_view line) {
                               EXPECT_FALSE(m_host.running) << "audit written while running";
                               m_audit.emplace_back(line);
                           }};
    const test::TempFolder m_temp;
    // Initialised from m_temp, which is declared just above, so it sees a folder that already
    // exists.
    const fs::path m_dir = m_temp.Path();
};

// ---------------------------------------------------------------- output lines

struct OutputCase {
    const char* name;
    std::string script;   // body of a /bin/sh script run with no arguments
    std::string command;  // used instead when the script is empty
    std::vector<std::string> lines;
    // StepProgress calls expected; there is one for each line closed by CR LF, LF or CR, and none
    // for the final line.
    int steps;
};

// Makes gtest print a row by its name and not by its bytes.
void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputLinesTest : public CommandRunnerTest, public testing::WithParamInterface<OutputCase> {};

TEST_P(OutputLinesTest, ReachTheMemoByTheLineRules) {
    const OutputCase& row = GetParam();
    // A row with no script uses its command as it is, to check that a bare program name is looked
    // up on PATH.
    const std::string command =
        row.script.empty() ? row.command : Quoted(WriteScript("out.sh", row.script));

    EXPECT_TRUE(m_runner.RunCommand(command));

    EXPECT_EQ(m_host.lines, row.lines);
    EXPECT_EQ(m_host.steps, row.steps);
    // Exactly one audit line, the success line with the command text unchanged.
    EXPECT_EQ(m_audit, std::vector<std::string>{SuccessLine(command)});
    EXPECT_EQ(m_host.runningChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(m_host.runningAlwaysSet);
    EXPECT_GT(m_host.messagePasses, 0);
    EXPECT_GT(m_host.repaints, 0);
    EXPECT_EQ(m_host.outputEnded, 1);
}

// A final line is always added, empty when the output ended with a line end; standard error is
// merged in order; bytes that are not valid UTF-8 are read as Windows-1251; a non-zero exit still
// counts as success for RunCommand; "cat" ends at once because standard input is empty.
const OutputCase kOutputCases[] = {
    {"CrLfLinesOneByOneThenEmptyLastLine", R"(printf 'one\r\ntwo\r\n')", "", {"one", "two", ""}, 2},
    {"LfEndsALine", R"(printf 'a\nb\nc\n')", "", {"a", "b", "c", ""}, 3},
    {"LastLineWithoutCr", R"(printf 'one\r\nlast')", "", {"one", "last"}, 1},
    {"MixedLineEnds",
     R"(printf 'one\r\ntwo\nthree\r\nfour')",
     "",
     {"one", "two", "three", "four"},
     3},
    {"CrAloneEndsALine", R"(printf 'a\rb\r')", "", {"a", "b", ""}, 2},
    {"NoOutputStillAddsTheEmptyLastLine", "true\n", "", {""}, 0},
    {"StandardErrorInterleavesInOrder",
     "printf 'out\\r\\n'\nprintf 'err\\r\\n' >&2\nprintf 'out2\\r\\n'\n",
     "",
     {"out", "err", "out2", ""},
     3},
    {"Utf8Kept", R"(printf 'Готово 100%%\r\n')", "", {"Готово 100%", ""}, 1},
    {"InvalidUtf8ReadAs1251",
     R"(printf '\317\360\350\342\345\362 ok\r\n')",
     "",
     {"Привет ok", ""},
     1},
    {"NonZeroExitCountsAsDone", "printf 'x'\nexit 7\n", "", {"x"}, 0},
    {"StandardInputIsEmptyNotTheConsoles", "cat\nprintf 'done'\n", "", {"done"}, 0},
    {"ProgramFoundOnPath", "", R"(printf "x\r\ny z")", {"x", "y z"}, 1},
};

// The row name becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Rows, OutputLinesTest, testing::ValuesIn(kOutputCases),
                         [](const testing::TestParamInfo<OutputCase>& row) {
                             return std::string(row.param.name);
                         });

// A command that ends with its last output still in the pipe loses none of it:
// the last lines are usually the verdict.
TEST_F(CommandRunnerTest, MuchOutputEndingInThePipeArrivesWhole) {
    // The output is far larger than a pipe buffer, so the runner must keep reading while the
    // command runs and drain the pipe after it exits.
    constexpr int kLines = 20000;  // 52 bytes each: about 1 MB
    const fs::path script = WriteScript(
        "big.sh",
        "awk 'BEGIN { for (i = 0; i < " + std::to_string(kLines) +
            "; i++) printf \"line %06d ........................................\\r\\n\", i }'\n"
            "printf 'verdict: all done'\n");

    EXPECT_TRUE(m_runner.RunCommand(Quoted(script)));

    // kLines lines plus the verdict; the verdict has no line end, so no empty line follows it.
    ASSERT_EQ(m_host.lines.size(), static_cast<std::size_t>(kLines) + 1);
    for (int i = 0; i < kLines; ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected,
                      "line %06d ........................................", i);
        ASSERT_EQ(m_host.lines[static_cast<std::size_t>(i)], expected) << "line " << i;
    }
    EXPECT_EQ(m_host.lines.back(), "verdict: all done");
    // The verdict is not closed by a line end, so it adds no step.
    EXPECT_EQ(m_host.steps, kLines);
}

// ------------------------------------------------------------ failure to start

struct StartFailureCase {
    const char* name;
    std::string command;  // "{dir}" stands for the test folder
};

void PrintTo(const StartFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class StartFailureTest : public CommandRunnerTest,
                         public testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, WritesTheErrorLineAndReturnsFalse) {
    // Three targets that cannot be run: a script without its execute bit, an executable file with
    // no interpreter line, and a folder.
    WriteScript("noexec.sh", "printf 'ran\\r\\n'\n");
    fs::permissions(m_dir / "noexec.sh", fs::perms::owner_read | fs::perms::owner_write);
    WriteScript("noshebang", "printf 'ran\\r\\n'\n", "");  // execute bit, no #! line
    fs::create_directories(m_dir / "folder");

    std::string command = GetParam().command;
    // Only the first "{dir}" is replaced; 5 is its length.
    if (const auto at = command.find("{dir}"); at != std::string::npos) {
        command.replace(at, 5, m_dir.string());
    }

    EXPECT_FALSE(m_runner.RunCommand(command));

    // The error line is the "ERROR:" prefix, the command, two blanks, then a message that quotes
    // the command; nothing reaches the output lines and CommandOutputEnded is not called.
    EXPECT_EQ(m_audit, std::vector<std::string>{"ERROR:Выполнение внешней команды:" + command +
                                                "  Error to execute \"" + command + "\""});
    EXPECT_TRUE(m_host.lines.empty());
    EXPECT_EQ(m_host.steps, 0);
    EXPECT_EQ(m_host.outputEnded, 0);
    EXPECT_EQ(m_host.runningChanges, (std::vector<bool>{true, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartFailureTest,
    testing::Values(StartFailureCase{"MissingPath", "/nonexistent/kelvane-arc a /tmp/x"},
                    StartFailureCase{"NotOnPath", "kelvane-no-such-program-7f3a -v"},
                    StartFailureCase{"EmptyLine", ""}, StartFailureCase{"BlanksOnly", "   "},
                    StartFailureCase{"EmptyQuotedProgram", R"("" a b)"},
                    StartFailureCase{"NoExecuteBit", "{dir}/noexec.sh"},
                    StartFailureCase{"ScriptWithoutShebangIsNotGivenToAShell", "{dir}/noshebang"},
                    StartFailureCase{"Folder", "{dir}/folder"}),
    [](const testing::TestParamInfo<StartFailureCase>& row) {
        return std::string(row.param.name);
    });

// ----------------------------------------------------------------- no shell

// Blanks, quotes and shell syntax in names are arguments, never commands.
TEST_F(CommandRunnerTest, NamesWithShellSyntaxRunNothing) {
    // The script's own path holds a blank, "$(...)" and ";", so the program name is checked as
    // well as the arguments; the script prints each argument it receives in brackets.
    const fs::path script = WriteScript("my tools $(touch pwned0);x/args.sh",
                                        "for a in \"$@\"; do printf '[%s]\\r\\n' \"$a\"; done\n");
    const std::string d = m_dir.string();
    // Double-quoted parts stay whole with their escaped quotes undone, while single quotes do not
    // group ("['single']"). Unquoted backticks, "|" and ">" only split at blanks and are passed on
    // literally.
    const std::string command =
        Quoted(script) + " \"file with blanks.txt\" \"$(touch " + d + "/pwned1)\" \"; touch " + d +
        "/pwned2 ;\" " + R"("a \"quoted\" name" 'single' `touch )" + d + "/pwned3` x|touch " + d +
        "/pwned4 >" + d + "/out \"Документы 2024.txt\"";

    EXPECT_TRUE(m_runner.RunCommand(command));

    const std::vector<std::string> expected = {
        "[file with blanks.txt]",
        "[$(touch " + d + "/pwned1)]",
        "[; touch " + d + "/pwned2 ;]",
        R"([a "quoted" name])",
        "['single']",
        "[`touch]",
        "[" + d + "/pwned3`]",
        "[x|touch]",
        "[" + d + "/pwned4]",
        "[>" + d + "/out]",
        "[Документы 2024.txt]",
        "",
    };
    EXPECT_EQ(m_host.lines, expected);
    // No marker file may appear in the test folder, in the script's folder or in the working
    // directory.
    for (const char* name : {"pwned0", "pwned1", "pwned2", "pwned3", "pwned4", "out"}) {
        EXPECT_FALSE(fs::exists(m_dir / name)) << name;
        EXPECT_FALSE(fs::exists(script.parent_path() / name)) << name;
        EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
    }
}

// ------------------------------------------------------------------- cancel

// A process counts as gone when it no longer exists or is only a zombie: its
// parent may be a reaper that is slow, or none at all in a container.
char ProcessState(pid_t pid) {
    // The state letter follows ") " after the command name, and rfind is used because the name
    // itself may contain ")"; an unreadable entry returns 0, meaning the process is gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return 0;
    return stat[close + 2];
}

// Zombie ('Z') and dead ('X') states count as gone, as the comment above explains.
bool IsLive(pid_t pid) {
    const char state = ProcessState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

// Scans the numeric /proc entries and returns every process of the group that is neither a zombie
// nor dead.
std::vector<pid_t> LiveGroupMembers(pid_t group) {
    std::vector<pid_t> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        // After the name, /proc/<pid>/stat lists the state, the parent pid and the process group,
        // in that order.
        fields >> state >> parent >> processGroup;
        if (processGroup == group && state != 'Z' && state != 'X') {
            members.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return members;
}

pid_t ReadPid(const fs::path& file) {
    // Returns 0 when the file is missing or empty, and the callers assert on that.
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

struct CancelCase {
    const char* name;
    std::string prologue;  // put before the rest of the script
};

void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << c.name;
}

class CancelTest : public CommandRunnerTest, public testing::WithParamInterface<CancelCase> {
  protected:
    // A command that starts a child sleeping 60 s, says "started" and sleeps itself.
    std::string SleeperCommand() {
        // The script writes its own pid ($$) and its child's ($!) into the folder given as $1, and
        // the checks use the leader's pid as the group id. "started" is printed only after both
        // files are written.
        const fs::path script = WriteScript("sleeper.sh", GetParam().prologue +
                                                              "echo $$ > \"$1/leader.pid\"\n"
                                                              "sleep 60 &\n"
                                                              "echo $! > \"$1/child.pid\"\n"
                                                              "printf 'started\\r\\n'\n"
                                                              "sleep 60\n");
        return Quoted(script) + " " + Quoted(m_dir);
    }

    void ExpectGroupGone() {
        const pid_t leader = ReadPid(m_dir / "leader.pid");
        const pid_t child = ReadPid(m_dir / "child.pid");
        ASSERT_GT(leader, 0);
        ASSERT_GT(child, 0);
        // A signalled process lets go of its pipe before its exit is complete,
        // so allow the kernel a moment to finish; the sleepers would take 60 s.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls every 10 ms for at most 5 s, until both processes and every member of the group
        // are gone.
        while ((IsLive(leader) || IsLive(child) || !LiveGroupMembers(leader).empty()) &&
               std::chrono::steady_clock::now() < limit) {
            ::usleep(10000);
        }
        EXPECT_FALSE(IsLive(leader));
        EXPECT_FALSE(IsLive(child));
        EXPECT_TRUE(LiveGroupMembers(leader).empty());
        // Kill whatever a failure left behind, so that no sleeper outlives the test.
        if (IsLive(child))
            ::kill(child, SIGKILL);
        ::kill(-leader, SIGKILL);
    }
};

TEST_P(CancelTest, StopsTheCommandAndEverythingItStarted) {
    const std::string command = SleeperCommand();
    // Cancelling from the hook happens while the runner is handling the output, which is how a
    // press of the button during a run arrives.
    m_host.onLine = [this](const std::string& line) {
        if (line == "started")
            m_host.cancelRequested = true;  // the operator presses "Отмена"
    };

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_runner.RunCommand(command));
    const auto took = std::chrono::steady_clock::now() - start;

    // Ten seconds is far below the sleepers' 60, so taking longer means the runner waited for them
    // to end.
    EXPECT_LT(took, std::chrono::seconds(10)) << "the sleepers were waited for, not stopped";
    // The last empty line is still added after a cancel.
    EXPECT_EQ(m_host.lines, (std::vector<std::string>{"started", ""}));
    EXPECT_EQ(m_audit, std::vector<std::string>{SuccessLine(command)});
    EXPECT_EQ(m_host.runningChanges, (std::vector<bool>{true, false}));
    ExpectGroupGone();
}

// A host hook that fails mid-command: the command is stopped as on cancel, and
// the failure is reported like a failed start.
TEST_P(CancelTest, FailingHookStopsTheCommandAndIsReported) {
    const std::string command = SleeperCommand();
    // The exception leaves the hook in the middle of reading output; the runner must stop the
    // group and turn the message into the audit text.
    m_host.onLine = [](const std::string& line) {
        if (line == "started")
            throw std::runtime_error("memo full");
    };

    EXPECT_FALSE(m_runner.RunCommand(command));

    // The exception's message takes the place of the start-failure text after the two blanks.
    EXPECT_EQ(m_audit, std::vector<std::string>{"ERROR:Выполнение внешней команды:" + command +
                                                "  memo full"});
    EXPECT_EQ(m_host.runningChanges, (std::vector<bool>{true, false}));
    ExpectGroupGone();
}

INSTANTIATE_TEST_SUITE_P(Rows, CancelTest,
                         testing::Values(CancelCase{"Plain", ""},
                                         // Needs the SIGKILL after the grace.
                                         CancelCase{"IgnoringTerm", "trap '' TERM\n"}),
                         [](const testing::TestParamInfo<CancelCase>& row) {
                             return std::string(row.param.name);
                         });

// RunCommand clears a cancel left over from before, as a new command starts.
TEST_F(CommandRunnerTest, StaleCancelIsClearedAtTheStart) {
    // If the stale flag were honoured, the script would be stopped during its one-second sleep and
    // "finished" would never appear.
    m_host.cancelRequested = true;
    const fs::path script = WriteScript("late.sh", "sleep 1\nprintf 'finished'\n");

    EXPECT_TRUE(m_runner.RunCommand(Quoted(script)));

    EXPECT_EQ(m_host.lines, std::vector<std::string>{"finished"});
}

// ------------------------------------------------------------ how it ended

// The commands before a run and after a failed one are judged by how they
// ended; an argument with blanks (an archive's name) reaches them whole.
TEST_F(CommandRunnerTest, RunArgumentsTellsHowTheCommandEnded) {
    // The script prints its arguments joined by "|"; when the first is "wait" it prints "started"
    // and sleeps, and it exits with the code given as the second argument.
    const fs::path script =
        WriteScript("end.sh",
                    "printf '%s|' \"$@\"; echo\n[ \"$1\" = wait ] && { echo started; sleep 30; }\n"
                    "exit \"$2\"\n");
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool cancelOnStart;
        bool started, cancelled;
        // Empty when the program never started or was cancelled, since neither gives an exit code.
        std::optional<int> exitCode;
        bool succeeded;
    } rows[] = {
        {"exits_0", {script.string(), "a b.zip", "0"}, false, true, false, 0, true},
        {"exits_3", {script.string(), "a b.zip", "3"}, false, true, false, 3, false},
        {"not_found", {(m_dir / "missing.sh").string()}, false, false, false, std::nullopt, false},
        {"cancelled", {script.string(), "wait", "0"}, true, true, true, std::nullopt, false},
    };
    // Lines and audit are cleared per row because all rows share one fixture and one runner.
    for (const auto& row : rows) {
        m_host.lines.clear();
        m_audit.clear();
        m_host.onLine = [this, &row](const std::string& line) {
            if (row.cancelOnStart && line == "started")
                m_host.cancelRequested = true;
        };
        // The program and its arguments are passed as a list, so no splitting happens; "shown" is
        // the second argument passed.
        const CommandOutcome outcome = m_runner.RunArguments(row.arguments, "shown");
        EXPECT_EQ(outcome.started, row.started) << row.name;
        EXPECT_EQ(outcome.cancelled, row.cancelled) << row.name;
        EXPECT_EQ(outcome.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(outcome.Succeeded(), row.succeeded) << row.name;
        ASSERT_EQ(m_audit.size(), 1u) << row.name;
        // rfind with position 0 checks for a prefix: a started run writes the success line
        // whatever its exit code, and only a failed start writes "ERROR:".
        EXPECT_EQ(m_audit[0].rfind(row.started ? "Выполнение" : "ERROR:", 0), 0u) << m_audit[0];
        if (row.exitCode) {
            // "a b.zip|0|" shows that the argument with a blank arrived as a single argument.
            EXPECT_EQ(m_host.lines.at(0), "a b.zip|" + std::to_string(*row.exitCode) + "|")
                << row.name;
        }
    }
}

}  // namespace
}  // namespace kelvane::console
