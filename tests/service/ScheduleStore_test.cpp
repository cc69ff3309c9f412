// The schedule as kelvane-sc reads it: the same values the worker acts on,
// and the store left exactly as it was, however little of it there is.
#include "service/core/ScheduleStore.h"

#include "tests/service/ScheduleRuleCases.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvane::service {
namespace {

namespace fs = std::filesystem;
using platform::RootKey;
using platform::TRegistry;

// Reads the hive's raw bytes, so a test can show that a read left the file exactly as it found it.
std::string FileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScheduleStoreRead : public ::testing::Test {
  protected:
    fs::path Hive() const { return m_folder.Path() / "machine.reg"; }

    // Writes TYPE_START 2, TIMESTART and the flags of both masks, then lets
    // `spoil` take something away.
    void Store(std::uint32_t weekMask, std::uint32_t dayMask,
               const std::function<void(TRegistry&)>& spoil = {}) {
        // Creates the settings root and both flag keys as needed. Each flag is written as an
        // integer 0 or 1 under the name of its index: "0" to "6" for weekdays and "0" to "30" for
        // days.
        TRegistry reg(Hive());
        reg.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kSettingsRootKey, true));
        reg.WriteInteger("TYPE_START", 2);
        reg.WriteDateTime("TIMESTART", test::kTen);
        ASSERT_TRUE(reg.OpenKey(kWeekKey, true));
        for (int d = 0; d < 7; ++d) reg.WriteInteger(std::to_string(d), (weekMask >> d) & 1);
        ASSERT_TRUE(reg.OpenKey(kDaysKey, true));
        for (int n = 0; n < 31; ++n) reg.WriteInteger(std::to_string(n), (dayMask >> n) & 1);
        // spoil runs while the days key is still the open key, so each spoiler opens or closes the
        // key it needs itself.
        if (spoil)
            spoil(reg);
    }

    // A fresh registry with no root key set and no key opened, leaving ReadScheduleSettings to
    // find the settings on its own.
    std::optional<ScheduleSettings> Read() {
        TRegistry reg(Hive());
        return ReadScheduleSettings(reg);
    }

  private:
    test::TempFolder m_folder;
};

TEST_F(ScheduleStoreRead, ReadsWhatWasStored) {
    // 0x55 ticks weekday flags 0, 2, 4 and 6. 0x40000001 ticks day flags 0 and 30.
    Store(0x55, 0x40000001);
    const std::optional<ScheduleSettings> read = Read();
    ASSERT_TRUE(read);
    const ScheduleSettings expected =
        test::ScheduleCase{"stored", 2, test::kTen, 0, 0x55, 0x40000001, false}.Settings();
    EXPECT_EQ(read->typeStart, expected.typeStart);
    EXPECT_EQ(read->timeStart, expected.timeStart);
    EXPECT_EQ(read->weekFlags, expected.weekFlags);
    EXPECT_EQ(read->dayFlags, expected.dayFlags);
}

// Whatever is missing or out of shape, the read answers without writing: the
// hive's bytes stay as they were, or no hive comes to be.
TEST_F(ScheduleStoreRead, WritesNothingWhateverIsMissing) {
    // Some rows still read a schedule; others read none because TYPE_START or TIMESTART is
    // unusable.
    const struct {
        const char* name;
        std::function<void(TRegistry&)> spoil;
        bool settings;                    // whether a schedule is still read
        std::uint32_t weekMask, dayMask;  // what it reads
    } rows[] = {
        {"flags_out_of_shape",
         [](TRegistry& r) {
             // Weekday "0" becomes text and "6" is deleted, and day "30" becomes a date-time. Each
             // reads as clear, so 0x7f minus bits 0 and 6 gives 0x3e, and 0x7fffffff minus bit 30
             // gives 0x3fffffff.
             ASSERT_TRUE(r.OpenKey(kWeekKey, false));
             r.WriteString("0", "1");
             r.DeleteValue("6");
             ASSERT_TRUE(r.OpenKey(kDaysKey, false));
             r.WriteDateTime("30", 1.0);
         },
         true, 0x3e, 0x3fffffff},
        {"no_flag_keys",
         [](TRegistry& r) {
             // Closes the open days key before both flag keys are deleted. With no flag keys, a
             // schedule is still read, with every flag clear.
             r.CloseKey();
             r.DeleteKey(kWeekKey);
             r.DeleteKey(kDaysKey);
         },
         true, 0, 0},
        {"no_timestart",
         [](TRegistry& r) {
             ASSERT_TRUE(r.OpenKey(kSettingsRootKey, false));
             r.DeleteValue("TIMESTART");
         },
         false, 0, 0},
        {"type_start_as_text",
         [](TRegistry& r) {
             ASSERT_TRUE(r.OpenKey(kSettingsRootKey, false));
             r.WriteString("TYPE_START", "2");
         },
         false, 0, 0},
        {"no_settings_root",
         [](TRegistry& r) {
             r.CloseKey();
             r.DeleteKey(kSettingsRootKey);
             // Opens another key so the hive file still exists, but without the settings root.
             ASSERT_TRUE(r.OpenKey("Software\\Other", true));
         },
         false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from no hive file, so one row's spoil cannot carry over into the next.
        fs::remove(Hive());
        Store(test::kAllWeek, test::kAllDays, row.spoil);
        const std::string before = FileText(Hive());
        const std::optional<ScheduleSettings> read = Read();
        // Equal bytes before and after show the read wrote nothing, not even the flags it found
        // missing.
        EXPECT_EQ(FileText(Hive()), before);
        ASSERT_EQ(read.has_value(), row.settings);
        if (read) {
            const ScheduleSettings expected =
                test::ScheduleCase{row.name, 2, test::kTen, 0, row.weekMask, row.dayMask, false}
                    .Settings();
            EXPECT_EQ(read->weekFlags, expected.weekFlags);
            EXPECT_EQ(read->dayFlags, expected.dayFlags);
        }
    }
    // With no hive file at all, the read gives no schedule and does not create the file.
    fs::remove(Hive());
    EXPECT_FALSE(Read());
    EXPECT_FALSE(fs::exists(Hive()));
}

}  // namespace
}  // namespace kelvane::service
