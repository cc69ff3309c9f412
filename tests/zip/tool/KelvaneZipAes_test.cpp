// kelvane-zip --aes: AES-256 members that 7z and bsdtar open with the
// password from a file or the environment, and a usage error without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ToolSupport.h"

namespace kelvane::testutil {
namespace {

class KelvaneZipAes : public ::testing::Test {
  protected:
    // The password variable is cleared so that one set in the shell running the tests never
    // reaches the tool; the tests that need it set it themselves.
    void SetUp() override {
        for (const char* peer : {"7z", "bsdtar"})
            if (!PeerAvailable(peer))
                GTEST_SKIP() << peer << " is not installed";
        MakeSourceTree(temp.Path() / "docs", 5u, 50 * 1024);
        ::unsetenv("KELVANE_ZIP_PASSWORD");
    }
    // This clears the variable again, so a test that stops between its setenv and unsetenv leaves
    // no password behind for the next test.
    void TearDown() override { ::unsetenv("KELVANE_ZIP_PASSWORD"); }
    PeerResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), ToolPath());
        return RunPeer(args, temp.Path());
    }
    // What 7z says of each member's method, one line per member.
    std::vector<std::string> Methods(const std::string& archive, const std::string& password) {
        const PeerResult listed =
            RunPeer({"7z", "l", "-slt", "-p" + password, (temp.Path() / archive).string()});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        std::vector<std::string> methods;
        std::size_t at = 0;
        // Each match of "\nMethod = " in 7z's technical listing gives one value; adding 10 skips
        // that marker, which is a newline plus the nine characters "Method = ".
        while ((at = listed.output.find("\nMethod = ", at)) != std::string::npos) {
            at += 10;
            // The length is the distance to the next newline; on a last line with no newline, npos
            // minus at is still large enough that substr takes the rest.
            methods.push_back(listed.output.substr(at, listed.output.find('\n', at) - at));
        }
        return methods;
    }
    TempFolder temp;
};

TEST_F(KelvaneZipAes, PasswordFromFileOrEnvironmentGivesAesMembers) {
    // The password is non-ASCII and ends in a newline; 7z and bsdtar open the archive with the
    // same text without the newline, so the tool does not take the newline as part of the
    // password.
    WriteText(temp.Path() / "pw.txt", "пароль-AES\n");
    const PeerResult fromFile =
        Run({"--aes", "--password-file", "pw.txt", "-r", "a.zip", "docs/*"});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.output;
    ::setenv("KELVANE_ZIP_PASSWORD", "env-secret", 1);
    // No password option is given here, so the password can only come from the environment.
    const PeerResult fromEnvironment = Run({"-r", "-1", "--aes", "b.zip", "docs/*"});
    ::unsetenv("KELVANE_ZIP_PASSWORD");
    ASSERT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.output;
    // Nothing newer: the second run compresses nothing and leaves the archive
    // as it was, AES members and their headers included.
    const std::vector<std::uint8_t> made = ReadBytes(temp.Path() / "a.zip");
    // The tool prints how many files it wrote; "0" plus identical bytes shows that the AES members
    // are kept as they are, not re-encrypted.
    const PeerResult again = Run({"--aes", "--password-file", "pw.txt", "-r", "a.zip", "docs/*"});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output, "0\n");
    EXPECT_TRUE(ReadBytes(temp.Path() / "a.zip") == made);

    for (const auto& [archive, password] :
         {std::pair<std::string, std::string>{"a.zip", "пароль-AES"}, {"b.zip", "env-secret"}}) {
        SCOPED_TRACE(archive);
        const std::vector<std::string> methods = Methods(archive, password);
        // Every member is expected, and each method must start with AES-256 (rfind at 0 tests for
        // a prefix).
        EXPECT_EQ(methods.size(), 8u);
        for (const std::string& method : methods)
            EXPECT_EQ(method.rfind("AES-256", 0), 0u) << method;
        ExpectPeerOk({"7z", "t", "-p" + password, (temp.Path() / archive).string()});
        const fs::path out = temp.Path() / ("out-" + archive);
        fs::create_directories(out);
        // bsdtar is told to read names as CP866, and the tree comparison below passes only if the
        // names read that way match the source names.
        ExpectPeerOk({"bsdtar", "-x", "--options", "hdrcharset=CP866", "--passphrase", password,
                      "-f", (temp.Path() / archive).string(), "-C", out.string()});
        EXPECT_TRUE(TreeContents(out / "docs") == TreeContents(temp.Path() / "docs"));
    }
}

TEST_F(KelvaneZipAes, AesWithoutPasswordIsAUsageError) {
    const PeerResult refused = Run({"--aes", "-r", "c.zip", "docs/*"});
    // Exit code 2 is the usage error, the same one the other tool tests expect for bad arguments,
    // and no archive is created.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.output.find("--aes needs a password"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(temp.Path() / "c.zip"));
    // The help text must document the option.
    const PeerResult help = Run({"--help"});
    EXPECT_NE(help.output.find("--aes"), std::string::npos) << help.output;
}

}  // namespace
}  // namespace kelvane::testutil
