// The name-field formatter.
//
// A format is read left to right, one specifier at a time. A letter (ASCII,
// either case) starts a run of the same letter, and the run's length picks
// the form: "d" day, "dd" padded day, "ddd" short day name and so on. Three
// things make the reading depend on context:
//
// - "m" and "mm" mean minutes, not the month, when the nearest letter
//   before them (letters inside quoted text and inside an am/pm specifier do
//   not count) is an "h". The formatter keeps that last letter as it goes.
// - An hour is written on the 12-hour clock once an am/pm, a/p or ampm
//   specifier has been met in the same format, or when one begins at the next
//   "a" or "h" after the hour outside quoted text; the hour looks ahead for it.
// - "ddddd", "dddddd", "t", "tt" and "c" expand the regional formats. Such a
//   format is read with state of its own (last letter, 12-hour clock), and
//   does not expand regional formats in turn, so a regional format naming
//   itself cannot recurse without end.
//
// The output is cut at 256 characters (UTF-8 code points, never inside one):
// whatever the format asks for beyond that is dropped.
#include "console/core/ArchiveName.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>

namespace kelvane::console {
namespace {

using platform::DateTimeParts;
using platform::TDateTime;

constexpr std::size_t kFieldLimit = 256;  // characters of one field's text
constexpr int kNestingLimit = 2;          // the field's format and one regional format
constexpr std::string_view kDefaultFormat = "yyyyddmm";

// Beyond this distance from the epoch the date is out of the calendar's
// 1..9999 range anyway; the bound keeps the decoding's integer casts defined.
constexpr double kMaxAbsoluteDays = 3'000'000.0;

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
    void Append(std::string_view text) {
        for (const char c : text) {
            const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
            if (!continuation) {
                if (m_characters == kFieldLimit) {
                    m_full = true;
                    return;
                }
                ++m_characters;
            }
            m_text.push_back(c);
        }
    }
    bool Full() const { return m_full; }
    std::string Take() { return std::move(m_text); }

  private:
    std::string m_text;
    std::size_t m_characters = 0;
    bool m_full = false;
};

class Formatter {
  public:
    Formatter(const DateTimeParts& parts, const RegionalSettings& regional, FieldText& out)
        : m_parts(parts), m_regional(regional), m_out(out) {}

    void Run(std::string_view format, int level);

  private:
    void AppendEra(bool name, std::size_t run);

