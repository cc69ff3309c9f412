// The control loop polls three descriptors: the listening control socket, the
// read end of a self-pipe that the SIGTERM handler writes to (a signal handler
// may do nothing else safely), and the read end of a wake pipe that SetStatus
// writes to so the loop notices a stop reported from another thread. Controls
// are served one at a time, each on a fresh connection from a manager: read
// the code, check it against the present state and the accepted controls,
// call the handler, answer with the error number and the status.
//
// Start-up order matters for the manager's view: take the run lock (this
// process now owns the service's files), replace any stale status with start
// pending, listen, and only then tell the launching manager we are ready.
#include "platform/ServiceDispatcher.h"

#include "platform/ServiceRuntime.h"
#include "platform/StateFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvane::platform {

namespace rt = service_runtime;

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_signalPipe{-1};

void OnTerminate(int) {
    const int saved = errno;
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const char byte = 'T';
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void Drain(int fd) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

bool Accepts(const ServiceStatus& status, ServiceControl control) {
    switch (control) {
        case ServiceControl::Stop:
            return (status.controlsAccepted & SERVICE_ACCEPT_STOP) != 0;
        case ServiceControl::Pause:
        case ServiceControl::Continue:
            return (status.controlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
        case ServiceControl::Shutdown:
            return (status.controlsAccepted & SERVICE_ACCEPT_SHUTDOWN) != 0;
        case ServiceControl::Interrogate:
            return true;
    }
    return false;
}

int FailToConnect(const char* why) {
    std::fprintf(stderr,
                 "%s\nerror %u: %s\nA service program is started by the service manager "
                 "(kelvane-sc start NAME), not run directly.\n",
                 why, static_cast<unsigned>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT),
                 SystemErrorText(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).c_str());
    return static_cast<int>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

struct Pipe {
    int read = -1;
    int write = -1;
    bool Open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    ~Pipe() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

}  // namespace

class ServiceDispatcher {
  public:
    ServiceDispatcher(std::string name, rt::ServiceFiles files, ServiceMainFunction serviceMain)
        : m_name(std::move(name)),
          m_files(std::move(files)),
          m_main(std::move(serviceMain)),
          m_handle(*this) {}

    WinError Run(int readyFd);
    // True when the service main function had not returned when Run did; its
    // thread still uses this object, which must then never be destroyed.
    bool MainStillRunning() const { return m_detached; }

    const std::string& Name() const { return m_name; }

    void RegisterHandler(ServiceControlHandler handler) {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }

    void SetStatus(const ServiceStatus& status) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;  // the service has stopped; a late report must not revive it
            m_status = status;
            m_status.processId = static_cast<std::uint32_t>(::getpid());
            if (m_status.currentState == ServiceState::Stopped)
                m_status.controlsAccepted = 0;
            rt::WriteStatusFile(m_files.status, m_status);
        }
        Wake();
    }

    ServiceStatus CurrentStatus() const {
        std::lock_guard lock(m_mutex);
        return m_status;
    }

  private:
    void Wake() {
        const char byte = 'W';
        [[maybe_unused]] const ssize_t n = ::write(m_wake.write, &byte, 1);
    }
    void ServeConnection(int listenFd);
    WinError Deliver(ServiceControl control);
    void DeliverPendingStop();

    std::string m_name;
    rt::ServiceFiles m_files;
    ServiceMainFunction m_main;
    ServiceStatusHandle m_handle;
    bool m_closed = false;  // under m_mutex: stopped reported, control loop left
    bool m_detached = false;
    mutable std::mutex m_mutex;
    ServiceStatus m_status;
    ServiceControlHandler m_handler;
    Pipe m_wake;
    bool m_stopRequested = false;  // SIGTERM seen, not yet delivered
    std::mutex m_mainMutex;
    std::condition_variable m_mainDone;
    bool m_mainReturned = false;
};

