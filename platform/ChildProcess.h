// One program started by the console (the command runner) or the scheduler,
// standard error captured through one pipe.
//
// Structure. The program is started with posix_spawnp, never through a shell:
// the first argument is looked up on PATH unless it holds a slash, and the
// others reach the program as they are. The child gets
// - its own process group (its id is the child's pid), so that stopping it
//   reaches everything it started, the way stopping a job does;
// - the write end of one pipe as both standard output and standard error, so
//   the two streams interleave in the order they were written;
// - /dev/null as standard input: it runs unseen and must never wait for an
//   answer; reading the console's terminal from a background process group
//   would stop it for good;
// - no other descriptor of ours (settings lock, audit file, sockets), and
//   default signal dispositions with nothing blocked.
// The pipe is asked for 1024 bytes of buffer; Linux rounds that up to a page.
// A program meant to outlive its starter (the console the scheduler starts)
// is started with ChildOutput::Inherit instead: it writes to our own standard
// output and error, so no pipe of ours can break under it when we end, and
// Release lets it go without stopping it.
//
// Waiting. "Has it ended" looks without waiting and without reaping. Waits
// with a limit poll a pidfd of the child together with the pipe, so a wait
// ends as soon as the child ends or new output comes; where pidfds are missing
// only the pipe is polled and the limit does the rest.
//
// The leader is reaped only by Close (or the destructor), after the last signal
// went to its group: while it is unreaped its pid, which is the group's id, can
// not be given to anyone else, so signalling the group never hits a stranger.
//
// Stopping. TerminateGroup sends SIGTERM (and SIGCONT, so stopped members see
// it) to the whole group, gives it kTerminateGrace to leave, and then sends
// SIGKILL to what is left. SIGTERM first lets an archiver remove its temporary
// file and leave the archive it was updating whole; SIGKILL bounds the wait
// for a program that ignores the request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::platform {

enum class ChildOutput {
    Pipe,     // standard output and error into our pipe (Read, BytesWaiting)
    Inherit,  // our own standard output and error; no pipe
};

class ChildProcess {
  public:
    static constexpr int kPipeBufferSize = 1024;
    static constexpr std::chrono::milliseconds kTerminateGrace{500};

    ChildProcess() = default;
    // A child still running is terminated with its group; then it is reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program arguments[0] with the given arguments. Returns 0, or
    // the error number when no process could be started (the program missing,
    // not executable, no arguments at all); then nothing is left open. The
    // child gets our environment, with each "NAME=value" of `environment` in
    // place of (or beside) the variable of that name.
    int Start(const std::vector<std::string>& arguments, ChildOutput output = ChildOutput::Pipe,
              const std::vector<std::string>& environment = {});

    // Bytes waiting in the pipe now.
    std::size_t BytesWaiting() const;

    // Reads up to `size` bytes without blocking; 0 when none are waiting.
    std::size_t Read(char* buffer, std::size_t size);

    // Whether the child has ended, without waiting and without reaping it.
    bool HasEnded();

    // Waits up to `limit` for the child to end or for new output; returns
    // whether the child has ended.
    bool WaitForEndOrOutput(std::chrono::milliseconds limit);

    // Stops the child and everything in its process group (see above). Output
    // written meanwhile is read and dropped so no writer blocks on a full pipe.
    void TerminateGroup();

    // Reaps the child, terminating its group first if it has not ended, and
    // closes the pipe. Members of the group that outlive an ended child are
    // left alone.
    void Close();

    // The exit code of the child Close reaped, when it exited by itself (not
    // by a signal).
    std::optional<int> ExitCode() const { return m_exitCode; }

    // Lets the child go on by itself: nothing is signalled, and our pipe and
    // pidfd are closed (a Pipe child's next write then fails). The child is
    // not reaped here; when it ends before this process, it stays a zombie
    // until this process ends and init takes it, so release only children
    // that run on while this process is about to end.
    void Release();

  private:
    // One poll of what is still worth watching: the leader's end (unless
    // seen) and the pipe (unless hung up); a plain sleep when neither is.
    void Poll(std::chrono::milliseconds limit);
    // posix_spawnp with the child's set-up; sets m_pid and m_pidFd on success.
    int Spawn(const std::vector<std::string>& arguments, int outputFd,
              const std::vector<std::string>& environment);
    void DiscardWaiting();

    pid_t m_pid = -1;
    int m_readFd = -1;
    int m_pidFd = -1;           // -1 where the kernel has no pidfds
    bool m_ended = false;       // the leader has exited (not yet reaped)
    bool m_pipeHungUp = false;  // every writer has closed the pipe
    std::optional<int> m_exitCode;
};

}  // namespace kelvane::platform
