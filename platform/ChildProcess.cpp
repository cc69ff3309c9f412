#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

namespace kelvane::platform {

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Moves a descriptor above the standard three, so that wiring the child's
// standard streams can never overwrite it before it was copied.
int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return lifted;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        m_ok = ::posix_spawnattr_init(&m_attributes) == 0;
        if (m_ok && ::posix_spawn_file_actions_init(&m_actions) != 0) {
            ::posix_spawnattr_destroy(&m_attributes);
            m_ok = false;
        }
    }
    ~SpawnSetup() {
        if (m_ok) {
            ::posix_spawn_file_actions_destroy(&m_actions);
            ::posix_spawnattr_destroy(&m_attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns 0 or an error number.
    // outputFd < 0: the child keeps our standard output and error.
    int Prepare(int outputFd) {
        if (!m_ok) {
            return ENOMEM;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        int error = ::posix_spawnattr_setflags(
            &m_attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (error == 0)
            error = ::posix_spawnattr_setpgroup(&m_attributes, 0);
        if (error == 0)
            error = ::posix_spawnattr_setsigmask(&m_attributes, &none);
        if (error == 0)
            error = ::posix_spawnattr_setsigdefault(&m_attributes, &all);
        if (error == 0 && outputFd >= 0)
            error = ::posix_spawn_file_actions_adddup2(&m_actions, outputFd, 1);
        if (error == 0 && outputFd >= 0)
            error = ::posix_spawn_file_actions_adddup2(&m_actions, outputFd, 2);
        if (error == 0) {
            error = ::posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (error == 0)
            error = ::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
        return error;
    }

    const posix_spawnattr_t* Attributes() const { return &m_attributes; }
    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }

  private:
    bool m_ok = false;
    posix_spawnattr_t m_attributes{};
    posix_spawn_file_actions_t m_actions{};
};

// Our environment with the given "NAME=value" entries in place of the
// variables of their names; the pointers refer into `changes` and environ.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& changes) {
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = nameOf(*entry);
        const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
            return nameOf(change) == name;
        });
        if (!replaced) {
            envp.push_back(*entry);
        }
    }
    for (const std::string& change : changes) {
        envp.push_back(const_cast<char*>(change.c_str()));
    }
    envp.push_back(nullptr);
    return envp;
}

}  // namespace

ChildProcess::~ChildProcess() {
    Close();
}

int ChildProcess::Start(const std::vector<std::string>& arguments, ChildOutput output,
                        const std::vector<std::string>& environment) {
    if (m_pid > 0 || m_readFd >= 0) {
        return EBUSY;
    }
    if (arguments.empty() || arguments.front().empty()) {
        return ENOENT;
    }
    m_exitCode.reset();
    if (output == ChildOutput::Inherit) {
        return Spawn(arguments, -1, environment);
    }

    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return errno;
    }
    int readFd = AboveStandardStreams(fds[0]);
    int writeFd = AboveStandardStreams(fds[1]);
    if (readFd < 0 || writeFd < 0) {
        const int error = errno;
        CloseFd(readFd);
        CloseFd(writeFd);
        return error;
    }
    // Best effort: the kernel rounds the size up to a page, and a pipe of any
    // size works.
    (void)::fcntl(writeFd, F_SETPIPE_SZ, kPipeBufferSize);
    (void)::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK);

    const int error = Spawn(arguments, writeFd, environment);
    CloseFd(writeFd);  // the child holds its own copies; ours would hide its end
    if (error != 0) {
        CloseFd(readFd);
        return error;
    }
    m_readFd = readFd;
    return 0;
}

int ChildProcess::Spawn(const std::vector<std::string>& arguments, int outputFd,
                        const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const std::vector<char*> envp = ChildEnvironment(environment);

    SpawnSetup setup;
    int error = setup.Prepare(outputFd);
    pid_t pid = -1;
    if (error == 0) {
        error = ::posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attributes(), argv.data(),
                               envp.data());
    }
    if (error != 0) {
        return error;
    }

    m_pid = pid;
    m_ended = false;
    m_pipeHungUp = outputFd < 0;  // no pipe: nothing to watch there
    // -1 on kernels without pidfds: then the pipe alone is polled. Called
    // directly: this C library's header lacks C linkage for its wrapper.
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

