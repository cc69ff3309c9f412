/*
 * Reads and prunes the target folder through the one directory descriptor that Open keeps. List
 * reads the names through a second descriptor of its own and looks at each name through the
 * folder's descriptor without following links. It records the type, modification time, size and
 * device and inode of each name. Remove checks the listed entry, looks at the name again right
 * before unlinkat, and removes only that same regular file. Then it removes the archive's run log,
 * whose name RunLogNameOf gives. Failures come back as errno values, and an allocation failure
 * becomes ENOMEM.
 */
#include "console/core/ArchiveFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace kelvane::console {
namespace {

// Seconds the clock's nanosecond count holds with room to spare (about the
// years 1685 to 2255); a file time beyond is taken as that bound.
constexpr std::int64_t kClockSecondsBound = 9'000'000'000;

// closedir also closes the descriptor that fdopendir took over, which is why List gives up its own
// ownership once the stream exists.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::chrono::system_clock::time_point ModifiedOf(const struct stat& info) {
    // The seconds are clamped before the conversion so that duration_cast into the clock's
    // nanosecond duration cannot overflow: a tv_sec of 10'000'000'000 becomes 9'000'000'000, and
    // the nanoseconds are then added unchanged.
    const std::int64_t seconds =
        std::clamp<std::int64_t>(info.st_mtim.tv_sec, -kClockSecondsBound, kClockSecondsBound);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(seconds) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// A name of an entry of this folder and nothing else.
bool IsBareName(std::string_view name) {
    // The view has an explicit length of 2 so that the NUL byte is searched for too; a plain
    // literal would end at it. Without a slash or NUL, unlinkat stays inside this folder, and "."
    // or ".." would name the folder or its parent.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// A name that is gone is no failure: another hand got there first.
RemovalOutcome Failure(int cause, int& error) {
    // ENOENT leaves `error` untouched; any other cause is stored in it.
    if (cause == ENOENT) {
        return RemovalOutcome::Absent;
    }
    error = cause;
    return RemovalOutcome::Failed;
}

// Unlinks `name` when it is a regular file (and, with `entry`, the file
// that was listed), looking at it right before.
RemovalOutcome UnlinkRegularFile(int folder, const std::string& name, const FolderEntry* entry,
                                 int& error) {
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW a link is looked at as itself, so S_ISREG is false for it and it is
    // Refused rather than followed.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Failure(errno, error);
    }
    // When `entry` is given, a changed device or inode means the name now holds another file than
    // the one listed, and it is left alone. For the run log `entry` is null, so any regular file
    // of that name goes.
    if (!S_ISREG(info.st_mode) ||
        (entry != nullptr && (static_cast<std::uint64_t>(info.st_dev) != entry->device ||
                              static_cast<std::uint64_t>(info.st_ino) != entry->inode))) {
        return RemovalOutcome::Refused;
    }
    if (::unlinkat(folder, name.c_str(), 0) != 0) {
        return Failure(errno, error);
    }
    return RemovalOutcome::Removed;
}

}  // namespace

ArchiveFolder ArchiveFolder::Open(const std::string& path) {
    // O_DIRECTORY makes the open fail when `path` is not a folder, and the errno is kept so that
    // List and Remove can report it later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return ArchiveFolder(base::UniqueFd(), errno);
    }
    return ArchiveFolder(base::UniqueFd(fd), 0);
}

FolderListing ArchiveFolder::List() const {
    FolderListing listing;
    if (!IsOpen()) {
        // EBADF is used when no open error was recorded.
        listing.error = m_openError != 0 ? m_openError : EBADF;
        return listing;
    }
    try {
        // A descriptor of its own: reading moves its offset, which a
        // duplicate would share with the folder's.
        base::UniqueFd reading(::openat(m_fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (reading.Get() < 0) {
            listing.error = errno;
            return listing;
        }
        const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(reading.Get()));
        if (!dir) {
            listing.error = errno;
            return listing;
        }
        // The release comes only after fdopendir succeeded; on its failure `reading` still owns
        // the descriptor and closes it.
        reading.Release();  // the stream owns it now
        for (;;) {
            // readdir returns null both at the end and on an error, so errno is cleared first; it
            // is still 0 when the end was reached.
            errno = 0;
            const dirent* item = ::readdir(dir.get());
            if (item == nullptr) {
                listing.error = errno;
                return listing;
            }
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            FolderEntry entry;
            entry.name = std::string(name);
            struct stat info {};
            // The name is looked at through the folder's own descriptor. An entry whose look fails
            // for any reason but ENOENT keeps regularFile false.
            if (::fstatat(m_fd.Get(), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;
                }
                // Listed, but never taken for an archive.
                listing.entries.push_back(std::move(entry));
                continue;
            }
            entry.regularFile = S_ISREG(info.st_mode);
            entry.modified = ModifiedOf(info);
            entry.size = static_cast<std::uint64_t>(info.st_size);
            entry.device = static_cast<std::uint64_t>(info.st_dev);
            entry.inode = static_cast<std::uint64_t>(info.st_ino);
            listing.entries.push_back(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        // Entries gathered before the failure stay in the listing, which is marked ENOMEM.
        listing.error = ENOMEM;
        return listing;
    }
}

ArchiveRemoval ArchiveFolder::Remove(const FolderEntry& entry, std::string_view extension) const {
    ArchiveRemoval removal;
    if (!IsOpen()) {
        removal.archiveError = m_openError != 0 ? m_openError : EBADF;
        return removal;
    }
    // Refused before any system call when the entry was not a regular file when listed, has path
    // parts, or lacks the extension.
    if (!entry.regularFile || !IsBareName(entry.name) || !entry.name.ends_with(extension)) {
        removal.archive = RemovalOutcome::Refused;
        return removal;
    }
    try {
        removal.archive = UnlinkRegularFile(m_fd.Get(), entry.name, &entry, removal.archiveError);
        if (removal.archive == RemovalOutcome::Removed) {
            // The run log is tried only once the archive is gone: for "a.zip" with ".zip" it is
            // "a.log".
            removal.log = UnlinkRegularFile(m_fd.Get(), RunLogNameOf(entry.name, extension),
                                            nullptr, removal.logError);
        }
    } catch (const std::bad_alloc&) {
        // Only building the log name can allocate here, so the archive's Removed outcome stands
        // and only the log is marked Failed.
        removal.logError = ENOMEM;
        removal.log = RemovalOutcome::Failed;
    }
    return removal;
}

std::string RunLogNameOf(std::string_view archiveName, std::string_view extension) {
    // A name without the extension keeps its whole text: "a.tar" with ".zip" gives "a.tar.log".
    if (archiveName.ends_with(extension)) {
        archiveName.remove_suffix(extension.size());
    }
    return std::string(archiveName) + ".log";
}

}  // namespace kelvane::console
