// Wildcard masks: the test that tells a pattern from a plain path, and the
// matcher that compares a file name with a mask. The folder search matches
// every name it finds against its mask; the zip operation compares list
// entries with names already in an archive.
#pragma once

#include <string_view>

namespace kelvane::zip {

// Result codes of Matche. MatcheAfterStar may also answer kMatchNone: no
// position of the text could start the rest of the pattern.
inline constexpr int kMatchNone = 0;
inline constexpr int kMatchValid = 1;            // the text matches the pattern
inline constexpr int kMatchPatternEnded = 2;     // the pattern ended before the text
inline constexpr int kMatchTextEnded = 3;        // the text ended before the pattern
inline constexpr int kMatchSetMismatch = 4;      // a bracket set did not match
inline constexpr int kMatchLiteralMismatch = 5;  // a literal character did not match
inline constexpr int kMatchBadPattern = 6;       // malformed bracket set

// True when the text holds any of "*", "?", "[" or "]", folder part included.
bool HasWildcards(std::string_view text);

// Compares a UTF-8 text with a mask: "*" any run of characters, "?" one
// character, "[set]" one character of the set ("[!set]" or "[^set]" one
// character outside it; "a-z" a range of code points). Only the letters A to
// Z fold case. A mask holding a malformed bracket set gives kMatchBadPattern
// for every text and never matches.
int Matche(std::string_view pattern, std::string_view text);
// The step after a "*"; `pattern` begins with the star. Internal to Matche,
// exposed for its tests.
int MatcheAfterStar(std::string_view pattern, std::string_view text);
bool IsMatch(std::string_view pattern, std::string_view text);

}  // namespace kelvane::zip
