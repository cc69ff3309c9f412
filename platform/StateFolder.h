// The one folder that holds all machine-wide state: the settings hive
// `machine.reg`, the event log `eventlog` and the service manager's `services/`.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace kelvane::platform {

class StateFolderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// $KELVANE_HOME when set; else /var/lib/kelvane for root; else
// ${XDG_STATE_HOME:-$HOME/.local/state}/kelvane. Created when missing. Running as
// root, a folder owned by another user or writable by group or others is refused
// with StateFolderError: the service runs what the hive names, so only its owner
// may change it.
std::filesystem::path StateFolder();

// StateFolder() / "machine.reg", with the same ownership check on the file.
std::filesystem::path HivePath();

}  // namespace kelvane::platform
