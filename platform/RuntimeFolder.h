// A private runtime folder for a program started without a desktop session.
//
// The window library keeps its sockets and locks in $XDG_RUNTIME_DIR and,
// when the variable is unset (a service, cron, su), says so on standard error
// at every start; for the console the service starts, that lands in the
// service's journal on every run. The console then brings its own: the folder
// `runtime-<uid>` inside the state folder, which only its owner may use.
//
// A runtime folder must belong to the user alone (mode 0700, owned by the
// user), and the state folder may be one that others can write into
// (KELVANE_HOME is free), so the folder is never taken on trust: it is created
// with mode 0700 when missing and opened without following a symbolic link;
// one that is not a folder or belongs to someone else is refused; one of ours
// with a wider mode is narrowed to 0700. The checks are made on the opened
// folder, so nothing can be swapped in between.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace kelvane::platform {

class RuntimeFolderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The private runtime folder inside `stateFolder`, made ready as described
// above; RuntimeFolderError says why it could not be.
std::filesystem::path PrivateRuntimeFolder(const std::filesystem::path& stateFolder);

}  // namespace kelvane::platform
