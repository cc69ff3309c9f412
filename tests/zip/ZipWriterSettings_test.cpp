// The writer's settings and events: the coupling of the path settings, the
// stored folders, progress and cancellation plumbing, Dispose, comments
// written back, damaged existing archives,
// and multi-volume output read back through OnGetNextDisk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "WriterTestSupport.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"
#include "zip/format/RecordBytes.h"

namespace kelvane::zip {
namespace {

using namespace kelvane::testutil;

TEST(ZipWriterSettings, PathSettingsAreCoupled) {
    TZipWriter writer;
    writer.SetRelativePaths(true);
    EXPECT_TRUE(writer.StorePaths());
    EXPECT_TRUE(writer.Recurse);
    writer.SetStoreVolumes(true);
    writer.SetStorePaths(false);
    EXPECT_FALSE(writer.StoreVolumes());
    EXPECT_FALSE(writer.RelativePaths());
    writer.SetStoreVolumes(true);
    EXPECT_TRUE(writer.StorePaths());
}

TEST(ZipWriterSettings, StoredDirectories) {
    struct Case {
        bool relative;
        bool volumes;
        const char* root;
        const char* path;
        const char* stored;
    };
    const Case cases[] = {
        {false, false, "", "/home/op/Docs/x.txt", "home/op/Docs/"},
        {false, false, "", "/x.txt", ""},
        {false, true, "", "/home/op/x.txt", "/home/op/"},
        {true, false, "/home/op/", "/home/op/Docs/x.txt", "Docs/"},
        {true, false, "/home/op/", "/home/op/x.txt", ""},
        {true, false, "/home/op/", "/srv/x.txt",
         "srv/"},  // outside the root: never an absolute name
        {true, false, "/home/op/", "/home/OP/x.txt", "home/OP/"},
        {false, false, "", "rel/dir/x.txt", "rel/dir/"},
    };
    for (const auto& c : cases) {
        TZipWriter writer;
        writer.SetStorePaths(true);
        writer.SetRootDir(c.root);
        writer.SetRelativePaths(c.relative);
        writer.SetStoreVolumes(c.volumes);
        EXPECT_EQ(writer.StoredDirectory(c.path), c.stored) << c.path;
    }
}

class ZipWriterEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        tree = temp.Path() / "src";
        MakeSourceTree(tree, 5u, 200 * 1024);
        archive = temp.Path() / "a.zip";
        writer.SetZipName(archive.string());
        writer.SetStorePaths(true);
        writer.Recurse = true;
        writer.FilesList = {(tree / "*").string()};
    }
    TempFolder temp;
    fs::path tree;
    fs::path archive;
    TZipWriter writer;
};

TEST_F(ZipWriterEvents, ProgressReachesEachFileEndAndSkipsEmptyFiles) {
    std::map<std::string, int> lastPercent;
    std::string currentFile;
    std::vector<std::string> ended;
    int lastTotal = -1;
    writer.OnStartZip = [&](TZipWriter&, const std::string& name, TZipHeaderInfo&, bool&) {
        currentFile = name;
    };
    writer.OnFilePercentDone = [&](TZipReader&, int percent) {
        EXPECT_GE(percent, lastPercent[currentFile]);
        lastPercent[currentFile] = percent;
    };
    writer.OnTotalPercentDone = [&](TZipReader&, int percent) {
        EXPECT_GE(percent, lastTotal);
        lastTotal = percent;
    };
    writer.OnEndZip = [&](TZipWriter&, const std::string& name, std::uint64_t, std::uint64_t,
                          std::int64_t size) {
        ended.push_back(name);
        EXPECT_GT(size, 0);
    };
    EXPECT_EQ(writer.Zip(), 8);
    EXPECT_EQ(ended.size(), 8u);
    EXPECT_EQ(lastTotal, 100);
    EXPECT_EQ(lastPercent.count((tree / "empty.txt").string()), 0u);
    for (const auto& [name, percent] : lastPercent) EXPECT_EQ(percent, 100) << name;
}

