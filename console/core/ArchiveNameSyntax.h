// The archive-name pattern read once into its parts, for the two that need
// it: the name builder (console/core/ArchiveName.h), which fills the fields
// from one instant, and the name matcher (console/core/ArchiveNameMatcher.h),
// which asks whether a file name could have come out of the builder. Both
// walk the same parts, so they cannot disagree on what a pattern means.
//
// A pattern is literal text with fields in braces; a field's format is read
// into pieces that no longer depend on the format's context (minutes or
// month, 12- or 24-hour clock, regional formats expanded), only on the
// instant. The whole name is cleaned of the characters a file name may not or
// should not hold, and each field's text is cut at kFieldLimit characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/RegionalSettings.h"

namespace kelvane::console {

constexpr std::size_t kFieldLimit = 256;  // characters (UTF-8 code points) of one field's text

// One part of a pattern: literal text as written, or the format inside a
// pair of braces (an unclosed field runs to the end of the pattern).
struct PatternPart {
    bool isField = false;
    std::string text;
    friend bool operator==(const PatternPart&, const PatternPart&) = default;
};

std::vector<PatternPart> SplitNamePattern(std::string_view pattern);

// What one piece of a field's text shows of the instant.
enum class FieldItem {
    Text,                // `text`, whatever the instant
    Year2,               // the year's last two digits, `width` (two) digits
    Year4,               // the year 1..9999, `width` (four) digits
    Month,               // 1..12, at least `width` digits
    MonthShortName,      // the regional names, January first
    MonthLongName,       //
    Day,                 // 1..31, at least `width` digits
    DayShortName,        // the regional names, Sunday first
    DayLongName,         //
    Hour,                // 0..23, or 1..12 when `twelveHour`; at least `width` digits
    Minute,              // 0..59, at least `width` digits
    Second,              // 0..59, at least `width` digits
    Millisecond,         // 0..999, at least `width` digits
    EraName,             // the name of the era holding the date; nothing outside every era
    EraYear,             // the year within that era (the plain year outside), at least `width`
    Half,                // `text` before noon, `afternoonText` from noon on
    TimeUnlessMidnight,  // `nested`, unless the instant is midnight to the millisecond
};

struct FieldPiece {
    FieldItem item = FieldItem::Text;
    std::string text;
    std::string afternoonText;
    std::size_t width = 0;
    bool twelveHour = false;
    std::vector<FieldPiece> nested;
    friend bool operator==(const FieldPiece&, const FieldPiece&) = default;
};

// A field's format read into pieces; an empty format stands for "yyyyddmm"
// (year, day, month). Adjacent text is joined into one piece.
std::vector<FieldPiece> ParseNameField(std::string_view format, const RegionalSettings& regional);

// The characters of a name that may not, or should not, appear in a file
// name become "_"; quotation marks are dropped. Byte by byte (all of them are
// ASCII), so cleaning the parts one by one gives the cleaned whole.
std::string CleanNameText(std::string_view text);

// How much of `text` still fits a field's text that holds `used` characters:
// the bytes taken (whole characters), the characters then held, and whether
// something was left out, after which the field takes nothing more.
struct FieldCut {
    std::size_t bytes = 0;
    std::size_t used = 0;
    bool full = false;
};
FieldCut CutFieldText(std::string_view text, std::size_t used);

// The first regional era holding `date`, or null.
const Era* EraOfDate(const CalendarDate& date, const RegionalSettings& regional);

// The year an era-year field shows for `date`.
int EraYearOfDate(const CalendarDate& date, const RegionalSettings& regional);

}  // namespace kelvane::console
