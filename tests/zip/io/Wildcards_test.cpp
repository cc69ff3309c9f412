#include "zip/io/Wildcards.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kelvane::zip {
namespace {

struct MatchCase {
    const char* pattern;
    const char* text;
    int code;
};

// Result codes of the edge cases the system names, and of the mends.
TEST(Matche, ResultCodes) {
    const MatchCase cases[] = {
        {"*", "", kMatchValid},
        {"a", "", kMatchTextEnded},
        {"a", "ab", kMatchPatternEnded},
        {"a", "b", kMatchLiteralMismatch},
        {"[a", "a", kMatchBadPattern},
        {"[b]", "a", kMatchSetMismatch},
        {"", "", kMatchValid},
        {"*.txt", "a.b.txt", kMatchValid},
        {"*.TXT", "b.txt", kMatchValid},
        {"?", "a", kMatchValid},
        {"a?c", "abc", kMatchValid},
        // Mends: "*?" takes any text of one or more characters ...
        {"*?", "a", kMatchValid},
        {"*?", "ab", kMatchValid},
        {"*?", "abcdef", kMatchValid},
        {"*?", "", kMatchTextEnded},
        {"a*?", "abcd", kMatchValid},
        {"*??", "a", kMatchTextEnded},
        // ... pattern used up is seen before text used up ...
        {"*?*", "a", kMatchValid},
        {"**?", "]", kMatchValid},
        // ... and stars left after a used-up text match nothing, validly.
        {"**", "", kMatchValid},
        {"a**", "a", kMatchValid},
        {"a*b*", "ab", kMatchValid},
        {"a*b", "a", kMatchTextEnded},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Matche(c.pattern, c.text), c.code)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
}

TEST(Matche, BracketSets) {
    const MatchCase cases[] = {
        {"[ab]*", "alpha.", kMatchValid},
        {"[ab]*", "Beta.txt", kMatchValid},
        {"[ab]*", "readme.", kMatchSetMismatch},
        {"[!ab]*", "readme.", kMatchValid},
        {"[^ab]*", "readme.", kMatchValid},
        {"[!ab]*", "a.txt", kMatchSetMismatch},
        {"[a-c]", "b", kMatchValid},
        {"[A-C]", "b", kMatchValid},  // A to Z fold on both sides, in sets too
        {"[b-a]*", "a.txt", kMatchSetMismatch},
        {"[b-a]*", "b.txt", kMatchSetMismatch},
        {"[-a]", "-", kMatchValid},
        {"[[]", "[", kMatchValid},
        {"[-]", "-", kMatchValid},
        {"[a-b-]", "-", kMatchValid},  // the second "-" is an element, not a range
        {"[a-b-]", "b", kMatchValid},
        {"[a--]", "-", kMatchSetMismatch},  // the range a to "-" is empty
        {"*[ab]", "xb", kMatchValid},
        {"a]", "a]", kMatchValid},  // a "]" outside a set is a plain character
        // Malformed sets: empty, never closed, a range without upper end. They
        // never match, whatever the text and wherever the set stands: before
        // or after a part that would already fail, after a star, or past the
        // end of the text.
        {"[]*", "]x", kMatchBadPattern},
        {"[]", "]", kMatchBadPattern},
        {"[]", "", kMatchBadPattern},
        {"[!]", "]", kMatchBadPattern},
        {"[!]", "x", kMatchBadPattern},
        {"[a*", "abc", kMatchBadPattern},
        {"[a-]", "a", kMatchBadPattern},
        {"[a-", "a", kMatchBadPattern},
        {"[a", "", kMatchBadPattern},
        {"[", "[", kMatchBadPattern},
        {"[", "", kMatchBadPattern},
        {"[!", "x", kMatchBadPattern},
        {"[ab-]", "a", kMatchBadPattern},
        {"[ab-]", "b", kMatchBadPattern},
        {"[ab-]", "-", kMatchBadPattern},
        {"[ab-]", "x", kMatchBadPattern},
        {"[!ab-]", "x", kMatchBadPattern},
        {"[--]", "-", kMatchBadPattern},
        {"x[ab-]", "ya", kMatchBadPattern},
        {"a[", "b", kMatchBadPattern},
        {"a[", "a", kMatchBadPattern},
        {"a[b", "ab", kMatchBadPattern},
        {"[a][ab-]", "ba", kMatchBadPattern},
        {"[a]x[ab-]", "aya", kMatchBadPattern},
        {"*[ab-]", "ba", kMatchBadPattern},
        {"*[ab-]", "a", kMatchBadPattern},
        {"*[a", "a", kMatchBadPattern},
        {"*x[a", "xa", kMatchBadPattern},
        {"a*[]", "ab", kMatchBadPattern},
        {"*?[ab-]", "xa", kMatchBadPattern},
        {"**[", "", kMatchBadPattern},
        {"[ab]*[a-", "aa", kMatchBadPattern},
        {"[ab]*[a-", "aa-", kMatchBadPattern},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Matche(c.pattern, c.text), c.code)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
}

// Only A to Z fold case; "?" and sets take whole UTF-8 characters, and ranges
// of Cyrillic letters mean what they meant in the Windows-1251 code page.
TEST(Matche, NonAsciiNames) {
    EXPECT_FALSE(IsMatch("Отчёт.txt", "отчёт.txt"));
    EXPECT_TRUE(IsMatch("отчёт.TXT", "отчёт.txt"));
    EXPECT_TRUE(IsMatch("?.txt", "я.txt"));
    EXPECT_TRUE(IsMatch("??", "яz"));
    EXPECT_FALSE(IsMatch("???", "яz"));
    EXPECT_TRUE(IsMatch("[а-я]*", "дом."));
    EXPECT_FALSE(IsMatch("[а-я]*", "ёж."));  // ё lies outside а-я in both code pages
    EXPECT_FALSE(IsMatch("[а-я]*", "Дом."));
    EXPECT_TRUE(IsMatch("[!я]", "z"));
    // A byte that is no UTF-8 is a character of its own and equals itself only.
    EXPECT_TRUE(IsMatch("?", "\xFF"));
    EXPECT_TRUE(IsMatch("a\xFF", "A\xFF"));
    EXPECT_FALSE(IsMatch("\xD1", "\xD1\x8F"));
}

// Each star gives up once the next star has failed at every later start; the
// first design tried every combination, which with this mask and name would
// not end in any useful time.
TEST(Matche, ManyStarsAgainstALongNameEndQuickly) {
    const std::string name(250, 'a');
    EXPECT_FALSE(IsMatch("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(IsMatch("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
    EXPECT_TRUE(IsMatch("*a*a*a*a*a*a*a*a*a*a*a*a*b", name + "b"));
    EXPECT_FALSE(IsMatch("*?*?*?*?*?*?*?*?*?*?*?*?*[b]", name));
}

TEST(MatcheAfterStar, ReportsNoStartWhenNoPositionFits) {
    EXPECT_EQ(MatcheAfterStar("*x", "abc"), kMatchNone);
    EXPECT_EQ(MatcheAfterStar("*c", "abc"), kMatchValid);
    EXPECT_EQ(MatcheAfterStar("*", "abc"), kMatchValid);
    EXPECT_EQ(MatcheAfterStar("*??", "a"), kMatchTextEnded);
}

TEST(MatcheAfterStar, RefusesAMalformedSetWhateverTheText) {
    EXPECT_EQ(MatcheAfterStar("*[ab-]", "ba"), kMatchBadPattern);
    EXPECT_EQ(MatcheAfterStar("*[a", "abc"), kMatchBadPattern);
    EXPECT_EQ(MatcheAfterStar("*x[]", "abc"), kMatchBadPattern);
    EXPECT_EQ(MatcheAfterStar("*[", ""), kMatchBadPattern);
}

TEST(HasWildcards, AnyWildcardCharacterAnywhere) {
    EXPECT_TRUE(HasWildcards("/home/op/*.txt"));
    EXPECT_TRUE(HasWildcards("/home/op[1]/a"));
    EXPECT_TRUE(HasWildcards("a]"));
    EXPECT_TRUE(HasWildcards("a?"));
    EXPECT_FALSE(HasWildcards("/home/op/readme"));
    EXPECT_FALSE(HasWildcards(""));
}

std::string FoldAToZ(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Whether the mask holds a bracket set that this system's grammar calls
// malformed: empty, never closed, or a range without upper end.
bool HasMalformedSet(const std::string& m) {
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i] != '[')
            continue;
        std::size_t j = i + 1;
        if (j < m.size() && (m[j] == '!' || m[j] == '^'))
            ++j;
        if (j >= m.size() || m[j] == ']')
            return true;
        while (j < m.size() && m[j] != ']') {
            if (j + 1 < m.size() && m[j + 1] == '-') {
                if (j + 2 >= m.size() || m[j + 2] == ']')
                    return true;
                j += 3;
            } else {
                ++j;
            }
        }
        if (j >= m.size())
            return true;
        i = j;
    }
    return false;
}

// Whether POSIX, which takes a "]" right after the opening "[" as a member,
// finds "[.", "[=" or "[:" inside a set: the start of a collating element or
// a class, which this system does not have.
bool HasPosixBracketSymbol(const std::string& m) {
    bool inSet = false;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (!inSet) {
            if (m[i] != '[')
                continue;
            inSet = true;
            std::size_t j = i + 1;
            if (j < m.size() && (m[j] == '!' || m[j] == '^'))
                ++j;
            if (j < m.size() && m[j] == ']')
                ++j;
            i = j - 1;
        } else if (m[i] == '[' && i + 1 < m.size() &&
                   (m[i + 1] == '.' || m[i + 1] == '=' || m[i + 1] == ':')) {
            return true;
        } else if (m[i] == ']') {
            inSet = false;
        }
    }
    return false;
}

