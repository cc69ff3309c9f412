// The lines of the status band on "Настройки": the last backup and the next
// scheduled run, from what the runs left in the settings store.
#pragma once

#include <optional>
#include <string>

#include "platform/OleDateTime.h"
#include "service/core/RunStatus.h"

namespace kelvane::console {

// "16.12.2026 02:00:05 — успешно", or "ещё не выполнялся".
std::string LastBackupText(const std::optional<service::LastBackup>& backup);
// "office_2026-12-16.zip, добавлено файлов 12, 3,4 МБ"; empty without a record.
std::string LastArchiveText(const std::optional<service::LastBackup>& backup);
// "17.12.2026 02:00:00", or "не запланирован" (by hand, or no day ticked).
std::string NextRunText(const std::optional<platform::TDateTime>& next);

}  // namespace kelvane::console
