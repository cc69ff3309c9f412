// How the worker starts the console and waits for it, behind an interface so
// tests can let a "console" run for hours of a driven clock.
//
// The real launcher starts the program with posix_spawnp, never through a
// shell, in a process group of its own, with the worker's environment (and so
// KELVANE_HOME) and its standard output and error. A console still running
// when its ConsoleProcess is destroyed is let go, never stopped: it finishes
// its backup on its own even after the service has stopped.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::service {

class ConsoleProcess {
  public:
    virtual ~ConsoleProcess() = default;
    // Waits up to `limit`; true once the console has ended.
    virtual bool WaitForEnd(std::chrono::milliseconds limit) = 0;
};

class ConsoleLauncher {
  public:
    virtual ~ConsoleLauncher() = default;
    // Starts arguments[0] with the rest as its arguments. Nothing, with
    // `error` set to the errno value, when no process could be started.
    virtual std::unique_ptr<ConsoleProcess> Start(const std::vector<std::string>& arguments,
                                                  int& error) = 0;
};

class ChildProcessLauncher final : public ConsoleLauncher {
  public:
    std::unique_ptr<ConsoleProcess> Start(const std::vector<std::string>& arguments,
                                          int& error) override;
};

}  // namespace kelvane::service
