// The values a service and its manager exchange: states, controls, the status
// record and the registered configuration, with the Windows numbers so that a
// value written into the service database means what it means on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane::platform {

// Service types (the `Type` value of a service key).
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr std::uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;

// Start types (the `Start` value).
inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;

// Error control (the `ErrorControl` value).
inline constexpr std::uint32_t SERVICE_ERROR_IGNORE = 0;
inline constexpr std::uint32_t SERVICE_ERROR_NORMAL = 1;
inline constexpr std::uint32_t SERVICE_ERROR_SEVERE = 2;
inline constexpr std::uint32_t SERVICE_ERROR_CRITICAL = 3;

enum class ServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// "STOPPED", "START_PENDING", ... as the operator's tools print them.
const char* ServiceStateName(ServiceState state);
bool IsPending(ServiceState state);

enum class ServiceControl : std::uint32_t {
    Stop = 1,
    Pause = 2,
    Continue = 3,
    Interrogate = 4,
    Shutdown = 5,
};

// Bits of ServiceStatus::controlsAccepted.
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x1;
inline constexpr std::uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr std::uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x4;

// The status a service reports and a query returns (SERVICE_STATUS_PROCESS).
struct ServiceStatus {
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    ServiceState currentState = ServiceState::Stopped;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;  // grows while a pending state makes progress
    std::uint32_t waitHint = 0;    // milliseconds until the next checkpoint
    std::uint32_t processId = 0;   // 0 when no process runs the service

    bool operator==(const ServiceStatus&) const = default;
};

// One service key of the database.
struct ServiceConfig {
    std::string serviceName;  // the key name; compared without letter case
    std::string displayName;
    std::string imagePath;  // command line, split by the Windows rules
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t startType = SERVICE_DEMAND_START;
    std::uint32_t errorControl = SERVICE_ERROR_NORMAL;
    std::string objectName = "LocalSystem";  // the account; informational here
};

}  // namespace kelvane::platform
