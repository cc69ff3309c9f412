// Archives the writer creates, checked by other programs: every level, with
// and without a password, paths stored or not; extraction gives back every
// file byte for byte under its name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <map>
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

// Names, times and modes as Linux extractors restore them. The names are in
// 866 (Cyrillic) and UTF-8 under bit 11 (Japanese, the euro sign); the
// times are odd seconds, which the DOS date-time cannot hold; the modes
// are a private file, a script and a plain file. Each row takes another
// road through the writer: the pool, the caller's thread, the multi-volume
// path (a single volume, which is an ordinary archive), with and without a
// password.
struct RestoreCase {
    const char* label;
    unsigned threads;
    bool volumes;
    std::string password;
};

void PrintTo(const RestoreCase& row, std::ostream* out) {
    *out << row.label;
}

class LinuxExtractors : public ::testing::TestWithParam<RestoreCase> {
  protected:
    void SetUp() override {
        for (const char* peer : {"unzip", "7z", "bsdtar"})
            if (!PeerAvailable(peer))
                GTEST_SKIP() << peer << " is not installed";
    }
};

// The tree, as stored name -> what a restore must give back.
std::map<std::string, RestoredFile> MakeNamesAndModesTree(const fs::path& root) {
    const struct {
        const char* name;
        std::string content;
        unsigned mode;
    } files[] = {
        {"Отчёт за март.txt", "Данные отчёта\n", 0644},
        {"Папка/ключ.pem", "-----BEGIN PRIVATE KEY-----\n", 0600},
        {"日本語/資料.txt", std::string(3000, 'j') + "\n", 0644},
        {"€uro.txt", "the euro sign has no 866 form\n", 0640},
        {"private.key", "only the owner reads this\n", 0600},
        {"run.sh", "#!/bin/sh\necho backup done\n", 0755},
    };
    std::map<std::string, RestoredFile> expected;
    std::time_t when = 1700000001;  // odd seconds all
    for (const auto& f : files) {
        const fs::path path = root / f.name;
        WriteText(path, f.content);
        ::chmod(path.c_str(), f.mode);
        SetMtime(path, when);
        expected[f.name] = {ReadBytes(path), when, f.mode};
        when += 86400 * 3 + 7;
    }
    return expected;
}

TEST_P(LinuxExtractors, RestoreEveryNameTimeAndMode) {
    const RestoreCase& row = GetParam();
    TempFolder temp;
    const fs::path tree = temp.Path() / "src";
    const auto expected = MakeNamesAndModesTree(tree);
    const fs::path archive = temp.Path() / "out.zip";
    TZipWriter writer;
    writer.SetZipName(archive.string());
    writer.SetRootDir(tree.string());
    writer.SetRelativePaths(true);
    writer.FilesList = {(tree / "*").string()};
    writer.Threads = row.threads;
    writer.Password = row.password;
    if (row.volumes) {
        TMultiZipInfo info;
        info.MultiMode = TMultiMode::mmBlocks;
        writer.SetMultiZipInfo(info);
    }
    EXPECT_EQ(writer.Zip(), static_cast<int>(expected.size()));
    ExpectLinuxExtractorsRestore(archive, expected, row.password);

    // Our own reader gives every name back, and the time in UTC.
    TZipReader reader;
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    ASSERT_EQ(reader.Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < reader.Count(); ++i) {
        const TZipHeaderInfo& member = reader.Member(i);
        const auto found = expected.find(member.StoredName());
        ASSERT_NE(found, expected.end()) << member.StoredName();
        EXPECT_EQ(member.ModifiedTime, found->second.modified) << member.StoredName();
        EXPECT_EQ((member.ExternalAttributes >> 16) & 0777u, found->second.mode);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, LinuxExtractors,
                         ::testing::Values(RestoreCase{"Pool", 0, false, ""},
                                           RestoreCase{"OneThread", 1, false, ""},
                                           RestoreCase{"PoolEncrypted", 0, false, "пароль"},
                                           RestoreCase{"Volumes", 1, true, ""},
                                           RestoreCase{"VolumesEncrypted", 1, true, "s3cret"}),
                         [](const auto& row) { return std::string(row.param.label); });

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
