#include "platform/CommandLine.h"

#include <utility>

namespace kelvane::platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// One argument after the program, starting at a non-blank; `i` ends on the
// blank that closed it or at the end of the line.
std::string TakeArgument(std::string_view line, std::size_t& i) {
    std::string argument;
    bool quoted = false;
    while (i < line.size()) {
        const char c = line[i];
        if (IsBlank(c) && !quoted) {
            break;
        }
        if (c == '\\') {
            std::size_t end = i;
            while (end < line.size() && line[end] == '\\') {
                ++end;
            }
            const std::size_t count = end - i;
            if (end == line.size() || line[end] != '"') {
                argument.append(count, '\\');
                i = end;
                continue;
            }
            argument.append(count / 2, '\\');
            if (count % 2 == 1) {
                argument += '"';
                i = end + 1;
                continue;
            }
            i = end;  // an even run leaves the quote its meaning
        }
        if (line[i] == '"') {
            // A run of quotes: counted together with an open quoted part, every
            // third gives a literal quote; what remains decides whether a quoted
            // part is open afterwards (one) or not (none or two).
            int count = quoted ? 1 : 0;
            ++count;
            ++i;
            while (i < line.size() && line[i] == '"') {
                if (++count == 3) {
                    argument += '"';
                    count = 0;
                }
                ++i;
            }
            quoted = count == 1;
            continue;
        }
        argument += c;
        ++i;
    }
    return argument;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    if (i == line.size()) {
        return arguments;
    }

    std::string program;
    if (line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        const std::size_t end = close == std::string_view::npos ? line.size() : close;
        program.assign(line.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        const std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) {
            ++i;
        }
        program.assign(line.substr(start, i - start));
    }
    arguments.push_back(std::move(program));

    for (;;) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        arguments.push_back(TakeArgument(line, i));
    }
    return arguments;
}

}  // namespace kelvane::platform
