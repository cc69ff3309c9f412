// The one line of progress kelvane-zip shows on a terminal, made from the
// writer's figures alone (no clock, no terminal), so that every layout is
// pinned by a table in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::zip::tool {

struct TProgressFigures {
    int filesDone = 0;
    // Unknown while the update pass runs: which members it recompresses is
    // found out as it goes.
    std::optional<int> filesTotal;
    std::int64_t bytesDone = 0;   // of the files compressed, read so far
    std::int64_t bytesTotal = 0;  // of every file to compress
    double seconds = 0;           // since the run began
};

// "3/10 files  1.5 MiB of 4.0 MiB  37%  2.1 MiB/s  0:02 left": the percent
// only with a total, speed and time left only once bytes have been read for
// a measurable time (the average since the start, which a burst of small
// files does not throw about). At most `width` characters (0: no limit),
// so a narrow terminal never wraps the line, which a carriage return could
// not then take back.
std::string FormatProgressLine(const TProgressFigures& figures, std::size_t width);

// 1023 B, 1.0 KiB, 15.3 MiB, 2.0 GiB, ... (binary units, one decimal).
std::string FormatBytes(std::int64_t bytes);

// M:SS under an hour, else H:MM:SS.
std::string FormatDuration(std::int64_t seconds);

}  // namespace kelvane::zip::tool
