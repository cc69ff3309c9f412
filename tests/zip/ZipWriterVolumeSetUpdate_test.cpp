// The last volume of a set named as the archive to update: an update writes
// one file and cannot go on, so it ends in an error that says why, never in a
// cancellation nobody made, and leaves every volume and the component's
// output mode as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "WriterTestSupport.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"

namespace kelvane::zip {
namespace {

using namespace kelvane::testutil;

std::string VolumeName(const fs::path& folder, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "set.%03d", n);
    return (folder / name).string();
}

TEST(VolumeSetUpdate, LastVolumeIsRefusedAsAVolumeOfASet) {
    struct Row {
        const char* label;
        std::int64_t blockSize;
        bool directoryOnLastVolume;
    };
    // Large volumes leave the whole directory on the last one, which is
    // read, and the set is refused as a whole (the members start on volume
    // 1); small ones spread it over several, and the request for the volume
    // it starts on is refused.
    const Row rows[] = {{"directory on the last volume", 10000, true},
                        {"directory over several volumes", 700, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempFolder temp;
        const fs::path tree = temp.Path() / "src";
        MakeSourceTree(tree, 5u, 30 * 1024);
        {
            TZipWriter writer;
            TMultiZipInfo info;
            info.MultiMode = TMultiMode::mmBlocks;
            info.FirstBlockSize = row.blockSize;
            info.BlockSize = row.blockSize;
            writer.SetMultiZipInfo(info);
            writer.SetZipName((temp.Path() / "set.zip").string());
            writer.SetStorePaths(true);
            writer.Recurse = true;
            writer.FilesList = {(tree / "*").string()};
            ASSERT_EQ(writer.Zip(), 8);
        }
        int count = 0;
        std::map<std::string, std::vector<std::uint8_t>> volumes;
        while (fs::exists(VolumeName(temp.Path(), count + 1))) {
            ++count;
            volumes[VolumeName(temp.Path(), count)] = ReadBytes(VolumeName(temp.Path(), count));
        }
        ASSERT_GE(count, 3);
        const auto names = FolderNames(temp.Path());

        // Whether or not a handler could name the other volumes.
        for (const bool handler : {false, true}) {
            SCOPED_TRACE(handler ? "with a volume handler" : "without a volume handler");
            TZipWriter writer;
            if (handler) {
                writer.OnGetNextDisk = [&](TZipReader&, int n, std::string& name) {
                    name = VolumeName(temp.Path(), n);
                };
            }
            writer.SetZipName(VolumeName(temp.Path(), count));
            writer.SetStorePaths(true);
            writer.Recurse = true;
            writer.FilesList = {(tree / "*").string()};
            try {
                writer.Zip();
                ADD_FAILURE() << "the update went on";
            } catch (const EUserCanceled& e) {
                ADD_FAILURE() << "reported as cancelled: " << e.what();
            } catch (const EVolumeNeeded& e) {
                const std::string text = e.what();
                EXPECT_NE(
                    text.find("is volume " + std::to_string(count) + " of a multi-volume set"),
                    std::string::npos)
                    << text;
                EXPECT_NE(text.find("cannot be updated"), std::string::npos) << text;
                EXPECT_EQ(text.find("needs volume 1:") != std::string::npos,
                          row.directoryOnLastVolume)
                    << text;
            }
            EXPECT_EQ(writer.MultiMode(), TMultiMode::mmNone);
            EXPECT_EQ(FolderNames(temp.Path()), names);
            for (const auto& [name, bytes] : volumes) EXPECT_TRUE(ReadBytes(name) == bytes) << name;

            // The component goes on making ordinary archives.
            writer.SetZipName((temp.Path() / "next.zip").string());
            writer.FilesList = {(tree / "*").string()};
            EXPECT_EQ(writer.Zip(), 8);
            EXPECT_TRUE(fs::exists(temp.Path() / "next.zip"));
            EXPECT_FALSE(fs::exists(temp.Path() / "next.001"));
            fs::remove(temp.Path() / "next.zip");
        }
    }
}

}  // namespace
}  // namespace kelvane::zip
