// kelvane-zip's progress line: the layout from the writer's figures, one row
// per case, and the drawing on a terminal with a clock the test turns.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "zip/tools/kelvane-zip/ProgressLine.h"
#include "zip/tools/kelvane-zip/TerminalProgress.h"

namespace kelvane::zip::tool {
namespace {

struct LineCase {
    const char* what;
    TProgressFigures figures;
    std::size_t width;
    std::string line;
};

TEST(KelvaneZipProgress, LineFromTheFigures) {
    // Each row's figures are, in order: files done, files in all (nullopt when unknown), bytes
    // read, bytes in all, seconds since the start. A width of 0 leaves the line whole; width 20
    // cuts it to 20 characters. Worked rows: 2 MiB in 2.0 s gives 1.0 MiB/s and 2 MiB left, so
    // 0:02; 1000 of 3500 B is 28.57%, shown as 28% because the percentage truncates, while 2500 B
    // at 1000 B/s is 2.5 s, shown as 0:03 because time left rounds up; at 0.01 s no speed or time
    // appears.
    constexpr std::int64_t kMiB = 1024 * 1024;
    const std::vector<LineCase> cases = {
        {"nothing read yet", {0, 10, 0, 4 * kMiB, 0}, 0, "0/10 files  0 B of 4.0 MiB  0%"},
        {"too early for a speed",
         {1, 10, 512, 4 * kMiB, 0.01},
         0,
         "1/10 files  512 B of 4.0 MiB  0%"},
        {"half way",
         {3, 10, 2 * kMiB, 4 * kMiB, 2.0},
         0,
         "3/10 files  2.0 MiB of 4.0 MiB  50%  1.0 MiB/s  0:02 left"},
        {"number of files still unknown (update pass)",
         {2, std::nullopt, 1536, 4096, 1.0},
         0,
         "2 files  1.5 KiB of 4.0 KiB  37%  1.5 KiB/s  0:02 left"},
        {"nothing to read", {0, 3, 0, 0, 1.0}, 0, "0/3 files  0 B"},
        {"done",
         {10, 10, 4 * kMiB, 4 * kMiB, 4.0},
         0,
         "10/10 files  4.0 MiB of 4.0 MiB  100%  1.0 MiB/s  0:00 left"},
        {"hours left",
         {1, 500, 100 * kMiB, 400 * 1024 * kMiB, 100.0},
         0,
         "1/500 files  100.0 MiB of 400.0 GiB  0%  1.0 MiB/s  113:45:00 left"},
        {"time left rounds up",
         {0, 1, 1000, 3500, 1.0},
         0,
         "0/1 files  1000 B of 3.4 KiB  28%  1000 B/s  0:03 left"},
        {"more read than the total (a file grew)",
         {1, 1, 5000, 4000, 1.0},
         0,
         "1/1 files  4.9 KiB of 4.9 KiB  100%  4.9 KiB/s  0:00 left"},
        {"narrow terminal", {3, 10, 2 * kMiB, 4 * kMiB, 2.0}, 20, "3/10 files  2.0 MiB "},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatProgressLine(c.figures, c.width), c.line) << c.what;
}

TEST(KelvaneZipProgress, BytesAndDurations) {
    // 1048524 B is 1023.95 KiB, shown as 1023.9, but 1048525 B rounds to 1024.0 KiB, which carries
    // over to 1.0 MiB. Negative counts show as 0 B.
    const std::vector<std::pair<std::int64_t, std::string>> bytes = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1024 * 1024 - 52, "1023.9 KiB"},
        {1024 * 1024 - 51, "1.0 MiB"},
        {std::int64_t{5} << 40, "5.0 TiB"},
        {-5, "0 B"},
    };
    for (const auto& [value, text] : bytes) EXPECT_EQ(FormatBytes(value), text) << value;
    // Hours appear only from 3600 s on, and they are never wrapped into days (90061 s is
    // 25:01:01). Negative durations show as 0:00.
    const std::vector<std::pair<std::int64_t, std::string>> durations = {
        {0, "0:00"},       {59, "0:59"},        {61, "1:01"}, {3599, "59:59"},
        {3600, "1:00:00"}, {90061, "25:01:01"}, {-3, "0:00"},
    };
    for (const auto& [value, text] : durations) EXPECT_EQ(FormatDuration(value), text) << value;
}

// At most ten drawings a second however often the writer reports; each
// drawing starts by taking the last one away; Clear takes the line away
// once, and only when one is shown.
TEST(KelvaneZipProgress, DrawnAtMostTenTimesASecondAndCleared) {
    std::ostringstream out;
    double now = 100.0;
    // The terminal is 81 columns wide, but lines are formatted for 80, which keeps the last column
    // free.
    TTerminalProgress progress(
        out, [&] { return now; }, 81);
    for (int i = 0; i < 1000; ++i) {  // one report every millisecond for a second
        progress.Update({i, 1000, i * 1000, 1000000, 0});
        now += 0.001;
    }
    // 1000 reports over one simulated second give 10 drawings, one per 0.1 s. The first report is
    // drawn at once.
    EXPECT_EQ(progress.Drawings(), 10);
    const std::string text = out.str();
    // Every drawing opens with a carriage return and an erase-to-end-of-line (4 bytes) and never
    // ends with a newline. 1000000 B is shown as 976.6 KiB.
    EXPECT_EQ(text.rfind("\r\x1b[K0/1000 files  0 B of 976.6 KiB  0%", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);

    out.str("");
    progress.Clear();
    progress.Clear();
    EXPECT_EQ(out.str(), "\r\x1b[K") << "one clear for a line shown, none for none";

    const TProgressFigures done = {1000, 1000, 1000000, 1000000, 0};
    now = 200.0;
    out.str("");
    progress.Update(done);
    TProgressFigures expected = done;
    expected.seconds = now - 100.0;  // the speed is the average since the start
    EXPECT_EQ(out.str(), "\r\x1b[K" + FormatProgressLine(expected, 80));
    // Only 0.06 s have passed since the drawing at 200.0, so no drawing. The skipped report does
    // not restart the interval, so 0.06 s later (0.12 s after the last drawing) it draws again.
    now += 0.06;
    progress.Update(done);
    EXPECT_EQ(progress.Drawings(), 11) << "a drawing too soon after the last waits";
    now += 0.06;
    progress.Update(done);
    EXPECT_EQ(progress.Drawings(), 12);
    for (const std::size_t width : {std::size_t{81}, std::size_t{30}}) {
        std::ostringstream narrow;
        TTerminalProgress small(
            narrow, [&] { return now; }, width);
        small.Update({3, 10, 2 << 20, 4 << 20, 0});
        // The 4 bytes of the erase prefix plus at most width - 1 characters of text.
        EXPECT_LE(narrow.str().size(), 4 + width - 1) << "the last column stays free";
    }
}

}  // namespace
}  // namespace kelvane::zip::tool
