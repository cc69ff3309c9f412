// The rule that decides whether a scheduled backup is due. The scheduler
// service's worker and the console's own timer both ask it, so a schedule
// behaves the same whichever of the two carries it out.
//
// Times of day are whole milliseconds since local midnight (0..86,399,999).
// A check at time N fires for the scheduled time S when
//     N - 30000 <= S <= N
// both ends included, with no wrap-around at midnight: a time scheduled in the
// last 30 seconds of a day is missed by a check after midnight. Checks come
// every 30 seconds, so normally exactly one check falls into the window.
//
// The day: start option 1 looks up the weekday flag of today (Monday = flag 0
// .. Sunday = flag 6), start option 2 the flag of today's day of the month
// (day 1 = flag 0 .. day 31 = flag 30); any other start option never runs.
//
// A scheduled time is missed when it passed after the last scheduled run
// started and before the check, and the check's own window does not hold it.
// However many passed, one run makes them all up, so the rule names only the
// latest. A last run later than the check (the clock went back) leaves nothing
// missed: no time can be both after it and before now.
#pragma once

#include "platform/OleDateTime.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kelvane::service {

inline constexpr std::int32_t kScheduleWindowMs = 30000;
inline constexpr std::int32_t kStartByWeekday = 1;     // TYPE_START: days of the week
inline constexpr std::int32_t kStartByDayOfMonth = 2;  // TYPE_START: days of the month

using WeekFlagArray = std::array<bool, 7>;  // entry 0 Monday .. entry 6 Sunday
using DayFlagArray = std::array<bool, 31>;  // entry 0 day 1 .. entry 30 day 31

// Everything a check compares: what the console's schedule controls show, or
// what the worker read from the settings store.
struct ScheduleSettings {
    std::int32_t typeStart = 0;         // TYPE_START / item index of rg3
    platform::TDateTime timeStart = 0;  // TIMESTART / dtp; only its time of day counts
    WeekFlagArray weekFlags{};          // week\0..week\6 / cb1
    DayFlagArray dayFlags{};            // days\0..days\30 / cb2
};

// The time of day of a date-time value, or nothing for a value that names no
// time at all (not finite, or outside the years 100 to 9999 the date-time
// type covers). TIMESTART comes from a file anyone with the store's rights may
// edit; such a value counts as unreadable.
std::optional<std::int32_t> ScheduledTimeOfDay(platform::TDateTime value);

// N - 30000 <= S <= N.
bool IsInScheduleWindow(std::int32_t scheduledMs, std::int32_t nowMs);

// Whether today (the date of `now`) is ticked for the start option.
bool IsScheduledDay(std::int32_t typeStart, platform::TDateTime now, const WeekFlagArray& weekFlags,
                    const DayFlagArray& dayFlags);

// The whole rule for a check at `now`: the window and the day. The console's
// Timer1Timer calls this with its controls' values and the clock's now.
bool IsScheduledRunDue(const ScheduleSettings& schedule, platform::TDateTime now);

// The latest scheduled time in (lastRun, now] that a check at `now` does not
// catch by its window, or nothing; nothing too without a last run on record
// (a first start). Asked once, when the service starts or the console starts
// its schedule, and only when the missed run is switched on.
std::optional<platform::TDateTime> MissedScheduledTime(const ScheduleSettings& schedule,
                                                       std::optional<platform::TDateTime> lastRun,
                                                       platform::TDateTime now);

// The first scheduled time after `now`, or nothing when the start option or
// the ticked days name none.
std::optional<platform::TDateTime> NextScheduledTime(const ScheduleSettings& schedule,
                                                     platform::TDateTime now);

}  // namespace kelvane::service
