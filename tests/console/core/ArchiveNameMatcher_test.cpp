/*
 * Tests that ArchiveNameMatcher accepts exactly the names BuildArchiveName can produce from the
 * same pattern and regional settings. Names are built through a fixed clock, so each one comes
 * from a known instant. One test checks, over many patterns, instants and settings, that every
 * built name matches. Case tables then pin the near misses: wrong widths, impossible dates, a
 * weekday or era that disagrees with the date, and foreign names. Further tests cover how the
 * caller's extension is matched, where long fields are cut, which patterns count as dated, the
 * instant read back from a name, and a pattern whose splits could multiply.
 */
#include "console/core/ArchiveNameMatcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/core/ArchiveName.h"
#include "tests/console/core/SampleRegionalSettings.h"

namespace kelvane::console {
namespace {

using kelvane::test::English;
using kelvane::test::Russian;
using platform::DateTimeParts;
using platform::DecodeDateTime;
using platform::EncodeDateTime;
using platform::TDateTime;

// Now always returns the instant given at construction, so a built name depends only on the
// pattern, the settings and that instant.
class FixedClock final : public platform::Clock {
  public:
    explicit FixedClock(TDateTime instant) : m_instant(instant) {}
    TDateTime Now() const override { return m_instant; }

  private:
    TDateTime m_instant;
};

std::string Built(std::string_view pattern, const RegionalSettings& regional,
                  const DateTimeParts& instant) {
    // The parts are encoded to a TDateTime first, the same form a real clock hands the builder.
    const FixedClock clock(EncodeDateTime(instant));
    // The result carries no extension. Callers append ".zip" before matching.
    return BuildArchiveName(pattern, clock, regional);
}

// Japanese-like eras, the later one first, as LC_TIME lists them.
RegionalSettings WithEras() {
    // The eras are added onto the English settings, so the remaining fields keep English names and
    // the 12-hour clock.
    RegionalSettings r = English();
    r.eras = {Era{{2019, 5, 1}, {999999, 12, 31}, 1, true, "令和"},
              Era{{1989, 1, 8}, {2019, 4, 30}, 1, true, "平成"}};
    return r;
}

// Patterns of every kind of field; each must accept every name the builder
// gives it.
const char* const kPatterns[] = {
    "arch_{yyyy-mm-dd}",
    "{}",
    "{dd.mm.yyyy hh:nn}",
    "{d.m.yy}",
    "backup {dddd} {d} {mmmm} {yyyy}",
    "{ddd}_{mmm}_{yy}",
    "{aaaa}{aaa}",
    "{yyyymmdd_hhnnss}.{zzz}",
    "{z}-{zz}",
    "{h am/pm}-{n}",
    "{hh A/P}",
    "{h ampm}",
    "{h h am/pm}",
    "{c}",
    "{t}",
    "{tt}",
    "{ddddd}",
    "{dddddd}",
    "{gg ee}",
    "{gg e yyyy-mm-dd}",
    "a.b*c+(d)[e]^$|?\\{yyyy}",
    "архив_{yyyy}_{mmmm}",
    "{m}{d}",
    "{d}{m}{h}{n}{s}",
    "{mm}-{m}",
    "{yyyy}{y}",
    "{'it''s' dd}",
    "'q'\"r\"{dd}",
    "a{yyyy",
    "{a{b}c{dd}",
    " x{d} ",
    "backup",
    "",
};

// The instants: a walk through two years in uneven steps, and the edges.
std::vector<DateTimeParts> Instants() {
    // Fixed edges: midnight, half a second past it, noon, 00:15 for the 12 am case, the leap day's
    // last millisecond, both sides of the 2019 era change, the small years 5 and 100, the last day
    // of 9999, and a day before both eras.
    std::vector<DateTimeParts> instants = {
        {2024, 3, 5, 0, 0, 0, 0},      {2024, 3, 5, 0, 0, 0, 500},     {2024, 3, 5, 12, 0, 0, 0},
        {2024, 3, 5, 0, 15, 0, 0},     {2024, 2, 29, 23, 59, 59, 999}, {2019, 4, 30, 10, 0, 0, 0},
        {2019, 5, 1, 10, 0, 0, 0},     {5, 1, 2, 0, 0, 0, 0},          {100, 1, 1, 1, 1, 1, 1},
        {9999, 12, 31, 23, 59, 59, 0}, {1988, 12, 31, 8, 9, 10, 11},
    };
    const TDateTime start = EncodeDateTime({2023, 1, 1, 0, 0, 0, 0});
    // Each step is one day, 3 hours, 7 minutes, 11 seconds and 13 ms, so every field changes from
    // one instant to the next. The 700 steps span about 791 days, from 1 January 2023 to early
    // March 2025.
    const TDateTime step = 1.0 + 3.0 / 24 + 7.0 / 1440 + 11.0 / 86400 + 0.013 / 86400;
    for (int k = 0; k < 700; ++k) {
        instants.push_back(DecodeDateTime(start + k * step));
    }
    return instants;
}

// Three settings times 33 patterns times 711 instants. ASSERT stops at the first name rejected
// rather than reporting thousands.
TEST(ArchiveNameMatcher, AcceptsEveryNameTheBuilderGives) {
    const std::vector<DateTimeParts> instants = Instants();
    const RegionalSettings settings[] = {Russian(), English(), WithEras()};
    for (const RegionalSettings& regional : settings) {
        for (const char* pattern : kPatterns) {
            const ArchiveNameMatcher matcher(pattern, regional);
            for (const DateTimeParts& instant : instants) {
                const std::string name = Built(pattern, regional, instant) + ".zip";
                // A failure names both the pattern and the built name, since either may be at
                // fault.
                ASSERT_TRUE(matcher.Matches(name, ".zip"))
                    << "pattern \"" << pattern << "\", name \"" << name << "\"";
            }
        }
    }
}

// One pattern, one candidate name with ".zip", and whether the matcher must accept it.
struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// Under the Russian system, extension ".zip".
const MatchCase kRussianCases[] = {
    {"arch_{yyyy-mm-dd}", "arch_2024-03-05.zip", true},
    {"arch_{yyyy-mm-dd}", "arch_2024-02-29.zip", true},
    {"arch_{yyyy-mm-dd}", "arch_2024-03-055.zip", false},  // one digit more
    {"arch_{yyyy-mm-dd}", "arch_20244-03-05.zip", false},
    {"arch_{yyyy-mm-dd}", "arch_2024-3-05.zip", false},  // padded month
    {"arch_{yyyy-mm-dd}", "arch_2024-13-05.zip", false},
    {"arch_{yyyy-mm-dd}", "arch_2024-04-31.zip", false},
    {"arch_{yyyy-mm-dd}", "arch_2023-02-29.zip", false},  // no leap year
    {"arch_{yyyy-mm-dd}", "arch_0000-03-05.zip", false},
    {"arch_{yyyy-mm-dd}", "Arch_2024-03-05.zip", false},  // names are case-sensitive
    {"arch_{yyyy-mm-dd}", "xarch_2024-03-05.zip", false},
    {"arch_{yyyy-mm-dd}", "arch_2024-03-05x.zip", false},
    {"arch_{yyyy-mm-dd}", "arch_2024-03-05.log", false},  // another extension
    {"arch_{yyyy-mm-dd}", "arch_2024-03-05.zip.zip", false},
    {"arch_{yyyy-mm-dd}", "arch_2024-03-05", false},
    {"arch_{yyyy-mm-dd}", "arch_2024-03-05.ZIP", false},
    {"arch_{yyyy-mm-dd}", "arch_2024-03-0.zip", false},
    {"arch_{yyyy-mm-dd}", "old/arch_2024-03-05.zip", false},
    {"arch_{yyyy-mm-dd}", "arch_-.zip", false},  // what a clock that cannot be read gives
    {"{d.m.yy}", "5.3.24.zip", true},
    {"{d.m.yy}", "31.12.24.zip", true},
    {"{d.m.yy}", "05.3.24.zip", false},
    {"{d.m.yy}", "31.4.24.zip", false},
    {"{d.m.yy}", "5.3.2024.zip", false},
    {"{dd.mm.yyyy hh:nn}", "05.03.2024 14_30.zip", true},
    {"{dd.mm.yyyy hh:nn}", "05.03.2024 14:30.zip", false},  // ":" is always cleaned
    {"{dd.mm.yyyy hh:nn}", "05.03.2024 24_00.zip", false},
    {"{dd.mm.yyyy hh:nn}", "05.03.2024 23_60.zip", false},
    {"{dd.mm.yyyy hh:nn}", "05.03.2024 14_30 .zip", false},
    {"backup {dddd} {d} {mmmm} {yyyy}", "backup вторник 5 Март 2024.zip", true},
    {"backup {dddd} {d} {mmmm} {yyyy}", "backup среда 5 Март 2024.zip", false},  // a Tuesday
    {"backup {dddd} {d} {mmmm} {yyyy}", "backup вторник 5 March 2024.zip", false},
    {"backup {dddd} {d} {mmmm} {yyyy}", "backup вторник 5 март 2024.zip", false},
    {"backup {dddd} {d} {mmmm} {yyyy}", "backup вторник 5 Мартт 2024.zip", false},
    {"{ddd}_{mmm}_{yy}", "Вт_мар_24.zip", true},
    {"{ddd}_{mmm}_{yy}", "Вт_Март_24.zip", false},
    {"{mmmm}", "Май.zip", true},
    {"{mm}-{m}", "03-3.zip", true},
    {"{mm}-{m}", "03-4.zip", false},  // one instant in every field
    {"{yyyy}{'-'}{y}", "2024-24.zip", true},
    {"{yyyy}{'-'}{y}", "2024-23.zip", false},
    {"{zz}", "05.zip", true},
    {"{zz}", "123.zip", true},
    {"{zz}", "5.zip", false},
    {"{zz}", "012.zip", false},
    {"{m}{d}", "1231.zip", true},
    {"{m}{d}", "1130.zip", true},
    {"{m}{d}", "1131.zip", false},  // neither 11/31 nor 1/131 is a date
    {"{m}{d}", "230.zip", false},
    {"{c}", "05.03.2024.zip", true},
    {"{c}", "05.03.2024 0_00_00.zip", true},  // half a second past midnight
    {"{c}", "05.03.2024 14_30_45.zip", true},
    {"{c}", "05.03.2024 14_30.zip", false},
    {"{'x'}{dd}", "x05.zip", true},
    // Regular-expression characters are plain text; "*" and "\" are cleaned.
    {"a.b*c+(d)[e]^$|?\\{yyyy}", "a.b_c+(d)[e]^$|?_2024.zip", true},
    {"a.b*c+(d)[e]^$|?\\{yyyy}", "aXb_c+(d)[e]^$|?_2024.zip", false},
    {"a.b*c+(d)[e]^$|?\\{yyyy}", "a.bbb_c+(d)[e]^$|?_2024.zip", false},
    {"a.b*c+(d)[e]^$|?\\{yyyy}", "a.b_cc+(d)[e]^$|?_2024.zip", false},
    {"a.b*c+(d)[e]^$|?\\{yyyy}", "a.b_c+(d)e^$|?_2024.zip", false},
    {"a.b*c+(d)[e]^$|?\\{yyyy}", "a.b_c+(d)[e]^$|?_2024Xzip", false},
    {"архив_{yyyy}_{mmmm}", "архив_2024_Сентябрь.zip", true},
    {"архив_{yyyy}_{mmmm}", "архив_2024_September.zip", false},
    {"backup", "backup.zip", true},
    {"backup", "backup1.zip", false},
    {"", ".zip", true},
};

// Under the English-like system (12-hour clock, English names).
const MatchCase kEnglishCases[] = {
    {"backup {dddd} {d} {mmmm} {yyyy}", "backup Tuesday 5 March 2024.zip", true},
    {"backup {dddd} {d} {mmmm} {yyyy}", "backup вторник 5 Март 2024.zip", false},
    {"{h am/pm}-{n}", "2 pm-30.zip", true},
    {"{h am/pm}-{n}", "12 am-5.zip", true},
    {"{h am/pm}-{n}", "14 pm-30.zip", false},
    {"{h am/pm}-{n}", "0 am-30.zip", false},
    {"{h am/pm}-{n}", "2 xm-30.zip", false},
    {"{h ampm}", "11 AM.zip", true},
    {"{h ampm}", "11 am.zip", false},
    {"{h h am/pm}", "14 2 pm.zip", true},
    {"{h h am/pm}", "14 2 am.zip", false},  // one hour in both forms
    {"{h h am/pm}", "2 2 pm.zip", false},
    {"{ddddd}", "3_5_2024.zip", true},
    {"{ddddd}", "3_32_2024.zip", false},
    {"{t}", "2_30 PM.zip", true},
    {"{t}", "14_30 PM.zip", false},
};

// A fresh matcher for each case, with EXPECT, so every failing case in a table is reported rather
// than only the first.
void CheckCases(const RegionalSettings& regional, const MatchCase* first, const MatchCase* last) {
    for (const MatchCase* c = first; c != last; ++c) {
        const ArchiveNameMatcher matcher(c->pattern, regional);
        EXPECT_EQ(matcher.Matches(c->name, ".zip"), c->matches)
            << "pattern \"" << c->pattern << "\", name \"" << c->name << "\"";
    }
}

TEST(ArchiveNameMatcher, ProducedNamesAndNearMisses) {
    CheckCases(Russian(), std::begin(kRussianCases), std::end(kRussianCases));
    CheckCases(English(), std::begin(kEnglishCases), std::end(kEnglishCases));
}

// The extension must match as given. With an empty extension, a trailing ".zip" is left over, and
// no pattern text takes it.
TEST(ArchiveNameMatcher, TheExtensionIsTheCallers) {
    const ArchiveNameMatcher matcher("arch_{yyyy-mm-dd}", Russian());
    EXPECT_TRUE(matcher.Matches("arch_2024-03-05", ""));
    EXPECT_TRUE(matcher.Matches("arch_2024-03-05.7z", ".7z"));
    EXPECT_FALSE(matcher.Matches("arch_2024-03-05.zip", ""));
    EXPECT_FALSE(matcher.Matches("arch_2024-03-05.zip", ".7z"));
}

TEST(ArchiveNameMatcher, ErasAgreeWithTheDate) {
    const ArchiveNameMatcher matcher("{gg e yyyy-mm-dd}", WithEras());
    // 2000 falls in the era starting 1989, so its era year is 2000 − 1989 + 1 = 12. Likewise, 2024
    // in the 2019 era gives 6.
    EXPECT_TRUE(matcher.Matches("平成 12 2000-01-01.zip", ".zip"));
    EXPECT_TRUE(matcher.Matches("令和 6 2024-03-05.zip", ".zip"));
    // Before every era, the era name is empty and the era year shows as the full year.
    EXPECT_TRUE(matcher.Matches(" 1900 1900-01-01.zip", ".zip"));  // before every era
    EXPECT_FALSE(matcher.Matches("令和 12 2000-01-01.zip", ".zip"));
    EXPECT_FALSE(matcher.Matches("平成 11 2000-01-01.zip", ".zip"));
    // 2000 lies inside an era, so the empty-era form a pre-era date takes does not fit it.
    EXPECT_FALSE(matcher.Matches(" 2000 2000-01-01.zip", ".zip"));
}

TEST(ArchiveNameMatcher, FieldsAreCutWhereTheBuilderCutsThem) {
    const RegionalSettings russian = Russian();
    const std::string x255(255, 'x');
    const ArchiveNameMatcher text("{" + std::string(300, 'x') + "}-{dd}", russian);
    // The builder keeps 256 characters of the 300-character field, so only exactly 256 x's match.
    EXPECT_TRUE(text.Matches(std::string(256, 'x') + "-05.zip", ".zip"));
    EXPECT_FALSE(text.Matches(std::string(257, 'x') + "-05.zip", ".zip"));
    EXPECT_FALSE(text.Matches(std::string(255, 'x') + "-05.zip", ".zip"));

    // The cut falls inside the year: one digit of it is left.
    const ArchiveNameMatcher number("{" + x255 + "yyyy}", russian);
    EXPECT_EQ(Built("{" + x255 + "yyyy}", russian, {2024, 3, 5, 0, 0, 0, 0}), x255 + "2");
    // 255 x's plus one year digit make the same 256 characters. The matcher accepts that lone
    // digit and nothing longer.
    EXPECT_TRUE(number.Matches(x255 + "2.zip", ".zip"));
    EXPECT_FALSE(number.Matches(x255 + "20.zip", ".zip"));
    EXPECT_FALSE(number.Matches(x255 + "y.zip", ".zip"));
}

TEST(ArchiveNameMatcher, WhetherThePatternHasDateFields) {
    const struct {
        const char* pattern;
        bool dated;
    } cases[] = {
        {"backup", false}, {"", false},       {"{'backup'}", false},   {"{x-Q_#}", false},
        {"a}b", false},    {"{}", true},      {"backup{}", true},      {"{ddd}", true},
        {"{mmmm}", true},  {"{yyyy", true},   {"{c}", true},           {"{gg}", true},
        {"'x'{hh}", true}, {"{am/pm}", true}, {"{'a'}{'b'}{z}", true},
    };
    for (const auto& c : cases) {
        // A pattern counts as dated once it has a braced field that is not all quoted text: even
        // "{}" or an unclosed "{yyyy" counts, while "{x-Q_#}" does not.
        EXPECT_EQ(ArchiveNameMatcher(c.pattern, Russian()).HasDateFields(), c.dated)
            << "pattern \"" << c.pattern << "\"";
    }
}

TEST(ArchiveNameMatcher, ShownInstant) {
    const struct {
        const char* pattern;
        DateTimeParts instant;
        std::optional<DateTimeParts> shown;
    } cases[] = {
        {"arch_{yyyy-mm-dd}", {2024, 3, 5, 14, 30, 45, 123}, DateTimeParts{2024, 3, 5, 0, 0, 0, 0}},
        {"{yyyymmdd_hhnnss}.{zzz}",
         {2024, 3, 5, 14, 30, 45, 123},
         DateTimeParts{2024, 3, 5, 14, 30, 45, 123}},
        {"{d mmmm yyyy, h:nn am/pm}",
         {2024, 3, 5, 14, 30, 45, 123},
         DateTimeParts{2024, 3, 5, 14, 30, 0, 0}},
        {"{dd.mm.yyyy hh am/pm}", {2024, 3, 5, 0, 15, 0, 0}, DateTimeParts{2024, 3, 5, 0, 0, 0, 0}},
        {"{c}", {2024, 3, 5, 0, 0, 0, 0}, DateTimeParts{2024, 3, 5, 0, 0, 0, 0}},
        {"{yy-mm-dd}", {2024, 3, 5, 14, 30, 45, 123}, std::nullopt},
        {"{hh:nn}", {2024, 3, 5, 14, 30, 45, 123}, std::nullopt},
    };
    const RegionalSettings english = English();
    for (const auto& c : cases) {
        const ArchiveNameMatcher matcher(c.pattern, english);
        const std::string name = Built(c.pattern, english, c.instant) + ".zip";
        const std::optional<TDateTime> shown = matcher.ShownInstant(name, ".zip");
        ASSERT_EQ(shown.has_value(), c.shown.has_value()) << "pattern \"" << c.pattern << "\"";
        if (shown) {
            const DateTimeParts p = DecodeDateTime(*shown);
            const DateTimeParts& e = *c.shown;
            EXPECT_EQ(std::vector<int>(
                          {p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond}),
                      std::vector<int>(
                          {e.year, e.month, e.day, e.hour, e.minute, e.second, e.millisecond}))
                << "pattern \"" << c.pattern << "\"";
        }
    }
    // A name whose month is 13 shows no valid date, so no instant comes back.
    EXPECT_FALSE(ArchiveNameMatcher("arch_{yyyy-mm-dd}", english)
                     .ShownInstant("arch_2024-13-05.zip", ".zip")
                     .has_value());
}

TEST(ArchiveNameMatcher, ManyNumbersOfAnyWidthStayOneChoiceEach) {
    // Eighty numbers of one to nine digits over a run of ones: the first
    // era year and millisecond fix every later one, so few splits are tried.
    std::string pattern;
    // Forty repetitions give eighty fields, each of which can take a varying number of digits.
    for (int k = 0; k < 40; ++k) {
        pattern += "{e}{z}";
    }
    const ArchiveNameMatcher matcher(pattern, Russian());
    // The trailing "x" fits no field, so no split of the ones can match. The matcher has to reject
    // the name after trying its choices.
    EXPECT_FALSE(matcher.Matches(std::string(200, '1') + "x.zip", ".zip"));
}

}  // namespace
}  // namespace kelvane::console
