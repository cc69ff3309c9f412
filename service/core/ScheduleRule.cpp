#include "service/core/ScheduleRule.h"

#include <cstddef>

namespace kelvane::service {

std::optional<std::int32_t> ScheduledTimeOfDay(platform::TDateTime value) {
    if (!platform::IsValidDateTime(value))
        return std::nullopt;
    return platform::TimeOfDayMs(value);
}

bool IsInScheduleWindow(std::int32_t scheduledMs, std::int32_t nowMs) {
    return nowMs - kScheduleWindowMs <= scheduledMs && scheduledMs <= nowMs;
}

bool IsScheduledDay(std::int32_t typeStart, platform::TDateTime now, const WeekFlagArray& weekFlags,
                    const DayFlagArray& dayFlags) {
    const platform::DateTimeParts today = platform::DecodeDateTime(now);
    if (typeStart == kStartByWeekday)
        return weekFlags.at(static_cast<std::size_t>(today.dayOfWeek - 1));
    if (typeStart == kStartByDayOfMonth)
        return dayFlags.at(static_cast<std::size_t>(today.day - 1));
    return false;
}

bool IsScheduledRunDue(const ScheduleSettings& schedule, platform::TDateTime now) {
    const std::optional<std::int32_t> scheduled = ScheduledTimeOfDay(schedule.timeStart);
    const std::optional<std::int32_t> current = ScheduledTimeOfDay(now);
    if (!scheduled || !current || !IsInScheduleWindow(*scheduled, *current))
        return false;
    return IsScheduledDay(schedule.typeStart, now, schedule.weekFlags, schedule.dayFlags);
}

}  // namespace kelvane::service
