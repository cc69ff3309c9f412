// kelvane-zip as operators and scripts use it: its output, exit codes and
// messages, and passwords that never come from the command line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ToolSupport.h"
#include "Unprivileged.h"

namespace kelvane::testutil {
namespace {

class KelvaneZip : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeSourceTree(temp.Path() / "docs", 3u, 50 * 1024);
        ::unsetenv("KELVANE_ZIP_PASSWORD");
    }
    PeerResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), ToolPath());
        return RunPeer(args, temp.Path());
    }
    TempFolder temp;
};

TEST_F(KelvaneZip, CreatesThenReportsNothingToDo) {
    const PeerResult first = Run({"-r", "-8", "out.zip", "docs/*"});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.output, "8\n");
    ExpectPeersAccept(temp.Path() / "out.zip", ExpectedMembers(temp.Path() / "docs", temp.Path()));
    const PeerResult second = Run({"-r", "-8", "out.zip", "docs/*"});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output, "0\n");
}

TEST_F(KelvaneZip, BareFolderArchivesItsWholeTreeWithRecursion) {
    const PeerResult run = Run({"-r", "out.zip", "docs"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "8\n");
    ExpectPeersAccept(temp.Path() / "out.zip", ExpectedMembers(temp.Path() / "docs", temp.Path()));
}

TEST_F(KelvaneZip, JunkPathsStoresBareNames) {
    const PeerResult run = Run({"-j", "out.zip", "docs/*.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, std::vector<std::uint8_t>> expected;
    for (const char* name : {"empty.txt", "readme.txt", "Отчёт за март.txt"})
        expected[name] = ReadBytes(temp.Path() / "docs" / name);
    ExpectPythonReads(temp.Path() / "out.zip", expected, "");
}

TEST_F(KelvaneZip, PasswordFromFileOrEnvironmentOnly) {
    WriteText(temp.Path() / "pw.txt", "пароль\n");
    const PeerResult fromFile = Run({"--password-file", "pw.txt", "-r", "a.zip", "docs/*"});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.output;
    ExpectPeersAccept(temp.Path() / "a.zip", ExpectedMembers(temp.Path() / "docs", temp.Path()),
                      "пароль");

    ::setenv("KELVANE_ZIP_PASSWORD", "env-secret", 1);
    const PeerResult fromEnvironment = Run({"-r", "b.zip", "docs/*"});
    ::unsetenv("KELVANE_ZIP_PASSWORD");
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.output;
    ExpectPythonReads(temp.Path() / "b.zip", ExpectedMembers(temp.Path() / "docs", temp.Path()),
                      "env-secret");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-P", "x", "c.zip", "docs/*"},
          {"--password=x", "c.zip", "docs/*"}}) {
        const PeerResult refused = Run(args);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.output.find("KELVANE_ZIP_PASSWORD"), std::string::npos) << refused.output;
    }
    EXPECT_FALSE(fs::exists(temp.Path() / "c.zip"));
}

// An encrypted member is replaced only with a password: without one the
// update is refused with the member's name, and the archive stays as it was.
TEST_F(KelvaneZip, EncryptedMemberIsNotReplacedWithoutPassword) {
    ::setenv("KELVANE_ZIP_PASSWORD", "secret", 1);
    const PeerResult made = Run({"-r", "enc.zip", "docs/*"});
    ::unsetenv("KELVANE_ZIP_PASSWORD");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    SetMtime(temp.Path() / "docs" / "readme.txt", std::time(nullptr) + 60);
    const auto before = ReadBytes(temp.Path() / "enc.zip");
    const PeerResult refused = Run({"-r", "enc.zip", "docs/*"});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("\"docs/readme.txt\" is encrypted"), std::string::npos)
        << refused.output;
    EXPECT_TRUE(ReadBytes(temp.Path() / "enc.zip") == before);
}

TEST_F(KelvaneZip, FailuresHaveMessagesAndExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{}, 2, "no archive given"},
        {{"out.zip"}, 2, "no entries given"},
        {{"-x", "out.zip", "docs/*"}, 2, "unknown option -x"},
        {{"-u", "--freshen", "out.zip", "docs/*"}, 2, "only one of"},
        {{"--password-file", "missing.txt", "out.zip", "docs/*"},
         2,
         "cannot read the password file"},
        {{"out.zip", "docs/readme.txt", "docs/nope.txt"}, 1, "no such file"},
        {{"out.zip", "nowhere/*"}, 4, "nowhere"},
        {{"no/such/folder/out.zip", "docs/readme.txt"}, 4, "Cannot create"},
    };
    for (const auto& c : cases) {
        const PeerResult run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    const PeerResult help = Run({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: kelvane-zip"), std::string::npos);
}

// What cannot be read is named on standard error and makes the exit code 1,
// as an entry that names no file does; the archive holds the rest. Run as
// "nobody", since root reads everything.
TEST_F(KelvaneZip, UnreadableEntriesAreNamedAndExitOne) {
    WriteText(temp.Path() / "docs" / "locked.txt", "nobody may read this");
    WriteText(temp.Path() / "docs" / "closed" / "inside.txt", "nor this");
    const auto readable = ExpectedMembers(temp.Path() / "docs", temp.Path());
    GiveToUnprivileged(temp.Path());
    ::chmod((temp.Path() / "docs" / "locked.txt").c_str(), 0);
    ::chmod((temp.Path() / "docs" / "closed").c_str(), 0);
    const std::string answer = RunUnprivileged([&] {
        std::string report;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"only.zip", "docs/locked.txt"},
              {"-r", "tree.zip", "docs"}}) {
            const PeerResult run = Run(args);
            report += std::to_string(run.exitCode) + " " + run.output;
        }
        return report;
    });
    ::chmod((temp.Path() / "docs" / "closed").c_str(), 0755);
    if (answer == kCannotDropPrivileges)
        GTEST_SKIP() << "cannot drop root's privileges here, so nothing is unreadable";
    const std::string denied = std::strerror(EACCES);
    const std::string locked = (temp.Path() / "docs" / "locked.txt").string();
    const std::string closed = (temp.Path() / "docs" / "closed").string();
    EXPECT_EQ(answer, "1 kelvane-zip: cannot read " + locked + ": " + denied + "\n0\n" +
                          "1 kelvane-zip: cannot read " + closed + ": " + denied +
                          "\nkelvane-zip: cannot read " + locked + ": " + denied + "\n8\n");
    ExpectPythonReads(temp.Path() / "only.zip", {}, "");
    auto expected = readable;
    expected.erase("docs/locked.txt");
    expected.erase("docs/closed/inside.txt");
    ExpectPeersAccept(temp.Path() / "tree.zip", expected);
}

}  // namespace
}  // namespace kelvane::testutil
