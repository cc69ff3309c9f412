// The password of a kelvane-zip run. Never from the command line, where every
// user of the machine can read it: the first line of a password file, else
// the environment variable KELVANE_ZIP_PASSWORD, else none.
#pragma once

#include <string>

namespace kelvane::zip::tool {

// Fills `password` (empty: none). False, with the reason on standard error,
// when the named file cannot be read or its first line is empty.
bool LoadPassword(const std::string& passwordFile, std::string& password);

}  // namespace kelvane::zip::tool
