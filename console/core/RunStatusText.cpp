/*
 * Turns the last run record and the next scheduled time into the texts of the status band, with
 * fixed Russian words where there is nothing to show.
 */
#include "console/core/RunStatusText.h"

#include <filesystem>

#include "console/core/SizeText.h"

namespace kelvane::console {

std::string LastBackupText(const std::optional<service::LastBackup>& backup) {
    if (!backup) {
        return "ещё не выполнялся";
    }
    return platform::FormatDateTime(backup->started) + " — " +
           service::RunResultText(backup->result);
}

std::string LastArchiveText(const std::optional<service::LastBackup>& backup) {
    if (!backup || backup->archive.empty()) {
        return {};
    }
    // The folder is on the same page, and the band is narrow.
    std::string text = std::filesystem::path(backup->archive).filename().string();
    text += ", добавлено файлов " + std::to_string(backup->filesAdded);
    // The size part is left out when the record holds no positive byte count, and the cast to
    // unsigned is made only after that check.
    if (backup->archiveBytes > 0) {
        text += ", " + SizeText(static_cast<std::uint64_t>(backup->archiveBytes));
    }
    return text;
}

std::string NextRunText(const std::optional<platform::TDateTime>& next) {
    return next ? platform::FormatDateTime(*next) : "не запланирован";
}

}  // namespace kelvane::console
