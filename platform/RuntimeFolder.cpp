/*
 * Creates or reuses the folder `runtime-<euid>` inside the state folder and checks it through
 * descriptors opened relative to the state folder. Each failure throws RuntimeFolderError through
 * Refuse.
 */
#include "platform/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/UniqueFd.h"

namespace kelvane::platform {
namespace {

constexpr mode_t kRuntimeMode = 0700;  // what the XDG base directories ask of it

// The message names the runtime folder even when opening the state folder itself failed.
[[noreturn]] void Refuse(const std::filesystem::path& folder, const std::string& why) {
    throw RuntimeFolderError("cannot use the runtime folder " + folder.string() + ": " + why);
}

}  // namespace

std::filesystem::path PrivateRuntimeFolder(const std::filesystem::path& stateFolder) {
    // The effective user id names the folder and is the owner the check below demands.
    const uid_t user = ::geteuid();
    const std::string name = "runtime-" + std::to_string(user);
    const std::filesystem::path folder = stateFolder / name;

    const base::UniqueFd parent(::open(stateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.Get() < 0) {
        Refuse(folder, std::strerror(errno));
    }
    // EEXIST is not a failure: an existing entry is judged by the open and checks that follow.
    if (::mkdirat(parent.Get(), name.c_str(), kRuntimeMode) != 0 && errno != EEXIST) {
        Refuse(folder, std::strerror(errno));
    }
    // O_NOFOLLOW: a symbolic link in its place fails here instead of leading
    // somewhere else.
    const base::UniqueFd own(
        ::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (own.Get() < 0) {
        Refuse(folder,
               errno == ELOOP || errno == ENOTDIR ? "it is not a folder" : std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(own.Get(), &info) != 0) {
        Refuse(folder, std::strerror(errno));
    }
    if (info.st_uid != user) {
        Refuse(folder, "it belongs to user " + std::to_string(info.st_uid));
    }
    // 07777 takes the permission, setuid, setgid and sticky bits, so 0755 or 01700 is narrowed to
    // 0700.
    if ((info.st_mode & 07777) != kRuntimeMode && ::fchmod(own.Get(), kRuntimeMode) != 0) {
        Refuse(folder, std::strerror(errno));
    }
    // Both descriptors close on return; the caller gets only the path.
    return folder;
}

}  // namespace kelvane::platform
