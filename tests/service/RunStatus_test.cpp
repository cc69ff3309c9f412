/*
 * Checks that the last-backup and last-run records survive a round trip through a registry hive
 * file in a temporary folder, and that a value of the wrong type or shape reads back as no record
 * at all. Each test reaches the settings root through OpenSettings. A second TRegistry opened on
 * the same file then reads what the first one wrote.
 */
#include "service/core/RunStatus.h"

#include "service/core/TMyThread.h"
#include "tests/service/ScheduleRuleCases.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelvane::service {
namespace {

using platform::RootKey;
using platform::TRegistry;

class RunStatusStore : public ::testing::Test {
  protected:
    // Passing true creates the settings root key when it is absent. EXPECT_TRUE is used instead of
    // ASSERT_TRUE because gtest's ASSERT macros only compile in functions that return void.
    std::unique_ptr<TRegistry> OpenSettings() {
        auto reg = std::make_unique<TRegistry>(m_folder.Path() / "machine.reg");
        reg->SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(reg->OpenKey(kSettingsRootKey, true));
        return reg;
    }

  private:
    test::TempFolder m_folder;
};

TEST_F(RunStatusStore, LastBackupReadsBackAfterTheStoreIsReopened) {
    // The Cyrillic archive path checks that non-ASCII text survives the store, and 5,000,000,123
    // bytes is above 2^32, so the size must keep all 64 bits.
    const LastBackup written{test::At(14, 10, 0, 5), RunResult::MadeWithUnreadFiles,
                             "/var/backups/документы_2026-12-14.zip", 1234, 5'000'000'123};
    {
        // The inner scope destroys this registry before the store is opened again, so the read
        // below sees only what reached the file.
        const auto reg = OpenSettings();
        // A fresh hive holds no record yet, so the read must come back empty before anything is
        // written.
        EXPECT_FALSE(ReadLastBackup(*reg));
        WriteLastBackup(*reg, written);
    }
    const std::optional<LastBackup> read = ReadLastBackup(*OpenSettings());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->started, written.started);
    EXPECT_EQ(read->result, written.result);
    EXPECT_EQ(read->archive, written.archive);
    EXPECT_EQ(read->filesAdded, written.filesAdded);
    EXPECT_EQ(read->archiveBytes, written.archiveBytes);
}

// The store is a file anyone with its rights may edit: a value out of shape
// means no record rather than a made-up one.
TEST_F(RunStatusStore, AValueOutOfShapeGivesNoRecord) {
    const struct {
        const char* name;
        void (*spoil)(TRegistry&);
    } spoilers[] = {
        {"result_unknown", [](TRegistry& r) { r.WriteInteger("LASTRESULT", 3); }},
        {"result_text", [](TRegistry& r) { r.WriteString("LASTRESULT", "0"); }},
        {"size_not_digits", [](TRegistry& r) { r.WriteString("LASTSIZE", "12k"); }},
        {"size_negative", [](TRegistry& r) { r.WriteString("LASTSIZE", "-1"); }},
        {"started_not_a_time", [](TRegistry& r) { r.WriteInteger("LASTBACKUP", 7); }},
        {"added_missing", [](TRegistry& r) { r.DeleteValue("LASTADDED"); }},
    };
    // Each spoiler starts from a freshly written valid record on the same hive file, so the one
    // spoiled value is the only difference from a good record.
    for (const auto& spoiler : spoilers) {
        const auto reg = OpenSettings();
        WriteLastBackup(*reg, {test::At(14, 10, 0, 5), RunResult::Made, "/b/a.zip", 1, 2});
        spoiler.spoil(*reg);
        EXPECT_FALSE(ReadLastBackup(*reg)) << spoiler.name;
    }
}

// ReadLastRun answers only for a date-time value whose date is usable. Text that looks like a date
// is not accepted.
TEST_F(RunStatusStore, LastRunOnlyWhenItHoldsADateTime) {
    const auto settings = OpenSettings();
    TRegistry& reg = *settings;
    EXPECT_FALSE(ReadLastRun(reg));
    reg.WriteDateTime(kLastRunValue, test::At(14, 10, 0, 5));
    EXPECT_EQ(ReadLastRun(reg), test::At(14, 10, 0, 5));
    // A date value of 1e12 days lies far past any calendar year the encoder handles, so it is
    // refused even though its type is right.
    reg.WriteDateTime(kLastRunValue, 1e12);
    EXPECT_FALSE(ReadLastRun(reg));
    reg.WriteString(kLastRunValue, "14.12.2026");
    EXPECT_FALSE(ReadLastRun(reg));
}

}  // namespace
}  // namespace kelvane::service
