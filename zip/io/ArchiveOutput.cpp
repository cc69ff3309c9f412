/*
 * Creates the temporary file through mkostemp under the name TemporaryPrefix builds, so
 * RemoveLeftoverTemporaries can find leftovers by that same name and length. The constructor takes
 * a non-blocking flock that lasts until Discard or Commit closes the descriptor, and a leftover
 * counts as dead only when that lock can be taken. Write, Fsync and Rename go through the
 * TFileSystemOps held in m_ops; Read, Seek and the folder's open call the system directly.
 * m_position follows every offset move, so Seek answers position queries without a system call,
 * and Write measures early write-back from it. Commit sets m_committed right after the rename, so
 * Discard never unlinks that name.
 */
#include "zip/io/ArchiveOutput.h"

#include "zip/io/FileStream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

// The folder part with its trailing slash, or empty for a bare name, so callers can append a file
// name directly: "a/b.zip" gives "a/", "b.zip" gives "".
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1);
}

constexpr const char* kTempMarker = ".kvtmp-";
// Leftovers are matched by exact length: the name prefix plus exactly this many characters.
constexpr std::size_t kTempRandomChars = 6;  // mkstemp's XXXXXX
// Written bytes between two starts of early write-back.
constexpr std::int64_t kWritebackStep = 8 << 20;

}  // namespace

ssize_t TFileSystemOps::Write(int fd, const void* buffer, std::size_t count) {
    return ::write(fd, buffer, count);
}

int TFileSystemOps::Fsync(int fd) {
    return ::fsync(fd);
}

int TFileSystemOps::Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

// Blocks available to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
// 4096000.
std::int64_t TFileSystemOps::FreeSpace(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

// The instance is built once, on the first call, and every later call shares it.
std::shared_ptr<TFileSystemOps> RealFileSystem() {
    static const auto real = std::make_shared<TFileSystemOps>();
    return real;
}

std::string ArchiveFolder(const std::string& archivePath) {
    const std::string folder = FolderOf(archivePath);
    return folder.empty() ? std::string(".") : folder;
}

// "dir/a.zip" gives "dir/.a.zip.kvtmp-"; a bare "a.zip" gives ".a.zip.kvtmp-".
std::string TemporaryPrefix(const std::string& archivePath) {
    const auto slash = archivePath.find_last_of('/');
    const std::string name =
        slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
    return FolderOf(archivePath) + "." + name + kTempMarker;
}

void RemoveLeftoverTemporaries(const std::string& archivePath) {
    const std::string prefix = TemporaryPrefix(archivePath);
    // readdir returns bare names, so matching uses the prefix without its folder part.
    const std::string namePrefix = prefix.substr(FolderOf(archivePath).size());
    const std::string folder = ArchiveFolder(archivePath);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    // Names are gathered first and unlinked only after the listing is closed, so no file is
    // removed while the folder is still being read.
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() == namePrefix.size() + kTempRandomChars &&
            name.compare(0, namePrefix.size(), namePrefix) == 0)
            candidates.push_back(name);
    }
    ::closedir(listing);
    for (const auto& name : candidates) {
        const std::string path = FolderOf(archivePath) + name;
        // O_NOFOLLOW: a link planted under such a name is never followed; it
        // is not ours and is left alone.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat named {};
        // The lock succeeds only when no living run holds the file. The lstat comparison checks
        // that the name still refers to the file just opened and locked before it is unlinked.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

// With umask 027 the result is 0640. When /proc cannot be read or has no Umask line, 022 is
// assumed, which gives 0644.
mode_t NewFileMode() {
    // umask(2) would have to change the mask to read it; /proc tells it
    // without touching process-wide state.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // The offset 6 skips "Umask:"; strtoul skips the leading whitespace and reads the
            // value in base 8.
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

TArchiveTempFile::TArchiveTempFile(const std::string& archivePath,
                                   std::shared_ptr<TFileSystemOps> ops)
    : m_ops(ops ? std::move(ops) : RealFileSystem()) {
    std::string pattern = TemporaryPrefix(archivePath) + std::string(kTempRandomChars, 'X');
    // mkostemp rewrites the six X in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkostemp: O_CREAT | O_EXCL with a random name, mode 0600 until Commit.
    m_fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(error));
    }
    // The name is taken from the buffer after mkostemp has filled in the random characters.
    m_name.assign(buffer.data());
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // Nobody else can know the name yet; a failure here is the file
        // system's (no locks), and a run without the lock is still safe
        // unless two runs meet on one archive.
    }
}