// A list that mixes files, missing entries and folder masks: every missing
// entry is named once, in list order, with the list as it stands at that
// moment; the files come first, in list order, then what the masks find; a
// handler that adds an entry has it archived too.
TEST_F(ZipWriterEvents, MixedListKeepsOrderAndNamesEachMissingEntry) {
    const std::string readme = (tree / "readme.txt").string();
    const std::string big = (tree / "sub" / "deeper" / "big.log").string();
    const std::string missing1 = (tree / "gone-1").string();
    const std::string missing2 = (tree / "gone-2").string();
    const std::string mask = (tree / "sub" / "deeper" / "*").string();
    writer.Recurse = false;
    writer.FilesList = {mask, readme, missing1, mask, missing2, big};
    std::vector<std::string> missing;
    std::vector<std::vector<std::string>> listsSeen;
    writer.OnNoSuchFile = [&](TZipWriter& sender, const std::string& name) {
        missing.push_back(name);
        listsSeen.push_back(sender.FilesList);
        if (name == missing2)
            sender.FilesList.push_back((tree / "empty.txt").string());
    };
    std::vector<std::string> started;
    writer.OnStartZip = [&](TZipWriter&, const std::string& name, TZipHeaderInfo&, bool&) {
        started.push_back(name);
    };
    EXPECT_EQ(writer.Zip(), 3);
    EXPECT_EQ(missing, (std::vector<std::string>{missing1, missing2}));
    EXPECT_EQ(listsSeen.at(0), (std::vector<std::string>{readme, mask, missing2, big}));
    EXPECT_EQ(listsSeen.at(1), (std::vector<std::string>{readme, big}));
    EXPECT_EQ(started, (std::vector<std::string>{readme, big, (tree / "empty.txt").string()}));
}

TEST_F(ZipWriterEvents, SkipFromOnStartZipAndCancelIgnoredWithoutMessages) {
    writer.OnStartZip = [&](TZipWriter&, const std::string& name, TZipHeaderInfo&, bool& skip) {
        skip = name.find("noise") != std::string::npos;
    };
    writer.DoProcessMessages = false;
    writer.OnFilePercentDone = [](TZipReader& sender, int) { sender.RequestCancel(); };
    EXPECT_EQ(writer.Zip(), 7);
    auto expected = ExpectedMembers(tree, "/");
    expected.erase(fs::relative(tree / "sub" / "noise.bin", "/").string());
    ExpectPythonReads(archive, expected, "");
}

TEST_F(ZipWriterEvents, ProcessMessagesHookRunsAtCompressedWrites) {
    int pumped = 0;
    writer.ProcessMessages = [&] {
        if (++pumped == 3)
            writer.RequestCancel();
    };
    EXPECT_THROW(writer.Zip(), EUserCanceled);
    EXPECT_EQ(pumped, 3);
    EXPECT_FALSE(fs::exists(archive));
}

TEST_F(ZipWriterEvents, DisposeDeletesCompressedSourcesUnlessSkipped) {
    writer.Dispose = true;
    writer.FilesList = {(tree / "*.txt").string()};
    writer.Recurse = false;
    std::vector<std::string> asked;
    writer.OnDisposeFile = [&](TZipWriter&, const std::string& name, bool& skip) {
        asked.push_back(name);
        skip = name.find("readme") != std::string::npos;
    };
    EXPECT_EQ(writer.Zip(), 3);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_TRUE(fs::exists(tree / "readme.txt"));
    EXPECT_FALSE(fs::exists(tree / "empty.txt"));
    EXPECT_TRUE(fs::exists(tree / "sub" / "A.TXT"));
}

TEST_F(ZipWriterEvents, CommentChangedInMemoryIsWrittenWhenTheNameChanges) {
    writer.Zip();
    writer.SetArchiveComment("archive note");
    writer.SetMemberComment(0, "member note");
    writer.SetZipName((temp.Path() / "other.zip").string());
    const auto check = RunPeer({"python3", "-c",
                                "import sys,zipfile;z=zipfile.ZipFile(sys.argv[1]);"
                                "print(z.comment.decode(), z.infolist()[0].comment.decode())",
                                archive.string()});
    EXPECT_EQ(check.output, "archive note member note\n");
}

