// The matcher walks pattern and text side by side. A literal or "?" takes one
// character of each; a bracket set takes one character of the text and reads
// the set up to its "]"; a "*" hands over to MatcheAfterStar, which skips any
// further "*" and "?" (each "?" taking one character) and then tries the
// rest of the pattern at every text position whose character could start it
// (it equals the next pattern character, or that character opens a set). The result codes say why a
// comparison failed; callers only ask whether it is kMatchValid.
//
// Rules of this system that differ from POSIX fnmatch:
//  - only the letters A to Z fold case (Cyrillic and other letters do not);
//  - a bracket set is malformed, and then nothing matches, when it is empty
//    ("[]", "[!]"), never closed ("[a"), or holds a range without an upper end
//    ("[a-]", "[ab-]"); fnmatch would read such a "[", "]" or "-" as a plain
//    character. The whole mask is checked before any comparison: a check made
//    only when the comparison reached the bad part let "[ab-]" match "a" (the
//    set was left at its first member) and "*[ab-]" match "ba" (the start at
//    "b" failed, the one at "a" matched);
//  - inside a set "[" is a plain member: there are no collating elements or
//    classes ("[.", "[=", "[:");
//  - "*." selects names without extension only because the folder search
//    appends a "." to such names; the matcher itself has no rule for dots.
//
// Both texts are decoded from UTF-8 first, so that "?" and a bracket set take
// one character, not one byte, and ranges compare code points (which keeps
// "[а-я]" meaning what it meant in the Windows-1251 code page). A byte that
// is not part of a valid UTF-8 sequence stands for itself, mapped to the
// surrogate range so that it can never equal a decoded character.
//
// Mends of the matcher as first designed, which answered wrongly for masks an
// operator types: "*?" matched only two-character texts (a "?" that ends the
// pattern was compared as a literal after a star), "*?*" missed one-character
// texts (text used up was tested before pattern used up), and trailing stars
// after a used-up text ("a**" against "a", "**" against "") did not match.
// And a star went on trying later starts after the next star had failed at
// all of them, which took exponential time: a mask of six stars against a
// 60-character name ran for seconds. Stopping there keeps the work near
// pattern length times text length and changes no answer.
#include "zip/io/Wildcards.h"

#include <optional>
#include <string>

namespace kelvane::zip {
namespace {

using Chars = std::u32string;
using CharsView = std::u32string_view;

constexpr char32_t kInvalidByteBase = 0xDC00;

Chars Decode(std::string_view text) {
    Chars out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<unsigned char>(byte - 'A' + 'a');
        if (byte < 0x80) {
            out.push_back(byte);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if ((byte & 0xE0) == 0xC0) {
            length = 2, cp = byte & 0x1F, minimum = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, cp = byte & 0x0F, minimum = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, cp = byte & 0x07, minimum = 0x10000;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.push_back(cp);
            i += length;
        } else {
            out.push_back(kInvalidByteBase + byte);
            ++i;
        }
    }
    return out;
}

// A position beyond the end holds no character, so it is neither "*", "?",
// "[" nor "]".
char32_t At(CharsView s, std::size_t i) {
    return i < s.size() ? s[i] : U'\0';
}

bool OnlyStarsFrom(CharsView p, std::size_t from) {
    for (std::size_t i = from; i < p.size(); ++i)
        if (p[i] != U'*')
            return false;
    return true;
}

// The grammar of a bracket set, read in one place: "[", an optional "!" or
// "^", then one or more elements up to the "]". An element is a character
// other than "]", or a range "c-d" whose upper end d is not "]" (so "-" just
// before the "]" is a plain member only when it is an element of its own, as
// in "[a-b-]", never the upper end of a range, as in "[ab-]").
struct BracketSet {
    bool negated = false;
    CharsView elements;   // between the "[" (and its "!" or "^") and the "]"
    std::size_t end = 0;  // index of the "]" in the pattern
};

// The set opening at p[open], or nothing when it is malformed: empty ("[]",
// "[!]"), never closed ("[a"), or with a range lacking its upper end ("[a-]").
std::optional<BracketSet> ReadSet(CharsView p, std::size_t open) {
    BracketSet set;
    std::size_t i = open + 1;
    if (At(p, i) == U'!' || At(p, i) == U'^') {
        set.negated = true;
        ++i;
    }
    const std::size_t first = i;
    if (At(p, i) == U']')
        return std::nullopt;
    while (i < p.size() && p[i] != U']') {
        ++i;
        if (At(p, i) == U'-') {
            if (i + 1 >= p.size() || p[i + 1] == U']')
                return std::nullopt;
            i += 2;
        }
    }
    if (i >= p.size())
        return std::nullopt;
    set.elements = p.substr(first, i - first);
    set.end = i;
    return set;
}

bool HasMalformedSet(CharsView p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != U'[')
            continue;
        const auto set = ReadSet(p, i);
        if (!set)
            return true;
        i = set->end;
    }
    return false;
}

