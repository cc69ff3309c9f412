/*
 * Provides the real launcher: each console is a ChildProcess wrapped as a ConsoleProcess, started
 * with inherited output.
 */
#include "service/core/ConsoleLauncher.h"

#include "platform/ChildProcess.h"

namespace kelvane::service {

namespace {

class StartedConsole final : public ConsoleProcess {
  public:
    // An ended child is reaped; a running one is let go, never stopped.
    ~StartedConsole() override {
        if (m_child.HasEnded())
            m_child.Close();  // reaps it
        else
            m_child.Release();
    }

    bool WaitForEnd(std::chrono::milliseconds limit) override {
        return m_child.WaitForEndOrOutput(limit);
    }

    platform::ChildProcess& Child() { return m_child; }

  private:
    platform::ChildProcess m_child;
};

}  // namespace

std::unique_ptr<ConsoleProcess> ChildProcessLauncher::Start(
    const std::vector<std::string>& arguments, int& error) {
    auto console = std::make_unique<StartedConsole>();
    error = console->Child().Start(arguments, platform::ChildOutput::Inherit);
    // A nonzero result from Start is the errno value; the caller then gets nothing.
    if (error != 0)
        return nullptr;
    return console;
}

}  // namespace kelvane::service
