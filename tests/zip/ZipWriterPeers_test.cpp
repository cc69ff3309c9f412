// Archives the writer creates, checked by other programs: every level, with
// and without a password, paths stored or not; extraction gives back every
// file byte for byte under its name.
#include <gtest/gtest.h>

#include <string>

#include "WriterTestSupport.h"
#include "zip/ZipWriter.h"

namespace kelvane::zip {
namespace {

using namespace kelvane::testutil;

struct PeerCase {
    int level;
    std::string password;
    bool storePaths;
};

class ZipWriterPeers : public ::testing::TestWithParam<PeerCase> {
  protected:
    void SetUp() override {
        for (const char* peer : {"unzip", "7z", "python3"})
            if (!PeerAvailable(peer))
                GTEST_SKIP() << peer << " is not installed";
    }
};

TEST_P(ZipWriterPeers, PeersAcceptAndExtractEveryFile) {
    const PeerCase& c = GetParam();
    TempFolder temp;
    const fs::path tree = temp.Path() / "src";
    MakeSourceTree(tree, 1234u + static_cast<std::uint32_t>(c.level));
    TZipWriter writer;
    writer.SetZipName((temp.Path() / "out.zip").string());
    writer.PackLevel = c.level;
    writer.Password = c.password;
    writer.Recurse = true;
    writer.SetStorePaths(c.storePaths);
    writer.FilesList = {(tree / "*").string()};
    if (!c.storePaths) {
        writer.Recurse = false;
        writer.FilesList = {(tree / "sub" / "deeper" / "*").string(), (tree / "*.txt").string()};
    }
    const int count = writer.Zip();

    std::map<std::string, std::vector<std::uint8_t>> expected;
    if (c.storePaths) {
        expected = ExpectedMembers(tree, "/");
    } else {
        expected["big.log"] = ReadBytes(tree / "sub" / "deeper" / "big.log");
        for (const char* name : {"empty.txt", "readme.txt", "Отчёт за март.txt"})
            expected[name] = ReadBytes(tree / name);
    }
    EXPECT_EQ(count, static_cast<int>(expected.size()));
    ExpectPeersAccept(temp.Path() / "out.zip", expected, c.password);
    EXPECT_EQ(FolderNames(temp.Path()), (std::vector<std::string>{"out.zip", "src"}))
        << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Levels, ZipWriterPeers,
                         ::testing::Values(PeerCase{0, "", true}, PeerCase{1, "", true},
                                           PeerCase{6, "", true}, PeerCase{8, "", true},
                                           PeerCase{9, "", false}, PeerCase{8, "s3cret", true},
                                           PeerCase{2, "пароль", false}, PeerCase{6, "x", true}));

TEST(ZipWriterBasics, EmptyListAndNoArchiveMakeAnEmptyArchive) {
    TempFolder temp;
    TZipWriter writer;
    writer.SetZipName((temp.Path() / "empty.zip").string());
    EXPECT_EQ(writer.Zip(), 0);
    EXPECT_EQ(fs::file_size(temp.Path() / "empty.zip"), 22u);
    ExpectPythonReads(temp.Path() / "empty.zip", {}, "");
}

}  // namespace
}  // namespace kelvane::zip
