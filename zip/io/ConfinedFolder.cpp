/*
 * Gives restores a destination they cannot leave. TConfinedFolder holds the root's descriptor and
 * walks a list of names from a copy of it with openat, one component at a time. On request it
 * makes missing folders and records each one it made itself. TPendingFile creates a temporary file
 * in a folder that OpenFolder gave, writes it whole, and on Commit closes it and renames it to its
 * real name. It removes the temporary on any failure or on destruction, so that folder's
 * descriptor must stay open until then.
 */
#include "zip/io/ConfinedFolder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zip/ZipErrors.h"

namespace kelvane::zip {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// After this many names that already exist, the constructor gives up with EEXIST.
constexpr int kTempAttempts = 16;

// A short name of its own, whatever the member's name: a name near the
// 255-byte limit leaves no room for a suffix.
std::string TemporaryName() {
    // If getrandom does not fill all six bytes, the name is built instead from the process id
    // shifted 20 bits and XORed with a process-wide counter. Only the first six bytes of that
    // value are used.
    std::uint8_t random[6]{};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::uint64_t counter = 0;
        const std::uint64_t value = (static_cast<std::uint64_t>(::getpid()) << 20) ^ ++counter;
        std::memcpy(random, &value, sizeof random);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string name = ".kelvane-";
    // Each byte becomes two hex digits (0xA3 gives "a3"), so every name is ".kelvane-", then 12
    // digits, then ".part": 26 characters.
    for (std::uint8_t byte : random) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 15];
    }
    return name + ".part";
}

}  // namespace

TConfinedFolder::TConfinedFolder(const std::string& path)
    : m_root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_root.Get() < 0)
        throw EFOpenError("Cannot open folder \"" + path + "\". " + std::strerror(errno), errno);
}

TConfinedFolder::TOpened TConfinedFolder::OpenFolder(const std::vector<std::string>& components,
                                                     bool create) {
    TOpened result;
    // The walk starts from a duplicate, so replacing result.Fd at each step never closes m_root.
    // With no components, the duplicate of the root is the answer.
    result.Fd = base::UniqueFd(::fcntl(m_root.Get(), F_DUPFD_CLOEXEC, 0));
    if (result.Fd.Get() < 0) {
        result.Error = errno;
        return result;
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        const char* name = components[i].c_str();
        int fd = ::openat(result.Fd.Get(), name, kFolderFlags);
        if (fd < 0 && errno == ENOENT && create) {
            // Another process may make it first; opening it then is as good.
            if (::mkdirat(result.Fd.Get(), name, 0777) == 0) {
                // Only a successful mkdirat records the path, as components 0 through i. EEXIST
                // means it was there already or another process made it, and it is not recorded.
                m_made.emplace(components.begin(),
                               components.begin() + static_cast<std::ptrdiff_t>(i + 1));
            } else if (errno != EEXIST) {
                result.Error = errno;
                result.FailedAt = i;
                return result;
            }
            fd = ::openat(result.Fd.Get(), name, kFolderFlags);
        }
        if (fd < 0) {
            result.Error = errno;
            result.FailedAt = i;
            return result;
        }
        // Assigning closes the previous folder's descriptor, so only the deepest one stays open.
        result.Fd = base::UniqueFd(fd);
    }
    return result;
}

bool TConfinedFolder::Made(const std::vector<std::string>& components) const {
    return m_made.contains(components);
}

TPendingFile::TPendingFile(int folderFd) : m_folderFd(folderFd) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = TemporaryName();
        const int fd = ::openat(folderFd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_fd = base::UniqueFd(fd);
            m_tempName = std::move(name);
            return;
        }
        if (errno != EEXIST) {
            m_error = errno;
            return;
        }
    }
    m_error = EEXIST;
}

TPendingFile::~TPendingFile() {
    Discard();
}

// Closes before unlinking. Clearing the name makes a second call do nothing, as when the
// destructor runs after a failed Commit.
void TPendingFile::Discard() {
    m_fd = base::UniqueFd();
    if (!m_tempName.empty())
        ::unlinkat(m_folderFd, m_tempName.c_str(), 0);
    m_tempName.clear();
}

bool TPendingFile::Write(const std::uint8_t* bytes, std::size_t count) {
    while (count != 0) {
        const ssize_t n = ::write(m_fd.Get(), bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes zero bytes is reported as EIO instead of being retried without end.
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TPendingFile::Commit(const std::string& name, bool replace) {
    // close reports what a delayed write-back could not store.
    if (::close(m_fd.Release()) != 0) {
        m_error = errno;
        Discard();
        return false;
    }
    int done;
    if (replace) {
        done = ::renameat(m_folderFd, m_tempName.c_str(), m_folderFd, name.c_str());
    } else {
        done =
            ::renameat2(m_folderFd, m_tempName.c_str(), m_folderFd, name.c_str(), RENAME_NOREPLACE);
        // File systems without RENAME_NOREPLACE: a hard link fails on an
        // existing name just as atomically.
        if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
            done = ::linkat(m_folderFd, m_tempName.c_str(), m_folderFd, name.c_str(), 0);
            if (done == 0)
                ::unlinkat(m_folderFd, m_tempName.c_str(), 0);
        }
    }
    if (done != 0) {
        m_error = errno;
        Discard();
        return false;
    }
    // With the name cleared, the destructor leaves the committed file alone.
    m_tempName.clear();
    return true;
}

}  // namespace kelvane::zip
