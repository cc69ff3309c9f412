// Date-time values as the system keeps them: a double counting days since
// 30 December 1899, the time of day as the fraction (the OLE Automation date).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kelvane::platform {

using TDateTime = double;

struct DateTimeParts {
    int year = 1899;      // 1..9999
    int month = 12;       // 1..12
    int day = 30;         // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..59
    int millisecond = 0;  // 0..999
    int dayOfWeek = 6;    // 1 = Monday .. 7 = Sunday (derived on decode)
};

// Whether a value read from outside (the hive) is a date-time at all: finite
// and within 1 January 100 .. 31 December 9999. Decode only such values.
bool IsValidDateTime(TDateTime value);

TDateTime EncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(TDateTime value);

// "dd.mm.yyyy hh:nn:ss": how the audit log, the window and kelvane-sc show
// a date-time.
std::string FormatDateTime(TDateTime value);

// Whole milliseconds since midnight of the value's day (0..86,399,999).
std::int32_t TimeOfDayMs(TDateTime value);

// The instant a local date-time names, read in the system's time zone as
// mktime reads it (daylight saving time found by the zone's rules).
std::chrono::system_clock::time_point LocalTimePoint(TDateTime local);

// The clock is passed in, never global, so tests can drive time.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual TDateTime Now() const = 0;  // local time
};

class SystemClock final : public Clock {
  public:
    TDateTime Now() const override;
};

}  // namespace kelvane::platform
