// ZIP64 at full size: a member of more than 4 GiB, an archive of more than
// 4 GiB, and 70,000 members, each created and then updated, checked by the
// peers (unzip -t, 7z t) and by Python's zipfile, which reads every member
// and compares it byte for byte with its source file.
//
// These write gigabytes, so they carry the CTest label "big" (run by the full
// test run, not by the sanitizer run) and are kept lean: the 4 GiB member is a
// sparse file, compressed at level 1; the big archive's incompressible bulk is
// an earlier backup of stored members written here directly (compressing
// 4 GiB of random bytes would take minutes), which the engine then updates
// twice, so it writes, reads and carries members past 4 GiB itself. Every
// test checks the free space first and removes its files when it ends.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "PeerTools.h"
#include "WriterTestSupport.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "zip/format/Crc32.h"
#include "zip/format/EndCentral.h"
#include "zip/format/RecordBytes.h"
#include "zip/format/Zip64.h"
#include "zip/format/ZipHeaderInfo.h"
#include "zip/io/FileStream.h"
#include "zip/io/FileUtils.h"

namespace kelvane::zip {
namespace {

namespace fs = std::filesystem;
using testutil::TempFolder;

constexpr std::uint64_t k4G = std::uint64_t{1} << 32;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Skips the test when the temporary folder's file system has less room.
bool EnoughRoom(const TempFolder& temp, std::uint64_t bytes) {
    struct statvfs st {};
    if (::statvfs(temp.Path().c_str(), &st) != 0)
        return false;
    return std::uint64_t{st.f_bavail} * st.f_frsize >= bytes;
}

// Random bytes from a fixed seed, cheap enough for gigabytes (xorshift64*).
class RandomBytes {
  public:
    explicit RandomBytes(std::uint64_t seed) : m_state(seed | 1) {}
    void Fill(std::vector<std::uint8_t>& buffer) {
        for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
            m_state ^= m_state >> 12;
            m_state ^= m_state << 25;
            m_state ^= m_state >> 27;
            PutU64(&buffer[i], m_state * 0x2545F4914F6CDD1Dull);
        }
    }

  private:
    std::uint64_t m_state;
};

void WriteRandomFile(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    RandomBytes random(seed);
    std::vector<std::uint8_t> chunk(4 * kMiB);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t left = size; left > 0;) {
        random.Fill(chunk);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    ASSERT_TRUE(out.good()) << path;
}

// Every file under `root` is a member (stored name = path relative to it),
// every member is such a file or one of `withoutFile` (members kept from an
// earlier backup whose files are gone), and each member reads back, its CRC
// checked by zipfile at the end of the read, equal to its file if it has one.
testutil::PeerResult PythonExtractsTree(const fs::path& archive, const fs::path& root,
                                        const std::vector<std::string>& withoutFile) {
    static const char* script = R"(
import os, sys, zipfile
archive, root, gone = sys.argv[1], sys.argv[2], set(sys.argv[3:])
files = set(gone)
for folder, _, names in os.walk(root):
    for n in names:
        files.add(os.path.relpath(os.path.join(folder, n), root))
with zipfile.ZipFile(archive) as z:
    names = z.namelist()
    if len(names) != len(set(names)) or set(names) != files:
        sys.exit('members differ from the files: %d members, %d files' % (len(names), len(files)))
    for info in z.infolist():
        source = None if info.filename in gone else os.path.join(root, info.filename)
        with z.open(info) as m, open(source or os.devnull, 'rb') as f:
            while True:
                a = m.read(1 << 22)
                b = f.read(1 << 22)
                if source and a != b:
                    sys.exit('content differs: ' + info.filename)
                if not a:
                    break
)";
    std::vector<std::string> argv = {"python3", "-c", script, archive.string(), root.string()};
    argv.insert(argv.end(), withoutFile.begin(), withoutFile.end());
    return testutil::RunPeer(argv);
}

// The three peers, side by side: each reads gigabytes on its own core.
void ExpectPeersAcceptTree(const fs::path& archive, const fs::path& root,
                           const std::vector<std::string>& withoutFile = {}) {
    auto unzip = std::async(std::launch::async, [&] {
        return testutil::RunPeer({"unzip", "-tq", archive.string()});
    });
    auto sevenZip = std::async(std::launch::async, [&] {
        return testutil::RunPeer({"7z", "t", archive.string()});
    });
    const auto python = PythonExtractsTree(archive, root, withoutFile);
    const auto unzipResult = unzip.get();
    const auto sevenZipResult = sevenZip.get();
    EXPECT_EQ(unzipResult.exitCode, 0) << "unzip -tq " << archive << "\n" << unzipResult.output;
    EXPECT_EQ(sevenZipResult.exitCode, 0) << "7z t " << archive << "\n" << sevenZipResult.output;
    EXPECT_EQ(python.exitCode, 0) << "python3 zipfile extraction of " << archive << "\n"
                                  << python.output;
}

