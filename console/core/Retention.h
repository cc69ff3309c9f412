// Which old archives a run removes from the target folder.
//
// KEEPCOUNT keeps the newest archives, the one just written always among
// them; KEEPDAYS removes archives older than that many days (of 24 hours,
// counted back from now), never the one just written. Zero switches a limit
// off. An archive is an entry of the folder that is a regular file (not a
// link) whose name the pattern makes with the run's extension
// (console/core/ArchiveNameMatcher.h); nothing else is ever chosen, however
// old. "Newest" is by modification time, ties broken by name (the smaller
// name counting as the older, as dated names sort).
//
// Nothing is chosen when the pattern has no date field (every run rewrites
// the one archive), or when the archive just written is not in the folder as
// one of the pattern's archives: a run that failed to leave its archive must
// not thin out the ones before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "console/core/ArchiveFolder.h"
#include "console/core/ArchiveNameMatcher.h"

namespace kelvane::console {

struct RetentionLimits {
    std::uint32_t keepCount = 0;  // KEEPCOUNT: archives kept, the newest ones; 0 keeps all
    std::uint32_t keepDays = 0;   // KEEPDAYS: archives older than this are removed; 0 never
};

// The archives to remove, oldest first. `justWritten` is the file name
// (bare name and extension) of the archive this run wrote.
std::vector<FolderEntry> ArchivesToRemove(std::span<const FolderEntry> entries,
                                          const ArchiveNameMatcher& matcher,
                                          std::string_view extension, std::string_view justWritten,
                                          const RetentionLimits& limits,
                                          std::chrono::system_clock::time_point now);

}  // namespace kelvane::console
