// Archive names: the operator's pattern with date-time fields in braces,
// filled from one reading of the clock, then cleaned of the characters that
// may not or should not appear in a file name. The result is a bare name:
// the backup run puts the target folder in front and adds ".zip" (built-in
// writer) or nothing (external archiver).
#pragma once

#include <string>
#include <string_view>

#include "console/core/RegionalSettings.h"
#include "platform/OleDateTime.h"

namespace kelvane::console {

// Formats one field. An empty format stands for "yyyyddmm" (year, day,
// month). The text is cut at 256 characters. Never throws: an instant that
// cannot be formatted (not finite, outside the years 1 to 9999) gives "-".
std::string FormatNameField(std::string_view format, platform::TDateTime instant,
                            const RegionalSettings& regional);

// The archive name for `pattern` (the edit box text, untrimmed). Reads the
// clock exactly once, so every field of one name shows the same instant.
std::string BuildArchiveName(std::string_view pattern, const platform::Clock& clock,
                             const RegionalSettings& regional);

// The caption of the preview label under the pattern box: the bare name the
// next run would get (no folder, no extension). Callers refresh it when the
// pattern changes, after loading the settings and when an external command
// ends; nothing refreshes it on a timer.
std::string ArchiveNamePreview(std::string_view pattern, const platform::Clock& clock,
                               const RegionalSettings& regional);

}  // namespace kelvane::console