const std::string& ServiceStatusHandle::ServiceName() const {
    return m_dispatcher.Name();
}
void ServiceStatusHandle::RegisterHandler(ServiceControlHandler handler) {
    m_dispatcher.RegisterHandler(std::move(handler));
}
void ServiceStatusHandle::SetStatus(const ServiceStatus& status) {
    m_dispatcher.SetStatus(status);
}
ServiceStatus ServiceStatusHandle::CurrentStatus() const {
    return m_dispatcher.CurrentStatus();
}

WinError ServiceDispatcher::Deliver(ServiceControl control) {
    const ServiceStatus status = CurrentStatus();
    if (status.currentState == ServiceState::Stopped)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (status.currentState == ServiceState::StartPending ||
        status.currentState == ServiceState::StopPending) {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    if (!Accepts(status, control))
        return ERROR_INVALID_SERVICE_CONTROL;
    ServiceControlHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    if (!handler)
        return ERROR_INVALID_SERVICE_CONTROL;
    try {
        handler(control);
    } catch (...) {
        return ERROR_EXCEPTION_IN_SERVICE;
    }
    return ERROR_SUCCESS;
}

void ServiceDispatcher::DeliverPendingStop() {
    if (!m_stopRequested)
        return;
    const ServiceStatus status = CurrentStatus();
    if (status.currentState == ServiceState::Stopped) {
        m_stopRequested = false;
        return;
    }
    if (Deliver(ServiceControl::Stop) == ERROR_SUCCESS)
        m_stopRequested = false;
}

void ServiceDispatcher::ServeConnection(int listenFd) {
    const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return;
    rt::ControlReply reply;
    ucred peer{};
    socklen_t size = sizeof peer;
    std::uint32_t code = 0;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        reply.error = ERROR_ACCESS_DENIED;
    } else if (!rt::ReadControlRequest(connection, code, 2s)) {
        ::close(connection);
        return;
    } else if (code < static_cast<std::uint32_t>(ServiceControl::Stop) ||
               code > static_cast<std::uint32_t>(ServiceControl::Shutdown)) {
        reply.error = ERROR_INVALID_SERVICE_CONTROL;
    } else {
        reply.error = Deliver(static_cast<ServiceControl>(code));
    }
    reply.status = CurrentStatus();
    rt::WriteControlReply(connection, reply);
    ::close(connection);
}

