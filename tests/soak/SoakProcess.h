// Waiting for the console as a soak does: the soak starts it with
// test::StartLogged and may kill it at a moment of its choosing; the wait is
// bounded, and a console still running at the bound is killed.
// Programs that simply run to their end go through test::RunProcess.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace kelvane::soak {

struct TEnded {
    bool ended = false;  // false: still running when the bound passed (then killed)
    int exitCode = -1;   // -1 when ended by a signal
    int signal = 0;
};

// Waits up to `bound` for the process to end; kills and reaps it when it
// does not.
TEnded WaitEnded(pid_t pid, std::chrono::milliseconds bound);

}  // namespace kelvane::soak
