// The name matcher: a depth-first search over the pattern's pieces.
//
// The search walks the parts left to right holding a position in the name.
// A piece with a choice (a number of one or two digits, one of seven day
// names, the time part of "c") tries each way in turn and backs out when the
// rest does not fit. Each piece that shows an item of the instant binds it:
// a second piece showing the same item must show the same value, and at the
// end the bound items must belong to one real instant (checked once, when the
// whole name is taken, because the date's parts may come in any order).
// Binding keeps the search short: once a field has fixed the day, every
// later day field has one way left. A limit on the steps taken stops
// patterns built to make the search explode; the name then counts as not
// made, which is the safe answer for retention.
//
// A field's text is cut at kFieldLimit characters by the builder, so each
// piece sees the characters its field holds already; a piece the cut falls
// in takes what still fits and ends the field.
#include "console/core/ArchiveNameMatcher.h"

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

#include "base/CivilDate.h"

namespace kelvane::console {
namespace {

// The items of the instant a name can show.
enum Item : std::size_t {
    kYear,
    kYear2,  // the year's last two digits
    kMonth,
    kDay,
    kWeekday,  // 0 = Sunday
    kHour,     // 0..23
    kHour12,   // 1..12
    kHalf,     // 0 morning, 1 afternoon
    kMinute,
    kSecond,
    kMillisecond,
    kEra,  // an index into the regional eras; their count for "outside every era"
    kEraYear,
    kItemCount
};

constexpr int kUnbound = std::numeric_limits<int>::min();
constexpr std::size_t kStepLimit = 1'000'000;
constexpr std::size_t kEraYearDigits = 9;  // stays within an int

struct Shown {
    Shown() { values.fill(kUnbound); }
    bool Has(Item item) const { return values[item] != kUnbound; }
    int operator[](Item item) const { return values[item]; }