// Existing archives damaged in the ways a reader meets: the call fails with
// the reader's error or writes a whole archive from what could be read;
// never a crash, and on failure the archive is as it was.
TEST_F(ZipWriterEvents, DamagedExistingArchives) {
    writer.FilesList = {(tree / "*.txt").string()};
    writer.Recurse = false;
    writer.Zip();
    const auto good = ReadBytes(archive);
    const std::uint32_t centralOffset = GetU32(&good[good.size() - 22 + 16]);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        bool assumeBad;
        bool dataIntact = true;  // false: the damage is inside member data, which a copy keeps
    };
    const std::vector<Case> cases = {
        {"end record cut, assume multi", [](auto& b) { b.resize(b.size() - 10); }, false},
        {"end record cut, rebuilt", [](auto& b) { b.resize(b.size() - 10); }, true},
        {"wrong central offset", [](auto& b) { PutU32(&b[b.size() - 22 + 16], 7); }, false},
        {"wrong counts",
         [](auto& b) {
             PutU16(&b[b.size() - 22 + 8], 9);
             PutU16(&b[b.size() - 22 + 10], 9);
         },
         false},
        {"duplicate offsets",
         [&](auto& b) { PutU32(&b[centralOffset + 46 + GetU16(&b[centralOffset + 28]) + 42], 0); },
         false},
        {"truncated member", [&](auto& b) { b.erase(b.begin() + 40, b.begin() + 60); }, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        c.damage(bytes);
        WriteFileBytes(archive, bytes);
        TZipWriter again;
        again.SetZipName(archive.string());
        again.SetStorePaths(true);
        again.FilesList = {(tree / "readme.txt").string()};
        if (c.assumeBad)
            again.OnInCompleteZip = [](TZipReader&, TIncompleteZipMode& mode) {
                mode = TIncompleteZipMode::izAssumeBad;
            };
        try {
            again.Zip();
            if (c.dataIntact)
                ExpectPeerOk({"unzip", "-tq", archive.string()});
        } catch (const EZipError& e) {
            EXPECT_TRUE(ReadBytes(archive) == bytes) << e.what();
        }
        EXPECT_TRUE(Temporaries(temp.Path()).empty());
    }
}

// --- multi-volume output -------------------------------------------------

