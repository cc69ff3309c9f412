// Reading a name field's format.
//
// A format is read left to right, one specifier at a time. A letter (ASCII,
// either case) starts a run of the same letter, and the run's length picks
// the form: "d" day, "dd" padded day, "ddd" short day name and so on. Three
// things make the reading depend on context:
//
// - "m" and "mm" mean minutes, not the month, when the nearest letter
//   before them (letters inside quoted text and inside an am/pm specifier do
//   not count) is an "h". The reader keeps that last letter as it goes.
// - An hour is written on the 12-hour clock once an am/pm, a/p or ampm
//   specifier has been met in the same format, or when one begins at the next
//   "a" or "h" after the hour outside quoted text; the hour looks ahead for it.
// - "ddddd", "dddddd", "t", "tt" and "c" expand the regional formats. Such a
//   format is read with state of its own (last letter, 12-hour clock), and
//   does not expand regional formats in turn, so a regional format naming
//   itself cannot recurse without end.
//
// None of this depends on the instant, so the result is a list of pieces
// each showing one item of the instant, or fixed text. Only "c" leaves a
// choice to the instant: its time part shows unless it is midnight sharp.
#include "console/core/ArchiveNameSyntax.h"

#include <array>
#include <utility>

namespace kelvane::console {
namespace {

constexpr int kNestingLimit = 2;  // the field's format and one regional format
constexpr std::string_view kDefaultFormat = "yyyyddmm";

struct Replacement {
    char character;
    std::string_view becomes;
};

// Characters that may not, or should not, appear in a file name.
constexpr std::array<Replacement, 10> kReplacements{{
    {':', "_"},
    {'\\', "_"},
    {'/', "_"},
    {'*', "_"},
    {',', "_"},
    {';', "_"},
    {'}', "_"},
    {'{', "_"},
    {'\'', ""},
    {'"', ""},
}};

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsLetter(char c) {
    const char u = Upper(c);
    return u >= 'A' && u <= 'Z';
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) {
        return false;
    }
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        if (Upper(text[at + k]) != Upper(prefix[k])) {
            return false;
        }
    }
    return true;
}

enum class AmPmKind { None, AmSlashPm, ASlashP, AmPm };

AmPmKind AmPmAt(std::string_view format, std::size_t at) {
    if (StartsWithNoCase(format, at, "am/pm")) {
        return AmPmKind::AmSlashPm;
    }
    if (StartsWithNoCase(format, at, "a/p")) {
        return AmPmKind::ASlashP;
    }
    if (StartsWithNoCase(format, at, "ampm")) {
        return AmPmKind::AmPm;
    }
    return AmPmKind::None;
}

// Whether an am/pm specifier begins at the next "a" or "h" from `from` on,
// outside quoted text.
bool AmPmFollows(std::string_view format, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < format.size(); ++i) {
        const char c = format[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == 'a' || c == 'A') {
            return AmPmAt(format, i) != AmPmKind::None;
        } else if (c == 'h' || c == 'H') {
            return false;
        }
    }
    return false;
}

void AppendText(std::vector<FieldPiece>& pieces, std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (!pieces.empty() && pieces.back().item == FieldItem::Text) {
        pieces.back().text += text;
    } else {
        pieces.push_back(FieldPiece{FieldItem::Text, std::string(text), {}, 0, false, {}});
    }
}

void AppendItem(std::vector<FieldPiece>& pieces, FieldItem item, std::size_t width = 0) {
    pieces.push_back(FieldPiece{item, {}, {}, width, false, {}});
}

void AppendHalf(std::vector<FieldPiece>& pieces, std::string_view morning,
                std::string_view afternoon) {
    pieces.push_back(
        FieldPiece{FieldItem::Half, std::string(morning), std::string(afternoon), 0, false, {}});
}

