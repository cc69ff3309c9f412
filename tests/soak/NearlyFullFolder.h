// A program run with one folder on a nearly full file system of its own.
//
// The folder is covered, for that program alone, by a tmpfs just large enough
// for what the folder holds and `freeBytes` more, in a mount namespace of its
// own (`unshare`): as root that needs nothing else, as another user a user
// namespace in which the test is root, so the variant runs unprivileged too
// where the kernel allows such namespaces. The folder's files are copied onto
// the tmpfs before the program starts, and what the program leaves there is
// copied back over the folder when it has ended or was killed; nothing stays
// mounted when the namespace ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelvane::soak {

class TNearlyFullFolder {
  public:
    // `work`: a folder of the test's own for the copies and the program's id.
    explicit TNearlyFullFolder(std::filesystem::path work);

    // Empty when a tmpfs can be mounted here; else why not.
    const std::string& Unavailable() const { return m_unavailable; }

    // Starts `args` with `folder` on a tmpfs with `freeBytes` free; output
    // to `log`. Returns the program's process id once it runs (0 when it did
    // not start; the output then says why).
    pid_t Start(const std::filesystem::path& folder, std::uint64_t freeBytes,
                const std::vector<std::string>& args, const std::filesystem::path& log,
                const std::map<std::string, std::string>& environment);
    // Waits for the program and the copy back. The program's exit code, -1
    // when a signal ended it; throws when the mount or the copies failed.
    int Finish();

  private:
    std::filesystem::path m_work;
    std::filesystem::path m_folder;
    std::string m_unavailable;
    pid_t m_wrapper = 0;
};

}  // namespace kelvane::soak