TArchiveTempFile::~TArchiveTempFile() {
    Discard();
}

// Setting m_fd to -1 makes a second call do nothing. A committed file is not unlinked, because its
// old name no longer refers to it.
void TArchiveTempFile::Discard() noexcept {
    if (m_fd >= 0) {
        if (!m_committed)
            ::unlink(m_name.c_str());
        ::close(m_fd);
        m_fd = -1;
    }
}

// Loops until count bytes are read or the file ends, retrying calls interrupted by EINTR; a short
// result therefore means end of file.
std::size_t TArchiveTempFile::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(m_fd, out + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            throw EReadError("Cannot read file \"" + m_name + "\". " + std::strerror(error));
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
        m_position += got;
    }
    return done;
}

std::size_t TArchiveTempFile::Write(const void* buffer, std::size_t count) {
    if (m_fd < 0)
        throw EWriteError("File \"" + m_name + "\" is closed");
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = m_ops->Write(m_fd, in + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes zero bytes is reported as ENOSPC, so the loop cannot spin on it.
        if (put <= 0) {
            const int error = put < 0 ? errno : ENOSPC;
            throw EWriteError("Cannot write file \"" + m_name + "\". " + std::strerror(error));
        }
        done += static_cast<std::size_t>(put);
        m_position += put;
    }
    // Each time 8 MiB have been written since the last start, write-back of that range begins. For
    // example, after 8 MiB written from offset 0, the range [0, 8 MiB) is started and
    // m_writebackFrom becomes 8 MiB. The call's result is ignored.
    if (m_position - m_writebackFrom >= kWritebackStep) {
        ::sync_file_range(m_fd, m_writebackFrom, m_position - m_writebackFrom,
                          SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_position;
    }
    return done;
}

// The writer asks for the position several times per member; the file's
// offset moves only through this object, so it is known without a call.
std::int64_t TArchiveTempFile::Seek(std::int64_t offset, SeekOrigin origin) {
    // Only this object moves the offset, so m_position answers without a system call.
    if (origin == SeekOrigin::Current && offset == 0)
        return m_position;
    const int whence = PosixWhence(origin);
    const off_t at = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (at < 0)
        throw EStreamError("Seek error");
    m_position = at;
    return at;
}

std::int64_t TArchiveTempFile::Size() {
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        throw EStreamError("Cannot read the size of \"" + m_name + "\"");
    return status.st_size;
}

void TArchiveTempFile::SetSize(std::int64_t newSize) {
    if (::ftruncate(m_fd, static_cast<off_t>(newSize)) != 0) {
        const int error = errno;
        throw EWriteError("Cannot resize file \"" + m_name + "\". " + std::strerror(error));
    }
}

// The mode is set before the fsync so the permissions are flushed with the data. The fsync comes
// before the rename, so the target name never refers to data that is not yet on the device.
void TArchiveTempFile::Commit(const std::string& target, mode_t mode) {
    auto fail = [&](const std::string& what, int error) {
        throw EInOutError(what + " \"" + m_name + "\": " + std::strerror(error), error);
    };
    if (::fchmod(m_fd, mode) != 0)
        fail("Cannot set the permissions of", errno);
    if (m_ops->Fsync(m_fd) != 0)
        fail("Cannot flush", errno);
    if (m_ops->Rename(m_name, target) != 0) {
        const int error = errno;
        throw EInOutError(
            "Cannot rename \"" + m_name + "\" to \"" + target + "\": " + std::strerror(error),
            error);
    }
    m_committed = true;
    // The rename is only durable once the folder is flushed. A failure here
    // cannot be undone (the new archive is in place); it is reported all the
    // same, since the operator must know the backup may not survive a crash.
    const int dir = ::open(ArchiveFolder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open the folder is recorded instead of thrown, so the file descriptor below is
    // still closed and m_fd is cleared.
    int error = dir < 0 ? errno : 0;
    if (dir >= 0) {
        if (m_ops->Fsync(dir) != 0)
            error = errno;
        ::close(dir);
    }
    ::close(m_fd);
    m_fd = -1;
    if (error != 0)
        throw EInOutError("Cannot flush folder of \"" + target + "\": " + std::strerror(error),
                          error);
}

}  // namespace kelvane::zip
