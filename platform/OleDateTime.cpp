#include "OleDateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace kelvane::platform {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

constexpr std::int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

bool IsValidDateTime(TDateTime value) {
    constexpr double kFirstDay = -657434.0;  // 1 January 100
    constexpr double kLastDay = 2958466.0;   // exclusive: the end of 31 December 9999
    return std::isfinite(value) && value > kFirstDay - 1.0 && value < kLastDay;
}

TDateTime EncodeDateTime(const DateTimeParts& p) {
    const std::int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month),
                                            static_cast<unsigned>(p.day)) -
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
    auto ms = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * kMsPerDay));
    auto days = static_cast<std::int64_t>(whole);
    if (ms >= kMsPerDay) {  // rounding reached the next midnight
        ms -= kMsPerDay;
        days += value >= 0 ? 1 : -1;
    }
    DateTimeParts p;
    CivilFromDays(days + kOleEpochDays, p.year, p.month, p.day);
    p.millisecond = static_cast<int>(ms % 1000);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.hour = static_cast<int>(ms / 3600000);
    // 1970-01-01 was a Thursday (4).
    const std::int64_t unixDays = days + kOleEpochDays;
    p.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 3) % 7) + 1;
    return p;
}

std::int32_t TimeOfDayMs(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    return ((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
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
    p.second = local.tm_sec == 60 ? 59 : local.tm_sec;
    p.millisecond = static_cast<int>(ms % 1000);
    return EncodeDateTime(p);
}

}  // namespace kelvane::platform