std::size_t ChildProcess::BytesWaiting() const {
    if (m_readFd < 0) {
        return 0;
    }
    int count = 0;
    if (::ioctl(m_readFd, FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<std::size_t>(count);
}

std::size_t ChildProcess::Read(char* buffer, std::size_t size) {
    if (m_readFd < 0 || size == 0) {
        return 0;
    }
    for (;;) {
        const ssize_t got = ::read(m_readFd, buffer, size);
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0) {
            m_pipeHungUp = true;
        }
        return 0;
    }
}

bool ChildProcess::HasEnded() {
    if (m_ended || m_pid <= 0) {
        return true;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) {
            // Only a child that is no longer ours gets here; treat it as gone.
            m_ended = true;
            return true;
        }
    }
    m_ended = info.si_pid != 0;
    return m_ended;
}

bool ChildProcess::WaitForEndOrOutput(std::chrono::milliseconds limit) {
    if (HasEnded()) {
        return true;
    }
    Poll(limit);
    return HasEnded();
}

void ChildProcess::Poll(std::chrono::milliseconds limit) {
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    if (m_pidFd >= 0 && !m_ended) {
        watched[count++] = pollfd{m_pidFd, POLLIN, 0};
    }
    const nfds_t pipeSlot = count;
    if (!m_pipeHungUp && m_readFd >= 0) {
        watched[count++] = pollfd{m_readFd, POLLIN, 0};
    }
    const int timeout =
        static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, limit.count()));
    const int ready = ::poll(count > 0 ? watched.data() : nullptr, count, timeout);
    if (ready > 0 && pipeSlot < count) {
        const short events = watched[pipeSlot].revents;
        // Hang-up with data still waiting is reported with POLLIN too; only
        // an empty pipe without writers stops being worth watching.
        if ((events & (POLLHUP | POLLERR)) != 0 && (events & POLLIN) == 0) {
            m_pipeHungUp = true;
        }
    }
}

void ChildProcess::DiscardWaiting() {
    std::array<char, kPipeBufferSize> scrap{};
    std::size_t waiting = BytesWaiting();
    while (waiting > 0) {
        const std::size_t got = Read(scrap.data(), std::min(waiting, scrap.size()));
        if (got == 0) {
            break;
        }
        waiting -= got;
    }
}

void ChildProcess::TerminateGroup() {
    if (m_pid <= 0) {
        return;
    }
    // The leader is not reaped yet, so the group id still belongs to it.
    ::kill(-m_pid, SIGTERM);
    ::kill(-m_pid, SIGCONT);

    // Every member holds the pipe unless it closed it, so the pipe's hang-up
    // together with the leader's end says the group has gone.
    const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
    constexpr std::chrono::milliseconds kSlice{50};
    for (;;) {
        DiscardWaiting();
        if (HasEnded() && m_pipeHungUp) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        Poll(std::min(left, kSlice));
    }
    ::kill(-m_pid, SIGKILL);
}

void ChildProcess::Release() {
    m_pid = -1;
    CloseFd(m_pidFd);
    CloseFd(m_readFd);
    m_ended = false;
    m_pipeHungUp = false;
}

void ChildProcess::Close() {
    if (m_pid > 0) {
        if (!HasEnded()) {
            TerminateGroup();
        }
        int status = 0;
        pid_t reaped = -1;
        while ((reaped = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        m_exitCode.reset();
        if (reaped == m_pid && WIFEXITED(status)) {
            m_exitCode = WEXITSTATUS(status);
        }
        m_pid = -1;
    }
    CloseFd(m_pidFd);
    CloseFd(m_readFd);
    m_ended = false;
    m_pipeHungUp = false;
}

}  // namespace kelvane::platform
