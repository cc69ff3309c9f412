#include "zip/tools/kelvane-zip/Password.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace kelvane::zip::tool {

bool LoadPassword(const std::string& passwordFile, std::string& password) {
    password.clear();
    if (passwordFile.empty()) {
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
