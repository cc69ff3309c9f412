/*
 * Turns the password options into a file name, refusing any password typed on the command line. It
 * then loads the password from the first line of that file or, when no file was named, from
 * KELVANE_ZIP_PASSWORD. TakePasswordOption runs while arguments are parsed; LoadPassword runs once
 * after parsing.
 */
#include "zip/tools/kelvane-zip/Password.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace kelvane::zip::tool {

bool TakePasswordOption(int argc, char* argv[], int& i, std::string& passwordFile,
                        std::string& error) {
    const std::string arg = argv[i];
    error.clear();
    // Returns true even when the error is set, so the caller shows this message and not "unknown
    // option".
    if (arg == "--password-file") {
        if (i + 1 >= argc)
            error = "--password-file needs a file name";
        else
            passwordFile = argv[++i];
        return true;
    }
    // An empty value after the "=" leaves passwordFile empty, so LoadPassword then falls back to
    // the environment variable.
    if (arg.rfind("--password-file=", 0) == 0) {
        passwordFile = arg.substr(std::strlen("--password-file="));
        return true;
    }
    if (arg == "-P" || arg == "--password" || arg.rfind("--password=", 0) == 0) {
        error =
            "a password is not taken from the command line, where other users can read it; "
            "use --password-file FILE or KELVANE_ZIP_PASSWORD";
        return true;
    }
    return false;
}

bool LoadPassword(const std::string& passwordFile, std::string& password) {
    password.clear();
    if (passwordFile.empty()) {
        // A variable that is set but empty also gives an empty password, which counts as no
        // password and still succeeds.
        if (const char* fromEnvironment = std::getenv("KELVANE_ZIP_PASSWORD"))
            password = fromEnvironment;
        return true;
    }
    std::ifstream in(passwordFile, std::ios::binary);
    if (!in) {
        std::cerr << "kelvane-zip: cannot read the password file \"" << passwordFile
                  << "\": " << std::strerror(errno) << "\n";
        return false;
    }
    // Only the first line counts. A file with CRLF line ends leaves a trailing '\r', which the
    // next step strips.
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        std::cerr << "kelvane-zip: the password file \"" << passwordFile << "\" is empty\n"
                  << "Try 'kelvane-zip -h' for help.\n";
        return false;
    }
    return true;
}

}  // namespace kelvane::zip::tool
