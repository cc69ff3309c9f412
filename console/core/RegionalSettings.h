// The system's regional date-time settings: separators, the short and long
// date and time formats, day and month names, the morning and afternoon texts
// and the eras of the alternative calendar. Date-time texts of the console
// (archive names above all) follow them.
//
// On this platform they come from the process locale's LC_TIME (read by
// platform/LocaleTime.h), whose formats are strftime patterns;
// ConvertLocaleTime turns those into the format syntax the name formatter
// reads (dd.mm.yyyy, hh:nn:ss, ...). Tests fill a RegionalSettings by hand
// instead, so nothing in them depends on which locales a machine has installed.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/LocaleTime.h"

namespace kelvane::console {

struct CalendarDate {
    int year = 1;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

// One era of the alternative calendar (an entry of LC_TIME's ERA table).
// An era covers the days from `start` to `end`, in either order; its year
// `offset` is the one that holds `start`, and its years grow away from
// `start` (later in time for a forward era, earlier for a backward one).
struct Era {
    CalendarDate start;
    CalendarDate end;
    int offset = 1;
    bool forward = true;
    std::string name;  // UTF-8
    friend bool operator==(const Era&, const Era&) = default;
};

// Every text is UTF-8. Formats use the name-field syntax, in which "/" and
// ":" stand for the separators. A default-constructed object holds the
// settings of the C locale.
struct RegionalSettings {
    std::string dateSeparator = "/";
    std::string timeSeparator = ":";
    std::string shortDateFormat = "mm/dd/yy";
    std::string longDateFormat = "ddd mmm d yyyy";
    std::string shortTimeFormat = "hh:nn";
    std::string longTimeFormat = "hh:nn:ss";
    std::array<std::string, 7> shortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> longDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    std::array<std::string, 12> shortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> longMonthNames{"January",   "February", "March",    "April",
                                               "May",       "June",     "July",     "August",
                                               "September", "October",  "November", "December"};
    std::string timeAmString = "AM";
    std::string timePmString = "PM";
    // Empty when the calendar has no named eras; a date outside every era
    // then counts its years as the plain calendar does and has no era name.
    std::vector<Era> eras;
    friend bool operator==(const RegionalSettings&, const RegionalSettings&) = default;
};

// Turns strftime patterns into the name-field syntax:
// - the date separator is the text between the first two adjacent date fields
//   of D_FMT ("/" when there is none), the time separator likewise from T_FMT
//   (":" when there is none); in the formats such text becomes "/" or ":";
// - the short date format is D_FMT; the long date format is D_T_FMT without
//   its time fields (D_FMT when nothing is left); the long time format is
//   T_FMT; the short time format is T_FMT without the seconds;
// - fields with no counterpart (week numbers, time zones, the century, ...)
//   are dropped; other literal text is kept, quoted where the format syntax
//   would read it as a specifier.
RegionalSettings ConvertLocaleTime(const platform::LocaleTimeData& data);

// The regional settings of the process locale's LC_TIME (as set by
// setlocale; the C locale's when it cannot be read).
RegionalSettings RegionalSettingsFromLocale();

}  // namespace kelvane::console