void Parse(std::string_view f, int level, const RegionalSettings& regional,
           std::vector<FieldPiece>& out) {
    if (level >= kNestingLimit) {
        return;
    }
    char lastLetter = ' ';
    bool twelveHour = false;
    std::size_t i = 0;
    while (i < f.size()) {
        const char starter = f[i++];
        const char letter = Upper(starter);
        char token = letter;
        // Letters compare without case, so "Dd" is one run of two.
        const auto runLength = [&] {
            std::size_t n = 1;
            while (i + n - 1 < f.size() && Upper(f[i + n - 1]) == letter) {
                ++n;
            }
            return n;
        };
        const auto takeRun = [&] {
            const std::size_t n = runLength();
            i += n - 1;
            return n;
        };
        if (IsLetter(token)) {
            // Only the numeric forms turn into minutes; "mmm" stays a month name.
            if (token == 'M' && lastLetter == 'H' && runLength() <= 2) {
                token = 'N';
            }
            lastLetter = token;
        }
        switch (token) {
            case 'Y':
                if (takeRun() <= 2) {
                    AppendItem(out, FieldItem::Year2, 2);
                } else {
                    AppendItem(out, FieldItem::Year4, 4);
                }
                break;
            case 'G':
                takeRun();
                AppendItem(out, FieldItem::EraName);
                break;
            case 'E':
                AppendItem(out, FieldItem::EraYear, takeRun() == 1 ? 1 : 2);
                break;
            case 'M': {
                const std::size_t n = takeRun();
                if (n <= 2) {
                    AppendItem(out, FieldItem::Month, n);
                } else {
                    AppendItem(out, n == 3 ? FieldItem::MonthShortName : FieldItem::MonthLongName);
                }
                break;
            }
            case 'D': {
                const std::size_t n = takeRun();
                if (n <= 2) {
                    AppendItem(out, FieldItem::Day, n);
                } else if (n == 3) {
                    AppendItem(out, FieldItem::DayShortName);
                } else if (n == 4) {
                    AppendItem(out, FieldItem::DayLongName);
                } else {
                    Parse(n == 5 ? regional.shortDateFormat : regional.longDateFormat, level + 1,
                          regional, out);
                }
                break;
            }
            case 'H': {
                const std::size_t n = takeRun();
                if (AmPmFollows(f, i)) {
                    twelveHour = true;
                }
                AppendItem(out, FieldItem::Hour, n > 2 ? 2 : n);
                out.back().twelveHour = twelveHour;
                break;
            }
            case 'N': {
                const std::size_t n = takeRun();
                AppendItem(out, FieldItem::Minute, n > 2 ? 2 : n);
                break;
            }
            case 'S': {
                const std::size_t n = takeRun();
                AppendItem(out, FieldItem::Second, n > 2 ? 2 : n);
                break;
            }
            case 'Z': {
                const std::size_t n = takeRun();
                AppendItem(out, FieldItem::Millisecond, n > 3 ? 3 : n);
                break;
            }
            case 'T':
                Parse(takeRun() == 1 ? regional.shortTimeFormat : regional.longTimeFormat,
                      level + 1, regional, out);
                break;
            case 'C': {
                takeRun();
                Parse(regional.shortDateFormat, level + 1, regional, out);
                FieldPiece time{FieldItem::TimeUnlessMidnight, {}, {}, 0, false, {}};
                AppendText(time.nested, " ");
                Parse(regional.longTimeFormat, level + 1, regional, time.nested);
                out.push_back(std::move(time));
                break;
            }
            case 'A': {
                const std::size_t at = i - 1;
                switch (AmPmAt(f, at)) {
                    case AmPmKind::AmSlashPm:
                        // The half is copied as written: "AM/pm" gives "AM" or "pm".
                        AppendHalf(out, f.substr(at, 2), f.substr(at + 3, 2));
                        i = at + 5;
                        twelveHour = true;
                        break;
                    case AmPmKind::ASlashP:
                        AppendHalf(out, f.substr(at, 1), f.substr(at + 2, 1));
                        i = at + 3;
                        twelveHour = true;
                        break;
                    case AmPmKind::AmPm:
                        AppendHalf(out, regional.timeAmString, regional.timePmString);
                        i = at + 4;
                        twelveHour = true;
                        break;
                    case AmPmKind::None:
                        if (StartsWithNoCase(f, at, "aaaa")) {
                            AppendItem(out, FieldItem::DayLongName);
                            i = at + 4;
                        } else if (StartsWithNoCase(f, at, "aaa")) {
                            AppendItem(out, FieldItem::DayShortName);
                            i = at + 3;
                        } else {
                            AppendText(out, f.substr(at, 1));
                        }
                        break;
                }
                break;
            }
            case '/':
                AppendText(out, regional.dateSeparator);
                break;
            case ':':
                AppendText(out, regional.timeSeparator);
                break;
            case '\'':
            case '"': {
                // Quoted text runs to the same mark, or to the end of the format.
                const std::size_t close = f.find(starter, i);
                const std::size_t end = close == std::string_view::npos ? f.size() : close;
                AppendText(out, f.substr(i, end - i));
                i = close == std::string_view::npos ? f.size() : close + 1;
                break;
            }
            default:
                AppendText(out, f.substr(i - 1, 1));
                break;
        }
    }
}

}  // namespace

std::vector<PatternPart> SplitNamePattern(std::string_view pattern) {
    std::vector<PatternPart> parts;
    std::string_view rest = pattern;
    const auto literal = [&](std::string_view text) {
        if (!text.empty()) {
            parts.push_back(PatternPart{false, std::string(text)});
        }
    };
    for (;;) {
        const std::size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            literal(rest);
            return parts;
        }
        literal(rest.substr(0, open));
        rest.remove_prefix(open + 1);
        const std::size_t close = rest.find('}');
        if (close == std::string_view::npos) {
            // An unclosed field runs to the end of the pattern.
            parts.push_back(PatternPart{true, std::string(rest)});
            return parts;
        }
        parts.push_back(PatternPart{true, std::string(rest.substr(0, close))});
        rest.remove_prefix(close + 1);
    }
}

std::vector<FieldPiece> ParseNameField(std::string_view format, const RegionalSettings& regional) {
    std::vector<FieldPiece> pieces;
    Parse(format.empty() ? kDefaultFormat : format, 0, regional, pieces);
    return pieces;
}

std::string CleanNameText(std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    for (const char c : text) {
        bool replaced = false;
        for (const Replacement& r : kReplacements) {
            if (c == r.character) {
                cleaned += r.becomes;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            cleaned.push_back(c);
        }
    }
    return cleaned;
}

FieldCut CutFieldText(std::string_view text, std::size_t used) {
    FieldCut cut{0, used, false};
    for (const char c : text) {
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (!continuation) {
            if (cut.used == kFieldLimit) {
                cut.full = true;
                return cut;
            }
            ++cut.used;
        }
        ++cut.bytes;
    }
    return cut;
}

const Era* EraOfDate(const CalendarDate& date, const RegionalSettings& regional) {
    for (const Era& era : regional.eras) {
        const CalendarDate& low = era.start < era.end ? era.start : era.end;
        const CalendarDate& high = era.start < era.end ? era.end : era.start;
        if (!(date < low || high < date)) {
            return &era;
        }
    }
    return nullptr;
}

int EraYearOfDate(const CalendarDate& date, const RegionalSettings& regional) {
    const Era* era = EraOfDate(date, regional);
    if (era == nullptr) {
        return date.year;
    }
    return era->forward ? date.year - era->start.year + era->offset
                        : era->start.year - date.year + era->offset;
}

}  // namespace kelvane::console
