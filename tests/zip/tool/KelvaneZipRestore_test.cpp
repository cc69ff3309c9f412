// kelvane-zip -t, -l and -x as an operator runs them: what they print and
// their exit codes (0 sound, 5 damaged or refused members, 4 an archive that
// cannot be read), the password from the environment as for writing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ArchiveCrafting.h"
#include "PeerTools.h"
#include "ToolSupport.h"
#include "WriterTestSupport.h"

namespace kelvane::testutil {
namespace {

class KelvaneZipRestore : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both programs are needed to build the archives these tests read; the AES test also needs
        // 7z.
        if (!PeerAvailable("python3") || !PeerAvailable("zip"))
            GTEST_SKIP() << "python3 and zip make the archives";
    }
    // The arguments follow the tool path, and the tool runs in the temp folder, where the archives
    // are made.
    PeerResult Tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ToolPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunPeer(argv, temp.Path());
    }
    TempFolder temp;
};

TEST_F(KelvaneZipRestore, TestNamesDamagedMembers) {
    WriteText(temp.Path() / "tree/a.txt", std::string(3000, 'a'));
    WriteText(temp.Path() / "tree/b.txt", "bbbb");
    // The options are quiet, recursive, no extra attributes and level 0 (stored), so the file data
    // lies uncompressed in the archive, and the test counts three members: the folder tree/ and
    // its two files.
    ASSERT_EQ(RunPeer({"zip", "-qrX0", "t.zip", "tree"}, temp.Path()).exitCode, 0);
    PeerResult result = Tool({"-t", "t.zip"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("3 members tested, 0 damaged"), std::string::npos)
        << result.output;

    auto bytes = ReadBytes(temp.Path() / "t.zip");
    const std::string data(bytes.begin(), bytes.end());
    // The first "bbbb" in the bytes is b.txt's stored data, since no name and no 'a' run contains
    // it; changing one byte keeps every size and offset but breaks that member's CRC.
    bytes[data.find("bbbb")] = 'X';
    WriteFileBytes(temp.Path() / "t.zip", bytes);
    result = Tool({"-t", "t.zip"});
    EXPECT_EQ(result.exitCode, 5) << result.output;
    EXPECT_NE(result.output.find("tree/b.txt: CRC mismatch"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("3 members tested, 1 damaged"), std::string::npos)
        << result.output;

    WriteText(temp.Path() / "not.zip", "not an archive at all");
    // A file that is not an archive and a file that does not exist both give 4.
    EXPECT_EQ(Tool({"-t", "not.zip"}).exitCode, 4);
    EXPECT_EQ(Tool({"-t", "missing.zip"}).exitCode, 4);
}

TEST_F(KelvaneZipRestore, TestWithPasswordFromTheEnvironment) {
    WriteText(temp.Path() / "s.txt", "secret");
    // With -P, zip uses the traditional cipher; the environment must then supply the same password
    // for -t.
    ASSERT_EQ(RunPeer({"zip", "-qX", "-P", "pw", "e.zip", "s.txt"}, temp.Path()).exitCode, 0);
    PeerResult result = Tool({"-t", "e.zip"});
    // Without a password the member is reported as a wrong password and the exit code is 5, like a
    // damaged member.
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_NE(result.output.find("s.txt: wrong password"), std::string::npos) << result.output;
    ::setenv("KELVANE_ZIP_PASSWORD", "pw", 1);
    result = Tool({"-t", "e.zip"});
    ::unsetenv("KELVANE_ZIP_PASSWORD");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    WriteText(temp.Path() / "pw.txt", "pw\n");
    // Extraction takes the password from a file as well; s.txt holds the 6 bytes of "secret".
    EXPECT_EQ(Tool({"-x", "--password-file", "pw.txt", "-d", "out", "e.zip"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(temp.Path() / "out/s.txt").size(), 6u);
    // A password on the command line is a usage error (2), even when it is the right one.
    EXPECT_EQ(Tool({"-t", "-P", "pw", "e.zip"}).exitCode, 2);
}

TEST_F(KelvaneZipRestore, ListShowsMembersAndTotal) {
    // The listing must show the stored timestamp next to a name, both names, the total size (1000
    // + 2 = 1002 bytes) and the member count.
    ASSERT_EQ(CraftArchive(temp.Path() / "l.zip",
                           {Member("one.txt", std::string(1000, '1')), Member("dir/two", "22")})
                  .exitCode,
              0);
    const PeerResult result = Tool({"-l", "l.zip"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("2021-03-04 05:06:08  one.txt"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("dir/two"), std::string::npos);
    EXPECT_NE(result.output.find("1002 "), std::string::npos);
    EXPECT_NE(result.output.find("2 members"), std::string::npos);
}

// An AES archive of 7z's: listed with its real method and its encryption,
// tested and extracted with the password; a wrong one is reported as such
// (exit 5, as for the traditional cipher) and extracts nothing.
TEST_F(KelvaneZipRestore, AesArchiveListedTestedAndExtracted) {
    if (!PeerAvailable("7z"))
        GTEST_SKIP() << "7z makes the archive";
    WriteText(temp.Path() / "s.txt", std::string(2000, 's'));
    WriteText(temp.Path() / "r.txt", "kept as it is");
    // Two runs add to one archive: s.txt compressed (-mx5) and r.txt stored (-mx0), so the listing
    // must show both Deflate/AES-256 and Stored/AES-256.
    ASSERT_EQ(
        RunPeer({"7z", "a", "-tzip", "-mem=AES256", "-ppw", "-mx5", "a.zip", "s.txt"}, temp.Path())
            .exitCode,
        0);
    ASSERT_EQ(
        RunPeer({"7z", "a", "-tzip", "-mem=AES256", "-ppw", "-mx0", "a.zip", "r.txt"}, temp.Path())
            .exitCode,
        0);
    PeerResult result = Tool({"-l", "a.zip"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Deflate/AES-256"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Stored/AES-256"), std::string::npos) << result.output;

    ::setenv("KELVANE_ZIP_PASSWORD", "wrong", 1);
    // A wrong password is reported for the compressed member when testing.
    result = Tool({"-t", "a.zip"});
    EXPECT_EQ(result.exitCode, 5) << result.output;
    EXPECT_NE(result.output.find("s.txt: wrong password"), std::string::npos) << result.output;
    // The check names r.txt, the stored member, so a stored AES member is also checked against the
    // password before anything is written.
    result = Tool({"-x", "-d", "bad", "a.zip"});
    EXPECT_EQ(result.exitCode, 5) << result.output;
    EXPECT_NE(result.output.find("r.txt: wrong password"), std::string::npos) << result.output;
    // The folder given to -d must exist but hold no file at all.
    EXPECT_TRUE(fs::is_empty(temp.Path() / "bad"));

    ::setenv("KELVANE_ZIP_PASSWORD", "pw", 1);
    result = Tool({"-t", "a.zip"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    result = Tool({"-x", "-d", "out", "a.zip"});
    ::unsetenv("KELVANE_ZIP_PASSWORD");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // With the right password both members come back byte for byte.
    EXPECT_EQ(ReadBytes(temp.Path() / "out/s.txt"), ReadBytes(temp.Path() / "s.txt"));
    EXPECT_EQ(ReadBytes(temp.Path() / "out/r.txt"), ReadBytes(temp.Path() / "r.txt"));
}

TEST_F(KelvaneZipRestore, ExtractExitCodes) {
    // One member name climbs out of the target folder with "../".
    ASSERT_EQ(CraftArchive(temp.Path() / "x.zip",
                           {Member("good.txt", "good"), Member("../evil.txt", "evil"),
                            Member("sub/ok.txt", "ok")})
                  .exitCode,
              0);
    // The unsafe member is refused and gives exit 5, while the others are still extracted;
    // temp/evil.txt is where "out/../evil.txt" would land.
    PeerResult result = Tool({"-x", "x.zip", "-d", "out"});
    EXPECT_EQ(result.exitCode, 5) << result.output;
    EXPECT_NE(result.output.find("../evil.txt: refused"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::exists(temp.Path() / "out/sub/ok.txt"));
    EXPECT_FALSE(fs::exists(temp.Path() / "evil.txt"));

    result = Tool({"-x", "x.zip", "-d", "out2", "*.txt"});  // the mask still takes ../evil.txt
    EXPECT_EQ(result.exitCode, 5);
    // These masks leave out ../evil.txt, so nothing is refused and the run gives 0.
    result = Tool({"-x", "x.zip", "-d", "out3", "good*", "sub/*"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // good.txt already exists in out3 from the run before, so it is kept rather than overwritten,
    // and the exit code is 5.
    result = Tool({"-x", "x.zip", "-d", "out3", "good*"});
    EXPECT_EQ(result.exitCode, 5) << "an existing file is kept: " << result.output;
    // With -o the existing file is overwritten and the run succeeds.
    result = Tool({"-x", "-o", "x.zip", "-d", "out3", "good*"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace kelvane::testutil