    std::array<int, kItemCount> values{};
    bool notMidnight = false;  // the time part of "c" was taken
};

struct NumberForm {
    Item item;
    int low;
    int high;
    std::size_t maxDigits;
};

NumberForm FormOf(const FieldPiece& piece) {
    switch (piece.item) {
        case FieldItem::Year2:
            return {kYear2, 0, 99, 2};
        case FieldItem::Year4:
            return {kYear, 1, 9999, 4};
        case FieldItem::Month:
            return {kMonth, 1, 12, 2};
        case FieldItem::Day:
            return {kDay, 1, 31, 2};
        case FieldItem::Hour:
            return piece.twelveHour ? NumberForm{kHour12, 1, 12, 2} : NumberForm{kHour, 0, 23, 2};
        case FieldItem::Minute:
            return {kMinute, 0, 59, 2};
        case FieldItem::Second:
            return {kSecond, 0, 59, 2};
        case FieldItem::Millisecond:
            return {kMillisecond, 0, 999, 3};
        default:
            return {kEraYear, 0, 999'999'999, kEraYearDigits};
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string Padded(int value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

int WeekdayOf(int year, int month, int day) {
    // 1 January 1970 was a Thursday.
    const std::int64_t days =
        base::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

bool IsDateField(const FieldPiece& piece) {
    return piece.item != FieldItem::Text;
}

}  // namespace

class ArchiveNameMatcher::Search {
  public:
    Search(const ArchiveNameMatcher& matcher, std::string_view stem)
        : m_matcher(matcher), m_stem(stem) {}

    bool Run() { return Parts(0, 0); }
    const Shown& Found() const { return m_shown; }

    // The hour on the 24-hour clock, when the name tells it.
    static int HourOf(const Shown& s) {
        if (s.Has(kHour)) {
            return s[kHour];
        }
        if (s.Has(kHour12) && s.Has(kHalf)) {
            return s[kHour12] % 12 + 12 * s[kHalf];
        }
        return kUnbound;
    }

  private:
    using Next = std::function<bool(std::size_t position, std::size_t used)>;
    using FieldEnd = std::function<bool(std::size_t position)>;

    bool Step() {
        if (m_steps >= kStepLimit) {
            return false;
        }
        ++m_steps;
        return true;
    }

    bool Parts(std::size_t index, std::size_t position) {
        if (!Step()) {
            return false;
        }
        if (index == m_matcher.m_parts.size()) {
            return position == m_stem.size() && Consistent();
        }
        const Part& part = m_matcher.m_parts[index];
        if (!part.isField) {
            return m_stem.substr(position).starts_with(part.cleaned) &&
                   Parts(index + 1, position + part.cleaned.size());
        }
        const FieldEnd end = [&](std::size_t at) { return Parts(index + 1, at); };
        return Pieces(
            part.pieces, 0, position, 0, [&](std::size_t at, std::size_t) { return end(at); }, end);
    }

    bool Pieces(const std::vector<FieldPiece>& pieces, std::size_t index, std::size_t position,
                std::size_t used, const Next& next, const FieldEnd& end) {
        if (!Step()) {
            return false;
        }
        if (index == pieces.size()) {
            return next(position, used);
        }
        const FieldPiece& piece = pieces[index];
        const Next rest = [&](std::size_t at, std::size_t nowUsed) {
            return Pieces(pieces, index + 1, at, nowUsed, next, end);
        };
        const RegionalSettings& regional = m_matcher.m_regional;
        switch (piece.item) {
            case FieldItem::Text:
                return Text(piece.text, position, used, rest, end);
            case FieldItem::MonthShortName:
                return Names(regional.shortMonthNames, kMonth, 1, position, used, rest, end);
            case FieldItem::MonthLongName:
                return Names(regional.longMonthNames, kMonth, 1, position, used, rest, end);
            case FieldItem::DayShortName:
                return Names(regional.shortDayNames, kWeekday, 0, position, used, rest, end);
            case FieldItem::DayLongName:
                return Names(regional.longDayNames, kWeekday, 0, position, used, rest, end);
            case FieldItem::EraName: {
                for (std::size_t k = 0; k <= regional.eras.size(); ++k) {
                    const std::string_view name =
                        k < regional.eras.size() ? std::string_view(regional.eras[k].name) : "";
                    if (Bound(kEra, static_cast<int>(k),
                              [&] { return Text(name, position, used, rest, end); })) {
                        return true;
                    }
                }
                return false;
            }
            case FieldItem::Half:
                return Bound(kHalf, 0,
                             [&] { return Text(piece.text, position, used, rest, end); }) ||
                       Bound(kHalf, 1,
                             [&] { return Text(piece.afternoonText, position, used, rest, end); });
            case FieldItem::TimeUnlessMidnight: {
                const Shown saved = m_shown;
                if (Bind(kHour, 0) && Bind(kMinute, 0) && Bind(kSecond, 0) &&
                    Bind(kMillisecond, 0) && rest(position, used)) {
                    return true;
                }
                m_shown = saved;
                m_shown.notMidnight = true;
                if (Pieces(piece.nested, 0, position, used, rest, end)) {
                    return true;
                }
                m_shown = saved;
                return false;
            }
            default:
                return Number(piece.width, FormOf(piece), position, used, rest, end);
        }
    }

    // Takes `raw` as the builder would: cut to what still fits the field, cleaned.
    bool Text(std::string_view raw, std::size_t position, std::size_t used, const Next& next,
              const FieldEnd& end) {
        const FieldCut cut = CutFieldText(raw, used);
        const std::string cleaned = CleanNameText(raw.substr(0, cut.bytes));
        if (!m_stem.substr(position).starts_with(cleaned)) {
            return false;
        }
        const std::size_t after = position + cleaned.size();
        return cut.full ? end(after) : next(after, cut.used);
    }

    template <std::size_t N>
    bool Names(const std::array<std::string, N>& names, Item item, int first, std::size_t position,
               std::size_t used, const Next& next, const FieldEnd& end) {
        for (std::size_t k = 0; k < N; ++k) {
            if (Bound(item, static_cast<int>(k) + first,
                      [&] { return Text(names[k], position, used, next, end); })) {
                return true;
            }
        }
        return false;
    }

    bool Number(std::size_t width, const NumberForm& form, std::size_t position, std::size_t used,
                const Next& next, const FieldEnd& end) {
        const std::size_t room = kFieldLimit - used;  // digits are one character each
        int value = 0;
        for (std::size_t length = 1; length <= form.maxDigits && length <= room; ++length) {
            if (position + length > m_stem.size() || !IsDigit(m_stem[position + length - 1])) {
                break;
            }
            value = value * 10 + (m_stem[position + length - 1] - '0');
            if (length < width || value < form.low || value > form.high ||
                Padded(value, width) != m_stem.substr(position, length)) {
                continue;
            }
            if (Bound(form.item, value, [&] { return next(position + length, used + length); })) {
                return true;
            }
        }
        if (room < form.maxDigits) {
            // The cut may fall inside the number: what fits are digits.
            if (position + room > m_stem.size()) {
                return false;
            }
            for (std::size_t k = 0; k < room; ++k) {
                if (!IsDigit(m_stem[position + k])) {
                    return false;
                }
            }
            return end(position + room);
        }
        return false;
    }

    bool Bind(Item item, int value) {
        if (m_shown.Has(item)) {
            return m_shown[item] == value;
        }
        m_shown.values[item] = value;
        return true;
    }

    // Binds `item` to `value` for the rest of the search, undone if it fails.
    template <typename Rest>
    bool Bound(Item item, int value, const Rest& rest) {
        const Shown saved = m_shown;
        if (Bind(item, value) && rest()) {
            return true;
        }
        m_shown = saved;
        return false;
    }

    bool Consistent() const {
        const Shown& s = m_shown;
        if (s.Has(kYear) && s.Has(kYear2) && s[kYear] % 100 != s[kYear2]) {
            return false;
        }
        if (s.Has(kHour) && s.Has(kHour12) && (s[kHour] + 11) % 12 + 1 != s[kHour12]) {
            return false;
        }
        if (s.Has(kHour) && s.Has(kHalf) && (s[kHour] >= 12 ? 1 : 0) != s[kHalf]) {
            return false;
        }
        if (s.notMidnight && HourOf(s) == 0 && s[kMinute] == 0 && s[kSecond] == 0 &&
            s[kMillisecond] == 0) {
            return false;
        }
        if (s.Has(kMonth) && s.Has(kDay)) {
            const int year = s.Has(kYear) ? s[kYear] : 2000;  // a leap year when not shown
            if (s[kDay] > base::DaysInMonth(year, s[kMonth])) {
                return false;
            }
        }
        if (s.Has(kYear) && s.Has(kMonth) && s.Has(kDay)) {
            if (s.Has(kWeekday) && WeekdayOf(s[kYear], s[kMonth], s[kDay]) != s[kWeekday]) {
                return false;
            }
            const RegionalSettings& regional = m_matcher.m_regional;
            const CalendarDate date{s[kYear], s[kMonth], s[kDay]};
            const Era* era = EraOfDate(date, regional);
            const auto eraIndex = era == nullptr
                                      ? regional.eras.size()
                                      : static_cast<std::size_t>(era - &regional.eras[0]);
            if (s.Has(kEra) && static_cast<std::size_t>(s[kEra]) != eraIndex) {
                return false;
            }
            if (s.Has(kEraYear) && EraYearOfDate(date, regional) != s[kEraYear]) {
                return false;
            }
        }
        return true;
    }

    const ArchiveNameMatcher& m_matcher;
    std::string_view m_stem;
    Shown m_shown;
    std::size_t m_steps = 0;
};

ArchiveNameMatcher::ArchiveNameMatcher(std::string_view pattern, const RegionalSettings& regional)
    : m_regional(regional) {
    for (PatternPart& part : SplitNamePattern(pattern)) {
        Part matched;
        matched.isField = part.isField;
        if (part.isField) {
            matched.pieces = ParseNameField(part.text, regional);
            for (const FieldPiece& piece : matched.pieces) {
                m_hasDateFields = m_hasDateFields || IsDateField(piece);
            }
        } else {
            matched.cleaned = CleanNameText(part.text);
        }
        m_parts.push_back(std::move(matched));
    }
}

bool ArchiveNameMatcher::Matches(std::string_view fileName, std::string_view extension) const {
    if (!fileName.ends_with(extension) || fileName.find('/') != std::string_view::npos) {
        return false;
    }
    Search search(*this, fileName.substr(0, fileName.size() - extension.size()));
    return search.Run();
}

std::optional<platform::TDateTime> ArchiveNameMatcher::ShownInstant(
    std::string_view fileName, std::string_view extension) const {
    if (!fileName.ends_with(extension) || fileName.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    Search search(*this, fileName.substr(0, fileName.size() - extension.size()));
    if (!search.Run()) {
        return std::nullopt;
    }
    const Shown& s = search.Found();
    if (!s.Has(kYear) || !s.Has(kMonth) || !s.Has(kDay)) {
        return std::nullopt;
    }
    const auto orZero = [&](Item item) { return s.Has(item) ? s[item] : 0; };
    int hour = Search::HourOf(s);
    if (hour == kUnbound) {
        hour = s.Has(kHour12) ? s[kHour12] % 12 : 0;
    }
    return platform::EncodeDateTime(platform::DateTimeParts{s[kYear], s[kMonth], s[kDay], hour,
                                                            orZero(kMinute), orZero(kSecond),
                                                            orZero(kMillisecond), 0});
}

}  // namespace kelvane::console
