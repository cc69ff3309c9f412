/*
 * Checks the Russian texts the console shows for a size in bytes and for the service's last backup
 * and next scheduled run, with times printed as dd.mm.yyyy hh:nn:ss.
 */
#include "console/core/RunStatusText.h"

#include "console/core/SizeText.h"

#include <gtest/gtest.h>

namespace kelvane::console {
namespace {

platform::TDateTime At(int day, int hour, int minute, int second) {
    return platform::EncodeDateTime({2026, 12, day, hour, minute, second, 0, 0});
}

TEST(SizeText, UnitsAndTheRussianComma) {
    const struct {
        std::uint64_t bytes;
        // Units step by 1024, and below 10 one decimal is shown with a comma. For example, 3565158
        // / 1048576 ≈ 3.4 МБ and 5000000123 / 1073741824 ≈ 4.66, shown as 4,7 ГБ. 15 МБ is whole,
        // and 2^52 bytes stays in ТБ as 4096.
        const char* text;
    } rows[] = {
        {0, "0 Б"},
        {1023, "1023 Б"},
        {1024, "1,0 КБ"},
        {3'565'158, "3,4 МБ"},
        {15 * 1024 * 1024, "15 МБ"},
        {5'000'000'123, "4,7 ГБ"},
        {std::uint64_t{1} << 52, "4096 ТБ"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SizeText(row.bytes), row.text) << row.bytes;
    }
}

TEST(RunStatusText, LastBackupAndNextRun) {
    EXPECT_EQ(LastBackupText(std::nullopt), "ещё не выполнялся");
    EXPECT_EQ(LastArchiveText(std::nullopt), "");
    EXPECT_EQ(NextRunText(std::nullopt), "не запланирован");
    EXPECT_EQ(NextRunText(At(17, 2, 0, 0)), "17.12.2026 02:00:00");

    const service::LastBackup made{At(16, 2, 0, 5), service::RunResult::Made,
                                   "/var/backups/office_2026-12-16.zip", 12, 3'565'158};
    EXPECT_EQ(LastBackupText(made), "16.12.2026 02:00:05 — успешно");
    // Only the file name of the archive path is shown, and the size is added after the file count.
    EXPECT_EQ(LastArchiveText(made), "office_2026-12-16.zip, добавлено файлов 12, 3,4 МБ");

    // A run refused before it named an archive, and a failed one without an archive.
    const service::LastBackup refused{At(16, 2, 0, 5), service::RunResult::Refused, "", 0, 0};
    EXPECT_EQ(LastBackupText(refused), "16.12.2026 02:00:05 — отказано");
    // With no archive path the archive text is empty, whatever the run's result.
    EXPECT_EQ(LastArchiveText(refused), "");
    const service::LastBackup failed{At(16, 2, 0, 5), service::RunResult::Failed, "/b/a.zip", 0, 0};
    // With a zero size the size part is left out, while the file count is still shown.
    EXPECT_EQ(LastArchiveText(failed), "a.zip, добавлено файлов 0");
}

}  // namespace
}  // namespace kelvane::console
