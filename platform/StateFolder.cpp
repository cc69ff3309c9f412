/*
 * Picks the machine-wide state folder from the environment, creates every missing level, and
 * checks that it is a folder. ChooseFolder decides the path, CreateFolders builds it one component
 * at a time, and CheckOwnedByRoot then applies ownership and mode rules. These rules act only when
 * running as root, both to the folder and to an existing hive file.
 */
#include "platform/StateFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelvane::platform {
namespace {

constexpr const char* kHomeVariable = "KELVANE_HOME";
constexpr const char* kRootFolder = "/var/lib/kelvane";
constexpr const char* kFolderName = "kelvane";
constexpr const char* kHiveName = "machine.reg";
constexpr mode_t kNewFolderMode = 0700;  // as the XDG base directories ask

std::string Getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::filesystem::path ChooseFolder() {
    if (const std::string home = Getenv(kHomeVariable); !home.empty()) {
        // A relative value is resolved against the current folder, so KELVANE_HOME=state started
        // in /tmp gives /tmp/state.
        return std::filesystem::absolute(home);
    }
    if (::geteuid() == 0)
        return kRootFolder;
    // XDG: a relative XDG_STATE_HOME is invalid and ignored.
    if (const std::string state = Getenv("XDG_STATE_HOME");
        !state.empty() && state.front() == '/') {
        return std::filesystem::path(state) / kFolderName;
    }
    std::string home = Getenv("HOME");
    if (home.empty()) {
        // Falls back to the password database when HOME is unset or empty.
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            home = entry->pw_dir;
    }
    if (home.empty()) {
        throw StateFolderError(
            "cannot find the state folder: neither KELVANE_HOME nor HOME is set");
    }
    return std::filesystem::path(home) / ".local" / "state" / kFolderName;
}

void CreateFolders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // mkdir is tried on every prefix, starting with "/". EEXIST is ignored even when the name
        // is a file, so StateFolder's later stat is what catches that case.
        if (::mkdir(partial.c_str(), kNewFolderMode) != 0 && errno != EEXIST) {
            throw StateFolderError("cannot create the state folder " + folder.string() + ": " +
                                   std::strerror(errno));
        }
    }
}

// Only root's own files may steer the service: the hive names the program it
// runs.
void CheckOwnedByRoot(const std::filesystem::path& path, const char* what) {
    if (::geteuid() != 0)
        return;
    struct stat info {};
    // stat follows links, so the owner and mode checked are those of the link's target.
    if (::stat(path.c_str(), &info) != 0) {
        throw StateFolderError(std::string("cannot check the ") + what + " " + path.string() +
                               ": " + std::strerror(errno));
    }
    if (info.st_uid != 0) {
        throw StateFolderError(std::string("refusing the ") + what + " " + path.string() +
                               ": it belongs to user " + std::to_string(info.st_uid) +
                               ", not root, and only its owner may change what the service runs");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // The mask keeps the setuid, setgid and sticky bits, so a folder with mode 0775 prints as
        // "0775"; eight bytes hold the four digits and the NUL.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw StateFolderError(std::string("refusing the ") + what + " " + path.string() +
                               ": it is writable by group or others (mode " + mode +
                               "), and only its owner may change what the service runs");
    }
}

}  // namespace

std::filesystem::path StateFolder() {
    const std::filesystem::path folder = ChooseFolder();
    CreateFolders(folder);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw StateFolderError("the state folder " + folder.string() + " is not a folder");
    }
    CheckOwnedByRoot(folder, "state folder");
    return folder;
}

std::filesystem::path HivePath() {
    const std::filesystem::path hive = StateFolder() / kHiveName;
    struct stat info {};
    // The check runs only when something exists at the name. A dangling link passes lstat but
    // fails the stat inside the check and throws.
    if (::lstat(hive.c_str(), &info) == 0)
        CheckOwnedByRoot(hive, "settings hive");
    return hive;
}

}  // namespace kelvane::platform
