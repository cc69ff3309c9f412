// Starting a service process for the manager. Not for callers outside the
// platform layer.
#pragma once

#include "platform/WinError.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::platform::service_runtime {

// Spawns `imagePath` detached: a new session (the service is its own process
// group leader), standard streams on /dev/null, current folder `/`, default
// signal handling, no inherited descriptors but the start pipe on descriptor 3,
// and KELVANE_HOME, KELVANE_SERVICE_NAME and KELVANE_SERVICE_READY_FD in its
// environment. The process is reparented at once (an intermediate child ends),
// so no manager ever keeps a zombie of it. Waits until the process signals
// that its dispatcher is ready, it ends, or `timeout` passes (then its process
// group is killed and 1053 returned).
WinError LaunchServiceProcess(std::string_view imagePath, std::string_view serviceName,
                              const std::filesystem::path& stateFolder,
                              std::chrono::milliseconds timeout);

}  // namespace kelvane::platform::service_runtime
