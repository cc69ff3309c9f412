// The password of a kelvane-zip run. Never from the command line, where every
// user of the machine can read it: the first line of a password file, else
// the environment variable KELVANE_ZIP_PASSWORD, else none.
#pragma once

#include <string>

namespace kelvane::zip::tool {

// Fills `password` (empty: none). False, with the reason on standard error,
// when the named file cannot be read or its first line is empty.
bool LoadPassword(const std::string& passwordFile, std::string& password);

// The password options of every command: `--password-file FILE`,
// `--password-file=FILE`, and the refusal of a password given on the command
// line. Answers whether argv[i] was one of them (taking FILE, and moving `i`
// past it); `error` says what is wrong with it, empty when nothing is.
bool TakePasswordOption(int argc, char* argv[], int& i, std::string& passwordFile,
                        std::string& error);

}  // namespace kelvane::zip::tool
