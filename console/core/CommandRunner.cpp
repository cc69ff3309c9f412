#include "console/core/CommandRunner.h"

#include "platform/ChildProcess.h"
#include "platform/CodePage.h"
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

class LineBuffer {
  public:
    explicit LineBuffer(CommandRunnerHost& host) : m_host(host) {}

    void Take(const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                m_host.AddOutputLine(DecodeUtf8Or1251(m_line));
                m_host.StepProgress();
                m_line.clear();
            } else if (c != '\n') {
                m_line += c;
            }
        }
    }

    void Finish() {
        m_host.AddOutputLine(DecodeUtf8Or1251(m_line));
        m_line.clear();
    }

  private:
    CommandRunnerHost& m_host;
    std::string m_line;  // raw bytes of the line being collected
};

// Reads up to `limit` waiting bytes into the line buffer; returns how many.
std::size_t ReadInto(ChildProcess& child, LineBuffer& line, std::size_t limit) {
    std::array<char, ChildProcess::kPipeBufferSize> chunk{};
    const std::size_t got = child.Read(chunk.data(), std::min(limit, chunk.size()));
    line.Take(chunk.data(), got);
    return got;
}

}  // namespace

CommandRunner::CommandRunner(CommandRunnerHost& host, AuditWriter writeAudit)
    : m_host(host), m_writeAudit(std::move(writeAudit)) {}

bool CommandRunner::RunCommand(const std::string& command) {
    m_host.ClearCancelRequested();
    try {
        const bool result = ExecuteCaptured(command);
        m_writeAudit("Выполнение внешней команды:" + command);
        return result;
    } catch (const std::exception& error) {
        m_writeAudit("ERROR:Выполнение внешней команды:" + command + "  " + error.what());
        return false;
    }
}

bool CommandRunner::ExecuteCaptured(const std::string& command) {
    CommandRunningScope running(m_host);

    ChildProcess child;
    if (child.Start(SplitCommandLine(command)) != 0) {
        throw CommandStartError("Error to execute \"" + command + "\"");
    }

    LineBuffer line(m_host);
    bool ended = false;
    for (;;) {
        m_host.Repaint();
        const std::size_t waiting = child.BytesWaiting();
        if (waiting > 0) {
            ReadInto(child, line, waiting);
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
            const std::size_t got = ReadInto(child, line, left);
            if (got == 0) {
                break;
            }
            left -= got;
        }
    }
    line.Finish();
    m_host.CommandOutputEnded();

    if (m_host.IsCancelRequested()) {
        child.TerminateGroup();
    }
    child.Close();
    return true;
}

}  // namespace kelvane::console
