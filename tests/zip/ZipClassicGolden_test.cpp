// Archives within the classic limits (under 4 GiB, under 65535 members) are
// written without any ZIP64 record, and their bytes are pinned here: size
// and CRC-32 of the whole archive, for a fixed source tree with fixed times
// in UTC and fixed modes, at several levels, and after an update that keeps
// some members and recompresses one. A change in any header, flag or
// version shows here (as would a change of the compressor's output, which
// is fixed by its rules). The whole-archive figures were taken again when
// new members learnt the made-on-Unix mode, the extended timestamp and the
// Unicode path field (headers only: 9 bytes of timestamp in each header of
// the 8 members, the Unicode path in both headers of the 3 names outside
// ASCII); the members' data figures were taken before that change, from the
// engine as it was, and still hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "WriterTestSupport.h"
#include "zip/ZipWriter.h"
#include "zip/format/Crc32.h"

namespace kelvane::zip {
namespace {

namespace fs = std::filesystem;
using testutil::TempFolder;

struct Golden {
    int level;
    bool update;  // a second run after one file became newer
    std::uint64_t size;
    std::uint32_t crc;
    // CRC-32 of every member's data (encryption header and compressed bytes,
    // in archive order) without the records around them: headers may learn
    // new fields, the data never change.
    std::uint32_t dataCrc;
};

// 1 January 2024 00:00:00 UTC, and a day later for the changed file.
constexpr std::time_t kSourceTime = 1704067200;

// The members' data one behind the other, as their local headers place them.
std::uint32_t MemberDataCrc(const fs::path& archive) {
    TZipReader reader;
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    const auto bytes = testutil::ReadBytes(archive);
    Crc32Register crc;
    for (int i = 0; i < reader.Count(); ++i) {
        const TMemberSpan span = reader.MemberSpan(i);
        crc.UpdateCrc(bytes.data() + span.DataOffset, static_cast<std::size_t>(span.DataLength));
    }
    reader.CloseArchive();
    return crc.Value();
}

std::vector<std::string> SortedFiles(const fs::path& tree) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ZipClassicGolden, ArchivesWithinClassicLimitsAreUnchanged) {
    const testutil::TimeZone utc("UTC");  // DOS times are local: the figures hold in UTC
    const std::vector<Golden> table = {
        {0, false, 71263, 0x6F73F9FF, 0x50474AD9}, {1, false, 68896, 0x072362E2, 0x470A4131},
        {6, false, 53462, 0xC17BB83B, 0x6C7279F5}, {8, false, 50536, 0xD92B7C68, 0xB7B56660},
        {9, false, 50539, 0xFB83B5BF, 0x0E128D6D}, {6, true, 53463, 0x81CE52B6, 0x509E95ED},
    };
    for (const auto& row : table) {
        SCOPED_TRACE("level " + std::to_string(row.level) + (row.update ? " update" : ""));
        TempFolder temp;
        const fs::path tree = temp.Path() / "src";
        testutil::MakeSourceTree(tree, 20241215u);
        for (const auto& file : SortedFiles(tree)) {
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
            testutil::SetMtime(file, kSourceTime);
        }
        const fs::path archive = temp.Path() / "a.zip";
        TZipWriter writer;
        writer.PackLevel = row.level;
        writer.SetRootDir(tree.string());
        writer.SetRelativePaths(true);
        writer.SetZipName(archive.string());
        writer.FilesList = SortedFiles(tree);
        writer.Zip();
        if (row.update) {
            testutil::WriteText(tree / "readme.txt", "A newer text, compressed again.\n");
            testutil::SetMtime(tree / "readme.txt", kSourceTime + 86400);
            writer.FilesList = SortedFiles(tree);
            EXPECT_EQ(writer.Zip(), 1);
        }
        const auto bytes = testutil::ReadBytes(archive);
        const std::uint32_t crc = Crc32Of(bytes.data(), bytes.size());
        char actual[64];
        std::snprintf(actual, sizeof actual, "%zu, 0x%08X", bytes.size(), crc);
        EXPECT_EQ(bytes.size(), row.size) << actual;
        EXPECT_EQ(crc, row.crc) << actual;
        const std::uint32_t dataCrc = MemberDataCrc(archive);
        EXPECT_EQ(dataCrc, row.dataCrc) << "member data: " << std::hex << dataCrc;
    }
}

}  // namespace
}  // namespace kelvane::zip
