// What a child started through ChildProcess gets and gives back: the
// environment with the given changes, its output through the pipe, and its
// exit code once reaped. (Its process group and cancelling are exercised
// through the command runner's tests.)
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::platform {
namespace {

// Runs the child to its end and returns everything it wrote.
std::string RunToEnd(ChildProcess& child) {
    std::string output;
    char buffer[256];
    for (;;) {
        const bool ended = child.WaitForEndOrOutput(std::chrono::milliseconds(100));
        while (const std::size_t got = child.Read(buffer, sizeof buffer)) {
            output.append(buffer, got);
        }
        if (ended && child.BytesWaiting() == 0) {
            break;
        }
    }
    child.Close();
    return output;
}

TEST(ChildProcess, EnvironmentChangesReplaceAndAdd) {
    ::setenv("KELVANE_CHILD_KEPT", "kept", 1);
    ::setenv("KELVANE_CHILD_REPLACED", "old", 1);
    ::unsetenv("KELVANE_CHILD_ADDED");
    ChildProcess child;
    ASSERT_EQ(
        child.Start({"/bin/sh", "-c",
                     "printf '%s|%s|%s|' \"$KELVANE_CHILD_KEPT\" \"$KELVANE_CHILD_REPLACED\" "
                     "\"$KELVANE_CHILD_ADDED\"; env | grep -c '^KELVANE_CHILD_REPLACED='"},
                    ChildOutput::Pipe, {"KELVANE_CHILD_REPLACED=new", "KELVANE_CHILD_ADDED=a=b"}),
        0);
    EXPECT_EQ(RunToEnd(child), "kept|new|a=b|1\n");
    ::unsetenv("KELVANE_CHILD_KEPT");
    ::unsetenv("KELVANE_CHILD_REPLACED");
    // Our own environment is left as it was.
    EXPECT_EQ(std::getenv("KELVANE_CHILD_ADDED"), nullptr);
}

TEST(ChildProcess, ExitCodeAfterClose) {
    const struct {
        const char* script;
        std::optional<int> code;
    } rows[] = {{"exit 0", 0}, {"exit 3", 3}, {"echo x >&2; exit 1", 1}, {"kill -KILL $$", {}}};
    for (const auto& row : rows) {
        ChildProcess child;
        ASSERT_EQ(child.Start({"/bin/sh", "-c", row.script}), 0) << row.script;
        EXPECT_EQ(child.ExitCode(), std::nullopt) << "before the end: " << row.script;
        RunToEnd(child);
        EXPECT_EQ(child.ExitCode(), row.code) << row.script;
    }
}

}  // namespace
}  // namespace kelvane::platform
