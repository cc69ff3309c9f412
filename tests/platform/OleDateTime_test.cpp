/*
 * Checks the conversion between calendar parts and a day-number double, in both directions. In
 * that double the whole part counts days from the parts that encode to 0.0 and the fraction is the
 * time of day. It also checks that FormatDateTime prints such a value, that TimeOfDayMs reads its
 * time of day, and that LocalTimePoint turns it into a system_clock instant.
 */
#include "platform/OleDateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace kelvane::platform {
namespace {

TEST(OleDateTime, KnownValues) {
    struct Case {
        DateTimeParts parts;
        double value;
    };
    // The fraction is the share of the day: 18:00 is 18/24 = 0.75, so the leap-day case is day
    // 36585 plus 0.75. Below zero the whole part still steps back by days while the fraction adds
    // hours, so -1.25 means one day back at 06:00, not 30 hours back.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the fraction counts forward
        {{2026, 12, 15, 12, 0, 0, 0}, 46371.5}, {{2000, 2, 29, 18, 0, 0, 0}, 36585.75},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value) << c.value;
        const DateTimeParts back = DecodeDateTime(c.value);
        EXPECT_EQ(back.year, c.parts.year);
        EXPECT_EQ(back.month, c.parts.month);
        EXPECT_EQ(back.day, c.parts.day);
        EXPECT_EQ(back.hour, c.parts.hour);
    }
    // Decoding also fills dayOfWeek; 2 stands for the weekday named in the comment, so 0 is
    // Sunday.
    EXPECT_EQ(DecodeDateTime(46371.5).dayOfWeek, 2);  // 15 December 2026 is a Tuesday
}

TEST(OleDateTime, FormatCutsMilliseconds) {
    const struct {
        DateTimeParts parts;
        const char* text;
    } cases[] = {
        {{2024, 3, 5, 9, 7, 2, 0}, "05.03.2024 09:07:02"},
        {{2024, 12, 31, 23, 59, 59, 999}, "31.12.2024 23:59:59"},
        {{2000, 1, 1, 0, 0, 0, 0}, "01.01.2000 00:00:00"},
        {{1999, 10, 10, 12, 0, 0, 400}, "10.10.1999 12:00:00"},
    };
    // The seconds are cut, not rounded: 23:59:59.999 must still print :59, where rounding would
    // carry into the next day and year.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTime(EncodeDateTime(c.parts)), c.text);
    }
}

TEST(OleDateTime, TimeOfDayInWholeMilliseconds) {
    const double v = EncodeDateTime({2024, 3, 1, 23, 59, 59, 999});
    // 86,399 seconds × 1000 + 999 = 86,399,999, the last millisecond of the day. This must come
    // back exactly, even though it is only held as a fraction of a double.
    EXPECT_EQ(TimeOfDayMs(v), 86'399'999);
    // 9.5 hours × 3,600,000 ms = 34,200,000.
    EXPECT_EQ(TimeOfDayMs(EncodeDateTime({2024, 3, 1, 9, 30, 0, 0})), 34'200'000);
}

// The local date-time and the instant name the same moment: the zone's own
// reading of the instant gives the parts back.
TEST(OleDateTime, LocalTimePointReadsBackAsTheSameParts) {
    for (const DateTimeParts& parts :
         {DateTimeParts{2024, 3, 5, 9, 7, 2, 250}, DateTimeParts{2024, 7, 31, 23, 59, 59, 0},
          DateTimeParts{1999, 12, 31, 0, 0, 0, 0}}) {
        const auto instant = LocalTimePoint(EncodeDateTime(parts));
        // The instant is floored to whole seconds first, so a 250 ms remainder cannot round the
        // second up. The remainder is checked on its own below.
        const std::time_t seconds =
            std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
        std::tm local{};
        ASSERT_NE(localtime_r(&seconds, &local), nullptr);
        EXPECT_EQ(local.tm_year + 1900, parts.year);
        EXPECT_EQ(local.tm_mon + 1, parts.month);
        EXPECT_EQ(local.tm_mday, parts.day);
        EXPECT_EQ(local.tm_hour, parts.hour);
        EXPECT_EQ(local.tm_min, parts.minute);
        EXPECT_EQ(local.tm_sec, parts.second);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch() %
                                                                        std::chrono::seconds(1))
                      .count(),
                  parts.millisecond);
    }
}

}  // namespace
}  // namespace kelvane::platform
