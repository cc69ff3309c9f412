// Updating an archive whose directory had to be rebuilt from the local
// headers: the archive written is an ordinary single-volume archive whatever
// disk numbers the damaged end record claimed, and members the end record
// announced that the walk could not find are reported, never dropped in
// silence.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "DirectoryDamage.h"
#include "WriterTestSupport.h"
#include "zip/ZipWriter.h"
#include "zip/format/EndCentral.h"
#include "zip/format/RecordBytes.h"
#include "zip/format/Zip64.h"

namespace kelvane::zip {
namespace {

using namespace kelvane::testutil;

constexpr int kMembers = 8;  // files of the source tree

class RebuiltArchiveUpdate : public AgedTreeTest {
  protected:
    void SetUp() override { MakeAgedTree(91u, 40 * 1024); }
    void Configure(TZipWriter& writer) {
        AgedTreeTest::Configure(writer);
        writer.PackLevel = 6;
    }
};

TEST_F(RebuiltArchiveUpdate, WritesOneVolumeAndReportsWhatWasNotFound) {
    struct Row {
        const char* label;
        DirectoryDamage damage;
        std::uint64_t found;  // members the walk finds
    };
    const Row rows[] = {
        {"volume 3 of 3, more announced than written", {2, kMembers + 3, {}}, kMembers},
        {"disk 0xFFFF, more announced than written", {0xFFFF, kMembers + 3, {}}, kMembers},
        {"volume 3 of 3, walk cut at the sixth member", {2, kMembers, 5}, 5},
        {"disk 0xFFFF, walk cut at the second member", {0xFFFF, kMembers, 1}, 1},
        {"disk 0xFFFF, announcing no more than found", {0xFFFF, kMembers, {}}, kMembers},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove(archive);
        {
            TZipWriter writer;
            Configure(writer);
            ASSERT_EQ(writer.Zip(), kMembers);
        }
        std::vector<std::uint8_t> bytes = ReadBytes(archive);
        ASSERT_TRUE(DamageDirectory(bytes, row.damage));
        WriteFileBytes(archive, bytes);

        // A newer file, so that the update compresses as well as copies.
        WriteText(tree / "readme.txt", "newer than its member");
        TZipWriter writer;
        Configure(writer);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;
        writer.OnMembersMissing = [&](TZipWriter&, std::uint64_t announced, std::uint64_t found) {
            reported.emplace_back(announced, found);
        };
        // Members after the cut come back from their files, as new members.
        const int compressed = writer.Zip();
        if (row.found == kMembers)
            EXPECT_EQ(compressed, 1);
        else
            EXPECT_GE(compressed, kMembers - static_cast<int>(row.found));
        const std::uint64_t announced = row.damage.announced;
        if (announced > row.found) {
            EXPECT_EQ(
                reported,
                (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{announced, row.found}}));
        } else {
            EXPECT_TRUE(reported.empty());
        }

        // One volume, nothing copied from the damaged record, no ZIP64.
        const std::vector<std::uint8_t> written = ReadBytes(archive);
        const std::size_t end = written.size() - kEndCentralSize;
        ASSERT_EQ(GetU32(&written[end]), kEndCentralSignature);
        EXPECT_EQ(GetU16(&written[end + 4]), 0);
        EXPECT_EQ(GetU16(&written[end + 6]), 0);
        EXPECT_EQ(GetU16(&written[end + 8]), kMembers);
        EXPECT_EQ(GetU16(&written[end + 10]), kMembers);
        EXPECT_NE(GetU32(&written[end - kZip64LocatorSize]), kZip64LocatorSignature);
        EXPECT_EQ(writer.DiskCount(), 1);
        EXPECT_EQ(writer.MultiMode(), TMultiMode::mmNone);
        TZipReader reader;
        reader.SetZipName(archive.string());
        reader.OpenArchive();
        EXPECT_FALSE(reader.Rebuilt());
        EXPECT_EQ(reader.Count(), kMembers);
        EXPECT_EQ(reader.DiskCount(), 1);
        reader.CloseArchive();
        ExpectPeersAccept(archive, ExpectedMembers(tree, "/"));
        SetMtime(tree / "readme.txt", base);
    }
}

// What the walk could not find is known as soon as the directory is read.
TEST_F(RebuiltArchiveUpdate, ReaderCountsTheMembersNotFound) {
    {
        TZipWriter writer;
        Configure(writer);
        ASSERT_EQ(writer.Zip(), kMembers);
    }
    std::vector<std::uint8_t> bytes = ReadBytes(archive);
    ASSERT_TRUE(DamageDirectory(bytes, {2, kMembers + 4, 3}));
    WriteFileBytes(archive, bytes);
    TZipReader reader;
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    EXPECT_TRUE(reader.Rebuilt());
    EXPECT_EQ(reader.Count(), 3);
    EXPECT_EQ(reader.MissingMembers(), kMembers + 4u - 3u);
    EXPECT_EQ(reader.DiskCount(), 1);
    EXPECT_EQ(reader.MultiMode(), TMultiMode::mmNone);
    EXPECT_EQ(reader.EndRecord().ThisDisk, 0u);
    EXPECT_EQ(reader.EndRecord().CentralStartDisk, 0u);
}

}  // namespace
}  // namespace kelvane::zip