// The archive's tail: whether the ZIP64 end record and locator precede the
// end record (no archive comment here).
bool HasZip64End(const fs::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(kEndCentralSize + kZip64LocatorSize), std::ios::end);
    std::uint8_t b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    return in.good() && GetU32(b) == kZip64LocatorSignature;
}

struct MemberFacts {
    std::uint64_t UncompressedSize = 0, CompressedSize = 0, RelativeOffset = 0;
    std::uint32_t Crc32 = 0;
    std::uint16_t VersionNeeded = 0;
};

// The member as the engine's reader reads it from the archive.
MemberFacts MemberNamed(const fs::path& archive, const std::string& name) {
    TZipReader reader;
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    for (int i = 0; i < reader.Count(); ++i) {
        const TZipHeaderInfo& m = reader.Member(i);
        if (m.StoredName() == name)
            return {m.UncompressedSize, m.CompressedSize, m.RelativeOffset, m.Crc32,
                    m.VersionNeeded};
    }
    ADD_FAILURE() << name << " is not a member of " << archive;
    return {};
}

void Configure(TZipWriter& writer, const fs::path& archive, const fs::path& root, int level) {
    writer.PackLevel = level;
    writer.SetRootDir(root.string());
    writer.SetRelativePaths(true);
    writer.Recurse = true;
    writer.SetZipName(archive.string());
    writer.FilesList = {(root / "*").string()};
}

