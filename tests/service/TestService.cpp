// A tiny service program for the service manager's tests. It connects through
// the dispatcher and honours stop, pause, continue and shutdown; on start it
// reads its own display name from the hive (proving the manager passed its
// state folder on) and writes it to the event log.
//
// Arguments select misbehaviours the manager must survive:
//   --exit-before-connect   ends before reaching the dispatcher
//   --hang-before-connect   never reaches the dispatcher (writes its pid to
//                           $KELVANE_HOME/hang.pid, sleeps up to 60 s)
//   --slow-start MS         stays start pending for MS milliseconds
//   --stop-only             accepts only the stop control
//   --spawn-children        once running, starts itself (standard error to
//                           $KELVANE_HOME/child.err) and `sleep 30`, as the
//                           scheduler starts a console that outlives it
#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "platform/ServiceDispatcher.h"
#include "platform/ServiceManager.h"
#include "platform/StateFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

using namespace kelvane::platform;

namespace {

struct Options {
    int slowStartMs = 0;
    bool stopOnly = false;
    bool spawnChildren = false;
};

void SpawnChildren() {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return;
    const std::string errFile = StateFolder() / "child.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    char* selfArgv[] = {self, nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, self, &actions, nullptr, selfArgv, environ);
    posix_spawn_file_actions_destroy(&actions);
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* sleepArgv[] = {sleepName, seconds, nullptr};
    posix_spawnp(&pid, "sleep", nullptr, nullptr, sleepArgv, environ);
}

class TestService {
  public:
    explicit TestService(Options options) : m_options(options) {}

    void Main(ServiceStatusHandle& handle) {
        m_handle = &handle;
        handle.RegisterHandler([this](ServiceControl control) { OnControl(control); });
        Report(ServiceState::StartPending, 0, 1);
        if (m_options.slowStartMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.slowStartMs));
        }
        std::string displayName = "?";
        {
            TRegistry registry;
            registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
            if (registry.OpenKey(std::string(kServicesKey) + "\\" + handle.ServiceName(), false)) {
                displayName = registry.ReadString("DisplayName").value_or("?");
            }
        }
        EventLog log(handle.ServiceName());
        log.Report(EventType::Information, 0, 0, "started: " + displayName);
        Report(ServiceState::Running, Accepted(), 0);
        if (m_options.spawnChildren)
            SpawnChildren();

        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stop; });
        lock.unlock();
        log.Report(EventType::Information, 0, 0, "stopped");
        Report(ServiceState::Stopped, 0, 0);
    }

  private:
    std::uint32_t Accepted() const {
        return m_options.stopOnly
                   ? SERVICE_ACCEPT_STOP
                   : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    }

    void Report(ServiceState state, std::uint32_t accepted, std::uint32_t checkPoint) {
        ServiceStatus status;
        status.currentState = state;
        status.controlsAccepted = accepted;
        status.checkPoint = checkPoint;
        status.waitHint = IsPending(state) ? 5000 : 0;
        m_handle->SetStatus(status);
    }

    // Runs on the dispatcher's thread.
    void OnControl(ServiceControl control) {
        switch (control) {
            case ServiceControl::Stop:
            case ServiceControl::Shutdown: {
                Report(ServiceState::StopPending, 0, 1);
                std::lock_guard lock(m_mutex);
                m_stop = true;
                m_wake.notify_all();
                break;
            }
            case ServiceControl::Pause:
                Report(ServiceState::PausePending, 0, 1);
                Report(ServiceState::Paused, Accepted(), 0);
                break;
            case ServiceControl::Continue:
                Report(ServiceState::ContinuePending, 0, 1);
                Report(ServiceState::Running, Accepted(), 0);
                if (m_options.spawnChildren)
                    SpawnChildren();
                break;
            case ServiceControl::Interrogate:
                break;
        }
    }

    Options m_options;
    ServiceStatusHandle* m_handle = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--exit-before-connect")
            return 0;
        if (arg == "--hang-before-connect") {
            if (const char* home = std::getenv("KELVANE_HOME")) {
                std::ofstream(std::string(home) + "/hang.pid") << ::getpid() << '\n';
            }
            std::this_thread::sleep_for(std::chrono::seconds(60));
            return 0;
        }
        if (arg == "--slow-start" && i + 1 < argc)
            options.slowStartMs = std::atoi(argv[++i]);
        if (arg == "--stop-only")
            options.stopOnly = true;
        if (arg == "--spawn-children")
            options.spawnChildren = true;
    }
    TestService service(options);
    const WinError error = StartServiceCtrlDispatcher(
        [&service](ServiceStatusHandle& handle) { service.Main(handle); });
    return error == ERROR_SUCCESS ? 0 : 1;
}
