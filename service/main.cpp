// kelvanesched: the scheduler service program. With /Install or /UnInstall it
// registers or removes the service and ends; without a switch it runs as the
// service, started by the service manager.
#include "platform/ServiceDispatcher.h"
#include "service/ServiceInstaller.h"
#include "service/TKelvaneSched.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kelvane;

// "/" or "-" followed by the name, letter case ignored.
bool FindSwitch(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') &&
            ::strcasecmp(argv[i] + 1, name) == 0) {
            return true;
        }
    }
    return false;
}

// KELVANE_SCHED_CHECK_INTERVAL_MS shortens the 30 seconds between checks, for
// tests only: it is never longer, never under 50 ms.
std::chrono::milliseconds CheckInterval() {
    const char* text = std::getenv("KELVANE_SCHED_CHECK_INTERVAL_MS");
    if (text == nullptr || *text == '\0')
        return service::kCheckInterval;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value <= 0)
        return service::kCheckInterval;
    return std::chrono::milliseconds(
        std::clamp<long>(value, 50, static_cast<long>(service::kCheckInterval.count())));
}

}  // namespace

int main(int argc, char** argv) {
    const bool silent = FindSwitch(argc, argv, "SILENT");
    if (FindSwitch(argc, argv, "INSTALL"))
        return service::InstallService(silent);
    if (FindSwitch(argc, argv, "UNINSTALL"))
        return service::UninstallService(silent);

    service::TKelvaneSched kelvaneSched(CheckInterval());
    const platform::WinError error = platform::StartServiceCtrlDispatcher(
        [&kelvaneSched](platform::ServiceStatusHandle& handle) { kelvaneSched.Main(handle); });
    if (error != platform::ERROR_SUCCESS) {
        kelvaneSched.ReportFailure("execute", platform::SystemErrorText(error));
        return 1;
    }
    return 0;
}