bool IsMember(CharsView elements, char32_t c) {
    std::size_t i = 0;
    while (i < elements.size()) {
        const char32_t low = elements[i];
        if (i + 1 < elements.size() && elements[i + 1] == U'-') {
            if (low <= c && c <= elements[i + 2])
                return true;
            i += 3;
        } else {
            if (c == low)
                return true;
            ++i;
        }
    }
    return false;
}

int AfterStar(CharsView p, CharsView t);

// Only for a pattern whose bracket sets are all well formed.
// reachedStar: set when the comparison got as far as a "*" of the pattern.
int Match(CharsView p, CharsView t, bool& reachedStar) {
    std::size_t pi = 0;
    std::size_t ti = 0;
    int result = kMatchNone;
    while (result == kMatchNone && pi < p.size()) {
        if (ti >= t.size())
            return OnlyStarsFrom(p, pi) ? kMatchValid : kMatchTextEnded;
        if (p[pi] == U'*') {
            reachedStar = true;
            result = AfterStar(p.substr(pi), t.substr(ti));
        } else if (p[pi] == U'[') {
            const BracketSet set = *ReadSet(p, pi);
            if (IsMember(set.elements, t[ti]) == set.negated)
                return kMatchSetMismatch;
            pi = set.end;
        } else if (p[pi] != U'?' && p[pi] != t[ti]) {
            result = kMatchLiteralMismatch;
        }
        ++pi;
        ++ti;
    }
    if (result != kMatchNone)
        return result;
    return ti < t.size() ? kMatchPatternEnded : kMatchValid;
}

int AfterStar(CharsView p, CharsView t) {
    std::size_t pi = 0;
    std::size_t ti = 0;
    while ((ti < t.size() && At(p, pi) == U'?') || At(p, pi) == U'*') {
        if (p[pi] == U'?')
            ++ti;
        ++pi;
    }
    if (pi >= p.size())
        return kMatchValid;
    if (ti >= t.size())
        return kMatchTextEnded;
    int result = kMatchNone;
    for (;;) {
        bool reachedStar = false;
        if (p[pi] == t[ti] || p[pi] == U'[')
            result = Match(p.substr(pi), t.substr(ti), reachedStar);
        ++ti;
        if (result == kMatchValid)
            return kMatchValid;
        // The next star already tried every later start and failed; a later
        // start here could only give it fewer, so stop.
        if (reachedStar)
            return result;
        if (ti >= t.size())
            return result;
    }
}

}  // namespace

bool HasWildcards(std::string_view text) {
    return text.find_first_of("*?[]") != std::string_view::npos;
}

int Matche(std::string_view pattern, std::string_view text) {
    const Chars p = Decode(pattern);
    if (HasMalformedSet(p))
        return kMatchBadPattern;
    const Chars t = Decode(text);
    bool reachedStar = false;
    return Match(p, t, reachedStar);
}

int MatcheAfterStar(std::string_view pattern, std::string_view text) {
    const Chars p = Decode(pattern);
    if (HasMalformedSet(p))
        return kMatchBadPattern;
    const Chars t = Decode(text);
    return AfterStar(p, t);
}

bool IsMatch(std::string_view pattern, std::string_view text) {
    return Matche(pattern, text) == kMatchValid;
}

}  // namespace kelvane::zip
