/*
 * Runs both shared schedule tables straight against the rule functions, then checks the next
 * scheduled time and the 30-second window measured in milliseconds of the day. Each table row
 * becomes its own named test through the parameter name. The loop-based tests tag each failure
 * with the row's name or its numbers.
 */
#include "service/core/ScheduleRule.h"

#include "tests/service/ScheduleRuleCases.h"

#include <gtest/gtest.h>

namespace kelvane::service {
namespace {

class ScheduleRuleTable : public ::testing::TestWithParam<test::ScheduleCase> {};

TEST_P(ScheduleRuleTable, DecidesWhetherTheRunIsDue) {
    const test::ScheduleCase& c = GetParam();
    EXPECT_EQ(IsScheduledRunDue(c.Settings(), c.now), c.due);
}

// The name generator turns each row's name into the test's suffix. gtest needs these to be unique
// and made of letters, digits and underscores, which the table's names are.
INSTANTIATE_TEST_SUITE_P(Cases, ScheduleRuleTable, ::testing::ValuesIn(test::kScheduleCases),
                         [](const auto& row) { return std::string(row.param.name); });

class MissedRunTable : public ::testing::TestWithParam<test::MissedCase> {};

TEST_P(MissedRunTable, NamesTheLatestMissedTimeOrNone) {
    const test::MissedCase& c = GetParam();
    EXPECT_EQ(MissedScheduledTime(c.Settings(), c.lastRun, c.now), c.missed);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissedRunTable, ::testing::ValuesIn(test::kMissedCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The next time is strictly later than now. At exactly Monday 10:00 the answer is Tuesday 10:00,
// and on Friday the 18th at 11:00 with workdays only it is Monday the 21st. A 29th in February
// 2027 does not exist, so the next one is 29 March 2027. Type 0, or no ticked flags, gives none.
TEST(NextScheduledTime, FirstTickedTimeStrictlyAfterNow) {
    using test::At;
    struct Row {
        const char* name;
        std::int32_t typeStart;
        std::uint32_t weekMask, dayMask;
        platform::TDateTime now;
        std::optional<platform::TDateTime> next;
    } const rows[] = {
        {"later_today", 1, test::kWorkDays, 0, At(14, 9, 59, 59, 999), At(14, 10, 0, 0)},
        {"at_the_time_the_next_one", 1, test::kWorkDays, 0, At(14, 10, 0, 0), At(15, 10, 0, 0)},
        {"over_the_weekend", 1, test::kWorkDays, 0, At(18, 11, 0, 0), At(21, 10, 0, 0)},
        {"the_next_31st", 2, 0, 1u << 30, At(5, 10, 0, 0, 0, 11), At(31, 10, 0, 0)},
        {"no_29th_in_february_2027", 2, 0, 1u << 28, At(1, 0, 0, 0, 0, 2, 2027),
         At(29, 10, 0, 0, 0, 3, 2027)},
        {"a_29th_in_february_2028", 2, 0, 1u << 28, At(1, 0, 0, 0, 0, 2, 2028),
         At(29, 10, 0, 0, 0, 2, 2028)},
        {"by_hand", 0, test::kAllWeek, test::kAllDays, At(14, 9, 0, 0), std::nullopt},
        {"nothing_ticked", 1, 0, 0, At(14, 9, 0, 0), std::nullopt},
    };
    for (const Row& row : rows) {
        // A ScheduleCase is built here only to reuse its mask conversion. Its now and due fields
        // do not reach Settings.
        const test::ScheduleCase schedule{row.name,     row.typeStart, test::kTen, row.now,
                                          row.weekMask, row.dayMask,   false};
        EXPECT_EQ(NextScheduledTime(schedule.Settings(), row.now), row.next) << row.name;
    }
}

TEST(ScheduleWindow, BothEndsIncludedNoWrapAtMidnight) {
    // 86,399,999 is 24 × 3600 × 1000 − 1, the last millisecond of a day.
    constexpr std::int32_t kLastMs = 86'399'999;
    struct Row {
        std::int32_t scheduled, now;
        bool inside;
    } const rows[] = {
        {0, 0, true},
        {0, 30000, true},
        {0, 30001, false},
        {30000, 0, false},
        {kLastMs, kLastMs, true},
        {kLastMs - 30000, kLastMs, true},
        {kLastMs - 29999, 0, false},  // the day's last seconds seen from after midnight
        {kLastMs, 29999, false},
    };
    // The window holds when now minus the scheduled time is between 0 and 30000 ms, both ends
    // included. A scheduled time of kLastMs − 29999 seen at 0 would only be inside if the day
    // wrapped, and it does not.
    for (const Row& row : rows) {
        EXPECT_EQ(IsInScheduleWindow(row.scheduled, row.now), row.inside)
            << "S=" << row.scheduled << " N=" << row.now;
    }
}

}  // namespace
}  // namespace kelvane::service
