// The console as a soak starts it: started, then waited for with a bound or
// killed at a moment of the soak's choosing, its output kept in a file.
// Programs that simply run to their end go through test::RunProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelvane::soak {

struct TEnded {
    bool ended = false;  // false: still running when the bound passed (then killed)
    int exitCode = -1;   // -1 when ended by a signal
    int signal = 0;
};

// Starts `args` with the test's environment changed by `environment` (an
// empty value removes a variable); standard output and error go to `log`.
pid_t Start(const std::vector<std::string>& args, const std::filesystem::path& log,
            const std::map<std::string, std::string>& environment = {});

// Waits up to `bound` for the process to end; kills and reaps it when it
// does not.
TEnded WaitEnded(pid_t pid, std::chrono::milliseconds bound);

}  // namespace kelvane::soak