// A sparse file of 4 GiB and 1 MiB with random data at both ends becomes a
// member whose uncompressed size needs ZIP64 while its compressed size does
// not; an update that adds a file keeps it with its data and sizes.
TEST(Zip64Big, MemberLargerThan4GiB) {
    TempFolder temp;
    if (!EnoughRoom(temp, 2 * 1024 * kMiB))
        GTEST_SKIP() << "less than 2 GiB free in " << temp.Path();
    const fs::path root = temp.Path() / "src";
    const fs::path archive = temp.Path() / "big.zip";
    fs::create_directories(root);
    const fs::path huge = root / "disk.img";
    const std::uint64_t hugeSize = k4G + kMiB;
    {
        RandomBytes random(20241215);
        std::vector<std::uint8_t> edge(kMiB / 2);
        std::fstream out(huge, std::ios::binary | std::ios::out | std::ios::trunc);
        random.Fill(edge);
        out.write(reinterpret_cast<const char*>(edge.data()),
                  static_cast<std::streamsize>(edge.size()));
        out.seekp(static_cast<std::streamoff>(hugeSize - edge.size()));
        random.Fill(edge);
        out.write(reinterpret_cast<const char*>(edge.data()),
                  static_cast<std::streamsize>(edge.size()));
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(fs::file_size(huge), hugeSize);
    testutil::WriteText(root / "notes.txt", "a small file next to the image\n");
    const std::time_t old = std::time(nullptr) - 86400;
    testutil::SetMtime(huge, old);
    testutil::SetMtime(root / "notes.txt", old);

    TZipWriter writer;
    Configure(writer, archive, root, 1);
    ASSERT_EQ(writer.Zip(), 2);
    const MemberFacts written = MemberNamed(archive, "disk.img");
    EXPECT_EQ(written.UncompressedSize, hugeSize);
    EXPECT_LT(written.CompressedSize, k4G);
    EXPECT_EQ(written.VersionNeeded, kZip64VersionNeeded);
    EXPECT_FALSE(HasZip64End(archive)) << "a small archive with one big member";
    {
        // The local header holds both sizes in its ZIP64 field.
        const auto head = testutil::ReadBytes(archive);  // small: the data compressed well
        const std::uint64_t at = written.RelativeOffset;
        ASSERT_EQ(GetU32(&head[at + 18]), kZip64Marker32);
        ASSERT_EQ(GetU32(&head[at + 22]), kZip64Marker32);
        const std::uint64_t x = at + 30 + GetU16(&head[at + 26]);
        EXPECT_EQ(GetU16(&head[x]), kZip64ExtraId);
        EXPECT_EQ(GetU64(&head[x + 4]), hugeSize);
        EXPECT_EQ(GetU64(&head[x + 12]), written.CompressedSize);
    }

    // The peers read the updated archive, which carries the member's bytes
    // as they were written (reading 4 GiB three times more would double the
    // test's time).
    testutil::WriteText(root / "added.txt", "added by the update\n");
    writer.FilesList = {(root / "*").string()};
    EXPECT_EQ(writer.Zip(), 1);
    const MemberFacts kept = MemberNamed(archive, "disk.img");
    EXPECT_EQ(kept.UncompressedSize, hugeSize);
    EXPECT_EQ(kept.CompressedSize, written.CompressedSize);
    EXPECT_EQ(kept.Crc32, written.Crc32);
    ExpectPeersAcceptTree(archive, root);
}

// A file that is small when it is opened and passes 4 GiB while it is read
// (a growing image or log) does not fit the classic placeholder written for
// it: the member is written again with the ZIP64 field reserved, never with
// truncated sizes.
TEST(Zip64Big, FileGrowingPast4GiBWhileReadIsWrittenAgainWithZip64) {
    TempFolder temp;
    if (!EnoughRoom(temp, 1024 * kMiB))
        GTEST_SKIP() << "less than 1 GiB free in " << temp.Path();
    const fs::path root = temp.Path() / "src";
    const fs::path archive = temp.Path() / "grown.zip";
    fs::create_directories(root);
    const fs::path growing = root / "growing.img";
    testutil::WriteText(growing, std::string(1000, 'g'));
    const std::uint64_t grownSize = k4G + 1000;

    TZipWriter writer;
    Configure(writer, archive, root, 1);
    // The file must grow while it is being read, which only the calling
    // thread's compression lets an event handler do.
    writer.Threads = 1;
    bool grown = false;
    writer.OnFilePercentDone = [&](TZipReader&, int) {
        if (!grown) {
            grown = true;
            fs::resize_file(growing, grownSize);  // sparse
        }
    };
    ASSERT_EQ(writer.Zip(), 1);
    ASSERT_TRUE(grown);
    const MemberFacts member = MemberNamed(archive, "growing.img");
    EXPECT_EQ(member.UncompressedSize, grownSize);
    EXPECT_EQ(member.VersionNeeded, kZip64VersionNeeded);
    const auto bytes = testutil::ReadBytes(archive);  // small: zeros compress well
    // Each header: its fixed part, the name, the ZIP64 field (20 bytes local,
    // 12 central) and the extended timestamp (9 bytes in both).
    EXPECT_EQ(bytes.size(), 30 + 11 + 20 + 9 + member.CompressedSize + 46 + 11 + 12 + 9 + 22)
        << "one local header with the ZIP64 field, no data left behind";
    // One peer suffices here: it inflates the 4 GiB and checks size and CRC.
    const auto sevenZip = testutil::RunPeer({"7z", "t", archive.string()});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
}

// An earlier backup of three large incompressible files (stored members,
// just under 4 GiB together, their files since removed, so the update keeps
// them and only their CRC can vouch for them) is updated: a new file pushes
// the archive past
// 4 GiB and puts the next member's local header beyond it, so the central
// directory needs ZIP64 offsets and the end records ZIP64's. A second update
// reads that archive back, keeps the members and recompresses the one that
// lies beyond 4 GiB in its place.
TEST(Zip64Big, ArchiveLargerThan4GiB) {
    TempFolder temp;
    if (!EnoughRoom(temp, 10 * 1024 * kMiB))
        GTEST_SKIP() << "less than 10 GiB free in " << temp.Path();
    const fs::path root = temp.Path() / "src";
    const fs::path archive = temp.Path() / "big.zip";
    fs::create_directories(root);
    const std::uint64_t partSize = 1352 * kMiB;  // three: 3.96 GiB
    const std::time_t old = std::time(nullptr) - 86400;
    {
        FileHandleStream out(archive.string(), kFmCreate);
        std::vector<std::unique_ptr<TZipHeaderInfo>> headers;
        std::vector<std::uint8_t> chunk(4 * kMiB);
        for (int part = 0; part < 3; ++part) {
            const std::string name = "part" + std::to_string(part) + ".bin";
            RandomBytes random(1000 + static_cast<std::uint64_t>(part));
            auto h = std::make_unique<TZipHeaderInfo>();
            h->SetFileName(name);
            h->CompressionMethod = 0;
            h->FileDateTime = UnixTimeToDosDateTime(old).value_or(0);
            h->UncompressedSize = h->CompressedSize = partSize;
            h->RelativeOffset = static_cast<std::uint64_t>(out.Position());
            h->SaveLocalToStream(out);
            Crc32Register crc;
            for (std::uint64_t left = partSize; left > 0; left -= chunk.size()) {
                random.Fill(chunk);
                crc.UpdateCrc(chunk.data(), chunk.size());
                out.WriteBuffer(chunk.data(), chunk.size());
            }
            h->Crc32 = crc.Value();
            const std::int64_t end = out.Position();
            out.SetPosition(static_cast<std::int64_t>(h->RelativeOffset));
            const std::uint64_t offset = h->RelativeOffset;
            h->SaveLocalToStream(out);
            h->RelativeOffset = offset;
            out.SetPosition(end);
            headers.push_back(std::move(h));
        }
        TEndCentral endRecord;
        endRecord.CentralDirOffset = static_cast<std::uint64_t>(out.Position());
        for (auto& h : headers) h->SaveCentralToStream(out);
        endRecord.CentralDirSize =
            static_cast<std::uint64_t>(out.Position()) - endRecord.CentralDirOffset;
        endRecord.TotalEntries = endRecord.EntriesThisDisk = headers.size();
        ASSERT_FALSE(endRecord.NeedsZip64());
        endRecord.SaveToStream(out);
    }
    ASSERT_LT(fs::file_size(archive), k4G);

    WriteRandomFile(root / "push.bin", 64 * kMiB, 77);
    testutil::WriteText(root / "beyond.txt", "the member past 4 GiB\n");
    testutil::SetMtime(root / "push.bin", old);
    testutil::SetMtime(root / "beyond.txt", old);

    TZipWriter writer;
    Configure(writer, archive, root, 1);
    // Plain entries keep their order: the push first, so the other lies past 4 GiB.
    writer.FilesList = {(root / "push.bin").string(), (root / "beyond.txt").string()};
    ASSERT_EQ(writer.Zip(), 2) << "the parts are kept, the two new files added";
    EXPECT_GT(fs::file_size(archive), k4G);
    EXPECT_TRUE(HasZip64End(archive));
    const MemberFacts beyond = MemberNamed(archive, "beyond.txt");
    EXPECT_GT(beyond.RelativeOffset, k4G);

    testutil::WriteText(root / "beyond.txt", "changed, and compressed again in its place\n");
    writer.FilesList = {(root / "*").string()};
    EXPECT_EQ(writer.Zip(), 1);
    const MemberFacts again = MemberNamed(archive, "beyond.txt");
    EXPECT_EQ(again.RelativeOffset, beyond.RelativeOffset);
    EXPECT_EQ(MemberNamed(archive, "part2.bin").CompressedSize, partSize);
    EXPECT_TRUE(HasZip64End(archive));
    ExpectPeersAcceptTree(archive, root, {"part0.bin", "part1.bin", "part2.bin"});
}

// 70,000 small files: more members than the classic end record can count.
// Created, then updated with one file changed; both archives are accepted by
// the peers and every file extracts exactly.
TEST(Zip64Big, SeventyThousandFilesCreatedAndUpdated) {
    // Removing 70,000 files from a disk-backed folder can take minutes; a
    // tmpfs with room takes them in a second.
    const fs::path shm = "/dev/shm";
    struct statvfs st {};
    const bool useShm =
        ::statvfs(shm.c_str(), &st) == 0 && std::uint64_t{st.f_bavail} * st.f_frsize >= 1024 * kMiB;
    TempFolder temp(useShm ? shm : fs::path());
    if (!EnoughRoom(temp, 1024 * kMiB))
        GTEST_SKIP() << "less than 1 GiB free in " << temp.Path();
    const fs::path root = temp.Path() / "src";
    const fs::path archive = temp.Path() / "many.zip";
    constexpr int kFiles = 70000;
    constexpr int kPerFolder = 1000;
    const std::time_t old = std::time(nullptr) - 86400;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / kPerFolder));
        if (i % kPerFolder == 0)
            fs::create_directories(folder);
        const fs::path file = folder / ("f" + std::to_string(i) + ".txt");
        {
            std::ofstream out(file, std::ios::binary);
            out << "file " << i << ": " << std::string(static_cast<std::size_t>(i % 97), 'x')
                << "\n";
        }
        testutil::SetMtime(file, old);
    }

    TZipWriter writer;
    Configure(writer, archive, root, 6);
    ASSERT_EQ(writer.Zip(), kFiles);
    EXPECT_TRUE(HasZip64End(archive));
    ExpectPeersAcceptTree(archive, root);

    const fs::path changed = root / "d42" / "f42424.txt";
    testutil::WriteText(changed, "changed after the first backup\n");
    writer.FilesList = {(root / "*").string()};
    EXPECT_EQ(writer.Zip(), 1);
    {
        TZipReader reader;
        reader.SetZipName(archive.string());
        reader.OpenArchive();
        EXPECT_EQ(reader.Count(), kFiles);
        EXPECT_EQ(reader.EndRecord().TotalEntries, static_cast<std::uint64_t>(kFiles));
    }
    ExpectPeersAcceptTree(archive, root);
}

}  // namespace
}  // namespace kelvane::zip
