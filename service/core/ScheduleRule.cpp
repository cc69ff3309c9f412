/*
 * Implements the schedule rule from a time of day, the ticked flags and a clock reading.
 * IsScheduledRunDue joins the window test and the day lookup. MissedScheduledTime walks back day
 * by day from now, and NextScheduledTime walks forward. Both build each day's scheduled time with
 * ScheduledTimeOn and test that day with IsScheduledOn.
 */
#include "service/core/ScheduleRule.h"

#include "base/CivilDate.h"

#include <cstddef>

namespace kelvane::service {

namespace {

// Every ticked day of a week or month schedule comes round within 62 days
// (a 31st may be two months away); a year covers that with room to spare.
constexpr int kDaysLookedAt = 366;

// The scheduled time of the day `offset` days from the date of `from`.
platform::TDateTime ScheduledTimeOn(platform::TDateTime from, int offset,
                                    std::int32_t timeOfDayMs) {
    const platform::DateTimeParts date = platform::DecodeDateTime(from);
    platform::DateTimeParts parts;
    // Goes through a count of days so that an offset crosses month and year ends correctly. The
    // time fields come only from timeOfDayMs, so the time of day of `from` is dropped.
    base::CivilFromDays(
        base::DaysFromCivil(date.year, unsigned(date.month), unsigned(date.day)) + offset,
        parts.year, parts.month, parts.day);
    // For example, 30,615,250 ms gives 8 h, 30 min (510 % 60), 15 s (30,615 % 60) and 250 ms.
    parts.hour = timeOfDayMs / 3'600'000;
    parts.minute = timeOfDayMs / 60'000 % 60;
    parts.second = timeOfDayMs / 1000 % 60;
    parts.millisecond = timeOfDayMs % 1000;
    return platform::EncodeDateTime(parts);
}

// Only the two start options that look up flags can name a day at all, so any other option ends
// both walks before they begin.
bool HasScheduledDays(std::int32_t typeStart) {
    return typeStart == kStartByWeekday || typeStart == kStartByDayOfMonth;
}

bool IsScheduledOn(const ScheduleSettings& schedule, platform::TDateTime when) {
    // Validity is tested first, so a candidate outside the type's years is never decoded and never
    // counts as scheduled.
    return platform::IsValidDateTime(when) &&
           IsScheduledDay(schedule.typeStart, when, schedule.weekFlags, schedule.dayFlags);
}

}  // namespace

std::optional<std::int32_t> ScheduledTimeOfDay(platform::TDateTime value) {
    if (!platform::IsValidDateTime(value))
        return std::nullopt;
    return platform::TimeOfDayMs(value);
}

bool IsInScheduleWindow(std::int32_t scheduledMs, std::int32_t nowMs) {
    // For example, with S = 28,800,000 (08:00), a check at 28,815,000 fires. A check at 28,831,000
    // has a lower bound of 28,801,000 and does not.
    return nowMs - kScheduleWindowMs <= scheduledMs && scheduledMs <= nowMs;
}

bool IsScheduledDay(std::int32_t typeStart, platform::TDateTime now, const WeekFlagArray& weekFlags,
                    const DayFlagArray& dayFlags) {
    const platform::DateTimeParts today = platform::DecodeDateTime(now);
    // dayOfWeek counts from 1, so subtracting 1 gives the flag index; at() throws
    // std::out_of_range for an index outside the array.
    if (typeStart == kStartByWeekday)
        return weekFlags.at(static_cast<std::size_t>(today.dayOfWeek - 1));
    if (typeStart == kStartByDayOfMonth)
        return dayFlags.at(static_cast<std::size_t>(today.day - 1));
    return false;
}

bool IsScheduledRunDue(const ScheduleSettings& schedule, platform::TDateTime now) {
    const std::optional<std::int32_t> scheduled = ScheduledTimeOfDay(schedule.timeStart);
    const std::optional<std::int32_t> current = ScheduledTimeOfDay(now);
    // An unreadable TIMESTART or clock value fails the check before any day is looked up.
    if (!scheduled || !current || !IsInScheduleWindow(*scheduled, *current))
        return false;
    return IsScheduledDay(schedule.typeStart, now, schedule.weekFlags, schedule.dayFlags);
}

std::optional<platform::TDateTime> MissedScheduledTime(const ScheduleSettings& schedule,
                                                       std::optional<platform::TDateTime> lastRun,
                                                       platform::TDateTime now) {
    const std::optional<std::int32_t> scheduled = ScheduledTimeOfDay(schedule.timeStart);
    // A last run at or after now returns nothing here, before any walk.
    if (!scheduled || !HasScheduledDays(schedule.typeStart) || !lastRun ||
        !platform::IsValidDateTime(*lastRun) || !platform::IsValidDateTime(now) || *lastRun >= now)
        return std::nullopt;
    // The check's own run covers whatever passed before it.
    if (IsScheduledRunDue(schedule, now))
        return std::nullopt;
    // Walks from today back at most 365 days. With 08:00 on Monday to Friday, a last run on Monday
    // at 08:00:05 and now Wednesday at 07:00, today's 08:00 is still ahead, so Tuesday 08:00 is
    // returned.
    for (int offset = 0; offset > -kDaysLookedAt; --offset) {
        const platform::TDateTime candidate = ScheduledTimeOn(now, offset, *scheduled);
        // Candidates only get earlier, so the first one at or before the last run ends the walk.
        // With only Monday ticked, the same case reaches Monday 08:00 and returns nothing.
        if (candidate <= *lastRun)
            return std::nullopt;
        if (candidate <= now && IsScheduledOn(schedule, candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<platform::TDateTime> NextScheduledTime(const ScheduleSettings& schedule,
                                                     platform::TDateTime now) {
    const std::optional<std::int32_t> scheduled = ScheduledTimeOfDay(schedule.timeStart);
    if (!scheduled || !HasScheduledDays(schedule.typeStart) || !platform::IsValidDateTime(now))
        return std::nullopt;
    // Offset 0 is today, and its time counts only while it is still ahead. From Friday 09:00, with
    // Monday to Friday at 08:00, Saturday and Sunday are skipped and Monday 08:00 is returned.
    for (int offset = 0; offset < kDaysLookedAt; ++offset) {
        const platform::TDateTime candidate = ScheduledTimeOn(now, offset, *scheduled);
        if (candidate > now && IsScheduledOn(schedule, candidate))
            return candidate;
    }
    // Reached when no day within the coming year is ticked, for example when every flag is clear.
    return std::nullopt;
}

}  // namespace kelvane::service
