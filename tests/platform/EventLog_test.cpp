/*
 * Checks EventLog, which appends one tab-separated line per reported event to the file eventlog in
 * the given state folder: time, source, type name, category, id and text. Two logs on the same
 * folder write to that one file. FormatLine escapes control characters and backslashes so that a
 * line and its fields stay whole. Report returns false when the file cannot be written.
 */
#include "platform/EventLog.h"

#include "tests/platform/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace kelvane::platform {
namespace {

// Splits text at newlines; a final newline does not add an empty last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(EventLog, OneLinePerEventWithItsFields) {
    test::TempStateFolder home;
    const EventLog log("KelvaneSched", home.Path());
    EXPECT_TRUE(log.Report(EventType::Information, 0, 0, "Error excute \"/usr/bin/kelvane\" /:a"));
    EXPECT_TRUE(EventLog("Other", home.Path()).Report(EventType::Error, 3, 1001, "second"));
    // The largest category and id used here, 65535 and 4294967295, must come through as plain
    // decimal.
    EXPECT_TRUE(log.Report(EventType::Warning, 65535, 4294967295u, "Service failed on start: x"));

    const auto lines = Lines(test::ReadFile(home.Path() / "eventlog"));
    ASSERT_EQ(lines.size(), 3u);
    // Group 1, the time, is checked only for its shape because it depends on the clock; groups 2
    // to 6 are compared below.
    const std::regex format(
        R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\t([^\t]*)\t([A-Za-z]+)\t(\d+)\t(\d+)\t(.*))");
    struct Expected {
        const char* source;
        const char* type;
        const char* category;
        const char* id;
        const char* text;
    };
    const Expected expected[] = {
        {"KelvaneSched", "Information", "0", "0", "Error excute \"/usr/bin/kelvane\" /:a"},
        {"Other", "Error", "3", "1001", "second"},
        {"KelvaneSched", "Warning", "65535", "4294967295", "Service failed on start: x"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, format)) << lines[i];
        EXPECT_EQ(m[2], expected[i].source);
        EXPECT_EQ(m[3], expected[i].type);
        EXPECT_EQ(m[4], expected[i].category);
        EXPECT_EQ(m[5], expected[i].id);
        EXPECT_EQ(m[6], expected[i].text);
    }
}

TEST(EventLog, ControlCharactersCannotBreakALineOrAField) {
    EXPECT_EQ(
        EventLog::FormatLine("2026-12-15 10:00:00", "a\tb", EventType::AuditFailure, 1, 2,
                             "line1\nline2\r\tend\\ \x01\x7f"),
        "2026-12-15 10:00:00\ta\\tb\tAuditFailure\t1\t2\tline1\\nline2\\r\\tend\\\\ \\x01\\x7f");
    EXPECT_EQ(EventLog::FormatLine("t", "s", EventType::AuditSuccess, 0, 0, "Привет"),
              "t\ts\tAuditSuccess\t0\t0\tПривет");
}

TEST(EventLog, UnwritableLogReportsFalseAndNeverThrows) {
    test::TempStateFolder home;
    // With a folder standing where the file goes, opening it for append fails, and Report must
    // turn that into false.
    std::filesystem::create_directory(home.Path() / "eventlog");  // a folder where the file goes
    EXPECT_FALSE(EventLog("KelvaneSched", home.Path()).Report(EventType::Error, 0, 0, "x"));
}

}  // namespace
}  // namespace kelvane::platform
