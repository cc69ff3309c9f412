/*
 * Stores the summary of the last backup as five named values of the settings hive, reads it back
 * all or nothing, reads the last run time, and formats results and dates for display.
 */
#include "service/core/RunStatus.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace kelvane::service {

namespace {

constexpr const char* kStartedValue = "LASTBACKUP";
constexpr const char* kResultValue = "LASTRESULT";
constexpr const char* kArchiveValue = "LASTARCHIVE";
constexpr const char* kAddedValue = "LASTADDED";
// A size past 4 GiB does not fit a DWORD: decimal digits in a string.
constexpr const char* kSizeValue = "LASTSIZE";

// The whole text must be decimal digits giving a value of 0 or more: "", "12x" and "-1" all give
// nothing.
std::optional<std::int64_t> ParseCount(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// Guards the cast back to RunResult: a stored number outside the five results, for example 99,
// makes the record unreadable.
bool IsRunResult(std::int32_t code) {
    switch (static_cast<RunResult>(code)) {
        case RunResult::Made:
        case RunResult::Failed:
        case RunResult::Refused:
        case RunResult::Cancelled:
        case RunResult::MadeWithUnreadFiles:
            return true;
    }
    return false;
}

}  // namespace

void WriteLastBackup(platform::TRegistry& settings, const LastBackup& backup) {
    settings.WriteDateTime(kStartedValue, backup.started);
    settings.WriteInteger(kResultValue, static_cast<std::int32_t>(backup.result));
    settings.WriteString(kArchiveValue, backup.archive);
    // The count is stored as a 32-bit integer and clamped into 0..2147483647: 3000000000 is stored
    // as 2147483647, and -5 as 0.
    settings.WriteInteger(kAddedValue,
                          static_cast<std::int32_t>(std::clamp<std::int64_t>(
                              backup.filesAdded, 0, std::numeric_limits<std::int32_t>::max())));
    // A negative size is stored as "0".
    settings.WriteString(kSizeValue,
                         std::to_string(std::max<std::int64_t>(backup.archiveBytes, 0)));
}

std::optional<LastBackup> ReadLastBackup(const platform::TRegistry& settings) {
    const std::optional<double> started = settings.ReadDateTime(kStartedValue);
    const std::optional<std::int32_t> result = settings.ReadInteger(kResultValue);
    const std::optional<std::string> archive = settings.ReadString(kArchiveValue);
    const std::optional<std::int32_t> added = settings.ReadInteger(kAddedValue);
    const std::optional<std::string> size = settings.ReadString(kSizeValue);
    // Any missing or invalid value, such as a bad date, a negative count or a non-numeric size,
    // makes the whole record absent rather than partly filled.
    if (!started || !platform::IsValidDateTime(*started) || !result || !IsRunResult(*result) ||
        !archive || !added || *added < 0 || !size)
        return std::nullopt;
    const std::optional<std::int64_t> bytes = ParseCount(*size);
    if (!bytes)
        return std::nullopt;
    return LastBackup{*started, static_cast<RunResult>(*result), *archive, *added, *bytes};
}

std::optional<platform::TDateTime> ReadLastRun(const platform::TRegistry& settings) {
    const std::optional<double> value = settings.ReadDateTime(kLastRunValue);
    // A missing value and one that is not a valid date both read as no last run.
    if (!value || !platform::IsValidDateTime(*value))
        return std::nullopt;
    return *value;
}

std::string RunResultText(RunResult result) {
    switch (result) {
        case RunResult::Made:
            return "успешно";
        case RunResult::Failed:
            return "ошибка";
        case RunResult::Refused:
            return "отказано";
        case RunResult::Cancelled:
            return "отменено";
        case RunResult::MadeWithUnreadFiles:
            return "сделано, не все файлы прочитаны";
    }
    // Any value outside the five results shows as "?".
    return "?";
}

std::string DateTimeText(platform::TDateTime value) {
    const platform::DateTimeParts parts = platform::DecodeDateTime(value);
    char text[32];
    // Day, month, year, hour, minute and second, each zero-padded; snprintf truncates rather than
    // overflowing the 32-byte buffer.
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", parts.day, parts.month,
                  parts.year, parts.hour, parts.minute, parts.second);
    return text;
}

}  // namespace kelvane::service
