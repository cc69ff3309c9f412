/*
 * Table-driven check that SplitCommandLine breaks a line into the argument list a Windows program
 * would receive. Each SplitCase row holds a name, the line as typed and the expected arguments,
 * and the one parameterised test compares them. INSTANTIATE_TEST_SUITE_P names each generated test
 * after its row. The rows cover blanks, quoting, runs of backslashes before quotes, the program
 * name's own rules, and characters a shell would treat specially.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelvane::platform {
namespace {

// One row: name labels the generated test, line is the input, and arguments is the expected result
// in order.
struct SplitCase {
    const char* name;
    std::string line;
    std::vector<std::string> arguments;
};

// gtest calls this to print the parameter of a failing row, so the message shows the row's name
// and its line between brackets rather than the struct's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name << ": [" << c.line << "]";
}

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesTheArgumentsAWindowsProgramWouldSee) {
    EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().arguments);
}

// Backslashes are written as raw strings so each row shows the line as typed.
const SplitCase kCases[] = {
    {"Empty", "", {}},
    {"OnlyBlanks", " \t  ", {}},
    {"Plain", "zip -r /tmp/a.zip", {"zip", "-r", "/tmp/a.zip"}},
    {"BlanksAndTabsCollapse", "  zip \t -r\t\ta  ", {"zip", "-r", "a"}},
    {"QuotesGroupBlanks", R"(zip "my file.txt" b)", {"zip", "my file.txt", "b"}},
    {"QuotedPartsInsideAWord", R"(p a"b c"d)", {"p", "ab cd"}},
    {"EmptyQuotedArguments", R"(p "" x "")", {"p", "", "x", ""}},
    {"EmptyQuotedArgumentAtEnd", R"(p x "")", {"p", "x", ""}},
    {"QuoteOpenAtEnd", R"(p "a b)", {"p", "a b"}},
    {"BackslashesWithoutQuoteArePlain", R"(p a\\b c\ d\)", {"p", R"(a\\b)", R"(c\)", R"(d\)"}},
    {"OneBackslashEscapesQuote", R"(p a\"b)", {"p", R"(a"b)"}},
    {"ThreeBackslashesQuote", R"(p a\\\"b)", {"p", R"(a\"b)"}},
    {"TwoBackslashesThenQuoteOpens", R"(p a\\"b c")", {"p", R"(a\b c)"}},
    {"FourBackslashesThenQuoteOpens", R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
    {"QuotedFolderEndingInBackslash", R"(p "C:\dir\\" x)", {"p", R"(C:\dir\)", "x"}},
    {"EscapedQuoteInsideQuotes", R"(p "say \"hi\" now")", {"p", R"(say "hi" now)"}},
    {"DoubledQuoteInsideQuotesEndsQuoting", R"(p "a""b c")", {"p", R"(a"b)", "c"}},
    {"TripleQuoteOutsideIsOneQuote", R"(p """x""")", {"p", R"("x")"}},
    {"QuotedProgramWithBlanks",
     R"("/opt/my tools/arc" -a "b c")",
     {"/opt/my tools/arc", "-a", "b c"}},
    {"QuotedProgramHasNoEscapes", R"("C:\tools\" x)", {R"(C:\tools\)", "x"}},
    {"QuotedProgramFollowedDirectly", R"("/bin/a b"c d)", {"/bin/a b", "c", "d"}},
    {"UnquotedProgramKeepsQuotes", R"(/bin/a"b c)", {R"(/bin/a"b)", "c"}},
    {"ShellCharactersStayText",
     R"(p $(touch x) ; `id` | & > y)",
     {"p", "$(touch", "x)", ";", "`id`", "|", "&", ">", "y"}},
    {"Utf8Untouched",
     "7z a \"/home/оп/Документы архив\" Фото",
     {"7z", "a", "/home/оп/Документы архив", "Фото"}},
    {"TwoBlanksBeforeFolderAsTheRunBuildsThem",
     "arc a opt /t/base  /src/a/*.*",
     {"arc", "a", "opt", "/t/base", "/src/a/*.*"}},
};

// The lambda's result becomes each generated test's name, so every row name must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SplitCommandLineTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SplitCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace kelvane::platform
