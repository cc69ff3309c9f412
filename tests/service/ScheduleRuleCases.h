// The table of schedule checks that every carrier of the schedule must answer
// alike: the rule itself, the service's worker, and the console's timer. Dates
// are in December 2026, whose 14th is a Monday.
#pragma once

#include "platform/OleDateTime.h"
#include "service/core/ScheduleRule.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>

namespace kelvane::test {

// One row of the due-check table. Settings turns the two masks into the flag arrays of
// ScheduleSettings, and due is the answer expected at now.
struct ScheduleCase {
    const char* name;
    std::int32_t typeStart;
    platform::TDateTime timeStart;  // TIMESTART; its date part means nothing
    platform::TDateTime now;        // the clock at the check
    std::uint32_t weekMask;         // bit d: week\d is 1
    std::uint32_t dayMask;          // bit n: days\n is 1
    bool due;

    // Bit d of weekMask becomes weekFlags[d] and bit n of dayMask becomes dayFlags[n]. For
    // example, weekMask 0x55 sets flags 0, 2, 4 and 6, and leaves 1, 3 and 5 clear.
    service::ScheduleSettings Settings() const {
        service::ScheduleSettings s;
        s.typeStart = typeStart;
        s.timeStart = timeStart;
        for (std::size_t d = 0; d < s.weekFlags.size(); ++d) s.weekFlags[d] = (weekMask >> d) & 1u;
        for (std::size_t n = 0; n < s.dayFlags.size(); ++n) s.dayFlags[n] = (dayMask >> n) & 1u;
        return s;
    }
};

// gtest prints a failing parameter through this operator, so a failure shows the row's name and
// not raw bytes.
inline std::ostream& operator<<(std::ostream& out, const ScheduleCase& c) {
    return out << c.name;
}

// Builds a date-time from calendar parts, with month and year defaulting to December 2026. For
// example, At(14, 10, 0, 5) is Monday 14 December 2026 at 10:00:05.000, and At(1, 8, 0, 0, 0, 1,
// 2027) is 1 January 2027 at 08:00.
inline platform::TDateTime At(int day, int hour, int minute, int second, int ms = 0, int month = 12,
                              int year = 2026) {
    return platform::EncodeDateTime({year, month, day, hour, minute, second, ms, 0});
}

// kAllWeek sets bits 0 to 6, one for each weekday flag. kAllDays sets bits 0 to 30, one for each
// day a month can have.
inline constexpr std::uint32_t kAllWeek = 0x7f;
inline constexpr std::uint32_t kAllDays = 0x7fffffff;

// A scheduled time whose date lies years away: only the time of day counts.
inline const platform::TDateTime kTen = At(3, 10, 0, 0, 0, 5, 2019);

// Type 1 looks at the weekday flags and type 2 at the day-of-month flags. A row is due when the
// time of day of now lies between the scheduled time and 30 seconds after it, both ends included:
// 10:00:30.000 is due but 10:00:30.003 is not. The window does not wrap past midnight, so 23:59:50
// is due at 23:59:55 but not at 00:00:10 the next day. A start time that is NaN, infinite or 1e12
// is never due.
inline const ScheduleCase kScheduleCases[] = {
    {"at_S", 1, kTen, At(14, 10, 0, 0), kAllWeek, 0, true},
    {"one_ms_before_S", 1, kTen, At(14, 9, 59, 59, 999), kAllWeek, 0, false},
    {"at_S_plus_30s", 1, kTen, At(14, 10, 0, 30), kAllWeek, 0, true},
    {"check_3ms_late", 1, kTen, At(14, 10, 0, 30, 3), kAllWeek, 0, false},
    {"check_at_S_plus_15s", 2, kTen, At(14, 10, 0, 15), 0, kAllDays, true},
    {"check_15s_before_S", 2, kTen, At(14, 9, 59, 45), 0, kAllDays, false},
    {"late_evening_at_235955", 1, At(1, 23, 59, 50), At(14, 23, 59, 55), kAllWeek, 0, true},
    {"late_evening_next_day_000010", 1, At(1, 23, 59, 50), At(15, 0, 0, 10), kAllWeek, 0, false},
    {"timestart_before_1899_counts_its_time", 1, At(30, 10, 0, 0, 0, 12, 1890), At(14, 10, 0, 20),
     kAllWeek, 0, true},
    {"timestart_not_a_number", 1, std::numeric_limits<double>::quiet_NaN(), At(14, 10, 0, 0),
     kAllWeek, kAllDays, false},
    {"timestart_infinite", 1, std::numeric_limits<double>::infinity(), At(14, 10, 0, 0), kAllWeek,
     kAllDays, false},
    {"timestart_beyond_year_9999", 1, 1e12, At(14, 10, 0, 0), kAllWeek, kAllDays, false},
    // Weekday d (1 Monday .. 7 Sunday) looks at week\(d-1).
    {"monday_flag0", 1, kTen, At(14, 10, 0, 5), 1u << 0, 0, true},
    {"tuesday_flag1", 1, kTen, At(15, 10, 0, 5), 1u << 1, 0, true},
    {"wednesday_flag2", 1, kTen, At(16, 10, 0, 5), 1u << 2, 0, true},
    {"thursday_flag3", 1, kTen, At(17, 10, 0, 5), 1u << 3, 0, true},
    {"friday_flag4", 1, kTen, At(18, 10, 0, 5), 1u << 4, 0, true},
    {"saturday_flag5", 1, kTen, At(19, 10, 0, 5), 1u << 5, 0, true},
    {"sunday_flag6", 1, kTen, At(20, 10, 0, 5), 1u << 6, 0, true},
    {"monday_all_but_flag0", 1, kTen, At(14, 10, 0, 5), kAllWeek & ~(1u << 0), kAllDays, false},
    {"sunday_all_but_flag6", 1, kTen, At(20, 10, 0, 5), kAllWeek & ~(1u << 6), kAllDays, false},
    {"thursday_all_but_flag3", 1, kTen, At(17, 10, 0, 5), kAllWeek & ~(1u << 3), 0, false},
    // Day of the month n looks at days\(n-1).
    {"day1_flag0", 2, kTen, At(1, 10, 0, 5), 0, 1u << 0, true},
    {"day31_flag30", 2, kTen, At(31, 10, 0, 5), 0, 1u << 30, true},
    {"day30_only_flag30", 2, kTen, At(30, 10, 0, 5), kAllWeek, 1u << 30, false},
    {"day31_all_but_flag30", 2, kTen, At(31, 10, 0, 5), kAllWeek, kAllDays & ~(1u << 30), false},
    {"day1_of_a_short_month", 2, kTen, At(1, 10, 0, 5, 0, 2, 2027), 0, 1u << 0, true},
    {"day2_only_flag0", 2, kTen, At(2, 10, 0, 5), kAllWeek, 1u << 0, false},
    // Other start options never run.
    {"type0_by_hand", 0, kTen, At(14, 10, 0, 5), kAllWeek, kAllDays, false},
    {"type3", 3, kTen, At(14, 10, 0, 5), kAllWeek, kAllDays, false},
    {"type_minus1", -1, kTen, At(14, 10, 0, 5), kAllWeek, kAllDays, false},
    {"type_huge", 0x7fffffff, kTen, At(14, 10, 0, 5), kAllWeek, kAllDays, false},
};

// The table of missed runs, asked when the service starts or the console
// starts its schedule. `missed` is the scheduled time the one run makes up.
struct MissedCase {
    // A row of the missed-run table. When the machine was off over several scheduled times, only
    // the latest one is named: last run on the 12th at 10:00:05, start on the 14th at 12:00, so
    // the 14th at 10:00 is named and the 13th is not.
    const char* name;
    std::int32_t typeStart;
    std::uint32_t weekMask;
    std::uint32_t dayMask;
    std::optional<platform::TDateTime> lastRun;  // LASTRUN; none on a first start
    platform::TDateTime now;                     // the start
    // Holds nullopt when nothing is made up. That covers a first start, a LASTRUN after the latest
    // scheduled time (as when the clock went back), no ticked flags, type 0, and a start still
    // inside the 30-second window, where the window's own run covers the time.
    std::optional<platform::TDateTime> missed;

