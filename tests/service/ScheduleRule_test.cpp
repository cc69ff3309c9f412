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

INSTANTIATE_TEST_SUITE_P(Cases, ScheduleRuleTable, ::testing::ValuesIn(test::kScheduleCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ScheduleWindow, BothEndsIncludedNoWrapAtMidnight) {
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
    for (const Row& row : rows) {
        EXPECT_EQ(IsInScheduleWindow(row.scheduled, row.now), row.inside)
            << "S=" << row.scheduled << " N=" << row.now;
    }
}

}  // namespace
}  // namespace kelvane::service