// Reads member `name`'s data from a volume set by its local header, inflates
// it with zlib and returns the bytes.
std::vector<std::uint8_t> ReadFromVolumes(const std::vector<fs::path>& volumes,
                                          const TZipHeaderInfo& member,
                                          TZipHeaderInfo* localRead = nullptr) {
    std::vector<std::uint8_t> joined;
    std::uint64_t start = 0;
    for (std::size_t v = 0; v < volumes.size(); ++v) {
        if (v == member.DiskNumberStart)
            start = joined.size();
        const auto bytes = ReadBytes(volumes[v]);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    const std::uint8_t* local = &joined[start + member.RelativeOffset];
    EXPECT_EQ(GetU32(local), kLocalHeaderSignature);
    if (localRead != nullptr) {
        TMemoryStream header(
            std::vector<std::uint8_t>(local, local + 30 + GetU16(local + 26) + GetU16(local + 28)));
        EXPECT_TRUE(localRead->ReadLocalFromStream(header));
    }
    const std::uint8_t* data = local + 30 + GetU16(local + 26) + GetU16(local + 28);
    std::vector<std::uint8_t> out(member.UncompressedSize);
    if (member.CompressionMethod == 0)
        return std::vector<std::uint8_t>(data, data + member.CompressedSize);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(member.CompressedSize);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

std::string VolumeName(const fs::path& folder, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "a.%03d", n);
    return (folder / name).string();
}

TEST_F(ZipWriterEvents, BlockVolumesReadBackThroughOnGetNextDisk) {
    TMultiZipInfo info;
    info.MultiMode = TMultiMode::mmBlocks;
    info.FirstBlockSize = 12000;
    info.BlockSize = 10000;
    writer.SetMultiZipInfo(info);
    EXPECT_EQ(writer.Zip(), 8);
    std::vector<fs::path> volumes;
    for (int n = 1; fs::exists(VolumeName(temp.Path(), n)); ++n)
        volumes.push_back(VolumeName(temp.Path(), n));
    ASSERT_GE(volumes.size(), 3u);
    EXPECT_EQ(writer.ZipName(), volumes.back().string());
    for (const auto& v : volumes) EXPECT_LE(fs::file_size(v), 12000u);

    TZipReader reader;
    reader.OnGetNextDisk = [&](TZipReader&, int n, std::string& name) {
        name = VolumeName(temp.Path(), n);
    };
    reader.SetZipName(volumes.back().string());
    reader.OpenArchive();
    ASSERT_EQ(reader.Count(), 8);
    const auto expected = ExpectedMembers(tree, "/");
    for (int i = 0; i < reader.Count(); ++i) {
        const TZipHeaderInfo& member = reader.Member(i);
        TZipHeaderInfo local;
        EXPECT_TRUE(ReadFromVolumes(volumes, member, &local) == expected.at(member.StoredName()))
            << member.StoredName();
        // Volumes carry what every archive does: the name in the Unicode
        // path field where it needs one, the time in UTC and the mode.
        struct stat status {};
        ASSERT_EQ(::stat(("/" + member.StoredName()).c_str(), &status), 0) << member.StoredName();
        EXPECT_EQ(local.StoredName(), member.StoredName());
        EXPECT_EQ(member.ModifiedTime, status.st_mtime) << member.StoredName();
        EXPECT_EQ(local.ModifiedTime, status.st_mtime) << member.StoredName();
        EXPECT_EQ(member.VersionMadeBy >> 8, kHostUnix);
        EXPECT_EQ(member.ExternalAttributes >> 16, status.st_mode & 0170777u);
    }
}

TEST_F(ZipWriterEvents, SingleBlockVolumeEndsUnderTheArchiveName) {
    TMultiZipInfo info;
    info.MultiMode = TMultiMode::mmBlocks;
    writer.SetMultiZipInfo(info);
    writer.Zip();
    EXPECT_EQ(FolderNames(temp.Path()), (std::vector<std::string>{"a.zip", "src"}));
    ExpectPythonReads(archive, ExpectedMembers(tree, "/"), "");
}

class SmallDisks : public TFileSystemOps {
  public:
    std::int64_t FreeSpace(const std::string&) override { return 15000; }
};

TEST_F(ZipWriterEvents, SpannedVolumesAskForEachDiskAndCancelRemovesThem) {
    TMultiZipInfo info;
    info.MultiMode = TMultiMode::mmSpan;
    writer.SetMultiZipInfo(info);
    writer.FileSystem = std::make_shared<SmallDisks>();
    std::vector<int> asked;
    writer.OnGetNextDisk = [&](TZipReader&, int n, std::string& name) {
        asked.push_back(n);
        fs::create_directories(temp.Path() / ("disk" + std::to_string(n)));
        name = (temp.Path() / ("disk" + std::to_string(n)) / "a.zip").string();
    };
    EXPECT_EQ(writer.Zip(), 8);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked.front(), 2);
    std::vector<fs::path> volumes = {archive};
    for (int n : asked) volumes.push_back(temp.Path() / ("disk" + std::to_string(n)) / "a.zip");
    for (const auto& v : volumes) EXPECT_LE(fs::file_size(v), 15000u);

    TZipReader reader;
    reader.OnGetNextDisk = [&](TZipReader&, int n, std::string& name) {
        name = volumes.at(n - 1).string();
    };
    reader.SetCheckDiskLabels(false);
    reader.SetZipName(volumes.back().string());
    reader.OpenArchive();
    ASSERT_EQ(reader.Count(), 8);
    const auto expected = ExpectedMembers(tree, "/");
    for (int i = 0; i < reader.Count(); ++i)
        EXPECT_TRUE(ReadFromVolumes(volumes, reader.Member(i)) ==
                    expected.at(reader.Member(i).StoredName()));

    for (const auto& v : volumes) fs::remove(v);
    TZipWriter cancelled;
    cancelled.SetZipName(archive.string());
    cancelled.SetStorePaths(true);
    cancelled.Recurse = true;
    cancelled.FilesList = {(tree / "*").string()};
    cancelled.SetMultiZipInfo(info);
    cancelled.FileSystem = std::make_shared<SmallDisks>();
    cancelled.OnGetNextDisk = [&](TZipReader&, int, std::string& name) { name.clear(); };
    try {
        cancelled.Zip();
        FAIL() << "no cancellation";
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User canceled Zip operation.");
    }
    EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
}  // namespace kelvane::zip
