/*
 * Finds the help page and the scheduler service program from the running program's path: each
 * public function builds two candidates, the one beside the program first, and FirstExisting
 * returns the first that is a regular file.
 */
#include "console/core/ProgramFiles.h"

#include <system_error>

#ifndef KELVANE_DATA_FROM_BIN
#define KELVANE_DATA_FROM_BIN "../share/kelvane"
#endif

namespace kelvane::console {

namespace fs = std::filesystem;

namespace {

// A check that fails counts as absent. With no match the first candidate is returned, so the list
// must not be empty.
fs::path FirstExisting(const std::vector<fs::path>& candidates) {
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return candidates.front();
}

}  // namespace

fs::path DataFolderFromProgramFolder() {
    return fs::path(KELVANE_DATA_FROM_BIN);
}

std::vector<fs::path> HelpFileCandidates(const fs::path& programPath) {
    const fs::path folder = programPath.parent_path();
    // lexically_normal folds the ".." steps, e.g. /opt/k/bin/../share/kelvane/kelvane.html becomes
    // /opt/k/share/kelvane/kelvane.html.
    return {folder / "kelvane.html",
            (folder / DataFolderFromProgramFolder() / "kelvane.html").lexically_normal()};
}

std::vector<fs::path> ServiceProgramCandidates(const fs::path& programPath) {
    const fs::path folder = programPath.parent_path();
    return {folder / "kelvanesched",
            (folder / ".." / "service" / "kelvanesched").lexically_normal()};
}

fs::path HelpFilePath(const fs::path& programPath) {
    return FirstExisting(HelpFileCandidates(programPath));
}

fs::path ServiceProgramPath(const fs::path& programPath) {
    return FirstExisting(ServiceProgramCandidates(programPath));
}

}  // namespace kelvane::console
