/*
 * Waits for a child with a bound by polling waitpid without blocking every 2 ms until it reaps the
 * pid or the deadline passes.
 */
#include "tests/soak/SoakProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace kelvane::soak {

TEnded WaitEnded(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    TEnded ended;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // At the bound the process is killed and reaped with a blocking wait, so no zombie stays;
        // the result keeps ended false and exitCode -1.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ended.ended = true;
    if (WIFEXITED(status))
        ended.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        ended.signal = WTERMSIG(status);
    return ended;
}

}  // namespace kelvane::soak
