/*
 * Converts between OLE Automation date values and calendar parts, formats them and reads the
 * system clock. EncodeDateTime and DecodeDateTime are inverses built on base::DaysFromCivil and
 * CivilFromDays, shifted by the day number of 30 December 1899; FormatDateTime, TimeOfDayMs and
 * LocalTimePoint decode first and work on the parts. SystemClock::Now goes the other way, from the
 * system clock through localtime_r to parts and then to a value.
 */
#include "OleDateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/CivilDate.h"

namespace kelvane::platform {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// The helper's day number for 30 December 1899; subtracting it makes that date day 0.
constexpr std::int64_t kOleEpochDays = base::DaysFromCivil(1899, 12, 30);

}  // namespace

bool IsValidDateTime(TDateTime value) {
    constexpr double kFirstDay = -657434.0;  // 1 January 100
    constexpr double kLastDay = 2958466.0;   // exclusive: the end of 31 December 9999
    // The lower bound sits a day below kFirstDay because negative values subtract the time: noon
    // on 1 January 100 is -657434.5.
    return std::isfinite(value) && value > kFirstDay - 1.0 && value < kLastDay;
}

TDateTime EncodeDateTime(const DateTimeParts& p) {
    const std::int64_t days =
        base::DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) -
        kOleEpochDays;
    const double time =
        static_cast<double>(((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond) /
        static_cast<double>(kMsPerDay);
    // Before the epoch the fraction still counts forward from midnight, so it
    // is subtracted from the negative day number (the OLE convention).
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    const double whole = std::trunc(value);
    // The absolute fraction counts forward from midnight for negative values too: -1.25 gives day
    // -1 and 21,600,000 ms, that is 06:00.
    auto ms = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * kMsPerDay));
    auto days = static_cast<std::int64_t>(whole);
    if (ms >= kMsPerDay) {  // rounding reached the next midnight
        ms -= kMsPerDay;
        days += value >= 0 ? 1 : -1;
    }
    DateTimeParts p;
    base::CivilFromDays(days + kOleEpochDays, p.year, p.month, p.day);
    p.millisecond = static_cast<int>(ms % 1000);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.hour = static_cast<int>(ms / 3600000);
    // 1970-01-01 was a Thursday (4).
    const std::int64_t unixDays = days + kOleEpochDays;
    // Adding 7 keeps the remainder non-negative before 1970; 1970-01-01 gives (0 + 7 + 3) % 7 + 1
    // = 4, Thursday, with Monday as 1.
    p.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 3) % 7) + 1;
    return p;
}

std::string FormatDateTime(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", p.day, p.month, p.year,
                  p.hour, p.minute, p.second);
    return text;
}

std::int32_t TimeOfDayMs(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    return ((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
}

std::chrono::system_clock::time_point LocalTimePoint(TDateTime local) {
    const DateTimeParts p = DecodeDateTime(local);
    std::tm parts{};
    parts.tm_year = p.year - 1900;
    parts.tm_mon = p.month - 1;
    parts.tm_mday = p.day;
    parts.tm_hour = p.hour;
    parts.tm_min = p.minute;
    parts.tm_sec = p.second;
    // -1 lets mktime decide from the zone's rules whether daylight saving time applies.
    parts.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&parts);
    return std::chrono::system_clock::from_time_t(seconds) +
           std::chrono::milliseconds(p.millisecond);
}

TDateTime SystemClock::Now() const {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    DateTimeParts p;
    p.year = local.tm_year + 1900;
    p.month = local.tm_mon + 1;
    p.day = local.tm_mday;
    p.hour = local.tm_hour;
    p.minute = local.tm_min;
    // A leap second reads as 59, the top of the range DateTimeParts allows.
    p.second = local.tm_sec == 60 ? 59 : local.tm_sec;
    p.millisecond = static_cast<int>(ms % 1000);
    return EncodeDateTime(p);
}

}  // namespace kelvane::platform
