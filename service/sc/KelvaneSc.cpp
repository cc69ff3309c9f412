// kelvane-sc: queries and controls the services of the state folder's service
// manager from a shell. Exit status 0 on success, 1 when the manager reports
// an error (printed as its Windows number and text), 2 for a usage error.
//
// A query of the scheduler's own service also tells where the backups stand:
// the last backup, the last scheduled run and the next one, from the settings
// of the same state folder. That read writes nothing, so a query never changes
// what the service will do.
#include "base/PrintableText.h"
#include "platform/OleDateTime.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/StateFolder.h"
#include "service/TKelvaneSched.h"
#include "service/core/RunStatus.h"
#include "service/core/ScheduleRule.h"
#include "service/core/ScheduleStore.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::service {
namespace {

using namespace kelvane::platform;
using namespace std::chrono_literals;

// How long Settle lets WaitWhilePending wait for a pending state to end.
constexpr auto kPendingWait = 30s;

constexpr const char* kUsage =
    "usage: kelvane-sc COMMAND [NAME]\n"
    "\n"
    "Queries and controls the services of the Kelvane service manager\n"
    "(state folder: $KELVANE_HOME, else /var/lib/kelvane for root, else\n"
    "${XDG_STATE_HOME:-$HOME/.local/state}/kelvane).\n"
    "\n"
    "commands:\n"
    "  query NAME     show the status of a service; for KelvaneSched also the\n"
    "                 last backup, the last scheduled run and the next one\n"
    "  start NAME     start a service and wait until it runs\n"
    "  stop NAME      stop a service and wait until it has stopped\n"
    "  pause NAME     pause a service\n"
    "  continue NAME  continue a paused service\n"
    "  list           list the installed services and their states\n"
    "  -h, --help     show this help\n";

// %.*s prints the string_view by length, since it need not end in a null. The return value 1 is
// meant to be passed straight back as the exit status.
int Fail(std::string_view subject, WinError error) {
    std::fprintf(stderr, "kelvane-sc: %.*s: error %u: %s\n", static_cast<int>(subject.size()),
                 subject.data(), static_cast<unsigned>(error), SystemErrorText(error).c_str());
    return 1;
}

// Joins the accepted controls with commas. For example, stop plus pause/continue gives "stop,
// pause, continue", and no bits gives "none".
std::string AcceptedText(std::uint32_t accepted) {
    std::string text;
    auto add = [&](const char* word) {
        if (!text.empty())
            text += ", ";
        text += word;
    };
    if (accepted & SERVICE_ACCEPT_STOP)
        add("stop");
    if (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)
        add("pause, continue");
    if (accepted & SERVICE_ACCEPT_SHUTDOWN)
        add("shutdown");
    return text.empty() ? "none" : text;
}

void PrintStatus(const ServiceHandle& service, const ServiceStatus& status) {
    // When the configuration cannot be queried, the display-name line is left out and the rest is
    // still printed.
    const auto config = service.QueryConfig();
    std::printf("SERVICE: %s\n", service.Name().c_str());
    if (config)
        std::printf("DISPLAY NAME: %s\n", config->displayName.c_str());
    std::printf("  state:             %u %s\n", static_cast<unsigned>(status.currentState),
                ServiceStateName(status.currentState));
    std::printf("  controls accepted: %s\n", AcceptedText(status.controlsAccepted).c_str());
    std::printf("  win32 exit code:   %u\n", static_cast<unsigned>(status.win32ExitCode));
    std::printf("  service exit code: %u\n", static_cast<unsigned>(status.serviceSpecificExitCode));
    std::printf("  checkpoint:        %u\n", static_cast<unsigned>(status.checkPoint));
    std::printf("  wait hint:         %u ms\n", static_cast<unsigned>(status.waitHint));
    std::printf("  process id:        %u\n", static_cast<unsigned>(status.processId));
}

// English, as everything kelvane-sc prints; the number is the exit code of
// the console's automatic mode.
std::string RunResultWord(RunResult result) {
    // "?" stays for a value that names none of the five results, so a stored 3 would print as "?
    // (3)".
    const char* word = "?";
    switch (result) {
        case RunResult::Made:
            word = "made";
            break;
        case RunResult::Failed:
            word = "failed";
            break;
        case RunResult::Refused:
            word = "refused";
            break;
        case RunResult::Cancelled:
            word = "cancelled";
            break;
        case RunResult::MadeWithUnreadFiles:
            word = "made, some files unread";
            break;
    }
    // For example, Refused gives "refused (4)".
    return std::string(word) + " (" + std::to_string(static_cast<int>(result)) + ")";
}

std::string LastBackupText(const LastBackup& backup) {
    // Control characters in the path are escaped so they cannot act on the terminal. An empty path
    // reads as "no archive".
    const std::string archive =
        backup.archive.empty() ? "no archive" : base::EscapeControlCharacters(backup.archive);
    // One line: the start time, then the result, the archive, the file count and the size. "file"
    // is singular only when exactly 1 was added.
    return platform::FormatDateTime(backup.started) + "  " + RunResultWord(backup.result) + "  " +
           archive + "  " + std::to_string(backup.filesAdded) +
           (backup.filesAdded == 1 ? " file added  " : " files added  ") +
           std::to_string(backup.archiveBytes) + " bytes";
}

// Nothing at all without the settings (a console that never saved them).
void PrintBackupStatus() {
    std::optional<LastBackup> backup;
    std::optional<TDateTime> lastRun;
    std::optional<ScheduleSettings> schedule;
    // Everything is read first inside the try, so a thrown registry error prints one message to
    // stderr and none of the status lines.
    try {
        TRegistry settings(HivePath());
        settings.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        // Opened without creating, so a state folder without settings stays as it is and prints
        // nothing.
        if (!settings.OpenKey(kSettingsRootKey, false))
            return;
        backup = ReadLastBackup(settings);
        lastRun = ReadLastRun(settings);
        // ReadScheduleSettings reopens the root on the same object and closes it at the end, so it
        // must come after the two reads that need the root open.
        schedule = ReadScheduleSettings(settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane-sc: cannot read the backup settings: %s\n", error.what());
        return;
    }
    // Uses the real clock. There is nothing when the schedule cannot be read or names no scheduled
    // day.
    const std::optional<TDateTime> next =
        schedule ? NextScheduledTime(*schedule, SystemClock().Now()) : std::nullopt;
    std::printf("  last backup:       %s\n",
                backup ? LastBackupText(*backup).c_str() : "none recorded");
    std::printf("  last scheduled:    %s\n",
                lastRun ? platform::FormatDateTime(*lastRun).c_str() : "none recorded");
    std::printf("  next scheduled:    %s\n",
                next ? platform::FormatDateTime(*next).c_str() : "none (by hand only)");
}

int List(const ServiceManager& manager) {
    const auto names = manager.EnumServices();
    if (!names)
        return Fail("list", names.Error());
    // The header's widths match the rows printed below, so the columns line up.
    std::printf("%-24s %-17s %8s  %s\n", "NAME", "STATE", "PID", "DISPLAY NAME");
    for (const auto& name : *names) {
        const auto service = manager.OpenService(name);
        // A service that cannot be opened after the listing is left out rather than failing the
        // whole list.
        if (!service)
            continue;  // deleted meanwhile
        const auto status = service->QueryStatus();
        const auto config = service->QueryConfig();
        // A status that cannot be queried shows as "?" with PID 0, and a missing configuration as
        // an empty display name.
        std::printf("%-24s %-17s %8u  %s\n", name.c_str(),
                    status ? ServiceStateName(status->currentState) : "?",
                    status ? static_cast<unsigned>(status->processId) : 0u,
                    config ? config->displayName.c_str() : "");
    }
    return 0;
}

// Waits out a pending state and prints where the service ended up.
int Settle(const ServiceHandle& service, ServiceState wanted) {
    // A failing wait fails the command before anything is printed.
    const auto status = service.WaitWhilePending(kPendingWait);
    if (!status)
        return Fail(service.Name(), status.Error());
    PrintStatus(service, *status);
    // Reaching the wanted state is the only success. A state still pending after the wait reports
    // a time-out.
    if (status->currentState == wanted)
        return 0;
    if (IsPending(status->currentState))
        return Fail(service.Name(), ERROR_SERVICE_REQUEST_TIMEOUT);
    // A service that stopped when another state was wanted reports its own win32 exit code. If
    // that code is 0, it reports ERROR_SERVICE_NOT_ACTIVE instead.
    if (status->currentState == ServiceState::Stopped) {
        return Fail(service.Name(),
                    status->win32ExitCode != 0 ? status->win32ExitCode : ERROR_SERVICE_NOT_ACTIVE);
    }
    // Any other state, for example Paused after a start, prints that state and exits with 1.
    std::fprintf(stderr, "kelvane-sc: %s: the service is %s\n", service.Name().c_str(),
                 ServiceStateName(status->currentState));
    return 1;
}

int Run(const std::vector<std::string_view>& args) {
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string_view command = args[0];
    // Help on request goes to stdout with status 0; usage errors go to stderr with status 2.
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool isList = command == "list";
    // list takes no name and every other command takes exactly one, so a count that does not match
    // is a usage error.
    if ((isList && args.size() != 1) || (!isList && args.size() != 2)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    struct Action {
        std::string_view name;
        std::optional<ServiceControl> control;  // none: query or start
        ServiceState settlesIn;
    };
    static constexpr Action kActions[] = {
        {"query", std::nullopt, ServiceState::Stopped},
        {"start", std::nullopt, ServiceState::Running},
        {"stop", ServiceControl::Stop, ServiceState::Stopped},
        {"pause", ServiceControl::Pause, ServiceState::Paused},
        {"continue", ServiceControl::Continue, ServiceState::Running},
    };
    const Action* action = nullptr;
    // A linear search; the names are distinct, so at most one action matches.
    for (const auto& a : kActions) {
        if (a.name == command)
            action = &a;
    }
    // An unknown command is rejected before the service manager is opened.
    if (!isList && action == nullptr) {
        std::fprintf(stderr, "kelvane-sc: unknown command '%.*s'\n\n%s",
                     static_cast<int>(command.size()), command.data(), kUsage);
        return 2;
    }

    // Opened only after the arguments have been checked, and only once per run.
    const auto manager = ServiceManager::Open();
    if (!manager)
        return Fail("service manager", manager.Error());
    if (isList)
        return List(*manager);

    const std::string_view name = args[1];
    const auto service = manager->OpenService(name);
    if (!service)
        return Fail(name, service.Error());
    if (action->name == "query") {
        const auto status = service->QueryStatus();
        if (!status)
            return Fail(name, status.Error());
        PrintStatus(*service, *status);
        // Compares the name the opened service reports, and only the scheduler's own service also
        // shows the backup status.
        if (service->Name() == kServiceName)
            PrintBackupStatus();
        return 0;
    }
    if (action->name == "start") {
        // A start that is refused fails at once; one that is accepted waits in Settle until the
        // service runs.
        if (const WinError error = service->Start(); error != ERROR_SUCCESS) {
            return Fail(name, error);
        }
        return Settle(*service, action->settlesIn);
    }
    // stop, pause and continue send their control and then settle in the state listed for them in
    // kActions.
    const auto status = service->Control(*action->control);
    if (!status)
        return Fail(name, status.Error());
    return Settle(*service, action->settlesIn);
}

}  // namespace
}  // namespace kelvane::service

int main(int argc, char** argv) {
    // Leaves out argv[0], so args[0] is the command.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return kelvane::service::Run(args);
}
