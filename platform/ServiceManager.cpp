/*
 * Implements the service manager on top of a registry hive and each service's runtime files. Every
 * call opens the hive afresh through Database and looks up the service key without regard to
 * letter case. A service's status is worked out from its run lock, its start lock and its status
 * file, never from the hive. Deletion is deferred: Delete sets DeleteFlag, and a later
 * OpenService, CreateService, EnumServices or Delete call removes the key and files once neither
 * lock is held. Start holds the start lock while it checks the service and launches it, so
 * starters for one service take turns.
 */
#include "platform/ServiceManager.h"

#include "platform/Registry.h"
#include "platform/ServiceLauncher.h"
#include "platform/ServiceRuntime.h"
#include "platform/StateFolder.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <thread>

namespace kelvane::platform {

// Shared through a pointer to const by a manager and every handle it opens, so none of them can
// change it after Open.
struct ServiceHandle::Context {
    std::filesystem::path stateFolder;
    std::filesystem::path hive;
    ServiceManagerOptions options;
};

namespace {

namespace rt = service_runtime;

constexpr const char* kDeleteFlag = "DeleteFlag";

// Lowers ASCII letters only; the four-iterator std::equal also compares lengths, so "Spooler"
// matches "SPOOLER" but "Spool" does not.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// For example, "Foo" gives kServicesKey followed by "\Foo".
std::string ServiceKey(std::string_view name) {
    return std::string(kServicesKey) + "\\" + std::string(name);
}

// Opens the hive on the services root; nullopt when the root does not exist.
struct Database {
    // The root must be HKEY_LOCAL_MACHINE before any OpenKey, since every key path used here is
    // relative to it.
    explicit Database(const std::filesystem::path& hive) : registry(hive) {
        registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    }
    TRegistry registry;
};

// The stored spelling of a service's name, or nothing when not installed.
std::optional<std::string> FindService(TRegistry& registry, std::string_view name) {
    // A hive without the services root reads as no service installed, not as an error.
    if (!registry.OpenKey(kServicesKey, false))
        return std::nullopt;
    std::optional<std::string> found;
    // Takes the first case-insensitive match; the caller then uses this stored spelling for every
    // key path and runtime file.
    for (const auto& key : registry.GetKeyNames()) {
        if (EqualNoCase(key, name)) {
            found = key;
            break;
        }
    }
    registry.CloseKey();
    return found;
}

// A live service process is known by its held run lock; the status file alone may be left over
// from a dead one.
bool IsAlive(const rt::ServiceFiles& files) {
    return rt::FileLock::IsHeld(files.runLock);
}

// If the process is alive, its own report wins, or StartPending before its first report. If it is
// dead but a manager holds the start lock, the answer is StartPending. Otherwise it is Stopped,
// with the last report's exit codes. Example: the last report was Running and no lock is held, so
// the answer is Stopped with ERROR_PROCESS_ABORTED and a service-specific code of 0.
ServiceStatus StatusOf(const rt::ServiceFiles& files) {
    const bool alive = IsAlive(files);
    const std::optional<ServiceStatus> reported = rt::ReadStatusFile(files.status);
    ServiceStatus status;
    if (alive) {
        if (!reported) {  // the dispatcher has taken its lock but not written yet
            status.currentState = ServiceState::StartPending;
            return status;
        }
        status = *reported;
        // A stopped process may still hold its lock for a moment; it reports no pid.
        if (status.currentState == ServiceState::Stopped)
            status.processId = 0;
        return status;
    }
    if (rt::FileLock::IsHeld(files.startLock)) {
        status.currentState = ServiceState::StartPending;
        return status;
    }
    status.currentState = ServiceState::Stopped;
    if (reported) {
        status.serviceType = reported->serviceType;
        status.win32ExitCode = reported->currentState == ServiceState::Stopped
                                   ? reported->win32ExitCode
                                   : ERROR_PROCESS_ABORTED;  // died without saying so
        status.serviceSpecificExitCode =
            reported->currentState == ServiceState::Stopped ? reported->serviceSpecificExitCode : 0;
    }
    return status;
}

// Unlink results are ignored, so files that are already missing are fine.
void RemoveRuntimeFiles(const rt::ServiceFiles& files) {
    for (const auto* path : {&files.socket, &files.status, &files.runLock, &files.startLock}) {
        ::unlink(path->c_str());
    }
}

// A service marked for deletion takes no more changes: it only waits to go.
WinError OpenServiceKeyForChange(TRegistry& registry, const std::string& name) {
    // On success the service key is left open, so the caller reads or writes it next.
    if (!registry.OpenKey(ServiceKey(name), false))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (registry.ReadInteger(kDeleteFlag).value_or(0) != 0)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    return ERROR_SUCCESS;
}

// A service marked for deletion goes once it has stopped and nobody starts it.
bool FinishPendingDelete(TRegistry& registry, const std::filesystem::path& stateFolder,
                         const std::string& name) {
    // Returns true only when the key was really removed. A service that is running, or that a
    // manager is starting, keeps its key until a later call.
    if (!registry.OpenKey(ServiceKey(name), false))
        return false;
    const bool marked = registry.ReadInteger(kDeleteFlag).value_or(0) != 0;
    registry.CloseKey();
    if (!marked)
        return false;
    const rt::ServiceFiles files(stateFolder, name);
    if (IsAlive(files) || rt::FileLock::IsHeld(files.startLock))
        return false;
    registry.DeleteKey(ServiceKey(name));
    registry.Commit();
    RemoveRuntimeFiles(files);
    return true;
}

}  // namespace

// StateFolder and HivePath throw when they refuse the folder; that is answered as
// ERROR_ACCESS_DENIED. The path overload makes the services folder and the default hive path, and
// the copy then takes HivePath instead.
ScResult<ServiceManager> ServiceManager::Open(ServiceManagerOptions options) {
    std::filesystem::path folder;
    std::filesystem::path hive;
    try {
        folder = StateFolder();
        hive = HivePath();  // refuses a hive that is not root's own when root
    } catch (const std::exception&) {
        return ERROR_ACCESS_DENIED;
    }
    auto manager = Open(folder, options);
    if (!manager)
        return manager;
    // The shared context is const, so a copy is made to change the hive.
    auto context = std::make_shared<ServiceHandle::Context>(*manager->m_context);
    context->hive = hive;
    return ServiceManager(std::move(context));
}

ScResult<ServiceManager> ServiceManager::Open(const std::filesystem::path& stateFolder,
                                              ServiceManagerOptions options) {
    auto context = std::make_shared<ServiceHandle::Context>();
    context->stateFolder = stateFolder;
    // The default hive sits inside the state folder itself.
    context->hive = stateFolder / "machine.reg";
    context->options = options;
    // The services folder is made here, so a state folder that cannot hold it fails at Open rather
    // than at the first Start.
    if (const WinError error = rt::EnsureServicesFolder(stateFolder / "services");
        error != ERROR_SUCCESS) {
        return error;
    }
    return ServiceManager(std::move(context));
}

const std::filesystem::path& ServiceManager::StateFolderPath() const {
    return m_context->stateFolder;
}

ScResult<ServiceHandle> ServiceManager::OpenService(std::string_view name) const {
    if (!rt::IsValidServiceName(name))
        return ERROR_INVALID_NAME;
    try {
        Database db(m_context->hive);
        const std::optional<std::string> stored = FindService(db.registry, name);
        if (!stored)
            return ERROR_SERVICE_DOES_NOT_EXIST;
        // A marked service whose process has since gone is removed here and answered as missing.
        if (FinishPendingDelete(db.registry, m_context->stateFolder, *stored)) {
            return ERROR_SERVICE_DOES_NOT_EXIST;
        }
        return ServiceHandle(m_context, *stored);
    } catch (const std::exception&) {
        return ERROR_CANTREAD;
    }
}

ScResult<ServiceHandle> ServiceManager::CreateService(const ServiceConfig& config) const {
    if (!rt::IsValidServiceName(config.serviceName))
        return ERROR_INVALID_NAME;
    if (config.imagePath.empty())
        return ERROR_INVALID_PARAMETER;
    try {
        Database db(m_context->hive);
        if (const auto stored = FindService(db.registry, config.serviceName)) {
            // A name that is taken blocks creation unless it was marked for deletion and can be
            // removed now. A marked service that is still running gives ERROR_SERVICE_EXISTS.
            if (!FinishPendingDelete(db.registry, m_context->stateFolder, *stored)) {
                return ERROR_SERVICE_EXISTS;
            }
        }
        // The key takes the caller's spelling of the name, since the old key (if any) is gone.
        if (!db.registry.OpenKey(ServiceKey(config.serviceName), true))
            return ERROR_CANTWRITE;
        db.registry.WriteInteger("Type", static_cast<std::int32_t>(config.serviceType));
        db.registry.WriteInteger("Start", static_cast<std::int32_t>(config.startType));
        db.registry.WriteInteger("ErrorControl", static_cast<std::int32_t>(config.errorControl));
        db.registry.WriteExpandString("ImagePath", config.imagePath);
        db.registry.WriteString(
            "DisplayName", config.displayName.empty() ? config.serviceName : config.displayName);
        db.registry.WriteString("ObjectName", config.objectName);
        db.registry.CloseKey();
    } catch (const std::exception&) {
        return ERROR_CANTWRITE;
    }
    // A crashed earlier service of the same name may have left files behind.
    RemoveRuntimeFiles(rt::ServiceFiles(m_context->stateFolder, config.serviceName));
    return ServiceHandle(m_context, config.serviceName);
}

ScResult<std::vector<std::string>> ServiceManager::EnumServices() const {
    try {
        Database db(m_context->hive);
        std::vector<std::string> names;
        if (db.registry.OpenKey(kServicesKey, false)) {
            names = db.registry.GetKeyNames();
            db.registry.CloseKey();
        }
        // Each listed name gets a chance to finish its pending deletion; names removed that way
        // are left out of the answer.
        std::erase_if(names, [&](const std::string& name) {
            return FinishPendingDelete(db.registry, m_context->stateFolder, name);
        });
        // Compares letter by letter with tolower, so "alpha" sorts before "Beta".
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                    return std::tolower(static_cast<unsigned char>(x)) <
                           std::tolower(static_cast<unsigned char>(y));
                });
        });
        return names;
    } catch (const std::exception&) {
        return ERROR_CANTREAD;
    }
}

