/*
 * Checks how BuildArchiveName expands the brace-delimited fields of an archive-name pattern, and
 * how FormatNameField renders the date-time format syntax under a Russian-like and an English-like
 * set of regional settings. ScriptedClock hands out fixed instants and counts how often it is
 * read, so a test can show that one name takes exactly one clock reading. Table-driven cases cover
 * how patterns are parsed, which characters are replaced with "_" or dropped, the 256-character
 * cut per field, "-" for instants that cannot be formatted, and regional formats that do not
 * expand inside each other.
 */
#include "console/core/ArchiveName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/console/core/SampleRegionalSettings.h"

namespace kelvane::console {
namespace {

using kelvane::test::English;
using kelvane::test::Russian;

using platform::DateTimeParts;
using platform::EncodeDateTime;
using platform::TDateTime;

// Tuesday 5 March 2024. Kept as parts and encoded where used: tables of
// static storage must not call into another file before main.
constexpr DateTimeParts kAfternoon{2024, 3, 5, 14, 30, 45, 123};
// Every part here is a single digit, so padding by run length shows: "z" gives "4" and "zzz" gives
// "004".
constexpr DateTimeParts kMorning{2024, 3, 5, 9, 7, 8, 4};
// A time of exactly zero makes "c" print the date alone, "3/5/2024".
constexpr DateTimeParts kMidnight{2024, 3, 5, 0, 0, 0, 0};
// Hour 0 on the 12-hour clock prints as 12, so "hh:nn am/pm" gives "12:15 am".
constexpr DateTimeParts kAfterMidnight{2024, 3, 5, 0, 15, 0, 0};
constexpr DateTimeParts kNoon{2024, 3, 5, 12, 0, 0, 0};
// Shows that a two-digit year keeps its leading zero: "y" gives "05".
constexpr DateTimeParts kYear2005{2005, 7, 9, 0, 0, 0, 0};
// A one-digit year: "yyyy" pads it to "0005", "e" gives "5" and "ee" gives "05".
constexpr DateTimeParts kYear5{5, 1, 2, 0, 0, 0, 0};

// Returns the given instants one per reading and counts the readings.
class ScriptedClock final : public platform::Clock {
  public:
    // Needs at least one instant, because Now falls back to the last element once the readings run
    // past the end.
    explicit ScriptedClock(std::vector<TDateTime> instants) : m_instants(std::move(instants)) {}
    // Returns the instant at the current read count and then keeps repeating the last one; with
    // two instants, reads 0, 1 and 2 return the first, the second and the second again.
    TDateTime Now() const override {
        const TDateTime t =
            m_instants[m_reads < m_instants.size() ? m_reads : m_instants.size() - 1];
        ++m_reads;
        return t;
    }
    std::size_t Reads() const { return m_reads; }

