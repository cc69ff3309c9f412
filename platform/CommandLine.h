// Splitting one command line into the arguments of a program, by the rules a
// Windows program applies to its own command line.
//
// The settings hold commands as single lines (archiver, options, post-archive
// script) and the run glues folders and masks onto them, so a line is all we
// get. It is never given to a shell: every byte of a folder or file name stays
// an argument and nothing in it can run.
//
// Rules, as the Windows start-up code reads a command line:
// - The program (first token) ends at the first blank or tab; when it opens with
//   a double quote it runs to the next double quote instead, with no escapes, so
//   "/opt/my tools/arc" names one program. Leading blanks are skipped.
// - Every later argument ends at a blank or tab outside quotes.
// - A double quote switches quoting on or off and is dropped; quoted parts may
//   sit inside a word (a"b c"d is one argument, ab cd), and "" is an empty
//   argument of its own.
// - 2n backslashes before a double quote give n backslashes and the quote keeps
//   its meaning; 2n+1 give n backslashes and a literal quote. Backslashes not
//   followed by a quote are plain characters (/a\b stays /a\b).
// - Inside quotes, a doubled quote ("") gives one literal quote and ends the
//   quoted part; three quotes in a row outside quotes give one literal quote.
// - A quote left open at the end quotes the rest of the line.
// The bytes are handled one by one; blanks, tabs, quotes and backslashes never
// occur inside a UTF-8 multi-byte character, so UTF-8 text splits correctly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::platform {

// The arguments, the program first; empty for a line of blanks only.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace kelvane::platform