ScResult<ServiceStatus> ServiceHandle::QueryStatus() const {
    // Reads only the runtime files, not the hive.
    return StatusOf(rt::ServiceFiles(m_context->stateFolder, m_name));
}

ScResult<ServiceConfig> ServiceHandle::QueryConfig() const {
    try {
        Database db(m_context->hive);
        if (!db.registry.OpenKey(ServiceKey(m_name), false))
            return ERROR_SERVICE_DOES_NOT_EXIST;
        ServiceConfig config;
        config.serviceName = m_name;
        // Values missing from the key take defaults: the service name, empty strings, type 0,
        // demand start and normal error control.
        config.displayName = db.registry.ReadString("DisplayName").value_or(m_name);
        config.imagePath = db.registry.ReadString("ImagePath").value_or("");
        config.serviceType =
            static_cast<std::uint32_t>(db.registry.ReadInteger("Type").value_or(0));
        config.startType = static_cast<std::uint32_t>(
            db.registry.ReadInteger("Start").value_or(SERVICE_DEMAND_START));
        config.errorControl = static_cast<std::uint32_t>(
            db.registry.ReadInteger("ErrorControl").value_or(SERVICE_ERROR_NORMAL));
        config.objectName = db.registry.ReadString("ObjectName").value_or("");
        return config;
    } catch (const std::exception&) {
        return ERROR_CANTREAD;
    }
}

