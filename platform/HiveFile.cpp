/*
 * Keeps the settings hive on disk. Writers serialize through an exclusive flock on a sibling lock
 * file, readers get the whole file up to a size cap, and a writer replaces the file through a
 * temporary and a rename. ReplaceHiveFile expects its caller to hold a HiveLock for the same file,
 * because it deletes temporaries it takes to be stale. Its steps run in order: clear stale
 * temporaries, create, copy the mode, write, fsync, close, rename, fsync the folder. Every failure
 * throws RegistryError naming the file and the strerror text.
 */
#include "platform/HiveFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/UniqueFd.h"
#include "platform/Registry.h"

namespace kelvane::platform {
namespace {

using base::UniqueFd;

constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kTempInfix = ".tmp";
// RemoveStaleTemporaries recognises a temporary by its exact length, so this must equal the X
// characters mkostemp replaces: for machine.reg, 15 prefix characters plus 6.
constexpr std::size_t kTempRandomChars = 6;  // mkostemp's XXXXXX
constexpr mode_t kNewHiveMode = 0644;

[[noreturn]] void Fail(std::string_view what, const std::filesystem::path& file, int error) {
    throw RegistryError(std::string(what) + " " + file.string() + ": " + std::strerror(error));
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    // A bare file name has an empty parent; "." lets opendir and open work on the current folder.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Temporary files of writers that died mid-commit. Only the lock holder writes
// one, so while we hold the lock every such file is stale.
void RemoveStaleTemporaries(const std::filesystem::path& hiveFile) {
    const std::filesystem::path folder = FolderOf(hiveFile);
    const std::string prefix = hiveFile.filename().string() + std::string(kTempInfix);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The lock file never matches, since its name lacks the .tmp infix; unlink errors are
        // ignored.
        if (name.size() == prefix.size() + kTempRandomChars &&
            name.substr(0, prefix.size()) == prefix) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

void WriteAll(int fd, std::string_view text, const std::filesystem::path& file) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot write", file, errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::filesystem::path HiveLock::LockPathFor(const std::filesystem::path& hiveFile) {
    std::filesystem::path lock = hiveFile;
    // The suffix is appended to the whole name rather than replacing an extension: machine.reg
    // becomes machine.reg.lock.
    lock += kLockSuffix;
    return lock;
}

HiveLock::HiveLock(const std::filesystem::path& hiveFile) {
    const std::filesystem::path lockFile = LockPathFor(hiveFile);
    // 0600: anyone who can open the lock can hold it and stall every writer.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A lock file the process may only read is opened read-only instead; flock needs no write
    // access.
    if (fd < 0 && errno == EACCES)
        fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        Fail("cannot open the lock file", lockFile, errno);
    UniqueFd guard(fd);
    // LOCK_EX waits until other holders release; a signal interrupting the wait retries it.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            Fail("cannot lock", lockFile, errno);
    }
    // Until here the guard closes the descriptor on any throw, so a failed lock leaves nothing
    // open.
    m_fd = std::move(guard);
}

std::string ReadHiveBytes(const std::filesystem::path& hiveFile) {
    const int fd = ::open(hiveFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        Fail("cannot open settings hive", hiveFile, errno);
    }
    UniqueFd guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        Fail("cannot read settings hive", hiveFile, errno);
    // Directories, FIFOs and devices are refused before any read.
    if (!S_ISREG(info.st_mode)) {
        throw RegistryError("settings hive " + hiveFile.string() + " is not a regular file");
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot read settings hive", hiveFile, errno);
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The cap is checked after each chunk, so reading stops at most one 64 KiB buffer past
        // kMaxHiveBytes; the message gives the cap as 64 MiB.
        if (bytes.size() > kMaxHiveBytes) {
            throw RegistryError("settings hive " + hiveFile.string() + " is larger than " +
                                std::to_string(kMaxHiveBytes >> 20) + " MiB");
        }
    }
    return bytes;
}

void ReplaceHiveFile(const std::filesystem::path& hiveFile, std::string_view text) {
    RemoveStaleTemporaries(hiveFile);
    std::string temp =
        hiveFile.string() + std::string(kTempInfix) + std::string(kTempRandomChars, 'X');
    // mkostemp rewrites the trailing XXXXXX of temp in place and creates the file exclusively, so
    // an existing name is never reused.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        Fail("cannot create a temporary file beside", hiveFile, errno);
    UniqueFd guard(fd);
    try {
        struct stat old {};
        // The new file keeps the permission bits of the hive it replaces, or 0644 when there is
        // none yet.
        const mode_t mode =
            ::stat(hiveFile.c_str(), &old) == 0 ? (old.st_mode & 0777) : kNewHiveMode;
        if (::fchmod(fd, mode) != 0)
            Fail("cannot set the mode of", temp, errno);
        WriteAll(fd, text, temp);
        if (::fsync(fd) != 0)
            Fail("cannot flush", temp, errno);
        // Release hands over the descriptor so the guard does not close it twice; close is checked
        // because a write error can first appear there.
        if (::close(guard.Release()) != 0)
            Fail("cannot close", temp, errno);
        // The temporary sits in the hive's folder, so rename replaces the hive in one step on the
        // same file system.
        if (::rename(temp.c_str(), hiveFile.c_str()) != 0)
            Fail("cannot replace settings hive", hiveFile, errno);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The rename is durable only once the folder is; the new hive is in place
    // either way, so a failure here is reported but the temporary is gone.
    const std::filesystem::path folder = FolderOf(hiveFile);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        Fail("cannot open the folder of", hiveFile, errno);
    UniqueFd dirGuard(dirFd);
    if (::fsync(dirFd) != 0)
        Fail("cannot flush the folder of", hiveFile, errno);
}

}  // namespace kelvane::platform
