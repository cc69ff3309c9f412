/*
 * Checks how StateFolder() picks and creates the state folder, where HivePath() puts the hive, and
 * which folders and hives are refused. ScopedHome points KELVANE_HOME at a test folder and, when
 * it goes out of scope, puts the old value back or removes the variable. The test that must clear
 * KELVANE_HOME and set XDG_STATE_HOME and HOME does so in a forked child that reports only through
 * its exit code, so the test process keeps its environment. The root-only test walks a table of
 * owners and modes on both the folder and the hive.
 */
#include "platform/StateFolder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Registry.h"
#include "tests/platform/FileBytes.h"
#include "tests/support/TempFolder.h"

namespace kelvane::platform {
namespace {

using test::TempFolder;
using testing::WriteBytes;

// Points KELVANE_HOME at `folder` for the life of the object.
class ScopedHome {
  public:
    // Only a value that is set is remembered; if the variable was absent, m_old stays empty and
    // the destructor unsets it rather than setting it to an empty string.
    explicit ScopedHome(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("KELVANE_HOME"))
            m_old = old;
        ::setenv("KELVANE_HOME", folder.c_str(), 1);
    }
    // Nested instances restore in reverse order, so the outermost one puts back what was there
    // before the test.
    ~ScopedHome() {
        if (m_old) {
            ::setenv("KELVANE_HOME", m_old->c_str(), 1);
        } else {
            ::unsetenv("KELVANE_HOME");
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    std::optional<std::string> m_old;
};

TEST(StateFolder, KelvaneHomeIsHonouredAndCreated) {
    TempFolder folder;
    // None of these three levels exists yet, so StateFolder() must create every missing parent,
    // not only the last folder.
    const std::filesystem::path home = folder / "deep" / "er" / "state";
    ScopedHome scoped(home);
    EXPECT_EQ(StateFolder(), home);
    EXPECT_TRUE(std::filesystem::is_directory(home));
    EXPECT_EQ(HivePath(), home / "machine.reg");
    {
        // The check below runs after this block ends, once reg has been destroyed.
        TRegistry reg;  // the hive of the state folder
        ASSERT_TRUE(reg.OpenKey("Software\\Tarvosk\\kelvane", true));
        reg.WriteInteger("PWD", 0);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "machine.reg"));
}

TEST(StateFolder, AFileInTheWayIsAnError) {
    TempFolder folder;
    WriteBytes(folder / "file", "x");
    ScopedHome scoped(folder / "file");
    EXPECT_THROW(StateFolder(), StateFolderError);
    // Nested inside scoped: a path below a regular file must also be refused, not only the file
    // itself.
    ScopedHome below(folder / "file" / "below");
    EXPECT_THROW(StateFolder(), StateFolderError);
}

// Checked in a child process running as an ordinary user, so the environment
// of the test process stays as it was.
TEST(StateFolder, WithoutKelvaneHomeTheUserStateFolderIsUsed) {
    // Under root, the folder is handed to this user so that the child, after dropping to it, can
    // still create folders inside.
    constexpr uid_t kNobody = 65534;
    TempFolder folder;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.Path().c_str(), kNobody, kNobody), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // setgid comes before setuid because, once the uid is no longer root, changing the group
        // is no longer permitted; exit codes 10 to 13 tell the failing step apart.
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(10);
        ::unsetenv("KELVANE_HOME");
        ::setenv("XDG_STATE_HOME", (folder / "xdg").c_str(), 1);
        if (StateFolder() != folder / "xdg" / "kelvane")
            ::_exit(11);
        ::setenv("XDG_STATE_HOME", "relative/is/ignored", 1);
        ::setenv("HOME", folder.Path().c_str(), 1);
        // A relative XDG_STATE_HOME is not used, so the path falls back to
        // HOME/.local/state/kelvane.
        if (StateFolder() != folder / ".local" / "state" / "kelvane")
            ::_exit(12);
        struct stat info {};
        // The .local folder that StateFolder() created must carry permission bits 0700.
        if (::stat((folder / ".local").c_str(), &info) != 0 || (info.st_mode & 0777) != 0700)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Checked from the parent, showing that the child created the folder on disk and not only
    // computed its name.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "xdg" / "kelvane"));
}

// Running as root, the service would run what the hive names: only root's own,
// unshared folder and hive will do.
TEST(StateFolder, RootRefusesFilesOthersCanChange) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    constexpr uid_t kOtherUser = 4321;
    // expected is a piece the error message must contain; nullptr means HivePath() must not throw.
    const struct {
        const char* name;
        bool onHive;  // else on the folder
        uid_t owner;
        mode_t mode;
        const char* expected;  // part of the message; nullptr = accepted
    } cases[] = {
        {"own folder", false, 0, 0755, nullptr},
        {"folder of another user", false, kOtherUser, 0755, "belongs to user 4321"},
        {"group-writable folder", false, 0, 0775, "writable by group or others (mode 0775)"},
        {"world-writable folder", false, 0, 0757, "writable by group or others (mode 0757)"},
        {"own hive", true, 0, 0644, nullptr},
        {"hive of another user", true, kOtherUser, 0644, "belongs to user 4321"},
        {"group-writable hive", true, 0, 0664, "writable by group or others (mode 0664)"},
        {"world-writable hive", true, 0, 0646, "writable by group or others"},
    };
    // Each case gets its own folder and KELVANE_HOME, so the owner and mode set by one case cannot
    // reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::filesystem::path home = folder / "state";
        ScopedHome scoped(home);
        ASSERT_EQ(StateFolder(), home);
        const std::filesystem::path target = c.onHive ? home / "machine.reg" : home;
        if (c.onHive)
            WriteBytes(target, "Windows Registry Editor Version 5.00\n\n");
        // The group is set to 0 in every case, so only the owner and the mode bits differ between
        // cases.
        ASSERT_EQ(::chown(target.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        // A refusal must name the offending path, and constructing a TRegistry must fail with the
        // same error type.
        try {
            HivePath();
            EXPECT_EQ(c.expected, nullptr) << "accepted";
        } catch (const StateFolderError& error) {
            const std::string message = error.what();
            ASSERT_NE(c.expected, nullptr) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            EXPECT_NE(message.find(target.string()), std::string::npos) << message;
            EXPECT_THROW(TRegistry{}, StateFolderError);
        }
    }
}

}  // namespace
}  // namespace kelvane::platform