WinError ServiceHandle::Start() const {
    const rt::ServiceFiles files(m_context->stateFolder, m_name);
    if (const WinError error = rt::EnsureServicesFolder(files.folder); error != ERROR_SUCCESS) {
        return error;
    }
    WinError lockError = ERROR_SUCCESS;
    // Taken before anything is read, so a second concurrent Start waits up to startTimeout and
    // then gets lockError. Meanwhile StatusOf reports StartPending.
    const auto startLock =
        rt::FileLock::Acquire(files.startLock, m_context->options.startTimeout, lockError);
    if (!startLock)
        return lockError;

    std::string imagePath;
    try {
        Database db(m_context->hive);
        if (const WinError error = OpenServiceKeyForChange(db.registry, m_name);
            error != ERROR_SUCCESS)
            return error;
        if (db.registry.ReadInteger("Start").value_or(SERVICE_DEMAND_START) ==
            static_cast<std::int32_t>(SERVICE_DISABLED)) {
            return ERROR_SERVICE_DISABLED;
        }
        imagePath = db.registry.ReadString("ImagePath").value_or("");
    } catch (const std::exception&) {
        return ERROR_CANTREAD;
    }

    // A live process that has reported Stopped does not block a new start.
    if (IsAlive(files)) {
        const auto reported = rt::ReadStatusFile(files.status);
        // A process that has reported stopped is on its way out; the new one
        // waits for its lock.
        if (!reported || reported->currentState != ServiceState::Stopped) {
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
    } else {
        // Left by a process that died: until the new process writes its own,
        // a query must read start pending, not the dead one's last state.
        ::unlink(files.status.c_str());
    }
    // Checked after the alive check, so a running service with an empty ImagePath still answers
    // ERROR_SERVICE_ALREADY_RUNNING.
    if (imagePath.empty())
        return ERROR_PATH_NOT_FOUND;
    return rt::LaunchServiceProcess(imagePath, m_name, m_context->stateFolder,
                                    m_context->options.startTimeout);
}

ScResult<ServiceStatus> ServiceHandle::Control(ServiceControl control) const {
    // Only codes from Stop to Shutdown inclusive are accepted, using the numeric order of
    // ServiceControl.
    const auto code = static_cast<std::uint32_t>(control);
    if (code < static_cast<std::uint32_t>(ServiceControl::Stop) ||
        code > static_cast<std::uint32_t>(ServiceControl::Shutdown)) {
        return ERROR_INVALID_PARAMETER;
    }
    const rt::ServiceFiles files(m_context->stateFolder, m_name);
    const ServiceStatus current = StatusOf(files);
    if (current.currentState == ServiceState::Stopped)
        return ERROR_SERVICE_NOT_ACTIVE;
    // Not stopped and not alive means a manager holds the start lock and the process has no run
    // lock yet.
    if (!IsAlive(files))
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;  // being started
    const rt::ControlReply reply =
        rt::SendControl(files.socket, code, m_context->options.controlTimeout);
    // The files are read again because the process may have stopped between the first check and
    // the send.
    if (reply.error == ERROR_SERVICE_NOT_ACTIVE) {
        // Alive but not listening: still starting, or already leaving.
        return IsAlive(files) && StatusOf(files).currentState != ServiceState::Stopped
                   ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL
                   : ERROR_SERVICE_NOT_ACTIVE;
    }
    if (reply.error != ERROR_SUCCESS)
        return reply.error;
    return reply.status;
}

WinError ServiceHandle::Delete() const {
    try {
        Database db(m_context->hive);
        if (const WinError error = OpenServiceKeyForChange(db.registry, m_name);
            error != ERROR_SUCCESS)
            return error;
        // Marking always comes first. FinishPendingDelete then removes the key at once if nothing
        // is running or starting; otherwise it stays marked, and a second Delete answers
        // ERROR_SERVICE_MARKED_FOR_DELETE.
        db.registry.WriteInteger(kDeleteFlag, 1);
        db.registry.CloseKey();
        FinishPendingDelete(db.registry, m_context->stateFolder, m_name);
        return ERROR_SUCCESS;
    } catch (const std::exception&) {
        return ERROR_CANTWRITE;
    }
}

// Polls every 20 ms. An error, a non-pending state, or a passed deadline each return the latest
// result as it is, so the answer may still be pending. Example: a 100 ms timeout allows about six
// queries.
ScResult<ServiceStatus> ServiceHandle::WaitWhilePending(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto status = QueryStatus();
        if (!status || !IsPending(status->currentState) ||
            std::chrono::steady_clock::now() >= deadline) {
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kelvane::platform
