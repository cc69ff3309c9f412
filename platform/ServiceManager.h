// The service control manager: the service database and the services in it.
//
// There is no manager daemon. The database is the settings hive, one key per
// service under HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>
// (`ImagePath`, `DisplayName`, `Type`, `Start`, `ErrorControl`, `ObjectName`,
// and `DeleteFlag` once a running service is marked for deletion). What a
// running service knows about itself lives in the state folder's `services/`
// folder (see ServiceRuntime.h): any process holding a ServiceManager on the
// same state folder sees the same services, the console and `kelvane-sc` alike.
//
// Error channel: every operation answers with a Windows error number
// (WinError.h), alone or inside an ScResult; nothing throws. Handles are plain
// values: "closing" one is destroying it. They hold no descriptors and may be
// used from several threads at once; every call rereads the database and the
// service's files, so nothing they answer is cached.
//
// Limits: no start arguments (the callers pass none); no dependencies or
// load-order groups; a Windows account name is stored but a service runs as
// the user of the manager that starts it. Two managers creating the same name
// at the same instant may both succeed (the hive has no check-and-create).
#pragma once

#include "platform/ServiceTypes.h"
#include "platform/WinError.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::platform {

// A value or the Windows error number that prevented it.
template <class T>
class ScResult {
  public:
    ScResult(T value) : m_value(std::move(value)) {}  // NOLINT: implicit by design
    ScResult(WinError error) : m_error(error) {}      // NOLINT
    explicit operator bool() const { return m_value.has_value(); }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    WinError Error() const { return m_error; }

  private:
    std::optional<T> m_value;
    WinError m_error = ERROR_SUCCESS;
};

struct ServiceManagerOptions {
    // How long StartService waits for the new process to connect (1053 after).
    std::chrono::milliseconds startTimeout{30000};
    // How long a control waits for the service's handler to answer (1053 after).
    std::chrono::milliseconds controlTimeout{30000};
};

inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

class ServiceManager;

// An opened service.
class ServiceHandle {
  public:
    const std::string& Name() const { return m_name; }  // as stored in the database

    // QueryServiceStatusEx. A service whose process has died reads as stopped
    // (win32ExitCode 1067 when it died without reporting stopped); while a
    // manager is starting it, as start pending.
    ScResult<ServiceStatus> QueryStatus() const;
    // QueryServiceConfig.
    ScResult<ServiceConfig> QueryConfig() const;

    // StartService without arguments: spawns ImagePath detached (new session,
    // standard streams on /dev/null, KELVANE_HOME of this manager) and waits
    // until the process has connected through the dispatcher. Returns 0 then;
    // the service may still be start pending (see WaitWhilePending).
    // 1056 running, 1058 disabled, 1072 marked for deletion, 3 program not
    // found, 5 not executable, 1067 the process ended before connecting, 1053
    // it did not connect in time (it is then killed).
    WinError Start() const;

    // ControlService: stop, pause, continue, interrogate or shutdown. Returns
    // the status after the service's handler has run. 1062 not running, 1061
    // the service cannot take controls in its present state, 1052 the control
    // is not among those it accepts, 1053 its handler did not answer in time.
    ScResult<ServiceStatus> Control(ServiceControl control) const;

    // DeleteService: removes the key at once when the service is not running,
    // else marks it for deletion (removed once stopped; starting it then gives
    // 1072). 1072 when already marked.
    WinError Delete() const;

    // Polls the status while it is pending, up to `timeout`; returns the last.
    ScResult<ServiceStatus> WaitWhilePending(std::chrono::milliseconds timeout) const;

  private:
    friend class ServiceManager;
    struct Context;
    ServiceHandle(std::shared_ptr<const Context> context, std::string name)
        : m_context(std::move(context)), m_name(std::move(name)) {}
    std::shared_ptr<const Context> m_context;
    std::string m_name;
};

// The manager of one state folder (OpenSCManager on the local machine).
class ServiceManager {
  public:
    // The state folder of this process (StateFolder()); 5 when it is refused.
    static ScResult<ServiceManager> Open(ServiceManagerOptions options = {});
    static ScResult<ServiceManager> Open(const std::filesystem::path& stateFolder,
                                         ServiceManagerOptions options = {});

    // OpenService: 1060 when no such service, 123 for a name that cannot be one.
    ScResult<ServiceHandle> OpenService(std::string_view name) const;
    // CreateService: 1073 when the name exists, 123 for a bad name, 87 for an
    // empty ImagePath.
    ScResult<ServiceHandle> CreateService(const ServiceConfig& config) const;
    // The names of every installed service, sorted without letter case.
    ScResult<std::vector<std::string>> EnumServices() const;

    const std::filesystem::path& StateFolderPath() const;

  private:
    explicit ServiceManager(std::shared_ptr<const ServiceHandle::Context> context)
        : m_context(std::move(context)) {}
    std::shared_ptr<const ServiceHandle::Context> m_context;
};

}  // namespace kelvane::platform
