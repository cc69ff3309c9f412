/*
 * Checks which archives retention removes from a folder listing. Regular files whose names match
 * the pattern and the extension are ranked by modification time, then cut by a count limit and by
 * an age limit measured from a fixed Now(). Removed builds an ArchiveNameMatcher from the pattern
 * with the hand-made Russian settings and returns, in order, the names ArchivesToRemove picks.
 * Nothing is removed unless the archive just written is present as a regular file, and that
 * archive is kept and counted first whatever its time. A pattern without date fields removes
 * nothing.
 */
#include "console/core/Retention.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/console/core/SampleRegionalSettings.h"

namespace kelvane::console {
namespace {

using kelvane::test::Russian;
using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

constexpr std::string_view kExtension = ".zip";
constexpr std::string_view kJustWritten = "arch_2024-03-10.zip";

system_clock::time_point Now() {
    return system_clock::from_time_t(1'710'072'000);  // 10 March 2024, 12:00 UTC
}

// An entry modified `age` before now.
FolderEntry Entry(std::string name, system_clock::duration age, bool regularFile = true) {
    // The modified time is Now() minus age, so each entry's age is exact to the nanosecond.
    return FolderEntry{std::move(name), regularFile, Now() - age, 100, 1, 0};
}

// Days are given as hours so that they combine with the nanosecond offsets of the tests below.
hours Days(int days) {
    return hours(24 * days);
}

// The archive just written and five before it, a day apart, and entries
// that carry or resemble archive names but are none.
std::vector<FolderEntry> Folder() {
    // The entries are deliberately unsorted, so the result's order comes from the code and not
    // from the input.
    return {
        Entry("arch_2024-03-07.zip", Days(3)),
        Entry("notes.txt", Days(400)),
        Entry(std::string(kJustWritten), hours(0)),
        Entry("arch_2024-03-09.zip", Days(1)),
        Entry("arch_2024-03-05.zip", Days(5)),
        Entry("arch_2024-03-08.zip", Days(2)),
        Entry("arch_2024-03-06.zip", Days(4)),
        Entry("arch_2024-01-01.zip", Days(300), false),  // a folder or a link
        Entry("arch_2024-01-02.zip.bak", Days(300)),     // another extension
        Entry("arch_2024-01-033.zip", Days(300)),        // one digit more
        Entry("old_arch_2024-01-04.zip", Days(300)),     // another prefix
        Entry("arch_2024-01-05.log", Days(300)),         // a run log
    };
}

struct RetentionCase {
    const char* what;
    std::uint32_t keepCount;
    std::uint32_t keepDays;
    std::vector<std::string> removed;
};

// Zero means no limit. The count includes the archive just written, so count three keeps 03-10,
// 03-09 and 03-08. An archive exactly keepDays old stays. With both limits the union of removals
// applies: count 2 removes 05 to 08 and three days removes 05 and 06, so 05 to 08 go. Names come
// oldest first. The largest values remove nothing.
const RetentionCase kCases[] = {
    {"no limits", 0, 0, {}},
    {"count above the archives", 10, 0, {}},
    {"count of all six", 6, 0, {}},
    {"count three", 3, 0, {"arch_2024-03-05.zip", "arch_2024-03-06.zip", "arch_2024-03-07.zip"}},
    {"count one keeps the one just written",
     1,
     0,
     {"arch_2024-03-05.zip", "arch_2024-03-06.zip", "arch_2024-03-07.zip", "arch_2024-03-08.zip",
      "arch_2024-03-09.zip"}},
    {"three days: exactly three days old stays",
     0,
     3,
     {"arch_2024-03-05.zip", "arch_2024-03-06.zip"}},
    {"one day",
     0,
     1,
     {"arch_2024-03-05.zip", "arch_2024-03-06.zip", "arch_2024-03-07.zip", "arch_2024-03-08.zip"}},
    {"days beyond the oldest", 0, 30, {}},
    {"count the stricter",
     2,
     3,
     {"arch_2024-03-05.zip", "arch_2024-03-06.zip", "arch_2024-03-07.zip", "arch_2024-03-08.zip"}},
    {"days the stricter",
     5,
     2,
     {"arch_2024-03-05.zip", "arch_2024-03-06.zip", "arch_2024-03-07.zip"}},
    {"largest count", std::numeric_limits<std::uint32_t>::max(), 0, {}},
    {"largest days", 0, std::numeric_limits<std::uint32_t>::max(), {}},
};

std::vector<std::string> Removed(const std::vector<FolderEntry>& entries, std::string_view pattern,
                                 std::string_view justWritten, RetentionLimits limits) {
    // The matcher reads the date fields with the Russian settings, since the pattern holds a
    // yyyy-mm-dd field.
    const ArchiveNameMatcher matcher(pattern, Russian());
    std::vector<std::string> names;
    for (const FolderEntry& e :
         ArchivesToRemove(entries, matcher, kExtension, justWritten, limits, Now())) {
        names.push_back(e.name);
    }
    return names;
}

TEST(Retention, CountAndDays) {
    for (const RetentionCase& c : kCases) {
        EXPECT_EQ(Removed(Folder(), "arch_{yyyy-mm-dd}", kJustWritten, {c.keepCount, c.keepDays}),
                  c.removed)
            << c.what;
    }
}

TEST(Retention, TheArchiveJustWrittenIsKeptWhateverItsTime) {
    // The clock was set back: the archive just written looks the oldest.
    std::vector<FolderEntry> entries = Folder();
    for (FolderEntry& e : entries) {
        if (e.name == kJustWritten) {
            // Fifty days old, yet with count 2 it is kept together with 03-09; with ten days
            // nothing goes, because every other archive is at most five days old.
            e.modified = Now() - Days(50);
        }
    }
    EXPECT_EQ(Removed(entries, "arch_{yyyy-mm-dd}", kJustWritten, {2, 0}),
              (std::vector<std::string>{"arch_2024-03-05.zip", "arch_2024-03-06.zip",
                                        "arch_2024-03-07.zip", "arch_2024-03-08.zip"}));
    EXPECT_EQ(Removed(entries, "arch_{yyyy-mm-dd}", kJustWritten, {0, 10}),
              std::vector<std::string>{});
}

TEST(Retention, NothingWithoutTheArchiveJustWritten) {
    std::vector<FolderEntry> missing = Folder();
    std::erase_if(missing, [](const FolderEntry& e) { return e.name == kJustWritten; });
    // Even the strictest limits remove nothing when the archive just written is absent.
    EXPECT_EQ(Removed(missing, "arch_{yyyy-mm-dd}", kJustWritten, {1, 1}),
              std::vector<std::string>{});

    std::vector<FolderEntry> replaced = Folder();
    for (FolderEntry& e : replaced) {
        if (e.name == kJustWritten) {
            // A non-regular entry under that name counts as absent too.
            e.regularFile = false;
        }
    }
    EXPECT_EQ(Removed(replaced, "arch_{yyyy-mm-dd}", kJustWritten, {1, 1}),
              std::vector<std::string>{});
}

TEST(Retention, NothingForAPatternWithoutDateFields) {
    const std::vector<FolderEntry> entries = {Entry("backup.zip", hours(0)),
                                              Entry("backup1.zip", Days(9))};
    EXPECT_EQ(Removed(entries, "backup", "backup.zip", {1, 1}), std::vector<std::string>{});
    // A quoted literal field is still not a date field.
    EXPECT_EQ(Removed(entries, "{'backup'}", "backup.zip", {1, 1}), std::vector<std::string>{});
}

TEST(Retention, TiesInTimeGoByName) {
    const std::vector<FolderEntry> entries = {
        Entry("arch_2024-03-03.zip", Days(1)), Entry("arch_2024-03-01.zip", Days(1)),
        Entry("arch_2024-03-02.zip", Days(1)), Entry(std::string(kJustWritten), Days(1))};
    // All four times are equal. Keeping two keeps the archive just written and 03-03, so among
    // ties the later name counts as newer, and removals come earliest name first.
    EXPECT_EQ(Removed(entries, "arch_{yyyy-mm-dd}", kJustWritten, {2, 0}),
              (std::vector<std::string>{"arch_2024-03-01.zip", "arch_2024-03-02.zip"}));
}

TEST(Retention, DaysToTheNanosecond) {
    const std::vector<FolderEntry> entries = {
        Entry("arch_2024-03-01.zip", Days(2) + nanoseconds(1)),
        Entry("arch_2024-03-02.zip", Days(2)),
        Entry("arch_2024-03-03.zip", Days(2) - nanoseconds(1)),
        Entry("arch_2024-03-04.zip", Days(2) + nanoseconds(999'999'999)),
        Entry(std::string(kJustWritten), hours(0))};
    // Exactly two days stays. Two days plus 1 ns and plus 999999999 ns go, the older of these
    // first, so the age is not rounded to seconds.
    EXPECT_EQ(Removed(entries, "arch_{yyyy-mm-dd}", kJustWritten, {0, 2}),
              (std::vector<std::string>{"arch_2024-03-04.zip", "arch_2024-03-01.zip"}));
}

TEST(Retention, ArchivesOfAnotherExtension) {
    std::vector<FolderEntry> entries = {Entry("arch_2024-03-10", hours(0)),
                                        Entry("arch_2024-03-09", Days(1)),
                                        Entry("arch_2024-03-08.zip", Days(2))};
    const ArchiveNameMatcher matcher("arch_{yyyy-mm-dd}", Russian());
    const std::vector<FolderEntry> removed =
        ArchivesToRemove(entries, matcher, "", "arch_2024-03-10", {1, 0}, Now());
    ASSERT_EQ(removed.size(), 1U);
    EXPECT_EQ(removed[0].name, "arch_2024-03-09");
}

}  // namespace
}  // namespace kelvane::console