// Disagreements with POSIX fnmatch that are rules of this system. Every other
// disagreement is a fault of the matcher.
struct Rule {
    const char* what;
    bool (*explains)(const std::string& mask, bool ours);
};

const Rule kRules[] = {
    {"A malformed bracket set (empty \"[]\" or \"[!]\", never closed, or a range without "
     "upper end) gives code 6 and never matches; fnmatch reads such a \"[\", \"]\" or \"-\" "
     "as a plain character.",
     [](const std::string& mask, bool ours) { return !ours && HasMalformedSet(mask); }},
    {"Inside a set, \"[\" is a plain member; POSIX starts a collating element or class at "
     "\"[.\", \"[=\" or \"[:\".",
     [](const std::string& mask, bool) { return HasPosixBracketSymbol(mask); }},
};

TEST(Matche, AgreesWithFnmatchOutsideItsRules) {
    constexpr unsigned kSeed = 20261215;
    constexpr int kPairs = 40000;
    const std::string maskChars = "*?[]!^-.abAB";
    const std::string nameChars = "abAB.-[]!";
    std::mt19937 rng(kSeed);
    auto pick = [&](const std::string& from, int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += from[rng() % from.size()];
        return s;
    };
    int unexplained = 0;
    for (int i = 0; i < kPairs && unexplained < 20; ++i) {
        const std::string mask = pick(maskChars, static_cast<int>(rng() % 13));
        const std::string name = pick(nameChars, static_cast<int>(rng() % 13));
        const bool ours = IsMatch(mask, name);
        const bool posix =
            fnmatch(FoldAToZ(mask).c_str(), FoldAToZ(name).c_str(), FNM_NOESCAPE) == 0;
        if (ours == posix)
            continue;
        bool explained = false;
        for (const auto& rule : kRules) explained = explained || rule.explains(mask, ours);
        if (!explained) {
            ++unexplained;
            ADD_FAILURE() << "seed " << kSeed << " pair " << i << ": mask '" << mask << "' name '"
                          << name << "': ours " << ours << ", fnmatch " << posix << ", code "
                          << Matche(mask, name);
        }
    }
}

}  // namespace
}  // namespace kelvane::zip
