// Registering and removing the service "KelvaneSched" (the switches /Install
// and /UnInstall), and the systemd unit that starts it at boot.
//
// The service manager has no daemon, so nothing starts an automatic service
// when the machine boots. Where systemd runs the machine (/run/systemd/system
// exists), installing writes and enables a one-shot unit that runs
// `kelvane-sc start KelvaneSched` with this state folder and `kelvane-sc stop`
// on the way down; uninstalling removes it. Elsewhere the install says how to
// start the service at boot.
//
// The unit goes to /etc/systemd/system (wanted by multi-user.target) for root
// and to the user's systemd folder (wanted by default.target) otherwise.
// KELVANE_SYSTEMD_UNIT_DIR replaces that folder (tests point it at a
// temporary one; set but empty it means "no systemd here").
//
// Messages go to standard error: the program links no window library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvane::service {

inline constexpr const char* kUnitFileName = "kelvanesched.service";

// Each returns the process exit code: 0 on success, 1 on failure.
int InstallService(bool silent);
int UninstallService(bool silent);

// The unit's text for the given programs and state folder; nothing when one
// of the paths cannot be written into a unit (a line break in it).
std::optional<std::string> SystemdUnitText(const std::filesystem::path& kelvaneSc,
                                           const std::filesystem::path& stateFolder,
                                           const std::string& wantedBy);

}  // namespace kelvane::service