    const DateTimeParts& m_parts;
    const RegionalSettings& m_regional;
    FieldText& m_out;
};

void Formatter::AppendEra(bool name, std::size_t run) {
    const CalendarDate date{m_parts.year, m_parts.month, m_parts.day};
    for (const Era& era : m_regional.eras) {
        const CalendarDate& low = era.start < era.end ? era.start : era.end;
        const CalendarDate& high = era.start < era.end ? era.end : era.start;
        if (date < low || high < date) {
            continue;
        }
        if (name) {
            m_out.Append(era.name);
        } else {
            const int year = era.forward ? date.year - era.start.year + era.offset
                                         : era.start.year - date.year + era.offset;
            m_out.Append(Padded(year, run == 1 ? 1 : 2));
        }
        return;
    }
    if (!name) {
        m_out.Append(Padded(date.year, run == 1 ? 1 : 2));
    }
}

void Formatter::Run(std::string_view f, int level) {
    if (level >= kNestingLimit) {
        return;
    }
    const DateTimeParts& p = m_parts;
    const int dayIndex = p.dayOfWeek % 7;  // names are kept Sunday first
    const int monthIndex = p.month - 1;
    char lastLetter = ' ';
    bool twelveHour = false;
    std::size_t i = 0;
    while (i < f.size() && !m_out.Full()) {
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
            case 'Y': {
                const std::size_t n = takeRun();
                m_out.Append(n <= 2 ? Padded(p.year % 100, 2) : Padded(p.year, 4));
                break;
            }
            case 'G':
                takeRun();
                AppendEra(true, 0);
                break;
            case 'E':
                AppendEra(false, takeRun());
                break;
            case 'M': {
                const std::size_t n = takeRun();
                if (n <= 2) {
                    m_out.Append(Padded(p.month, n));
                } else if (n == 3) {
                    m_out.Append(m_regional.shortMonthNames[static_cast<std::size_t>(monthIndex)]);
                } else {
                    m_out.Append(m_regional.longMonthNames[static_cast<std::size_t>(monthIndex)]);
                }
                break;
            }
            case 'D': {
                const std::size_t n = takeRun();
                if (n <= 2) {
                    m_out.Append(Padded(p.day, n));
                } else if (n == 3) {
                    m_out.Append(m_regional.shortDayNames[static_cast<std::size_t>(dayIndex)]);
                } else if (n == 4) {
                    m_out.Append(m_regional.longDayNames[static_cast<std::size_t>(dayIndex)]);
                } else if (n == 5) {
                    Run(m_regional.shortDateFormat, level + 1);
                } else {
                    Run(m_regional.longDateFormat, level + 1);
                }
                break;
            }
            case 'H': {
                const std::size_t n = takeRun();
                if (AmPmFollows(f, i)) {
                    twelveHour = true;
                }
                int hour = p.hour;
                if (twelveHour) {
                    hour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
                }
                m_out.Append(Padded(hour, n > 2 ? 2 : n));
                break;
            }
            case 'N': {
                const std::size_t n = takeRun();
                m_out.Append(Padded(p.minute, n > 2 ? 2 : n));
                break;
            }
            case 'S': {
                const std::size_t n = takeRun();
                m_out.Append(Padded(p.second, n > 2 ? 2 : n));
                break;
            }
            case 'Z': {
                const std::size_t n = takeRun();
                m_out.Append(Padded(p.millisecond, n > 3 ? 3 : n));
                break;
            }
            case 'T':
                Run(takeRun() == 1 ? m_regional.shortTimeFormat : m_regional.longTimeFormat,
                    level + 1);
                break;
            case 'C':
                takeRun();
                Run(m_regional.shortDateFormat, level + 1);
                if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
                    m_out.Append(" ");
                    Run(m_regional.longTimeFormat, level + 1);
                }
                break;
            case 'A': {
                const std::size_t at = i - 1;
                const bool afternoon = p.hour >= 12;
                switch (AmPmAt(f, at)) {
                    case AmPmKind::AmSlashPm:
                        // The half is copied as written: "AM/pm" gives "AM" or "pm".
                        m_out.Append(f.substr(afternoon ? at + 3 : at, 2));
                        i = at + 5;
                        twelveHour = true;
                        break;
                    case AmPmKind::ASlashP:
                        m_out.Append(f.substr(afternoon ? at + 2 : at, 1));
                        i = at + 3;
                        twelveHour = true;
                        break;
                    case AmPmKind::AmPm:
                        m_out.Append(afternoon ? m_regional.timePmString : m_regional.timeAmString);
                        i = at + 4;
                        twelveHour = true;
                        break;
                    case AmPmKind::None:
                        if (StartsWithNoCase(f, at, "aaaa")) {
                            m_out.Append(
                                m_regional.longDayNames[static_cast<std::size_t>(dayIndex)]);
                            i = at + 4;
                        } else if (StartsWithNoCase(f, at, "aaa")) {
                            m_out.Append(
                                m_regional.shortDayNames[static_cast<std::size_t>(dayIndex)]);
                            i = at + 3;
                        } else {
                            m_out.Append(f.substr(at, 1));
                        }
                        break;
                }
                break;
            }
            case '/':
                m_out.Append(m_regional.dateSeparator);
                break;
            case ':':
                m_out.Append(m_regional.timeSeparator);
                break;
            case '\'':
            case '"': {
                // Quoted text runs to the same mark, or to the end of the format.
                const std::size_t close = f.find(starter, i);
                const std::size_t end = close == std::string_view::npos ? f.size() : close;
                m_out.Append(f.substr(i, end - i));
                i = close == std::string_view::npos ? f.size() : close + 1;
                break;
            }
            default:
                m_out.Append(f.substr(i - 1, 1));
                break;
        }
    }
}

}  // namespace

std::string FormatNameField(std::string_view format, TDateTime instant,
                            const RegionalSettings& regional) {
    try {
        if (!std::isfinite(instant) || std::fabs(instant) > kMaxAbsoluteDays) {
            return "-";
        }
        const DateTimeParts parts = platform::DecodeDateTime(instant);
        if (parts.year < 1 || parts.year > 9999) {
            return "-";
        }
        FieldText out;
        Formatter(parts, regional, out).Run(format.empty() ? kDefaultFormat : format, 0);
        return out.Take();
    } catch (const std::exception&) {
        return "-";
    }
}

std::string BuildArchiveName(std::string_view pattern, const platform::Clock& clock,
                             const RegionalSettings& regional) {
    const TDateTime now = clock.Now();
    std::string name;
    std::string_view rest = pattern;
    for (;;) {
        const std::size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            name += rest;
            break;
        }
        name += rest.substr(0, open);
        rest.remove_prefix(open + 1);
        const std::size_t close = rest.find('}');
        if (close == std::string_view::npos) {
            // An unclosed field runs to the end of the pattern.
            name += FormatNameField(rest, now, regional);
            break;
        }
        name += FormatNameField(rest.substr(0, close), now, regional);
        rest.remove_prefix(close + 1);
    }

    std::string cleaned;
    cleaned.reserve(name.size());
    for (const char c : name) {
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

std::string ArchiveNamePreview(std::string_view pattern, const platform::Clock& clock,
                               const RegionalSettings& regional) {
    return BuildArchiveName(pattern, clock, regional);
}

}  // namespace kelvane::console
