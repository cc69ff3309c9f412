// The launch is a double fork so that the service is never the manager's
// child: the console lives for days and would otherwise collect a zombie per
// service run. Between fork and exec only async-signal-safe calls are made
// (the console has threads), so everything the children need - the argument
// and environment arrays, the program path - is built before the first fork.
//
// The start pipe carries the launch's outcome back: the intermediate child
// writes 'P' and the service's pid, a failed exec writes 'E' and errno, and the
// service's dispatcher writes 'R' once it listens. End of file before 'R'
// means the process ended without connecting.
#include "platform/ServiceLauncher.h"

#include "platform/CommandLine.h"

#include "platform/ServiceRuntime.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace kelvane::platform::service_runtime {
namespace {

using Clock = std::chrono::steady_clock;

// The program file the command names: by path when it holds a '/', else the
// first match on PATH. Returns the Windows error when there is none.
WinError ResolveProgram(const std::string& name, std::string& resolved) {
    auto check = [](const std::string& path) -> WinError {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return (errno == ENOENT || errno == ENOTDIR) ? ERROR_PATH_NOT_FOUND
                                                         : WinErrorFromErrno(errno);
        }
        if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
            return ERROR_ACCESS_DENIED;
        return ERROR_SUCCESS;
    };
    if (name.empty())
        return ERROR_PATH_NOT_FOUND;
    if (name.find('/') != std::string::npos) {
        std::error_code ec;
        resolved = std::filesystem::absolute(name, ec).string();
        if (ec)
            return ERROR_PATH_NOT_FOUND;
        return check(resolved);
    }
    const char* pathVariable = std::getenv("PATH");
    std::string_view path = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    WinError firstError = ERROR_PATH_NOT_FOUND;
    while (true) {
        const auto colon = path.find(':');
        std::string folder(path.substr(0, colon));
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + name;
        const WinError error = check(candidate);
        if (error == ERROR_SUCCESS) {
            std::error_code ec;
            resolved = std::filesystem::absolute(candidate, ec).string();
            return ec ? ERROR_PATH_NOT_FOUND : ERROR_SUCCESS;
        }
        if (error != ERROR_PATH_NOT_FOUND && firstError == ERROR_PATH_NOT_FOUND)
            firstError = error;
        if (colon == std::string_view::npos)
            break;
        path.remove_prefix(colon + 1);
    }
    return firstError;
}

std::vector<std::string> ServiceEnvironment(std::string_view serviceName,
                                            const std::filesystem::path& stateFolder) {
    const std::string home = std::string("KELVANE_HOME") + "=";
    const std::string name = std::string(kServiceNameVariable) + "=";
    const std::string ready = std::string(kReadyFdVariable) + "=";
    std::vector<std::string> result;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with(home) || entry.starts_with(name) || entry.starts_with(ready))
            continue;
        result.emplace_back(entry);
    }
    std::error_code ec;
    const auto absoluteHome = std::filesystem::absolute(stateFolder, ec);
    result.push_back(home + (ec ? stateFolder : absoluteHome).string());
    result.push_back(name + std::string(serviceName));
    result.push_back(ready + std::to_string(kReadyFd));
    return result;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

void WriteMessage(int fd, char tag, int value) {
    char message[1 + sizeof(int)];
    message[0] = tag;
    std::memcpy(message + 1, &value, sizeof value);
    [[maybe_unused]] const ssize_t n = ::write(fd, message, sizeof message);
}

// The service process, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecService(int pipeWrite, const char* program, char* const* argv,
                              char* const* envp) {
    ::setsid();  // its own session and process group: "kill the group" reaches it all
    const int ready = ::fcntl(pipeWrite, F_DUPFD_CLOEXEC, 10);
    const int null = ::open("/dev/null", O_RDWR);
    if (ready < 0 || null < 0) {
        WriteMessage(pipeWrite, 'E', errno);
        ::_exit(127);
    }
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(ready, kReadyFd);
    if (::close_range(kReadyFd + 1, ~0U, 0) != 0) {
        for (int fd = kReadyFd + 1; fd < 1024; ++fd) ::close(fd);
    }
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir("/") != 0) {
        WriteMessage(kReadyFd, 'E', errno);
        ::_exit(127);
    }
    ::execve(program, argv, envp);
    WriteMessage(kReadyFd, 'E', errno);
    ::_exit(127);
}

}  // namespace

WinError LaunchServiceProcess(std::string_view imagePath, std::string_view serviceName,
                              const std::filesystem::path& stateFolder,
                              std::chrono::milliseconds timeout) {
    std::vector<std::string> args = SplitCommandLine(imagePath);
    if (args.empty())
        return ERROR_PATH_NOT_FOUND;
    std::string program;
    if (const WinError error = ResolveProgram(args[0], program); error != ERROR_SUCCESS) {
        return error;
    }
    std::vector<std::string> environment = ServiceEnvironment(serviceName, stateFolder);
    const std::vector<char*> argv = Pointers(args);
    const std::vector<char*> envp = Pointers(environment);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return WinErrorFromErrno(errno);
    const int pipeRead = pipeFds[0];
    const int pipeWrite = pipeFds[1];

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int e = errno;
        ::close(pipeRead);
        ::close(pipeWrite);
        return WinErrorFromErrno(e);
    }
    if (middle == 0) {
        ::close(pipeRead);
        const pid_t service = ::fork();
        if (service == 0)
            ExecService(pipeWrite, program.c_str(), argv.data(), envp.data());
        WriteMessage(pipeWrite, 'P', service < 0 ? -errno : service);
        ::_exit(0);
    }
    ::close(pipeWrite);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    // Read the outcome.
    const auto deadline = Clock::now() + timeout;
    std::string received;
    pid_t servicePid = 0;
    WinError result = ERROR_PROCESS_ABORTED;
    bool done = false;
    while (!done) {
        // Parse what has arrived.
        while (!received.empty()) {
            const char tag = received[0];
            if (tag == kReadyByte) {
                result = ERROR_SUCCESS;
                done = true;
                break;
            }
            if ((tag != 'P' && tag != 'E')) {
                done = true;  // not ours: treat as ended without connecting
                break;
            }
            if (received.size() < 1 + sizeof(int))
                break;
            int value = 0;
            std::memcpy(&value, received.data() + 1, sizeof value);
            received.erase(0, 1 + sizeof(int));
            if (tag == 'P') {
                if (value <= 0) {
                    result = WinErrorFromErrno(-value);
                    done = true;
                    break;
                }
                servicePid = value;
            } else {
                result = (value == ENOENT || value == ENOTDIR) ? ERROR_PATH_NOT_FOUND
                                                               : WinErrorFromErrno(value);
                done = true;
                break;
            }
        }
        if (done)
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            if (servicePid > 0)
                ::kill(-servicePid, SIGKILL);
            result = ERROR_SERVICE_REQUEST_TIMEOUT;
            break;
        }
        pollfd p{pipeRead, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::read(pipeRead, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // every writer gone: the process ended before connecting
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeRead);
    return result;
}

}  // namespace kelvane::platform::service_runtime
