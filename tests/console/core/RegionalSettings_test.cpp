/*
 * Checks how locale time data (day and month names, strftime date and time patterns, era entries)
 * is turned into RegionalSettings, and how FormatNameField then prints one fixed moment with those
 * settings. The data comes from ReadLocaleTime for a named locale, from the process's LC_TIME
 * locale, or from CNames with patterns swapped in row by row. Converted formats are checked as
 * strings, and also by printing Afternoon() and comparing the result with what strftime prints for
 * the same pattern over AfternoonTm(). The Russian check runs only where that locale is installed.
 */
#include "console/core/RegionalSettings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>

#include "console/core/ArchiveName.h"

namespace kelvane::console {
namespace {

using platform::EncodeDateTime;
using platform::LocaleTimeData;
using platform::ReadLocaleTime;
using platform::TDateTime;

// Tuesday 5 March 2024, 14:30:45.
TDateTime Afternoon() {
    // This must be the same moment as AfternoonTm, because the tests compare FormatNameField
    // output for this value with strftime output for that tm.
    return EncodeDateTime({2024, 3, 5, 14, 30, 45, 0});
}

// strftime does not normalise its tm, so every field a pattern might read is set by hand,
// including the weekday and the day of the year.
std::tm AfternoonTm() {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    // tm_mon counts from zero, so 2 is March.
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 30;
    tm.tm_sec = 45;
    // tm_wday counts from Sunday, so 2 is Tuesday, as %a and %A expect.
    tm.tm_wday = 2;
    // tm_yday is zero-based: 31 January days plus 29 February days (2024 is a leap year) plus the
    // 5th, minus one, gives 64.
    tm.tm_yday = 64;
    return tm;
}

// What the C library itself prints for a pattern (C locale names).
std::string Strftime(const std::string& pattern) {
    const std::tm tm = AfternoonTm();
    char buffer[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // the patterns are the test data
    // strftime returns 0 when the text does not fit in the buffer, and the result is then an empty
    // string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern.c_str(), &tm);
#pragma GCC diagnostic pop
    return std::string(buffer, n);
}

// The names match the C locale, so the pattern rows test only the conversion of patterns; day
// names start at Sunday, so index 2 is Tuesday.
LocaleTimeData CNames() {
    LocaleTimeData d;
    d.abbreviatedDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    d.days = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    d.abbreviatedMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    d.months = {"January", "February", "March",     "April",   "May",      "June",
                "July",    "August",   "September", "October", "November", "December"};
    d.am = "AM";
    d.pm = "PM";
    // ConvertsStrftimePatterns compares the converted "%r" time with strftime of this same 12-hour
    // pattern.
    d.timeFormatAmPm = "%I:%M:%S %p";
    return d;
}

TEST(RegionalSettings, CLocale) {
    // Both names must give identical settings, and those settings must equal a default-constructed
    // RegionalSettings.
    for (const char* name : {"C", "C.UTF-8"}) {
        const std::optional<LocaleTimeData> data = ReadLocaleTime(name);
        ASSERT_TRUE(data.has_value()) << name;
        const RegionalSettings r = ConvertLocaleTime(*data);
        EXPECT_EQ(r.dateSeparator, "/") << name;
        EXPECT_EQ(r.timeSeparator, ":") << name;
        EXPECT_EQ(r.shortDateFormat, "mm/dd/yy") << name;       // %m/%d/%y
        // Per the expectation, the time parts of the pattern are dropped: %a becomes ddd, %b
        // becomes mmm, %e becomes d and %Y becomes yyyy.
        EXPECT_EQ(r.longDateFormat, "ddd mmm d yyyy") << name;  // %a %b %e %H:%M:%S %Y
        EXPECT_EQ(r.longTimeFormat, "hh:nn:ss") << name;        // %H:%M:%S
        // The short time has no strftime pattern of its own; in every row here it is the long time
        // with the seconds part dropped.
        EXPECT_EQ(r.shortTimeFormat, "hh:nn") << name;
        EXPECT_EQ(r.longDayNames[2], "Tuesday") << name;
        EXPECT_EQ(r.shortMonthNames[2], "Mar") << name;
        EXPECT_EQ(r.timeAmString, "AM") << name;
        EXPECT_EQ(r.timePmString, "PM") << name;
        EXPECT_TRUE(r.eras.empty()) << name;
        // "c" prints the short date and the long time joined by a blank: 03/05/24 and 14:30:45.
        EXPECT_EQ(FormatNameField("c", Afternoon(), r), "03/05/24 14:30:45") << name;
        EXPECT_EQ(r, RegionalSettings{}) << name;  // the defaults are the C locale's
    }
    // An unknown locale name gives no value at all, not the C defaults.
    EXPECT_FALSE(ReadLocaleTime("xx_NOWHERE.UTF-8").has_value());
}

TEST(RegionalSettings, FollowsTheProcessLocale) {
    // The name is copied, because the pointer setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    ASSERT_NE(std::setlocale(LC_TIME, "C.UTF-8"), nullptr);
    const RegionalSettings r = RegionalSettingsFromLocale();
    std::setlocale(LC_TIME, saved.c_str());
    EXPECT_EQ(r, ConvertLocaleTime(*ReadLocaleTime("C.UTF-8")));
}

// strftime patterns as locales write them; the converted short date and long
// time formats must print what strftime prints for the same pattern.
struct PatternCase {
    const char* dateFormat;
    const char* timeFormat;
    const char* dateTimeFormat;
    const char* dateSeparator;
    const char* timeSeparator;
    const char* shortDate;  // converted formats
    const char* longTime;
    const char* shortTime;
    const char* longDate;
    const char* printedShortTime;  // "t" at 14:30:45
    const char* printedLongDate;   // "dddddd"
};

// Per these rows, the first literal between date fields becomes the date separator and is written
// as "/" in the format, and the first literal between time fields is written as ":". Later
// literals are kept as text. Letters are quoted so they are not read as fields, and a quotation
// mark is wrapped in the other kind of quote. For example, "%Y年%m月%d日" gives separator 年 and
// "yyyy/mm月dd日".
const PatternCase kPatternCases[] = {
    // Russian.
    {"%d.%m.%Y", "%T", "%a %d %b %Y %T", ".", ":", "dd/mm/yyyy", "hh:nn:ss", "hh:nn",
     "ddd dd mmm yyyy", "14:30", "Tue 05 Mar 2024"},
    // American, with "%r" and a time zone.
    {"%m/%d/%Y", "%r", "%a %d %b %Y %r %Z", "/", ":", "mm/dd/yyyy", "hh:nn:ss ampm", "hh:nn ampm",
     "ddd dd mmm yyyy", "02:30 PM", "Tue 05 Mar 2024"},
    // Dotted time, time in the middle of the date.
    {"%Y-%m-%d", "%H.%M.%S", "%A %e %H.%M.%S %B %Y", "-", ".", "yyyy/mm/dd", "hh:nn:ss", "hh:nn",
     "dddd d mmmm yyyy", "14.30", "Tuesday 5 March 2024"},
    // Flags, composites, 24-hour without padding.
    {"%-d/%-m/%y", "%R", "%x %X", "/", ":", "d/m/yy", "hh:nn", "hh:nn", "d/m/yy", "14:30",
     "5/3/24"},
    // Letters in literal text must be quoted; units after the numbers.
    {"Date: %Y/%m/%d", "%Hh%Mm%Ss", "%d %B %Y", "/", "h", "\"Date:\" yyyy/mm/dd",
     "hh:nn\"m\"ss\"s\"", "hh:nn\"m\"", "dd mmmm yyyy", "14h30m", "05 March 2024"},
    // Quotation marks as literal text.
    {"%Y'%m\"%d", "%H:%M:%S", "%Y'%m\"%d %T", "'", ":", "yyyy/mm'\"'dd", "hh:nn:ss", "hh:nn",
     "yyyy/mm'\"'dd", "14:30", "2024'03\"05"},
    // Units written after each number, no blanks.
    {"%Y年%m月%d日", "%H時%M分%S秒", "%Y年%m月%d日 %H時%M分%S秒", "年", "時", "yyyy/mm月dd日",
     "hh:nn分ss秒", "hh:nn分", "yyyy/mm月dd日", "14時30分", "2024年03月05日"},
};

TEST(RegionalSettings, ConvertsStrftimePatterns) {
    for (const PatternCase& c : kPatternCases) {
        // Each row starts from a fresh CNames, so patterns from an earlier row cannot leak into a
        // later one.
        LocaleTimeData data = CNames();
        data.dateFormat = c.dateFormat;
        data.timeFormat = c.timeFormat;
        data.dateTimeFormat = c.dateTimeFormat;
        const RegionalSettings r = ConvertLocaleTime(data);
        SCOPED_TRACE(c.dateFormat);
        EXPECT_EQ(r.dateSeparator, c.dateSeparator);
        EXPECT_EQ(r.timeSeparator, c.timeSeparator);
        EXPECT_EQ(r.shortDateFormat, c.shortDate);
        EXPECT_EQ(r.longTimeFormat, c.longTime);
        EXPECT_EQ(r.shortTimeFormat, c.shortTime);
        EXPECT_EQ(r.longDateFormat, c.longDate);
        EXPECT_EQ(FormatNameField("ddddd", Afternoon(), r), Strftime(c.dateFormat));
        // "%r" is replaced by the 12-hour pattern given in CNames, so the expected text follows
        // that data rather than the process's own locale.
        const std::string timeFormat =
            c.timeFormat == std::string("%r") ? "%I:%M:%S %p" : c.timeFormat;
        EXPECT_EQ(FormatNameField("tt", Afternoon(), r), Strftime(timeFormat));
        // For the %r row, "t" prints 02:30 PM, because the 12-hour clock shows 14 as 02.
        EXPECT_EQ(FormatNameField("t", Afternoon(), r), c.printedShortTime);
        EXPECT_EQ(FormatNameField("dddddd", Afternoon(), r), c.printedLongDate);
    }
}

TEST(RegionalSettings, ErasFromTheEraTable) {
    LocaleTimeData data = CNames();
    data.dateFormat = "%Y/%m/%d";
    data.timeFormat = "%T";
    // "%c" names itself as the date-and-time pattern, so the conversion has to stop expanding it.
    data.dateTimeFormat = "%c";  // names itself: must not loop
    // Entries that cannot be parsed are dropped: "not an era" and the entry with a non-numeric
    // offset. That leaves two eras.
    data.eras = {"+:2:2020/01/01:+*:令和:%EC%Ey年", "not an era",
                 "+:x:2020/01/01:+*:bad:", "-:1:-0001/12/31:-*:BC:%EC %Ey"};
    const RegionalSettings r = ConvertLocaleTime(data);
    ASSERT_EQ(r.eras.size(), 2U);
    // The year within the era is offset plus (year minus start year): 2 + (2024 - 2020) = 6,
    // printed after the era name.
    EXPECT_EQ(FormatNameField("gge", Afternoon(), r), "令和6");
    EXPECT_EQ(r.eras[1].name, "BC");
    // A "-" direction in the era entry gives forward false.
    EXPECT_FALSE(r.eras[1].forward);
}

TEST(RegionalSettings, RussianLocaleWhenInstalled) {
    const std::optional<LocaleTimeData> data = ReadLocaleTime("ru_RU.UTF-8");
    if (!data) {
        // The test is skipped rather than failed where the locale is missing.
        GTEST_SKIP() << "locale ru_RU.UTF-8 is not installed (see locale -a)";
    }
    const RegionalSettings r = ConvertLocaleTime(*data);
    EXPECT_EQ(r.dateSeparator, ".");
    EXPECT_EQ(FormatNameField("ddddd tt", Afternoon(), r), "05.03.2024 14:30:45");
    // Either case of the first letter is accepted for the day name.
    EXPECT_TRUE(r.longDayNames[2] == "Вторник" || r.longDayNames[2] == "вторник")
        << r.longDayNames[2];
}

}  // namespace
}  // namespace kelvane::console
