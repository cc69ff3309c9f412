// The date-time texts of a locale (its LC_TIME category) as nl_langinfo gives
// them, in UTF-8 whatever the locale's character set. What they mean for the
// console's date-time formats is decided above this layer
// (console/core/RegionalSettings.h).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::platform {

struct LocaleTimeData {
    std::string dateFormat;                         // D_FMT, e.g. "%d.%m.%Y"
    std::string timeFormat;                         // T_FMT, e.g. "%T"
    std::string dateTimeFormat;                     // D_T_FMT, e.g. "%a %d %b %Y %T"
    std::string timeFormatAmPm;                     // T_FMT_AMPM, what "%r" stands for
    std::array<std::string, 7> abbreviatedDays;     // ABDAY_1.. (Sunday first)
    std::array<std::string, 7> days;                // DAY_1..
    std::array<std::string, 12> abbreviatedMonths;  // ABMON_1..
    std::array<std::string, 12> months;             // MON_1..
    std::string am;                                 // AM_STR
    std::string pm;                                 // PM_STR
    // ERA entries "direction:offset:start:end:name:format"; entries that do
    // not parse are skipped.
    std::vector<std::string> eras;
};

// LC_TIME of the named locale; nullopt when it is not installed. A text
// iconv cannot convert keeps its ASCII bytes and has "?" for every other one.
std::optional<LocaleTimeData> ReadLocaleTime(const std::string& localeName);

// The name of the process locale's LC_TIME, as setlocale last set it ("C"
// when the C library gives none).
std::string ProcessLocaleTimeName();

}  // namespace kelvane::platform
