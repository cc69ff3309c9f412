/*
 * Registers the service with the service manager and, where systemd runs, writes and enables a
 * one-shot unit that starts and stops it through kelvane-sc; uninstalling deletes the service and
 * then the unit. Errors from the manager calls are carried in one WinError, so the first failure
 * skips the later steps and gives exit code 1. The unit work runs only after the service step has
 * succeeded, and its own failures only print a note: they never change the exit code.
 */
#include "service/ServiceInstaller.h"

#include "platform/ChildProcess.h"
#include "platform/ServiceManager.h"
#include "platform/StateFolder.h"
#include "service/TKelvaneSched.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kelvane::service {

namespace {

namespace fs = std::filesystem;
using platform::WinError;

void Say(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Example: FailureText("install", 5) gives: Service "Kelvane" failed to install with error:
// "Access is denied."
std::string FailureText(const char* what, WinError error) {
    return std::string("Service \"") + kDisplayName + "\" failed to " + what + " with error: \"" +
           platform::SystemErrorText(error) + "\"";
}

// Resolves /proc/self/exe to this program's path; an empty path on failure, which InstallService
// turns into ERROR_FILE_NOT_FOUND.
fs::path OwnProgram() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

// A path or value in a unit: double-quoted, with backslash escapes for '\'
// and '"', and '%' doubled so systemd expands no specifier inside it.
std::optional<std::string> UnitQuoted(const std::string& text) {
    // Example: a%b"c becomes "a%%b\"c". A line break ends the value with nothing, because a unit
    // line cannot hold it.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\n' || c == '\r')
            return std::nullopt;
        if (c == '\\' || c == '"')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// overridden marks a folder taken from KELVANE_SYSTEMD_UNIT_DIR; ReloadSystemd skips such folders.
struct UnitPlace {
    fs::path folder;
    std::string wantedBy;
    bool overridden = false;
};

// Where the unit goes, or nothing when systemd does not run the machine.
std::optional<UnitPlace> SystemdUnitPlace() {
    UnitPlace place;
    // The target follows the effective user even when the folder is overridden.
    place.wantedBy = ::geteuid() == 0 ? "multi-user.target" : "default.target";
    // The override skips the /run/systemd/system check, so tests can write units on machines
    // without systemd.
    if (const char* folder = std::getenv("KELVANE_SYSTEMD_UNIT_DIR")) {
        if (*folder == '\0')
            return std::nullopt;
        place.folder = folder;
        place.overridden = true;
        return place;
    }
    std::error_code ec;
    if (!fs::is_directory("/run/systemd/system", ec))
        return std::nullopt;
    if (::geteuid() == 0) {
        place.folder = "/etc/systemd/system";
    } else {
        // XDG_CONFIG_HOME comes before HOME/.config; a variable that is set but empty counts as
        // unset, and with neither set there is no place.
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        if (config && *config)
            place.folder = fs::path(config) / "systemd/user";
        else if (home && *home)
            place.folder = fs::path(home) / ".config/systemd/user";
        else
            return std::nullopt;
    }
    return place;
}

// systemd rereads its units; best effort, only for the real unit folders.
void ReloadSystemd(const UnitPlace& place) {
    if (place.overridden)
        return;
    std::vector<std::string> arguments{"systemctl"};
    if (::geteuid() != 0)
        arguments.emplace_back("--user");
    arguments.emplace_back("daemon-reload");
    platform::ChildProcess systemctl;
    // Start returns 0 on success. The ten-second wait's result is not checked: the reload is best
    // effort.
    if (systemctl.Start(arguments, platform::ChildOutput::Inherit) == 0) {
        systemctl.WaitForEndOrOutput(std::chrono::seconds(10));
        systemctl.Close();
    }
}

std::string BootHint(const fs::path& kelvaneSc, const fs::path& stateFolder) {
    return "To start the service at boot, run\n  KELVANE_HOME=" + stateFolder.string() + " " +
           kelvaneSc.string() + " start " + kServiceName +
           "\nfrom the system's start-up scripts, and " + kelvaneSc.string() + " stop " +
           kServiceName + " when it shuts down.";
}

// Writes and enables the unit; false with a note when it could not.
void WriteUnit(const fs::path& kelvaneSc, const fs::path& stateFolder, bool silent) {
    // When there is no systemd, only the boot hint is printed, and not even that when silent.
    const std::optional<UnitPlace> place = SystemdUnitPlace();
    if (!place) {
        if (!silent)
            Say(BootHint(kelvaneSc, stateFolder));
        return;
    }
    const std::optional<std::string> text =
        SystemdUnitText(kelvaneSc, stateFolder, place->wantedBy);
    std::error_code ec;
    const fs::path unit = place->folder / kUnitFileName;
    const fs::path wants = place->folder / (place->wantedBy + ".wants");
    bool written = false;
    if (text) {
        // Creating the .wants folder also creates the unit folder above it; its error stays in ec
        // and is checked through written after the stream closes.
        fs::create_directories(wants, ec);
        // The text goes to a temporary file that is then renamed over the unit, so the unit file
        // is either the old one or the whole new one.
        const fs::path temporary = unit.string() + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << *text;
            out.close();
            written = !ec && out.good();
        }
        if (written) {
            fs::rename(temporary, unit, ec);
            written = !ec;
        }
        // A failed write or rename leaves no .tmp file behind.
        if (!written)
            fs::remove(temporary, ec);
    }
    if (written) {
        // Any old link is removed first, because create_symlink fails when the name already
        // exists; the link points at the unit path.
        fs::remove(wants / kUnitFileName, ec);
        fs::create_symlink(unit, wants / kUnitFileName, ec);
        written = !ec;
    }
    // This note prints even when silent, since the boot start the install promised is missing; the
    // exit code stays 0.
    if (!written) {
        Say("The systemd unit " + unit.string() + " could not be written.\n" +
            BootHint(kelvaneSc, stateFolder));
        return;
    }
    // systemd rereads its units only once both the unit and the link are in place.
    ReloadSystemd(*place);
    if (!silent)
        Say("The service starts at boot through the systemd unit " + unit.string() + ".");
}

void RemoveUnit() {
    const std::optional<UnitPlace> place = SystemdUnitPlace();
    if (!place)
        return;
    std::error_code ec;
    const fs::path unit = place->folder / kUnitFileName;
    const fs::path link = place->folder / (place->wantedBy + ".wants") / kUnitFileName;
    // is_symlink does not follow the link, so a link whose unit is already gone is still removed.
    // Removal errors are ignored.
    const bool hadLink = fs::is_symlink(link, ec);
    const bool hadUnit = fs::exists(unit, ec);
    if (hadLink)
        fs::remove(link, ec);
    if (hadUnit)
        fs::remove(unit, ec);
    // The reload is needed only when something was actually removed.
    if (hadLink || hadUnit)
        ReloadSystemd(*place);
}

}  // namespace

// Type=oneshot with RemainAfterExit keeps the unit active after `kelvane-sc start` exits, so
// ExecStop runs when the system goes down. KillMode=process makes systemd kill only the main
// process, not the unit's other processes. The whole KELVANE_HOME=... assignment is quoted as one
// Environment value.
std::optional<std::string> SystemdUnitText(const fs::path& kelvaneSc, const fs::path& stateFolder,
                                           const std::string& wantedBy) {
    const auto program = UnitQuoted(kelvaneSc.string());
    const auto home = UnitQuoted("KELVANE_HOME=" + stateFolder.string());
    if (!program || !home)
        return std::nullopt;
    return std::string("# Written by kelvanesched /Install; removed by /UnInstall.\n") +
           "[Unit]\n"
           "Description=Kelvane scheduler service (" +
           kServiceName +
           ")\n"
           "After=local-fs.target\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "RemainAfterExit=yes\n"
           "Environment=" +
           *home +
           "\n"
           "ExecStart=" +
           *program + " start " + kServiceName +
           "\n"
           "ExecStop=" +
           *program + " stop " + kServiceName +
           "\n"
           "# A console the service started finishes its backup after the stop.\n"
           "KillMode=process\n"
           "\n"
           "[Install]\n"
           "WantedBy=" +
           wantedBy + "\n";
}

int InstallService(bool silent) {
    auto manager = platform::ServiceManager::Open();
    WinError error = manager ? platform::ERROR_SUCCESS : manager.Error();
    const fs::path self = OwnProgram();
    if (error == platform::ERROR_SUCCESS && self.empty())
        error = platform::ERROR_FILE_NOT_FOUND;
    if (error == platform::ERROR_SUCCESS) {
        platform::ServiceConfig config;
        config.serviceName = kServiceName;
        config.displayName = kDisplayName;
        // The image path is quoted so that a path containing spaces stays one word.
        config.imagePath = "\"" + self.string() + "\"";
        config.serviceType =
            platform::SERVICE_WIN32_OWN_PROCESS | platform::SERVICE_INTERACTIVE_PROCESS;
        config.startType = platform::SERVICE_AUTO_START;
        config.errorControl = platform::SERVICE_ERROR_SEVERE;
        config.objectName = "LocalSystem";
        auto created = manager->CreateService(config);
        if (!created)
            error = created.Error();
    }
    if (error != platform::ERROR_SUCCESS) {
        Say(FailureText("install", error));
        return 1;
    }
    if (!silent)
        Say("Service installed successfully");
    // kelvane-sc is expected in the same folder as this program; the unit gets the manager's state
    // folder as KELVANE_HOME.
    WriteUnit(self.parent_path() / "kelvane-sc", manager->StateFolderPath(), silent);
    return 0;
}

int UninstallService(bool silent) {
    auto manager = platform::ServiceManager::Open();
    WinError error = manager ? platform::ERROR_SUCCESS : manager.Error();
    if (error == platform::ERROR_SUCCESS) {
        auto service = manager->OpenService(kServiceName);
        // The error comes from whichever step failed: opening the service or deleting it.
        error = service ? service->Delete() : service.Error();
    }
    if (error != platform::ERROR_SUCCESS) {
        Say(FailureText("uninstall", error));
        return 1;
    }
    // The unit is removed only once the service is gone; if the delete fails, the boot unit stays.
    RemoveUnit();
    if (!silent)
        Say("Service uninstalled successfully");
    return 0;
}

}  // namespace kelvane::service
