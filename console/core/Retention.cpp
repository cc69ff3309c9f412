/*
 * Filters the folder listing down to the pattern's regular files and sets aside the archive just
 * written. It sorts the rest oldest first, then chooses those beyond the count limit plus those
 * past the day limit. The returned list keeps that oldest-first order, and the archive just
 * written is never in it.
 */
#include "console/core/Retention.h"

#include <algorithm>

namespace kelvane::console {
namespace {

using std::chrono::system_clock;

constexpr std::int64_t kSecondsPerDay = 86'400;

// Strict ordering for std::sort: the older modification time comes first, and equal times are
// ordered by name, so the result does not depend on the order of the listing.
bool IsOlder(const FolderEntry& a, const FolderEntry& b) {
    if (a.modified != b.modified) {
        return a.modified < b.modified;
    }
    return a.name < b.name;
}

// Whether more than `days` whole days lie between `modified` and `now`.
// Counted in whole seconds first, so times far apart cannot overflow the
// clock's nanosecond count.
bool OlderThanDays(system_clock::time_point modified, system_clock::time_point now,
                   std::uint32_t days) {
    using std::chrono::floor;
    using std::chrono::seconds;
    const auto modifiedSeconds = floor<seconds>(modified);
    const auto nowSeconds = floor<seconds>(now);
    const std::int64_t apart =
        nowSeconds.time_since_epoch().count() - modifiedSeconds.time_since_epoch().count();
    const std::int64_t limit = static_cast<std::int64_t>(days) * kSecondsPerDay;
    if (apart != limit) {
        return apart > limit;
    }
    // On an exact whole-second match, the sub-second remainders decide. Example: with days 1, two
    // times 86,400 s apart, now at .5 s and modified at .2 s, are 86,400.3 s apart, which is older
    // than the limit.
    return now - nowSeconds > modified - modifiedSeconds;
}

}  // namespace

std::vector<FolderEntry> ArchivesToRemove(std::span<const FolderEntry> entries,
                                          const ArchiveNameMatcher& matcher,
                                          std::string_view extension, std::string_view justWritten,
                                          const RetentionLimits& limits,
                                          system_clock::time_point now) {
    std::vector<FolderEntry> chosen;
    if (!matcher.HasDateFields() || (limits.keepCount == 0 && limits.keepDays == 0)) {
        return chosen;
    }
    bool justWrittenFound = false;
    std::vector<FolderEntry> others;  // the pattern's archives but the one just written
    for (const FolderEntry& entry : entries) {
        if (!entry.regularFile || !matcher.Matches(entry.name, extension)) {
            continue;
        }
        if (entry.name == justWritten) {
            justWrittenFound = true;
        } else {
            others.push_back(entry);
        }
    }
    if (!justWrittenFound) {
        return chosen;
    }
    std::sort(others.begin(), others.end(), IsOlder);
    // The one just written takes one place of the count.
    const std::size_t keptByCount =
        limits.keepCount == 0 ? others.size()
                              : std::min<std::size_t>(others.size(), limits.keepCount - 1);
    // Example: keepCount 3 with five others keeps the two newest, so beyondCount is 3 and the
    // three oldest go; keepCount 1 removes every other archive.
    const std::size_t beyondCount = others.size() - keptByCount;
    for (std::size_t k = 0; k < others.size(); ++k) {
        if (k < beyondCount ||
            (limits.keepDays != 0 && OlderThanDays(others[k].modified, now, limits.keepDays))) {
            chosen.push_back(others[k]);
        }
    }
    return chosen;
}

}  // namespace kelvane::console
