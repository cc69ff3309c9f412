// The external command runner: starts one command line unseen, copies what it
// writes to standard output and standard error into the output memo line by
// line while it runs, keeps the window answering, and stops the command when
// the operator cancels. One audit line per command.
//
// Everything runs on the caller's (the window's) thread; the runner reaches the
// window only through CommandRunnerHost, so it is exercised without widgets.
//
// Output lines. The bytes are cut into lines by OutputLines (a line ends at
// CR, at LF, or at CR LF counted once, also across reads); each ended line
// goes to the memo and calls the progress hook. When the command ends,
// whatever is left is added as the last line, also when empty.
//
// The loop. Each pass repaints, reads what is waiting (at most one pipe's
// worth, so a pass stays short), looks without waiting whether the command has
// ended, and lets the window handle its messages. While output keeps coming the
// passes follow each other; when none is waiting it waits up to 500 ms for the
// command to end (or for more output). The loop ends when the command has ended
// or a cancel was requested. Output still in the pipe when the command ended is
// read to the end before the last line is added: it is usually the verdict.
// On cancel the command's whole process group is stopped (see ChildProcess).
//
// The command line is split into arguments by the Windows rules
// (SplitCommandLine) and no shell ever sees it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::console {

// What the main window provides to the runner. All calls come on the thread
// that called RunCommand.
class CommandRunnerHost {
  public:
    virtual ~CommandRunnerHost() = default;

    // Memo1: add one output line (UTF-8).
    virtual void AddOutputLine(const std::string& line) = 0;
    // Called once per output line that ended with a line end. The window steps
    // pbf in external-archiver mode (rg2 index 1) with NextCommandProgress and
    // does nothing otherwise.
    virtual void StepProgress() = 0;
    // Repaint the main window (once per pass, before reading).
    virtual void Repaint() = 0;
    // Let the message loop handle all pending messages (processEvents).
    virtual void ProcessMessages() = 0;
    // The CancelRequested flag: read on every pass, cleared by RunCommand.
    virtual bool IsCancelRequested() const = 0;
    virtual void ClearCancelRequested() = 0;
    // The CommandRunning flag: true from the start of a command to its end, in
    // every outcome.
    virtual void SetCommandRunning(bool running) = 0;
    // The command's output has ended: refresh the archive-name preview (rgClick).
    virtual void CommandOutputEnded() = 0;
};

// pbf after one output line: one step on, or back to 1 from 100 or more.
constexpr int NextCommandProgress(int position) {
    return position >= 100 ? 1 : position + 1;
}

// A command that could not be started; the message names the command line.
class CommandStartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How one command ended. Only the commands before a run and after a failed
// one look at more than `started`: the post-archive script's exit code has
// never counted, and scripts out there rely on that.
struct CommandOutcome {
    bool started = false;         // false: it could not be started (audited)
    bool cancelled = false;       // stopped on the operator's cancel
    std::optional<int> exitCode;  // when it exited by itself, not by a signal
    bool Succeeded() const { return started && !cancelled && exitCode == 0; }
};

class CommandRunner {
  public:
    // Appends one line to the audit log (WriteAudit); never fails visibly.
    using AuditWriter = std::function<void(std::string_view)>;

    static constexpr std::chrono::milliseconds kEndWait{500};

    CommandRunner(CommandRunnerHost& host, AuditWriter writeAudit);

    // Runs one command with auditing: clears CancelRequested, runs it through
    // ExecuteCaptured and writes "Выполнение внешней команды:" + command. True
    // when the command was started (it has ended or was stopped, whatever its
    // exit code). When it could not be started, or anything failed on the way,
    // writes "ERROR:Выполнение внешней команды:" + command + two blanks + the
    // error's message and returns false. Never throws.
    bool RunCommand(const std::string& command);

    // RunCommand for arguments already apart (one may hold blanks, as a file
    // name does); `shown` is the text for the audit line. Tells how the
    // command ended.
    CommandOutcome RunArguments(const std::vector<std::string>& arguments,
                                const std::string& shown);

    // Starts the command and copies its output into the memo until it ends or
    // is cancelled; then returns true. A command that cannot be started throws
    // CommandStartError("Error to execute \"<command>\""), as does a line with
    // no program in it. Errors from the host's hooks pass through after the
    // command (and its group) was stopped.
    bool ExecuteCaptured(const std::string& command);
    CommandOutcome ExecuteCaptured(const std::vector<std::string>& arguments,
                                   const std::string& shown);

  private:
    CommandRunnerHost& m_host;
    AuditWriter m_writeAudit;
};

}  // namespace kelvane::console
