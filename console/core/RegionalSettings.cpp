// From LC_TIME to regional settings.
//
// A strftime pattern is read into a list of tokens: literal text and fields
// ("%d", "%-m", "%EY", ...). Composite fields ("%T", "%D", "%r", ...) are
// replaced by what they stand for before anything else, so every field left
// is a single date or time item. Each format of the settings is then a
// selection of those tokens, rendered in the name-field syntax:
//
// - a date format drops the time fields together with the text that binds
//   them (the separators between them, the unit after the last one up to a
//   blank, the blank before the first one): "%a %b %e %H:%M:%S %Y" keeps
//   "%a %b %e %Y", "%Y年%m月%d日 %H時%M分%S秒" keeps "%Y年%m月%d日";
// - a time format drops the date fields the same way;
// - the short time format also drops the seconds with the time separator
//   before them, or, where the locale writes a unit after each number
//   ("%M分%S秒"), with the unit after them.
#include "console/core/RegionalSettings.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvane::console {
namespace {

using platform::LocaleTimeData;
using platform::ReadLocaleTime;

enum class Kind { Literal, Date, Time, Dropped };

struct Token {
    Kind kind = Kind::Literal;
    std::string text;     // literal text, or the field in the name-field syntax
    char conversion = 0;  // the strftime conversion letter of a field
};

constexpr int kExpansionLimit = 4;  // composites inside composites, at most

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// One field in the name-field syntax. `unpadded` is the "-" or "_" flag.
Token FieldToken(char conversion, bool unpadded) {
    const auto date = [&](std::string text) {
        return Token{Kind::Date, std::move(text), conversion};
    };
    const auto time = [&](std::string text) {
        return Token{Kind::Time, std::move(text), conversion};
    };
    switch (conversion) {
        case 'a':
            return date("ddd");
        case 'A':
            return date("dddd");
        case 'b':
        case 'h':
            return date("mmm");
        case 'B':
            return date("mmmm");
        case 'd':
            return date(unpadded ? "d" : "dd");
        case 'e':
            return date("d");
        case 'm':
            return date(unpadded ? "m" : "mm");
        case 'y':
        case 'g':
            return date("yy");
        case 'Y':
        case 'G':
            return date("yyyy");
        case 'H':
        case 'I':
            return time(unpadded ? "h" : "hh");
        case 'k':
        case 'l':
            return time("h");
        case 'M':
            return time(unpadded ? "n" : "nn");
        case 'S':
            return time(unpadded ? "s" : "ss");
        case 'p':
        case 'P':
            return time("ampm");
        // No counterpart in the name-field syntax.
        case 'C':
        case 'j':
        case 'U':
        case 'W':
        case 'V':
        case 'u':
        case 'w':
            return Token{Kind::Dropped, {}, conversion};
        case 'Z':
        case 'z':
        case 's':
            return Token{Kind::Time, {}, conversion};
        default:
            return Token{Kind::Dropped, {}, conversion};
    }
}

void AppendLiteral(std::vector<Token>& tokens, std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (!tokens.empty() && tokens.back().kind == Kind::Literal) {
        tokens.back().text += text;
    } else {
        tokens.push_back(Token{Kind::Literal, std::string(text), 0});
    }
}

void Tokenize(std::string_view pattern, const LocaleTimeData& data, int depth,
              std::vector<Token>& tokens) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t percent = pattern.find('%', i);
        if (percent == std::string_view::npos) {
            AppendLiteral(tokens, pattern.substr(i));
            return;
        }
        AppendLiteral(tokens, pattern.substr(i, percent - i));
        i = percent + 1;
        bool unpadded = false;
        while (i < pattern.size() &&
               std::string_view("-_0^#").find(pattern[i]) != std::string_view::npos) {
            unpadded = unpadded || pattern[i] == '-' || pattern[i] == '_';
            ++i;
        }
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
            ++i;
        }
        if (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O')) {
            ++i;
        }
        if (i >= pattern.size()) {
            AppendLiteral(tokens, "%");
            return;
        }
        const char c = pattern[i++];
        std::string_view composite;
        switch (c) {
            case '%':
                AppendLiteral(tokens, "%");
                continue;
            case 'n':
                AppendLiteral(tokens, " ");
                continue;
            case 't':
                AppendLiteral(tokens, " ");
                continue;
            case 'D':
                composite = "%m/%d/%y";
                break;
            case 'F':
                composite = "%Y-%m-%d";
                break;
            case 'T':
                composite = "%H:%M:%S";
                break;
            case 'R':
                composite = "%H:%M";
                break;
            case 'r':
                // Not a conditional expression: its std::string result would be
                // a temporary that the view outlives.
                if (data.timeFormatAmPm.empty()) {
                    composite = "%I:%M:%S %p";
                } else {
                    composite = data.timeFormatAmPm;
                }
                break;
            case 'x':
                composite = data.dateFormat;
                break;
            case 'X':
                composite = data.timeFormat;
                break;
            case 'c':
                composite = data.dateTimeFormat;
                break;
            default:
                tokens.push_back(FieldToken(c, unpadded));
                continue;
        }
        if (depth < kExpansionLimit) {
            Tokenize(composite, data, depth + 1, tokens);
        }
    }
}

