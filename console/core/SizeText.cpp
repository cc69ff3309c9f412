/*
 * Divides by 1024 until the value is below 1024 or the unit is ТБ, prints one decimal below ten,
 * then swaps the point for a comma. Example: 3,565,158 bytes gives 3481.6 КБ, then 3.4, so "3,4
 * МБ".
 */
#include "console/core/SizeText.h"

#include <cstdio>

namespace kelvane::console {

std::string SizeText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " Б";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char number[32];
    std::snprintf(number, sizeof number, value < 10.0 ? "%.1f" : "%.0f", value);
    std::string text = number;
    // A comma, as Russian writes fractions.
    for (char& c : text) {
        if (c == '.') {
            c = ',';
        }
    }
    return text + ' ' + kUnits[unit];
}

}  // namespace kelvane::console
