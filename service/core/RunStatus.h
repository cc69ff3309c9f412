// What the runs leave in the settings store for whoever asks later: the
// window's status band, kelvane-sc, and the next start of the schedule.
//
// LASTRUN is when the last scheduled run started (the service's worker and
// the console's timer write it as they start one), stored as TIMESTART is. A
// missed run is made up against it. MISSEDRUN carries the missed time from the
// worker to the automatic start it launches, which names it in the audit log
// and removes it.
//
// The last backup (any run: by hand, scheduled or automatic) is five values
// the console writes as a run ends. The result is the exit code automatic mode
// would give, so the record reads the same in any language.
#pragma once

#include "platform/OleDateTime.h"
#include "platform/Registry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::service {

inline constexpr const char* kCatchUpValue = "CATCHUP";
inline constexpr const char* kLastRunValue = "LASTRUN";
inline constexpr const char* kMissedRunValue = "MISSEDRUN";

// The codes of automatic mode's exit status.
enum class RunResult : std::int32_t {
    Made = 0,
    Failed = 1,
    Refused = 4,
    Cancelled = 5,
    MadeWithUnreadFiles = 6,
};

struct LastBackup {
    platform::TDateTime started = 0;
    RunResult result = RunResult::Made;
    std::string archive;  // the archive's full path, UTF-8
    std::int64_t filesAdded = 0;
    std::int64_t archiveBytes = 0;  // the archive's size once the run ended; 0 when there is none
};

// Both take a registry opened at the settings root key.
void WriteLastBackup(platform::TRegistry& settings, const LastBackup& backup);
// Nothing when no run has ended yet, or when a value is missing or unreadable.
std::optional<LastBackup> ReadLastBackup(const platform::TRegistry& settings);

// LASTRUN, when it holds a date-time.
std::optional<platform::TDateTime> ReadLastRun(const platform::TRegistry& settings);

// Russian texts for the window: "успешно", "ошибка"…
std::string RunResultText(RunResult result);

}  // namespace kelvane::service