std::vector<Token> Tokenize(std::string_view pattern, const LocaleTimeData& data) {
    std::vector<Token> tokens;
    Tokenize(pattern, data, 0, tokens);
    return tokens;
}

// Removes the fields of one kind with the text that binds them.
std::vector<Token> Without(const std::vector<Token>& tokens, Kind removed) {
    std::vector<Token> kept;
    std::size_t i = 0;
    while (i < tokens.size()) {
        if (tokens[i].kind != removed) {
            kept.push_back(tokens[i]);
            ++i;
            continue;
        }
        // The run reaches the last field of the removed kind before a field
        // of the other kind.
        std::size_t last = i;
        for (std::size_t j = i + 1; j < tokens.size(); ++j) {
            if (tokens[j].kind == removed) {
                last = j;
            } else if (tokens[j].kind != Kind::Literal) {
                break;
            }
        }
        if (!kept.empty() && kept.back().kind == Kind::Literal) {
            // The blank before the first removed field goes with it.
            std::string& before = kept.back().text;
            std::size_t cut = before.find_last_of(" \t");
            if (cut != std::string::npos) {
                while (cut > 0 && IsBlank(before[cut - 1])) {
                    --cut;
                }
                before.erase(cut);
            }
            if (before.empty()) {
                kept.pop_back();
            }
        }
        i = last + 1;
        if (i < tokens.size() && tokens[i].kind == Kind::Literal) {
            // So does the unit written after the last one, up to a blank.
            std::string after = tokens[i].text;
            std::size_t unit = 0;
            while (unit < after.size() && !IsBlank(after[unit])) {
                ++unit;
            }
            after.erase(0, unit);
            if (!kept.empty() && kept.back().kind == Kind::Literal) {
                // Text stays on both sides of the removed run: one blank
                // keeps them apart.
                std::size_t blanks = 0;
                while (blanks < after.size() && IsBlank(after[blanks])) {
                    ++blanks;
                }
                after.erase(0, blanks > 0 ? blanks - 1 : 0);
            }
            AppendLiteral(kept, after);
            ++i;
        }
    }
    // Text before the first field or after the last one that is only blanks
    // is what the removal left behind.
    if (!kept.empty() && kept.front().kind == Kind::Literal &&
        kept.front().text.find_first_not_of(" \t") == std::string::npos) {
        kept.erase(kept.begin());
    }
    if (!kept.empty() && kept.back().kind == Kind::Literal) {
        std::string& tail = kept.back().text;
        const std::size_t end = tail.find_last_not_of(" \t");
        tail.erase(end == std::string::npos ? 0 : end + 1);
        if (tail.empty()) {
            kept.pop_back();
        }
    }
    return kept;
}

// The short time format: the long one without the seconds.
std::vector<Token> WithoutSeconds(const std::vector<Token>& tokens,
                                  const std::string& timeSeparator) {
    std::vector<Token> kept;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Kind::Time || tokens[i].conversion != 'S') {
            kept.push_back(tokens[i]);
            continue;
        }
        if (!kept.empty() && kept.back().kind == Kind::Literal &&
            kept.back().text == timeSeparator && kept.size() >= 2 &&
            kept[kept.size() - 2].kind == Kind::Time) {
            kept.pop_back();
        } else if (i + 1 < tokens.size() && tokens[i + 1].kind == Kind::Literal) {
            std::string after = tokens[i + 1].text;
            std::size_t unit = 0;
            while (unit < after.size() && !IsBlank(after[unit])) {
                ++unit;
            }
            after.erase(0, unit);
            AppendLiteral(kept, after);
            ++i;
        }
    }
    while (!kept.empty() && kept.back().kind == Kind::Literal &&
           kept.back().text.find_first_not_of(" \t") == std::string::npos) {
        kept.pop_back();
    }
    if (!kept.empty() && kept.back().kind == Kind::Literal) {
        std::string& tail = kept.back().text;
        tail.erase(tail.find_last_not_of(" \t") + 1);
    }
    return kept;
}

