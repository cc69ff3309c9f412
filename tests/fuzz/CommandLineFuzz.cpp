// libFuzzer harness for the command-line splitter (platform/CommandLine.h).
// The input is a list of arguments, the program first, separated by NUL
// bytes; they are quoted by the rules the splitter reads (written here from
// its header) and joined with blanks, and the line must split back into the
// same arguments. The input itself, read as a line, must split too, and its
// arguments must come back the same way. A program cannot always be quoted
// (no escapes apply to it: one holding a double quote and a blank, or one
// that starts with a quote); such lists are skipped. A difference, a crash,
// a hang or a sanitizer report is a finding.
//
// Build (clang only): cmake -DKELVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...
// Run: tools/fuzz.sh command_line 60
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CommandLine.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool HasBlank(std::string_view text) {
    return text.find_first_of(" \t") != std::string_view::npos;
}

// The program runs to the first blank, or, opened by a quote, to the next
// quote, with no escapes either way.
std::optional<std::string> QuoteProgram(std::string_view program) {
    if (!program.empty() && !HasBlank(program) && program.front() != '"')
        return std::string(program);
    if (program.find('"') == std::string_view::npos)
        return '"' + std::string(program) + '"';
    return std::nullopt;
}

// 2n backslashes before a quote give n, 2n+1 give n and a literal quote;
// backslashes before anything else stand for themselves.
std::string QuoteArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(argument);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');  // before the closing quote
    quoted += '"';
    return quoted;
}

std::optional<std::string> Quote(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return std::string();
    std::optional<std::string> line = QuoteProgram(arguments.front());
    if (!line)
        return std::nullopt;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        *line += ' ';
        *line += QuoteArgument(arguments[i]);
    }
    return line;
}

void CheckComesBack(const std::vector<std::string>& arguments) {
    const std::optional<std::string> line = Quote(arguments);
    if (!line)
        return;
    const std::vector<std::string> split = kelvane::platform::SplitCommandLine(*line);
    if (split != arguments)
        std::fprintf(stderr, "line: [%s]\n", line->c_str());
    kelvane::fuzz::Check(split == arguments, "quoted arguments split back into the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> arguments;
    for (std::size_t start = 0;;) {
        const std::size_t end = input.find('\0', start);
        arguments.emplace_back(input.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    CheckComesBack(arguments);

    CheckComesBack(kelvane::platform::SplitCommandLine(input));
    return 0;
}