WinError ServiceDispatcher::Run(int readyFd) {
    WinError error = rt::EnsureServicesFolder(m_files.folder);
    if (error != ERROR_SUCCESS)
        return error;
    // A process that reported stopped may still hold the lock for a moment.
    auto runLock = rt::FileLock::Acquire(m_files.runLock, 10s, error);
    if (!runLock) {
        if (error == ERROR_SERVICE_DATABASE_LOCKED)
            error = ERROR_SERVICE_ALREADY_RUNNING;  // another process holds it
        std::fprintf(stderr, "%s: error %u: %s\n", m_name.c_str(), static_cast<unsigned>(error),
                     SystemErrorText(error).c_str());
        return error;
    }
    ServiceStatus starting;
    starting.currentState = ServiceState::StartPending;
    starting.waitHint = 2000;
    {
        std::lock_guard lock(m_mutex);
        m_status = starting;
        m_status.processId = static_cast<std::uint32_t>(::getpid());
        rt::WriteStatusFile(m_files.status, m_status);
    }
    const int listenFd = rt::ListenOnControlSocket(m_files.socket, error);
    if (listenFd < 0) {
        ServiceStatus stopped;
        stopped.currentState = ServiceState::Stopped;
        stopped.win32ExitCode = error;
        rt::WriteStatusFile(m_files.status, stopped);
        return error;
    }
    Pipe signalPipe;
    if (!m_wake.Open() || !signalPipe.Open()) {
        ::close(listenFd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // SIGTERM is ours before the manager learns we are up: a stop sent the
    // moment Start returns must be a stop, not a kill.
    g_signalPipe.store(signalPipe.write);
    struct sigaction onTerm {};
    struct sigaction previous {};
    onTerm.sa_handler = OnTerminate;
    sigemptyset(&onTerm.sa_mask);
    onTerm.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &onTerm, &previous);
    if (readyFd >= 0) {
        const char ready = rt::kReadyByte;
        [[maybe_unused]] const ssize_t n = ::write(readyFd, &ready, 1);
        ::close(readyFd);
    }

    std::thread mainThread([this] {
        try {
            m_main(m_handle);
        } catch (...) {
            ServiceStatus failed = CurrentStatus();
            failed.currentState = ServiceState::Stopped;
            failed.win32ExitCode = ERROR_EXCEPTION_IN_SERVICE;
            SetStatus(failed);
        }
        {
            std::lock_guard lock(m_mainMutex);
            m_mainReturned = true;
        }
        m_mainDone.notify_all();
        Wake();
    });

    for (;;) {
        const ServiceStatus status = CurrentStatus();
        if (status.currentState == ServiceState::Stopped)
            break;
        {
            std::lock_guard lock(m_mainMutex);
            if (m_mainReturned && status.currentState == ServiceState::StartPending) {
                // The main function gave up without a word: never leave the
                // manager waiting on a start that cannot finish.
                ServiceStatus stopped = status;
                stopped.currentState = ServiceState::Stopped;
                stopped.win32ExitCode = ERROR_PROCESS_ABORTED;
                SetStatus(stopped);
                continue;
            }
        }
        DeliverPendingStop();
        pollfd fds[3] = {
            {listenFd, POLLIN, 0}, {signalPipe.read, POLLIN, 0}, {m_wake.read, POLLIN, 0}};
        const int r = ::poll(fds, 3, 1000);
        if (r < 0)
            continue;
        if (fds[2].revents)
            Drain(m_wake.read);
        if (fds[1].revents) {
            Drain(signalPipe.read);
            m_stopRequested = true;
        }
        if (fds[0].revents & POLLIN)
            ServeConnection(listenFd);
    }

    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    ::close(listenFd);
    ::unlink(m_files.socket.c_str());
    ::sigaction(SIGTERM, &previous, nullptr);
    g_signalPipe.store(-1);
    {
        std::unique_lock lock(m_mainMutex);
        m_mainDone.wait_for(lock, 5s, [this] { return m_mainReturned; });
    }
    bool returned;
    {
        std::lock_guard lock(m_mainMutex);
        returned = m_mainReturned;
    }
    if (returned) {
        mainThread.join();
    } else {
        mainThread.detach();  // the process is about to end; the thread ends with it
        m_detached = true;
    }
    return ERROR_SUCCESS;  // the run lock goes with runLock here
}

WinError StartServiceCtrlDispatcher(const ServiceMainFunction& serviceMain) {
    const char* nameVariable = std::getenv(rt::kServiceNameVariable);
    if (nameVariable == nullptr || !rt::IsValidServiceName(nameVariable)) {
        return static_cast<WinError>(FailToConnect("This program runs as a service."));
    }
    const std::string name = nameVariable;
    int readyFd = -1;
    if (const char* ready = std::getenv(rt::kReadyFdVariable)) {
        readyFd = std::atoi(ready);
        if (readyFd < 3 || ::fcntl(readyFd, F_SETFD, FD_CLOEXEC) != 0)
            readyFd = -1;
    }
    // Programs this service starts are not services of ours.
    ::unsetenv(rt::kServiceNameVariable);
    ::unsetenv(rt::kReadyFdVariable);
    std::filesystem::path stateFolder;
    try {
        stateFolder = StateFolder();
    } catch (const std::exception& e) {
        if (readyFd >= 0)
            ::close(readyFd);
        return static_cast<WinError>(FailToConnect(e.what()));
    }
    auto dispatcher =
        std::make_unique<ServiceDispatcher>(name, rt::ServiceFiles(stateFolder, name), serviceMain);
    const WinError error = dispatcher->Run(readyFd);
    if (error != ERROR_SUCCESS && readyFd >= 0)
        ::close(readyFd);
    if (dispatcher->MainStillRunning()) {
        // Deliberately kept: the detached main thread may still report.
        [[maybe_unused]] ServiceDispatcher* kept = dispatcher.release();
    }
    return error;
}

}  // namespace kelvane::platform