    // Reuses the ScheduleCase conversion with kTen as the start, so every missed row schedules at
    // 10:00. The now and due fields passed along play no part in Settings.
    service::ScheduleSettings Settings() const {
        return ScheduleCase{name, typeStart, kTen, now, weekMask, dayMask, false}.Settings();
    }
};

// Lets gtest show a failing missed-run row by its name.
inline std::ostream& operator<<(std::ostream& out, const MissedCase& c) {
    return out << c.name;
}

// Weekday d looks at flag d-1, so bits 0 to 4 cover Monday to Friday. kMondays sets bit 0 alone.
inline constexpr std::uint32_t kWorkDays = 0x1f;  // Monday .. Friday
inline constexpr std::uint32_t kMondays = 0x01;

// Schedules at 10:00; 14 December 2026 is a Monday.
inline const MissedCase kMissedCases[] = {
    {"first_start_nothing_on_record", 1, kAllWeek, 0, std::nullopt, At(14, 12, 0, 0), std::nullopt},
    {"ran_today_nothing_missed", 1, kAllWeek, 0, At(14, 10, 0, 5), At(14, 12, 0, 0), std::nullopt},
    {"run_started_at_the_time_itself", 1, kAllWeek, 0, At(14, 10, 0, 0), At(14, 18, 0, 0),
     std::nullopt},
    {"off_over_two_times_one_run_for_the_latest", 1, kAllWeek, 0, At(12, 10, 0, 5),
     At(14, 12, 0, 0), At(14, 10, 0, 0)},
    {"off_before_todays_time_makes_up_yesterday", 1, kAllWeek, 0, At(12, 10, 0, 5), At(14, 9, 0, 0),
     At(13, 10, 0, 0)},
    {"weekend_not_ticked_nothing_missed", 1, kWorkDays, 0, At(11, 10, 0, 5), At(14, 9, 0, 0),
     std::nullopt},
    {"weekend_not_ticked_monday_missed", 1, kWorkDays, 0, At(11, 10, 0, 5), At(14, 11, 0, 0),
     At(14, 10, 0, 0)},
    {"weekly_a_week_not_yet_over", 1, kMondays, 0, At(7, 10, 0, 5), At(13, 23, 0, 0), std::nullopt},
    {"weekly_monday_passed", 1, kMondays, 0, At(7, 10, 0, 5), At(15, 8, 0, 0), At(14, 10, 0, 0)},
    {"monthly_31st_november_has_none", 2, 0, 1u << 30, At(31, 10, 0, 5, 0, 10), At(1, 8, 0, 0),
     std::nullopt},
    {"monthly_31st_of_december_missed", 2, 0, 1u << 30, At(31, 10, 0, 5, 0, 10),
     At(1, 8, 0, 0, 0, 1, 2027), At(31, 10, 0, 0)},
    {"monthly_first_not_yet", 2, 0, 1u << 0, At(1, 10, 0, 20, 0, 11), At(1, 9, 0, 0), std::nullopt},
    {"exactly_at_the_check_the_window_runs_it", 2, 0, 1u << 0, At(1, 10, 0, 20, 0, 11),
     At(1, 10, 0, 0), std::nullopt},
    {"window_end_the_window_runs_it", 2, 0, 1u << 0, At(1, 10, 0, 20, 0, 11), At(1, 10, 0, 30),
     std::nullopt},
    {"just_past_the_window_missed", 2, 0, 1u << 0, At(1, 10, 0, 20, 0, 11), At(1, 10, 0, 30, 1),
     At(1, 10, 0, 0)},
    {"clock_went_back", 1, kAllWeek, 0, At(20, 10, 0, 5), At(14, 12, 0, 0), std::nullopt},
    {"last_run_unreadable", 1, kAllWeek, 0, std::numeric_limits<double>::quiet_NaN(),
     At(14, 12, 0, 0), std::nullopt},
    {"a_year_off", 1, kAllWeek, 0, At(14, 10, 0, 5, 0, 12, 2025), At(14, 12, 0, 0),
     At(14, 10, 0, 0)},
    {"by_hand_never_missed", 0, kAllWeek, kAllDays, At(12, 10, 0, 5), At(14, 12, 0, 0),
     std::nullopt},
    {"nothing_ticked", 1, 0, 0, At(12, 10, 0, 5), At(14, 12, 0, 0), std::nullopt},
};

}  // namespace kelvane::test
