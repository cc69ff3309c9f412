// A folder that writes cannot leave: the destination of a restore.
//
// Names inside an archive are hostile input. Checking their text (no "..",
// no leading "/") is not enough, since a folder inside the destination may
// be a symbolic link to anywhere, planted before the restore or by an
// earlier member. So every path below the destination is walked one
// component at a time from the destination's descriptor with openat and
// O_NOFOLLOW | O_DIRECTORY: a component that is a symbolic link (or not a
// folder) stops the walk with ELOOP or ENOTDIR, whatever the text said.
//
// A file is written under a temporary name in its folder (TPendingFile) and
// renamed to its own name only when complete; until then no file of that
// name exists or an existing one is untouched, and a pending file that is
// never committed is removed by its destructor. Committing never replaces an
// existing file unless asked to, and then replaces a symbolic link by the
// file instead of writing through it.
//
// The folder remembers which folders it made itself: a restore gives only
// those their stored mode and time, and leaves a folder that was there
// before as its owner set it.
//
// Errors are answers (errno values): one refused path is an expected input,
// and the restore goes on with the next member.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace kelvane::zip {

class TConfinedFolder {
  public:
    // Opens `path` (which may itself be reached through links: the operator
    // chose it); EFOpenError when it is no folder that can be opened.
    explicit TConfinedFolder(const std::string& path);

    struct TOpened {
        base::UniqueFd Fd;         // the folder, when Error is 0
        int Error = 0;             // errno of the step that failed
        std::size_t FailedAt = 0;  // index of the component it failed at
    };
    // The folder `components` lead to from the root, made (mode 0777 less
    // the umask) where missing when `create` is set; no component may be a
    // symbolic link. No components: the root itself.
    TOpened OpenFolder(const std::vector<std::string>& components, bool create);
    // Whether OpenFolder made the folder `components` lead to (not another
    // process, and it was not there before).
    bool Made(const std::vector<std::string>& components) const;

    int Fd() const { return m_root.Get(); }

  private:
    base::UniqueFd m_root;
    std::set<std::vector<std::string>> m_made;
};

// A file being written under a temporary name in an open folder.
class TPendingFile {
  public:
    // Creates the temporary file (mode 0600) in `folderFd`; Error() tells
    // whether that worked. The folder's descriptor must outlive this object.
    TPendingFile(int folderFd);
    ~TPendingFile();
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;

    int Error() const { return m_error; }
    int Fd() const { return m_fd.Get(); }
    // Writes all of `count` bytes; false with Error() set when it cannot.
    bool Write(const std::uint8_t* bytes, std::size_t count);
    // Closes the file and gives it the name `name` in its folder. An
    // existing file of that name is replaced only when `replace` is set
    // (else EEXIST). False with Error() set when it cannot; the temporary
    // file is then removed.
    bool Commit(const std::string& name, bool replace);

  private:
    void Discard();

    int m_folderFd;
    base::UniqueFd m_fd;
    std::string m_tempName;
    int m_error = 0;
};

}  // namespace kelvane::zip
