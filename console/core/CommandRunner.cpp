#include "console/core/CommandRunner.h"

#include "console/core/OutputLines.h"
#include "platform/ChildProcess.h"
#include "platform/CommandLine.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace kelvane::console {
using platform::ChildProcess;
using platform::SplitCommandLine;

namespace {

// CommandRunning is true from the start of a command to its end on every
// path, errors included.
class CommandRunningScope {
  public:
    explicit CommandRunningScope(CommandRunnerHost& host) : m_host(host) {
        m_host.SetCommandRunning(true);
    }
    ~CommandRunningScope() { m_host.SetCommandRunning(false); }
    CommandRunningScope(const CommandRunningScope&) = delete;
    CommandRunningScope& operator=(const CommandRunningScope&) = delete;

  private:
    CommandRunnerHost& m_host;
};

// Reads up to `limit` waiting bytes into the line buffer; returns how many.
std::size_t ReadInto(ChildProcess& child, OutputLines& lines, std::size_t limit) {
    std::array<char, ChildProcess::kPipeBufferSize> chunk{};
    const std::size_t got = child.Read(chunk.data(), std::min(limit, chunk.size()));
    lines.Take(chunk.data(), got);
    return got;
}

}  // namespace

CommandRunner::CommandRunner(CommandRunnerHost& host, AuditWriter writeAudit)
    : m_host(host), m_writeAudit(std::move(writeAudit)) {}

bool CommandRunner::RunCommand(const std::string& command) {
    return RunArguments(SplitCommandLine(command), command).started;
}

CommandOutcome CommandRunner::RunArguments(const std::vector<std::string>& arguments,
                                           const std::string& shown) {
    m_host.ClearCancelRequested();
    try {
        const CommandOutcome outcome = ExecuteCaptured(arguments, shown);
        m_writeAudit("Выполнение внешней команды:" + shown);
        return outcome;
    } catch (const std::exception& error) {
        m_writeAudit("ERROR:Выполнение внешней команды:" + shown + "  " + error.what());
        return {};
    }
}

bool CommandRunner::ExecuteCaptured(const std::string& command) {
    return ExecuteCaptured(SplitCommandLine(command), command).started;
}

CommandOutcome CommandRunner::ExecuteCaptured(const std::vector<std::string>& arguments,
                                              const std::string& shown) {
    CommandRunningScope running(m_host);

    ChildProcess child;
    if (child.Start(arguments) != 0) {
        throw CommandStartError("Error to execute \"" + shown + "\"");
    }

    // Each ended line steps the progress; the last one, which the output
    // left open, does not.
    OutputLines lines([this](const std::string& line, bool ended) {
        m_host.AddOutputLine(line);
        if (ended) {
            m_host.StepProgress();
        }
    });
    bool ended = false;
    for (;;) {
        m_host.Repaint();
        const std::size_t waiting = child.BytesWaiting();
        if (waiting > 0) {
            ReadInto(child, lines, waiting);
        }
        ended = child.HasEnded();
        m_host.ProcessMessages();
        if (waiting > 0 && !ended && !m_host.IsCancelRequested()) {
            continue;
        }
        m_host.ProcessMessages();
        if (ended || m_host.IsCancelRequested()) {
            break;
        }
        if (child.WaitForEndOrOutput(kEndWait)) {
            ended = true;
            break;
        }
    }

    if (ended) {
        // Everything the command wrote is in the pipe once it has ended; take
        // that much and no more, so a left-behind process that keeps writing
        // cannot hold the runner.
        std::size_t left = child.BytesWaiting();
        while (left > 0) {
            const std::size_t got = ReadInto(child, lines, left);
            if (got == 0) {
                break;
            }
            left -= got;
        }
    }
    lines.Finish();
    m_host.CommandOutputEnded();

    CommandOutcome outcome;
    outcome.started = true;
    if (m_host.IsCancelRequested()) {
        outcome.cancelled = true;
        child.TerminateGroup();
    }
    child.Close();
    outcome.exitCode = child.ExitCode();
    return outcome;
}

}  // namespace kelvane::console
