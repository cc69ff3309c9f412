// The name builder: the pattern's parts (console/core/ArchiveNameSyntax.h)
// filled from one instant. A field's text is cut at its character limit:
// whatever its format asks for beyond that is dropped.
#include "console/core/ArchiveName.h"

#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include "console/core/ArchiveNameSyntax.h"

namespace kelvane::console {
namespace {

using platform::DateTimeParts;
using platform::TDateTime;

// Beyond this distance from the epoch the date is out of the calendar's
// 1..9999 range anyway; the bound keeps the decoding's integer casts defined.
constexpr double kMaxAbsoluteDays = 3'000'000.0;

// Zeros are added in front up to `width`, and a longer number is never cut: (7, 2) gives "07", and
// (2024, 2) gives "2024".
std::string Padded(int value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

// Collects the field's text up to the character limit.
class FieldText {
  public:
    // CutFieldText says how many bytes of `text` still fit, given the characters used so far. Once
    // the field is full, every later append is ignored.
    void Append(std::string_view text) {
        if (m_full) {
            return;
        }
        const FieldCut cut = CutFieldText(text, m_characters);
        m_text.append(text.substr(0, cut.bytes));
        m_characters = cut.used;
        m_full = cut.full;
    }
    bool Full() const { return m_full; }
    // Moves the text out, so it is called once, after all pieces.
    std::string Take() { return std::move(m_text); }

  private:
    std::string m_text;
    std::size_t m_characters = 0;
    bool m_full = false;
};

void AppendPieces(const std::vector<FieldPiece>& pieces, const DateTimeParts& p,
                  const RegionalSettings& regional, FieldText& out) {
    const auto at = [](int index) { return static_cast<std::size_t>(index); };
    // Seven maps to index 0, so a dayOfWeek of 7 takes the first (Sunday) name and 1 takes the
    // second.
    const int dayIndex = p.dayOfWeek % 7;  // names are kept Sunday first
    // Months 1 to 12 become indexes 0 to 11 of the name arrays.
    const int monthIndex = p.month - 1;
    const CalendarDate date{p.year, p.month, p.day};
    for (const FieldPiece& piece : pieces) {
        // Pieces after the cut add nothing, so the loop stops at the first of them.
        if (out.Full()) {
            return;
        }
        switch (piece.item) {
            case FieldItem::Text:
                out.Append(piece.text);
                break;
            case FieldItem::Year2:
                out.Append(Padded(p.year % 100, piece.width));
                break;
            case FieldItem::Year4:
                out.Append(Padded(p.year, piece.width));
                break;
            case FieldItem::Month:
                out.Append(Padded(p.month, piece.width));
                break;
            case FieldItem::MonthShortName:
                out.Append(regional.shortMonthNames[at(monthIndex)]);
                break;
            case FieldItem::MonthLongName:
                out.Append(regional.longMonthNames[at(monthIndex)]);
                break;
            case FieldItem::Day:
                out.Append(Padded(p.day, piece.width));
                break;
            case FieldItem::DayShortName:
                out.Append(regional.shortDayNames[at(dayIndex)]);
                break;
            case FieldItem::DayLongName:
                out.Append(regional.longDayNames[at(dayIndex)]);
                break;
            case FieldItem::Hour: {
                int hour = p.hour;
                if (piece.twelveHour) {
                    // Twelve-hour form: 0 shows as 12, 12 stays 12, and 15 becomes 3.
                    hour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
                }
                out.Append(Padded(hour, piece.width));
                break;
            }
            case FieldItem::Minute:
                out.Append(Padded(p.minute, piece.width));
                break;
            case FieldItem::Second:
                out.Append(Padded(p.second, piece.width));
                break;
            case FieldItem::Millisecond:
                out.Append(Padded(p.millisecond, piece.width));
                break;
            case FieldItem::EraName:
                // A date that falls in no era adds nothing for the era name.
                if (const Era* era = EraOfDate(date, regional)) {
                    out.Append(era->name);
                }
                break;
            case FieldItem::EraYear:
                out.Append(Padded(EraYearOfDate(date, regional), piece.width));
                break;
            case FieldItem::Half:
                // Before 12:00 the piece's own text is used, from 12:00 on its afternoon text.
                out.Append(p.hour >= 12 ? piece.afternoonText : piece.text);
                break;
            case FieldItem::TimeUnlessMidnight:
                // At exact midnight, with every part zero, the nested pieces are skipped entirely.
                // When they are added they write into the same `out`, so the character limit
                // covers them as well.
                if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
                    AppendPieces(piece.nested, p, regional, out);
                }
                break;
        }
    }
}

}  // namespace

std::string FormatNameField(std::string_view format, TDateTime instant,
                            const RegionalSettings& regional) {
    try {
        // NaN, infinities and days beyond the bound are rejected before DecodeDateTime is called.
        if (!std::isfinite(instant) || std::fabs(instant) > kMaxAbsoluteDays) {
            return "-";
        }
        const DateTimeParts parts = platform::DecodeDateTime(instant);
        if (parts.year < 1 || parts.year > 9999) {
            return "-";
        }
        FieldText out;
        // The format is parsed anew on each call.
        AppendPieces(ParseNameField(format, regional), parts, regional, out);
        return out.Take();
    } catch (const std::exception&) {
        return "-";
    }
}

std::string BuildArchiveName(std::string_view pattern, const platform::Clock& clock,
                             const RegionalSettings& regional) {
    // The clock is read before the loop, so that every field shows this one instant.
    const TDateTime now = clock.Now();
    std::string name;
    for (const PatternPart& part : SplitNamePattern(pattern)) {
        // Literal text and field text are joined raw, and the whole name is cleaned once, so both
        // pass through the same CleanNameText.
        name += part.isField ? FormatNameField(part.text, now, regional) : part.text;
    }
    return CleanNameText(name);
}

std::string ArchiveNamePreview(std::string_view pattern, const platform::Clock& clock,
                               const RegionalSettings& regional) {
    // The preview is the same build, so it shows the name for the instant at which it was
    // refreshed.
    return BuildArchiveName(pattern, clock, regional);
}

}  // namespace kelvane::console