  private:
    std::vector<TDateTime> m_instants;
    // Mutable so that the const Now can still count readings.
    mutable std::size_t m_reads = 0;
};

// A new clock is built on each call, so every name is made from its own single reading of the
// given instant.
std::string Name(std::string_view pattern, const RegionalSettings& regional,
                 const DateTimeParts& instant = kAfternoon) {
    const ScriptedClock clock({EncodeDateTime(instant)});
    return BuildArchiveName(pattern, clock, regional);
}

// Patterns on 5 March 2024 at 14:30:45.123, under both systems.
struct NamingCase {
    const char* pattern;
    const char* russian;
    const char* english;
};

// The two columns differ only where the text comes from the regional settings; for "{dd/mm/yy}",
// "/" becomes the Russian date separator "." and stays, but it becomes the English "/" and is then
// replaced with "_" as a character a name may not hold. ":" always ends up as "_" because both
// systems use ":" as the time separator.
const NamingCase kNamingCases[] = {
    {"arch_{yyyy-mm-dd}", "arch_2024-03-05", "arch_2024-03-05"},
    {"{}", "20240503", "20240503"},  // year, day, month
    {"", "", ""},
    {"{dd.mm.yyyy hh:nn}", "05.03.2024 14_30", "05.03.2024 14_30"},
    {"{dd/mm/yy}", "05.03.24", "05_03_24"},
    {"{'day'dd}", "day05", "day05"},
    {"'x'\"y\"{dd}", "xy05", "xy05"},  // marks outside a field are removed
    {"a{yyyy", "a2024", "a2024"},      // an unclosed field runs to the end
    {"a}b", "a_b", "a_b"},             // "}" before any "{" is plain text
    {"b{hh:mm}", "b14_30", "b14_30"},  // minutes after the hour
    {"{yyyy}{mm}-{nn}", "202403-30", "202403-30"},
    {"{a{b}c", "a_bc", "a_bc"},  // a "{" inside a field is a plain character
    {" x{d} ", " x5 ", " x5 "},  // the pattern is used untrimmed
    {"a:b\\c/d*e,f;g}h'i\"j?<>|", "a_b_c_d_e_f_g_hij?<>|", "a_b_c_d_e_f_g_hij?<>|"},
    {"{'a,b;c'}", "a_b_c", "a_b_c"},  // the table applies to field text too
    {"{dddd}", "вторник", "Tuesday"},
    {"{mmmm}", "Март", "March"},
    {"{ddddd}", "05.03.2024", "3_5_2024"},
    {"{dddddd}", "5 Март 2024 г.", "Tuesday_ March 5_ 2024"},
    {"{c}", "05.03.2024 14_30_45", "3_5_2024 2_30_45 PM"},
    {"{t}", "14_30", "2_30 PM"},
    {"{gg}", "н. э.", "A.D."},
    {"архив_{yyyy}", "архив_2024", "архив_2024"},
};

// Each row runs under both settings, and the failure message names the pattern.
TEST(ArchiveName, PatternsUnderBothSystems) {
    const RegionalSettings russian = Russian();
    const RegionalSettings english = English();
    for (const NamingCase& c : kNamingCases) {
        EXPECT_EQ(Name(c.pattern, russian), c.russian) << "pattern " << c.pattern;
        EXPECT_EQ(Name(c.pattern, english), c.english) << "pattern " << c.pattern;
    }
}

// With "." as the time separator, ":" inside a field gives ".", and unlike ":" it is not replaced,
// which shows that ":" means the system's separator and not a literal colon.
TEST(ArchiveName, ColonIsTheSystemsTimeSeparator) {
    RegionalSettings dotted = Russian();
    dotted.timeSeparator = ".";
    EXPECT_EQ(Name("{dd.mm.yyyy hh:nn}", dotted), "05.03.2024 14.30");
    EXPECT_EQ(Name("{t}", dotted), "14.30");
}

// If any field read the clock a second time, the last {nn} would show 31 and not 30.
TEST(ArchiveName, EveryFieldSeesOneReadingOfTheClock) {
    // The minute turns between the first and a second reading.
    const ScriptedClock clock({EncodeDateTime({2024, 3, 5, 14, 30, 59, 999}),
                               EncodeDateTime({2024, 3, 5, 14, 31, 0, 0})});
    EXPECT_EQ(BuildArchiveName("{nn}-{ss}-{nn}.{zzz}", clock, Russian()), "30-59-30.999");
    EXPECT_EQ(clock.Reads(), 1U);
}

TEST(ArchiveName, TwoRunsInTheSameSecondGetTheSameName) {
    const ScriptedClock clock({EncodeDateTime({2024, 3, 5, 14, 30, 45, 100}),
                               EncodeDateTime({2024, 3, 5, 14, 30, 45, 900})});
    // Each BuildArchiveName call takes one reading: the first sees 45.100 and the second 45.900,
    // and the pattern only goes down to seconds.
    const std::string first = BuildArchiveName("arch_{yyyymmdd_hhnnss}", clock, Russian());
    const std::string second = BuildArchiveName("arch_{yyyymmdd_hhnnss}", clock, Russian());
    EXPECT_EQ(first, "arch_20240305_143045");
    EXPECT_EQ(second, first);
}

TEST(ArchiveName, PreviewShowsTheBareName) {
    const ScriptedClock clock({EncodeDateTime(kAfternoon)});
    // The preview gives the same text as the matching row of the naming table, "b14_30".
    EXPECT_EQ(ArchiveNamePreview("b{hh:mm}", clock, Russian()), "b14_30");
}

TEST(ArchiveName, EachFieldIsCutOnItsOwn) {
    const std::string x300(300, 'x');
    // Two fields of 300 characters each are cut to 256 on their own; the "-" between them is kept
    // and the whole 513-character name is not cut.
    const std::string name = Name("{" + x300 + "}-{" + x300 + "}", Russian());
    EXPECT_EQ(name, std::string(256, 'x') + "-" + std::string(256, 'x'));
}

// FormatNameField against the format syntax, under the English-like system.
struct FormatCase {
    const char* format;
    DateTimeParts instant;
    const char* expected;
};

// Run lengths past the longest form repeat it ("ddddddd" acts like "dddddd"). "m" stands for
// minutes only when the nearest earlier specifier is "h" and the run is at most two long, so
// "hhdmm" gives the month and "hh:mmm" gives the month name.
const FormatCase kFormatCases[] = {
    // Day.
    {"d", kAfternoon, "5"},
    {"dd", kAfternoon, "05"},
    {"ddd", kAfternoon, "Tue"},
    {"dddd", kAfternoon, "Tuesday"},
    {"ddddd", kAfternoon, "3/5/2024"},
    {"dddddd", kAfternoon, "Tuesday, March 5, 2024"},
    {"ddddddd", kAfternoon, "Tuesday, March 5, 2024"},
    {"aaa", kAfternoon, "Tue"},
    {"aaaa", kAfternoon, "Tuesday"},
    // Month.
    {"m", kAfternoon, "3"},
    {"mm", kAfternoon, "03"},
    {"mmm", kAfternoon, "Mar"},
    {"mmmm", kAfternoon, "March"},
    {"mmmmm", kAfternoon, "March"},
    // Year.
    {"y", kAfternoon, "24"},
    {"yy", kAfternoon, "24"},
    {"yyy", kAfternoon, "2024"},
    {"yyyy", kAfternoon, "2024"},
    {"yyyyy", kAfternoon, "2024"},
    {"y", kYear2005, "05"},
    {"yyyy", kYear2005, "2005"},
    {"y", kYear5, "05"},
    {"yyyy", kYear5, "0005"},
    // Era.
    {"g", kAfternoon, "A.D."},
    {"gg", kAfternoon, "A.D."},
    {"e", kAfternoon, "2024"},
    {"ee", kAfternoon, "2024"},
    {"e", kYear5, "5"},
    {"ee", kYear5, "05"},
    // Hour, minute, second, millisecond.
    {"h", kMorning, "9"},
    {"hh", kMorning, "09"},
    {"hhh", kMorning, "09"},
    {"h", kAfternoon, "14"},
    {"n", kMorning, "7"},
    {"nn", kMorning, "07"},
    {"nnn", kMorning, "07"},
    {"s", kMorning, "8"},
    {"ss", kMorning, "08"},
    {"sss", kMorning, "08"},
    {"z", kMorning, "4"},
    {"zz", kMorning, "04"},
    {"zzz", kMorning, "004"},
    {"zzzz", kMorning, "004"},
    {"z", kAfternoon, "123"},
    // "m" after "h" is minutes; only the nearest letter counts.
    {"h:m", kMorning, "9:7"},
    {"hh:mm", kMorning, "09:07"},
    {"h m", kAfternoon, "14 30"},
    {"hh'x'mm", kAfternoon, "14x30"},
    {"hhdmm", kAfternoon, "14503"},
    {"mm:hh:mm", kAfternoon, "03:14:30"},
    {"hh:mmm", kAfternoon, "14:Mar"},
    // Letter case.
    {"YYYY-MM-DD HH:NN:SS", kAfternoon, "2024-03-05 14:30:45"},
    {"Dd", kAfternoon, "05"},
    // Regional formats.
    {"t", kMorning, "9:07 AM"},
    {"tt", kMorning, "9:07:08 AM"},
    {"ttt", kAfternoon, "2:30:45 PM"},
    {"c", kMorning, "3/5/2024 9:07:08 AM"},
    {"c", kMidnight, "3/5/2024"},
    {"cc", kMidnight, "3/5/2024"},
    // am/pm, a/p and ampm, and the 12-hour clock they bring.
    {"h am/pm", kMorning, "9 am"},
    {"h am/pm", kAfternoon, "2 pm"},
    {"h AM/pm", kMorning, "9 AM"},
    {"h AM/pm", kAfternoon, "2 pm"},
    {"hh a/p", kMorning, "09 a"},
    {"hh A/P", kAfternoon, "02 P"},
    {"h ampm", kMorning, "9 AM"},
    {"h ampm", kAfternoon, "2 PM"},
    {"hh:nn am/pm", kAfterMidnight, "12:15 am"},
    {"hh:nn am/pm", kNoon, "12:00 pm"},
    {"am/pm h", kAfternoon, "pm 2"},
    {"h h am/pm", kAfternoon, "14 2 pm"},    // the next h comes first
    {"h 'a/p' h", kAfternoon, "14 a/p 14"},  // quoted text is no specifier
    {"h \"x\" a/p", kAfternoon, "2 x p"},    // quoted text is looked past
    {"h xa a/p", kAfternoon, "14 xa p"},     // the next a begins no specifier
    {"h aaa", kAfternoon, "14 Tue"},
    {"a", kAfternoon, "a"},
    // Quoted text and other characters.
    {"'yyyy'", kAfternoon, "yyyy"},
    {"\"hh\"", kAfternoon, "hh"},
    {"'it''s'", kAfternoon, "its"},
    {"\"it's\"", kAfternoon, "it's"},
    {"'abc", kAfternoon, "abc"},
    {"yyyy'-'mm", kAfternoon, "2024-03"},
    {"dd/mm", kAfternoon, "05/03"},
    {"hh:nn", kAfternoon, "14:30"},
    {"yyyy год", kAfternoon, "2024 год"},
    {"x-Q_#", kAfternoon, "x-Q_#"},
    {"", kAfternoon, "20240503"},
};

TEST(FormatNameField, EverySpecifierAndRunLength) {
    const RegionalSettings english = English();
    for (const FormatCase& c : kFormatCases) {
        EXPECT_EQ(FormatNameField(c.format, EncodeDateTime(c.instant), english), c.expected)
            << "format \"" << c.format << "\"";
    }
}

// The Russian settings turn "/" into "." and use their own long date format for "dddddd"; with an
// empty date separator, "/" disappears: "dd/mm" gives "0503".
TEST(FormatNameField, SeparatorsComeFromTheSystem) {
    const RegionalSettings russian = Russian();
    EXPECT_EQ(FormatNameField("dd/mm/yy hh:nn", EncodeDateTime(kAfternoon), russian),
              "05.03.24 14:30");
    EXPECT_EQ(FormatNameField("c", EncodeDateTime(kAfternoon), russian), "05.03.2024 14:30:45");
    EXPECT_EQ(FormatNameField("dddddd", EncodeDateTime(kAfternoon), russian), "5 Март 2024 г.");
    RegionalSettings none = russian;
    none.dateSeparator.clear();
    EXPECT_EQ(FormatNameField("dd/mm", EncodeDateTime(kAfternoon), none), "0503");
}

TEST(FormatNameField, ErasOfAnAlternativeCalendar) {
    RegionalSettings r = English();
    // An era starting in 2019 followed by one starting in 1989, entered with the values shown; "e"
    // counts years from the start of the era: 2024 − 2019 + 1 = 6, and 2000 − 1989 + 1 = 12.
    r.eras = {Era{{2019, 5, 1}, {999999, 12, 31}, 1, true, "令和"},
              Era{{1989, 1, 8}, {2019, 4, 30}, 1, true, "平成"}};
    EXPECT_EQ(FormatNameField("gg e", EncodeDateTime(kAfternoon), r), "令和 6");
    EXPECT_EQ(FormatNameField("gg ee", EncodeDateTime({2000, 1, 1, 0, 0, 0, 0}), r), "平成 12");
    // 30 April 2019 is the last day of the earlier era, so it is still counted there: 2019 − 1989
    // + 1 = 31.
    EXPECT_EQ(FormatNameField("gg ee", EncodeDateTime({2019, 4, 30, 0, 0, 0, 0}), r), "平成 31");
    // Outside every era: the plain year and no name.
    EXPECT_EQ(FormatNameField("[g] e", EncodeDateTime({1900, 1, 1, 0, 0, 0, 0}), r), "[] 1900");
}

// The cut counts the characters of the output, not its bytes or the characters of the format.
TEST(FormatNameField, CutAt256Characters) {
    const RegionalSettings english = English();
    EXPECT_EQ(FormatNameField(std::string(300, 'x'), EncodeDateTime(kAfternoon), english),
              std::string(256, 'x'));

    std::string cyrillic;
    for (int k = 0; k < 300; ++k) {
        // Each "д" is two bytes in UTF-8, so 256 characters come to 512 bytes, and none is split.
        cyrillic += "д";
    }
    std::string expected;
    for (int k = 0; k < 256; ++k) {
        expected += "д";
    }
    EXPECT_EQ(FormatNameField("'" + cyrillic + "'", EncodeDateTime(kAfternoon), english), expected);

    std::string days;
    std::string tuesdays;
    for (int k = 0; k < 50; ++k) {
        days += "dddd-";
        tuesdays += "Tuesday-";
    }
    // Fifty "dddd-" runs expand to 50 × 8 = 400 characters, of which the first 256 are kept.
    EXPECT_EQ(FormatNameField(days, EncodeDateTime(kAfternoon), english), tuesdays.substr(0, 256));
}

TEST(FormatNameField, FailureGivesADash) {
    const RegionalSettings english = English();
    // NaN, both infinities, 1e300 and year 10000 cannot be turned into date parts.
    const TDateTime bad[] = {
        std::numeric_limits<double>::quiet_NaN(),  std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),  1e300,
        EncodeDateTime({10000, 1, 1, 0, 0, 0, 0}),
    };
    for (const TDateTime t : bad) {
        EXPECT_EQ(FormatNameField("yyyy", t, english), "-") << t;
        EXPECT_EQ(FormatNameField("", t, english), "-") << t;
    }
    const ScriptedClock broken({std::numeric_limits<double>::quiet_NaN()});
    // A clock that reads NaN turns every field into "-" while the literal text around the fields
    // stays.
    EXPECT_EQ(BuildArchiveName("a{yyyy}b{dd}", broken, english), "a-b-");
}

TEST(FormatNameField, RegionalFormatsDoNotExpandInsideEachOther) {
    RegionalSettings r = English();
    // Inside a regional format, its own specifier expands to nothing and does not recurse, so
    // "ddddd" gives "" + "|2024".
    r.shortDateFormat = "ddddd|yyyy";  // names itself
    r.longTimeFormat = "c|hh";
    EXPECT_EQ(FormatNameField("ddddd", EncodeDateTime(kAfternoon), r), "|2024");
    // "c" inside the long time format gives only its blank.
    EXPECT_EQ(FormatNameField("tt", EncodeDateTime(kAfternoon), r), " |14");
    // "c" is the short date, a blank, then the long time: "|2024" + " " + " |14" gives "|2024
    // |14".
    EXPECT_EQ(FormatNameField("c", EncodeDateTime(kAfternoon), r), "|2024  |14");
}

}  // namespace
}  // namespace kelvane::console
