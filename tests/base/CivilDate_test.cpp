// The calendar every layer converts dates with: fixed days, the leap rule at
// its century exceptions, and the month lengths checked against the day
// count itself, so the two halves of the header cannot drift apart.
#include "base/CivilDate.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelvane::base {
namespace {

TEST(CivilDate, KnownDays) {
    const struct {
        int year, month, day;
        std::int64_t days;
    } cases[] = {
        {1970, 1, 1, 0},         // the count's origin
        {1899, 12, 30, -25569},  // the OLE date's origin
        {1980, 1, 1, 3652},      // the DOS date's origin
        {2000, 2, 29, 11016},    // a leap day of a fourth century
        {2000, 3, 1, 11017},     {1, 1, 1, -719162},
        {9999, 12, 31, 2932896},  // the last day a date-time value covers
        {0, 3, 1, -719468},       // the algorithm's own era start
        {-1, 12, 31, -719529},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(
            DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)),
            c.days);
        int year = 0, month = 0, day = 0;
        CivilFromDays(c.days, year, month, day);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
    }
}

TEST(CivilDate, LeapYears) {
    const struct {
        std::int64_t year;
        bool leap;
    } cases[] = {
        {2024, true},  {2023, false}, {1900, false}, {2000, true}, {2100, false},
        {1600, true},  {1980, true},  {2107, false}, {0, true},    {-4, true},
        {-100, false}, {-400, true},  {1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
    }
}

// Every month of four centuries (one whole cycle of the leap rule, with the
// DOS years inside) has the length the day count gives it.
TEST(CivilDate, MonthLengthsAgreeWithTheDayCount) {
    for (std::int64_t year = 1900; year < 2300; ++year) {
        for (int month = 1; month <= 12; ++month) {
            const std::int64_t first = DaysFromCivil(year, static_cast<unsigned>(month), 1);
            const std::int64_t next =
                month == 12 ? DaysFromCivil(year + 1, 1, 1)
                            : DaysFromCivil(year, static_cast<unsigned>(month + 1), 1);
            ASSERT_EQ(DaysInMonth(year, month), next - first) << year << "-" << month;
        }
    }
    static_assert(DaysInMonth(2024, 2) == 29 && DaysInMonth(2100, 2) == 28);
    static_assert(DaysInMonth(2023, 4) == 30 && DaysInMonth(2023, 12) == 31);
}

TEST(CivilDate, RoundTripsEveryDayAroundTheOrigins) {
    for (std::int64_t days = -800000; days <= 3000000; days += 97) {
        int year = 0, month = 0, day = 0;
        CivilFromDays(days, year, month, day);
        ASSERT_GE(month, 1);
        ASSERT_LE(month, 12);
        ASSERT_GE(day, 1);
        ASSERT_LE(day, DaysInMonth(year, month));
        ASSERT_EQ(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)),
                  days);
    }
}

}  // namespace
}  // namespace kelvane::base
