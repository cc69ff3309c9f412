// A password held in memory is overwritten once it is no longer needed, so
// it lingers neither in the freed heap nor in a core file.
#pragma once

#include <QString>

#include <algorithm>
#include <string>

namespace kelvane::console {

inline void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

inline void Wipe(QString& secret) {
    secret.fill(QChar(u'\0'));
    secret.clear();
}

}  // namespace kelvane::console
