// The line ends of a command's output: each row hands the splitter its bytes
// in the reads given, so a line end split between two reads is covered.
#include "console/core/OutputLines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelvane::console {
namespace {

struct LinesCase {
    const char* name;
    std::vector<std::string> reads;  // the output as it arrives, read by read
    std::vector<std::string> lines;  // what the sink gets, the last line included
    int ended;                       // lines handed on with their line end
};

void PrintTo(const LinesCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputLinesCases : public testing::TestWithParam<LinesCase> {};

TEST_P(OutputLinesCases, EndAtCrLfOrCrLfOnce) {
    const LinesCase& row = GetParam();
    std::vector<std::string> lines;
    int ended = 0;
    OutputLines splitter([&](const std::string& line, bool withEnd) {
        lines.push_back(line);
        ended += withEnd ? 1 : 0;
    });
    for (const std::string& read : row.reads) {
        splitter.Take(read.data(), read.size());
    }
    splitter.Finish();
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(ended, row.ended);
}

const LinesCase kCases[] = {
    {"CrLf", {"one\r\ntwo\r\n"}, {"one", "two", ""}, 2},
    {"LfAlone", {"a\nb\nc\n"}, {"a", "b", "c", ""}, 3},
    {"CrAlone", {"10%\r20%\r"}, {"10%", "20%", ""}, 2},
    {"Mixed", {"one\r\ntwo\nthree\rfour\r\n"}, {"one", "two", "three", "four", ""}, 4},
    {"CrLfSplitAcrossReads", {"one\r", "\ntwo\r", "\n"}, {"one", "two", ""}, 2},
    {"CrThenLfReadsApart", {"one\r", "", "\ntwo"}, {"one", "two"}, 1},
    {"LastLineWithoutEnd", {"one\nla", "st"}, {"one", "last"}, 1},
    {"EmptyLinesKept", {"a\n\nb\r\n\r\nc\r\rd"}, {"a", "", "b", "", "c", "", "d"}, 6},
    {"LfCrIsTwoEnds", {"a\n\rb"}, {"a", "", "b"}, 2},
    {"CrCrLfIsTwoEnds", {"a\r\r\nb"}, {"a", "", "b"}, 2},
    {"ByteByByte", {"o", "n", "e", "\r", "\n", "t", "\n"}, {"one", "t", ""}, 2},
    {"NoOutput", {}, {""}, 0},
    {"Utf8SplitAcrossReads", {"\xd0", "\x93otovo\n"}, {"\xd0\x93otovo", ""}, 1},
    {"InvalidUtf8As1251", {"\xcf\xf0\xe8\xe2\xe5\xf2\r\n"}, {"Привет", ""}, 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, OutputLinesCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LinesCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace kelvane::console
