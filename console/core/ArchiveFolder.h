// The target folder as retention sees it: its direct entries, and the
// removal of one old archive with its run log.
//
// The folder is opened once and everything after goes through that
// descriptor (fstatat, unlinkat), so a folder renamed or replaced by a link
// while retention runs cannot send a removal elsewhere; entries are never
// followed through symbolic links. A removal takes only the file that was
// listed: the entry is looked at again right before it is unlinked and
// must still be that same regular file.
//
// Errors come back as errno values in the results; nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"

namespace kelvane::console {

struct FolderEntry {
    std::string name;          // the bare name in the folder
    bool regularFile = false;  // a regular file itself, not a link to one
    std::chrono::system_clock::time_point modified{};
    std::uint64_t size = 0;    // bytes
    std::uint64_t device = 0;  // with `inode`, which file it was when listed
    std::uint64_t inode = 0;
    friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

struct FolderListing {
    std::vector<FolderEntry> entries;  // in the order the folder gives them
    int error = 0;                     // errno; 0 when the folder was read to its end
};

enum class RemovalOutcome {
    Removed,
    Absent,   // nothing of that name any more
    Refused,  // no longer the listed regular file (a link, a folder, another file)
    Failed,   // the system refused; see the error
};

struct ArchiveRemoval {
    RemovalOutcome archive = RemovalOutcome::Failed;
    int archiveError = 0;                         // errno when Failed
    RemovalOutcome log = RemovalOutcome::Absent;  // untouched unless the archive went
    int logError = 0;
};

class ArchiveFolder {
  public:
    // Opens the folder `path` names (a link naming the folder itself is
    // followed, as the backup follows it when it writes there).
    static ArchiveFolder Open(const std::string& path);

    bool IsOpen() const { return m_fd.Get() >= 0; }
    int OpenError() const { return m_openError; }  // errno of a failed open

    // The folder's direct entries, "." and ".." left out; an entry that
    // goes away while it is read is left out too.
    FolderListing List() const;

    // Removes the listed archive `entry`, whose name ends in `extension`,
    // and then its run log: the name without the extension followed by
    // ".log", when that is a regular file.
    ArchiveRemoval Remove(const FolderEntry& entry, std::string_view extension) const;

  private:
    ArchiveFolder(base::UniqueFd fd, int openError) : m_fd(std::move(fd)), m_openError(openError) {}

    base::UniqueFd m_fd;
    int m_openError = 0;
};

// The run log that goes with the archive `archiveName`.
std::string RunLogNameOf(std::string_view archiveName, std::string_view extension);

}  // namespace kelvane::console