// The text between the first two adjacent fields of one kind.
std::string SeparatorOf(const std::vector<Token>& tokens, Kind kind, std::string fallback) {
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (tokens[i].kind == kind && tokens[i + 1].kind == Kind::Literal &&
            tokens[i + 2].kind == kind) {
            return tokens[i + 1].text;
        }
    }
    return fallback;
}

// Literal text in the name-field syntax: letters, "/", ":" and quotation
// marks would be read as specifiers, so they go inside double quotation
// marks; a double quotation mark itself goes inside single ones.
std::string QuoteLiteral(std::string_view text) {
    std::string out;
    bool open = false;
    for (const char c : text) {
        const bool special =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == ':' || c == '\'';
        if (c == '"') {
            if (open) {
                out += '"';
                open = false;
            }
            out += "'\"'";
            continue;
        }
        if (special && !open) {
            out += '"';
            open = true;
        } else if (!special && open) {
            out += '"';
            open = false;
        }
        out += c;
    }
    if (open) {
        out += '"';
    }
    return out;
}

std::string Render(const std::vector<Token>& tokens, const std::string& separator,
                   char separatorSign) {
    std::string out;
    for (const Token& t : tokens) {
        if (t.kind != Kind::Literal) {
            out += t.text;
        } else if (!separator.empty() && t.text == separator) {
            out += separatorSign;
        } else {
            out += QuoteLiteral(t.text);
        }
    }
    return out;
}

int ParseInt(std::string_view text, bool& ok) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [end, ec] = std::from_chars(first, last, value);
    ok = ok && ec == std::errc() && end == last && first != last;
    return value;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// "yyyy/mm/dd", or "-*" / "+*" for the beginning or the end of time.
std::optional<CalendarDate> ParseEraDate(std::string_view text) {
    if (text == "-*") {
        return CalendarDate{-999999, 1, 1};
    }
    if (text == "+*") {
        return CalendarDate{999999, 12, 31};
    }
    const std::vector<std::string_view> parts = Split(text, '/');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    bool ok = true;
    CalendarDate date{ParseInt(parts[0], ok), ParseInt(parts[1], ok), ParseInt(parts[2], ok)};
    if (!ok || date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) {
        return std::nullopt;
    }
    return date;
}

std::optional<Era> ParseEra(std::string_view entry) {
    const std::vector<std::string_view> fields = Split(entry, ':');
    if (fields.size() < 5 || (fields[0] != "+" && fields[0] != "-")) {
        return std::nullopt;
    }
    bool ok = true;
    Era era;
    era.forward = fields[0] == "+";
    era.offset = ParseInt(fields[1], ok);
    const std::optional<CalendarDate> start = ParseEraDate(fields[2]);
    const std::optional<CalendarDate> end = ParseEraDate(fields[3]);
    if (!ok || !start || !end) {
        return std::nullopt;
    }
    era.start = *start;
    era.end = *end;
    era.name = std::string(fields[4]);
    return era;
}

}  // namespace

RegionalSettings ConvertLocaleTime(const LocaleTimeData& data) {
    RegionalSettings r;
    const std::vector<Token> dateTokens = Without(Tokenize(data.dateFormat, data), Kind::Time);
    const std::vector<Token> timeTokens = Without(Tokenize(data.timeFormat, data), Kind::Date);
    std::vector<Token> longDateTokens = Without(Tokenize(data.dateTimeFormat, data), Kind::Time);
    if (longDateTokens.empty()) {
        longDateTokens = dateTokens;
    }

    r.dateSeparator = SeparatorOf(dateTokens, Kind::Date, "/");
    r.timeSeparator = SeparatorOf(timeTokens, Kind::Time, ":");
    r.shortDateFormat = Render(dateTokens, r.dateSeparator, '/');
    r.longDateFormat = Render(longDateTokens, r.dateSeparator, '/');
    r.longTimeFormat = Render(timeTokens, r.timeSeparator, ':');
    r.shortTimeFormat = Render(WithoutSeconds(timeTokens, r.timeSeparator), r.timeSeparator, ':');

    r.shortDayNames = data.abbreviatedDays;
    r.longDayNames = data.days;
    r.shortMonthNames = data.abbreviatedMonths;
    r.longMonthNames = data.months;
    r.timeAmString = data.am;
    r.timePmString = data.pm;
    r.eras.clear();
    for (const std::string& entry : data.eras) {
        if (std::optional<Era> era = ParseEra(entry)) {
            r.eras.push_back(std::move(*era));
        }
    }
    return r;
}

RegionalSettings RegionalSettingsFromLocale() {
    std::optional<LocaleTimeData> data = ReadLocaleTime(platform::ProcessLocaleTimeName());
    if (!data) {
        data = ReadLocaleTime("C");
    }
    return data ? ConvertLocaleTime(*data) : RegionalSettings{};
}

}  // namespace kelvane::console
