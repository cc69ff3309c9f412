/*
 * Builds the progress line from the figures alone. FormatBytes renders the sizes and the speed,
 * and FormatDuration renders the time left. All three functions depend only on their arguments.
 */
#include "zip/tools/kelvane-zip/ProgressLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvane::zip::tool {
namespace {

// Below this the average speed says more about the start than the run.
constexpr double kShortestMeasure = 0.05;

}  // namespace

std::string FormatBytes(std::int64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    // Negative counts print as "0 B".
    if (bytes < 1024)
        return std::to_string(std::max<std::int64_t>(bytes, 0)) + " B";
    // Each pass divides by 1024, and PiB is the last unit, so larger values stay in PiB with more
    // digits. Example: 1048525 bytes is 1023.95 KiB, which becomes 0.99995 MiB and prints as "1.0
    // MiB".
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1023.95 KiB would print as "1024.0 KiB": the next unit takes it.
    while (value >= 1023.95 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string FormatDuration(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(seconds, 0);
    char text[32];
    // Example: 125 seconds gives "2:05", and 3725 seconds gives "1:02:05".
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

std::string FormatProgressLine(const TProgressFigures& figures, std::size_t width) {
    std::string line = std::to_string(figures.filesDone);
    if (figures.filesTotal)
        line += "/" + std::to_string(*figures.filesTotal);
    line += " files";

    const std::int64_t done = std::max<std::int64_t>(figures.bytesDone, 0);
    // Raising the total to at least the bytes done keeps the percent at 100 or below. The long
    // double keeps done * 100 from overflowing. The cast truncates, so 999 of 1000 shows as 99%.
    const std::int64_t total = std::max(figures.bytesTotal, done);
    line += "  " + FormatBytes(done);
    if (total > 0) {
        line += " of " + FormatBytes(total);
        const auto percent = static_cast<int>(static_cast<long double>(done) * 100 / total);
        line += "  " + std::to_string(percent) + "%";
    }
    if (figures.seconds >= kShortestMeasure && done > 0) {
        const double speed = static_cast<double>(done) / figures.seconds;
        line += "  " + FormatBytes(static_cast<std::int64_t>(speed)) + "/s";
        if (total > 0) {
            // Example: 2.5 MiB left at 1 MiB/s is 2.5 seconds, which rounds up to "0:03 left".
            const double left = static_cast<double>(total - done) / speed;
            line += "  " + FormatDuration(static_cast<std::int64_t>(std::ceil(left))) + " left";
        }
    }
    // The cut counts bytes and may fall in the middle of a figure.
    if (width != 0 && line.size() > width)
        line.resize(width);
    return line;
}

}  // namespace kelvane::zip::tool
