// An installation into a temporary prefix, and its programs run from there:
// the files an operator and a desktop need are where they belong, the console
// finds its help and its service program relative to itself, the command-line
// tools work, and the installed console makes an automatic backup.
#include "console/core/ProgramFiles.h"
#include "tests/install/InstallTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kelvane::test {
namespace {

class InstallTest : public ::testing::Test {
  protected:
    // One installation per test program: the tests only read it.
    static void SetUpTestSuite() {
        s_prefix = new TempStateFolder;
        s_install = new ProcessResult(RunProcess(
            {KELVANE_CMAKE, "--install", KELVANE_BUILD_DIR, "--prefix", Prefix().string()}));
    }
    static void TearDownTestSuite() {
        delete s_install;
        delete s_prefix;
    }
    void SetUp() override { ASSERT_EQ(s_install->exitCode, 0) << s_install->out << s_install->err; }
    static fs::path Prefix() { return s_prefix->Path() / "prefix"; }
    static fs::path Bin(const std::string& program) { return Prefix() / "bin" / program; }

    static TempStateFolder* s_prefix;
    static ProcessResult* s_install;
};

TempStateFolder* InstallTest::s_prefix = nullptr;
ProcessResult* InstallTest::s_install = nullptr;

TEST_F(InstallTest, HoldsEveryFileAndNothingElse) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(Prefix())) {
        if (!entry.is_directory())
            found.insert(entry.path().lexically_relative(Prefix()).string());
    }
    const auto& expected = InstalledFiles();
    EXPECT_EQ(found, std::set<std::string>(expected.begin(), expected.end()));
    for (const char* program : {"kelvane", "kelvanesched", "kelvane-sc", "kelvane-zip"})
        EXPECT_TRUE(IsExecutable(Bin(program))) << program;
    // The example failure command is named as it is, so it must run as it is.
    EXPECT_TRUE(IsExecutable(Prefix() / "share/doc/kelvane/examples/mail-on-failure.sh"));
    // What the desktop entry names is installed.
    const std::string entry = ReadFile(Prefix() / "share/applications/kelvane.desktop");
    EXPECT_NE(entry.find("\nExec=kelvane\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=kelvane\n"), std::string::npos) << entry;
    // A manual page that gzip did not write whole would show nothing.
    for (const char* page : {"kelvane", "kelvanesched", "kelvane-sc", "kelvane-zip"}) {
        const auto file = Prefix() / "share/man/man1" / (std::string(page) + ".1.gz");
        const ProcessResult text = RunProcess({"/usr/bin/gzip", "-dc", file.string()});
        EXPECT_EQ(text.exitCode, 0) << page;
        EXPECT_EQ(text.out.rfind(".TH ", 0), 0U) << page;
        EXPECT_NE(text.out.find(".SH NAME"), std::string::npos) << page;
    }
}

TEST_F(InstallTest, ConsoleFindsItsHelpAndServiceProgram) {
    const fs::path console = Bin("kelvane");
    EXPECT_EQ(console::HelpFilePath(console), Prefix() / "share/kelvane/kelvane.html");
    EXPECT_EQ(console::ServiceProgramPath(console), Bin("kelvanesched"));
    // Topic 1000 is the page's start.
    const std::string help = ReadFile(console::HelpFilePath(console));
    EXPECT_NE(help.find("<a name=\"1000\">"), std::string::npos);

    // The same console in its build folder finds the build tree's files.
    const fs::path built = fs::path(KELVANE_BUILD_DIR) / "console/kelvane";
    EXPECT_EQ(console::HelpFilePath(built), fs::path(KELVANE_BUILD_DIR) / "console/kelvane.html");
    EXPECT_EQ(console::ServiceProgramPath(built),
              fs::path(KELVANE_BUILD_DIR) / "service/kelvanesched");
    EXPECT_TRUE(fs::is_regular_file(console::HelpFilePath(built)));
    EXPECT_TRUE(IsExecutable(console::ServiceProgramPath(built)));
}

TEST_F(InstallTest, CommandLineToolsRunFromThePrefix) {
    TempStateFolder home;
    const std::map<std::string, std::string> env = {{"KELVANE_HOME", home.Path().string()}};

    const ProcessResult help = RunProcess({Bin("kelvane-zip").string(), "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: kelvane-zip"), std::string::npos) << help.out;

    const ProcessResult list = RunProcess({Bin("kelvane-sc").string(), "list"}, env);
    EXPECT_EQ(list.exitCode, 0) << list.out << list.err;
    EXPECT_EQ(list.err, "");

    // The installed zip tool writes an archive a peer accepts.
    WriteText(home.Path() / "in/a.txt", "alpha\n");
    const fs::path archive = home.Path() / "a.zip";
    const ProcessResult zip = RunProcess(
        {Bin("kelvane-zip").string(), "-r", archive.string(), (home.Path() / "in").string()});
    EXPECT_EQ(zip.exitCode, 0) << zip.err;
    EXPECT_EQ(zip.out, "1\n");
    EXPECT_EQ(RunProcess({"/usr/bin/unzip", "-t", archive.string()}).exitCode, 0);

    // The service program run by hand, without the manager, says so.
    const ProcessResult sched = RunProcess({Bin("kelvanesched").string()}, env);
    EXPECT_NE(sched.exitCode, 0);
    EXPECT_NE(sched.err.find("1063"), std::string::npos) << sched.err;
}

TEST_F(InstallTest, InstalledConsoleMakesAnAutomaticBackup) {
    TempStateFolder home;
    const PreparedHome prepared(home.Path());
    const ProcessResult run = RunAutomaticBackup(Bin("kelvane"), prepared);
    ExpectAutomaticBackup(Bin("kelvane"), prepared, run);
}

}  // namespace
}  // namespace kelvane::test
