#include "zip/Wildcards.h"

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
        EXPECT_EQ(Matche(c.pattern, c.text), c.code) << "pattern '" << c.pattern << "' text '"
                                                     << c.text << "'";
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
        // Malformed sets: empty, never closed, a range without upper end.
        {"[]*", "]x", kMatchBadPattern},
        {"[!]", "]", kMatchBadPattern},
        {"[a*", "abc", kMatchBadPattern},
        {"[a-]", "a", kMatchBadPattern},
        {"[a-", "a", kMatchBadPattern},
        {"[", "[", kMatchBadPattern},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Matche(c.pattern, c.text), c.code) << "pattern '" << c.pattern << "' text '"
                                                     << c.text << "'";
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

TEST(MatcheAfterStar, ReportsNoStartWhenNoPositionFits) {
    EXPECT_EQ(MatcheAfterStar("*x", "abc"), kMatchNone);
    EXPECT_EQ(MatcheAfterStar("*c", "abc"), kMatchValid);
    EXPECT_EQ(MatcheAfterStar("*", "abc"), kMatchValid);
    EXPECT_EQ(MatcheAfterStar("*??", "a"), kMatchTextEnded);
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
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Disagreements with POSIX fnmatch that are rules of this system. Every other
// disagreement is a fault of the matcher.
struct Rule {
    const char* what;
    bool (*explains)(const std::string& mask, const std::string& name);
};

const Rule kRules[] = {
    {"A bracket set that is empty (\"[]\", \"[!]\"), never closed, or holds a range without "
     "upper end is malformed: code 6, nothing matches. fnmatch reads such a \"[\" or \"]\" as "
     "a plain character.",
     [](const std::string& mask, const std::string& name) {
         return mask.find('[') != std::string::npos && Matche(mask, name) == kMatchBadPattern;
     }},
};

TEST(Matche, AgreesWithFnmatchOutsideItsRules) {
    constexpr unsigned kSeed = 20261215;
    constexpr int kPairs = 60000;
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
        const std::string mask = pick(maskChars, static_cast<int>(rng() % 8));
        const std::string name = pick(nameChars, static_cast<int>(rng() % 7));
        const bool ours = IsMatch(mask, name);
        const bool posix =
            fnmatch(FoldAToZ(mask).c_str(), FoldAToZ(name).c_str(), FNM_NOESCAPE) == 0;
        if (ours == posix) continue;
        bool explained = false;
        for (const auto& rule : kRules) explained = explained || rule.explains(mask, name);
        if (!explained) {
            ++unexplained;
            ADD_FAILURE() << "seed " << kSeed << " pair " << i << ": mask '" << mask
                          << "' name '" << name << "': ours " << ours << ", fnmatch " << posix
                          << ", code " << Matche(mask, name);
        }
    }
}

}  // namespace
}  // namespace kelvane::zip
