// Archives over several volumes, read back through OnGetNextDisk: sets laid
// out as a spanning writer lays them out, and a split set written by Info-ZIP.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ReaderFixtures.h"
#include "zip/ZipErrors.h"
#include "zip/ZipReader.h"
#include "zip/format/Crc32.h"

namespace kelvane::zip {
namespace {

namespace fs = std::filesystem;
using testutil::TempFolder;

std::string VolumeName(const fs::path& folder, int n) {
    char ext[16];
    std::snprintf(ext, sizeof ext, ".%03d", n);
    return (folder / ("set" + std::string(ext))).string();
}

// The mt19937 seed is fixed, so every run builds the same nine members. Contents run from 300
// bytes up to 300 + 250 * 8 = 2300 bytes of random data. Odd indexes go in "sub/", and indexes 0,
// 3 and 6 carry a file comment.
std::vector<testutil::HandMadeMember> SetMembers() {
    std::vector<testutil::HandMadeMember> members;
    std::mt19937 rng(99);
    for (int i = 0; i < 9; ++i) {
        std::string content(static_cast<std::size_t>(300 + 250 * i), '\0');
        for (auto& c : content) c = static_cast<char>(rng());
        members.push_back({i % 2 ? "sub/" : "", "file" + std::to_string(i) + ".bin", content, false,
                           i % 3 == 0 ? "comment " + std::to_string(i) : ""});
    }
    return members;
}

// Writes the set as set.001, set.002, ... and answers OnGetNextDisk with them.
class VolumeSets : public ::testing::Test {
  protected:
    // Volume files are numbered from 1, while set.volumes is indexed from 0. The reader is pointed
    // at the last volume, where the end record lives, and it must ask the handler for every other
    // volume.
    void Write(const testutil::VolumeSet& set) {
        m_count = static_cast<int>(set.volumes.size());
        for (int n = 1; n <= m_count; ++n)
            testutil::WriteFileBytes(VolumeName(m_tmp.Path(), n),
                                     set.volumes[static_cast<std::size_t>(n - 1)]);
        // Each request is recorded in m_asked so tests can check the order. A number outside
        // 1..m_count gets an empty name, which the reader treats as a refusal.
        m_reader.OnGetNextDisk = [this](TZipReader&, int n, std::string& name) {
            m_asked.push_back(n);
            name = n >= 1 && n <= m_count ? VolumeName(m_tmp.Path(), n) : std::string();
        };
        m_reader.SetZipName(VolumeName(m_tmp.Path(), m_count));
    }
    // Compares the loaded directory with the builder's record of where each member landed. The
    // members must be given in the order they were built.
    void ExpectDirectory(const testutil::VolumeSet& set,
                         const std::vector<testutil::HandMadeMember>& members,
                         const std::string& archiveComment) {
        ASSERT_EQ(m_reader.Count(), static_cast<int>(members.size()));
        EXPECT_FALSE(m_reader.Rebuilt());
        EXPECT_EQ(m_reader.MultiMode(), TMultiMode::mmBlocks);
        EXPECT_EQ(m_reader.DiskCount(), m_count);
        // Disk numbers count from 0, so after the directory is read the current disk is the last
        // file. With five volumes that is set.005, disk 4.
        EXPECT_EQ(m_reader.CurrentDisk(), m_count - 1);
        for (int i = 0; i < m_reader.Count(); ++i) {
            const auto k = static_cast<std::size_t>(i);
            const TZipHeaderInfo& m = m_reader.Member(i);
            SCOPED_TRACE(members[k].fileName);
            EXPECT_EQ(m.StoredName(), members[k].directory + members[k].fileName);
            // set.disks and set.offsets hold each member's zero-based volume and its offset within
            // that volume, as the builder laid them out.
            EXPECT_EQ(m.DiskNumberStart, set.disks[k]);
            EXPECT_EQ(m.RelativeOffset, set.offsets[k]);
            EXPECT_EQ(m.Crc32, Crc32Of(members[k].content.data(), members[k].content.size()));
            // Comments are loaded while their volume is open.
            if (!members[k].comment.empty()) {
                ASSERT_TRUE(m.FileComment().has_value());
                EXPECT_EQ(*m.FileComment(), members[k].comment);
            }
        }
        if (!archiveComment.empty()) {
            ASSERT_TRUE(m_reader.EndRecord().ZipComment().has_value());
            EXPECT_EQ(*m_reader.EndRecord().ZipComment(), archiveComment);
        }
    }

    // Each fixture instance owns its own folder, so the volume files of one test never meet
    // another's.
    TempFolder m_tmp;
    TZipReader m_reader;
    int m_count = 0;
    // One-based volume numbers passed to OnGetNextDisk, in the order they were asked for.
    std::vector<int> m_asked;
};

// With 400-byte volumes and members of up to 2300 bytes, the set spans many volumes. The second
// assertion makes sure the central directory itself crosses at least one volume boundary.
TEST_F(VolumeSets, CentralDirectoryOverSeveralVolumes) {
    const auto members = SetMembers();
    const auto set = testutil::BuildStoredVolumes(members, 400, "set comment");
    ASSERT_GE(set.volumes.size(), 5u);
    ASSERT_LT(set.centralStartDisk + 1, set.volumes.size())
        << "the fixture must span the directory";
    Write(set);
    m_reader.KeepZipOpen = true;
    m_reader.OpenArchive();
    ExpectDirectory(set, members, "set comment");
    // First the volume where the directory starts, then each next one.
    ASSERT_FALSE(m_asked.empty());
    // centralStartDisk counts from 0 and requests count from 1, so a directory starting on disk 2
    // must first be asked for as volume 3.
    EXPECT_EQ(m_asked.front(), static_cast<int>(set.centralStartDisk) + 1);
    for (std::size_t i = 1; i < m_asked.size(); ++i) EXPECT_EQ(m_asked[i], m_asked[i - 1] + 1);
    EXPECT_EQ(m_asked.back(), m_count);

    // A member's local header is found on its own volume.
    m_asked.clear();
    // Member 0 starts the archive, so it sits on disk 0 at offset 0. Reading its span needs volume
    // 1 and nothing else.
    const TMemberSpan span = m_reader.MemberSpan(0);
    EXPECT_EQ(span.Disk, 0u);
    EXPECT_EQ(span.LocalOffset, 0u);
    EXPECT_EQ(m_asked, std::vector<int>{1});
}

// A central header's fixed part is 46 bytes in the ZIP format, so cuts of 1, 4, 20 and 45 bytes
// all split a header before its name begins.
TEST_F(VolumeSets, CentralHeaderCutInsideItsFixedPart) {
    const auto members = SetMembers();
    for (std::size_t cut : {1u, 4u, 20u, 45u}) {
        SCOPED_TRACE("cut after " + std::to_string(cut));
        // Each cut gets its own folder and its own reader, so no volume or state carries over
        // between iterations.
        TempFolder tmp;
        // The 1 MiB volume size leaves the cut as the only split, which is why exactly two volumes
        // are expected.
        const auto set = testutil::BuildStoredVolumes(members, 1 << 20, "", cut);
        ASSERT_EQ(set.volumes.size(), 2u);
        m_count = 2;
        for (int n = 1; n <= 2; ++n)
            testutil::WriteFileBytes(VolumeName(tmp.Path(), n),
                                     set.volumes[static_cast<std::size_t>(n - 1)]);
        TZipReader reader;
        std::vector<int> asked;
        reader.OnGetNextDisk = [&](TZipReader&, int n, std::string& name) {
            asked.push_back(n);
            name = n <= 2 ? VolumeName(tmp.Path(), n) : std::string();
        };
        reader.SetZipName(VolumeName(tmp.Path(), 2));
        reader.OpenArchive();
        ASSERT_EQ(reader.Count(), static_cast<int>(members.size()));
        EXPECT_EQ(reader.Member(1).StoredName(), members[1].directory + members[1].fileName);
        // The second member's central header must still be found at the directory offset counted
        // straight through, even though the volume break falls inside the header before it.
        EXPECT_EQ(reader.Member(1).CentralOffset,
                  set.centralOffset + reader.Member(0).CentralSize());
        // The reader starts on volume 2 by name, asks for volume 1 where the directory begins,
        // then asks for volume 2 again to finish.
        EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    }
}

TEST_F(VolumeSets, RefusedVolumeRequestsCancel) {
    const auto set = testutil::BuildStoredVolumes(SetMembers(), 400, "c");
    Write(set);
    // Both variants must end the same way: with no handler set, and with a handler that returns an
    // empty name.
    for (int variant = 0; variant < 2; ++variant) {
        if (variant == 0)
            m_reader.OnGetNextDisk = nullptr;  // no handler counts as cancelled
        else
            m_reader.OnGetNextDisk = [](TZipReader&, int, std::string& name) { name.clear(); };
        m_reader.SetZipName(VolumeName(m_tmp.Path(), m_count));
        try {
            m_reader.OpenArchive();
            FAIL() << "not cancelled";
        } catch (const EUserCanceled& e) {
            EXPECT_STREQ(e.what(), "User canceled loading new disk.");
        }
        // A cancelled load leaves no members behind.
        EXPECT_EQ(m_reader.Count(), 0);
    }
}

TEST_F(VolumeSets, MissingVolumeIsAskedForAgain) {
    const auto set = testutil::BuildStoredVolumes(SetMembers(), 400);
    Write(set);
    int missing = 0;
    m_reader.OnGetNextDisk = [&](TZipReader&, int n, std::string& name) {
        m_asked.push_back(n);
        // The first two requests get a path that does not exist, and from the third on the real
        // volume is returned.
        if (missing++ < 2) {
            name = (m_tmp.Path() / "not-there.001").string();
            return;
        }
        name = VolumeName(m_tmp.Path(), n);
    };
    m_reader.OpenArchive();
    EXPECT_EQ(m_reader.Count(), 9);
    ASSERT_GE(m_asked.size(), 3u);
    // The reader asks again for the same volume number until it receives a name it can open, so
    // requests 0 and 2 carry the same number.
    EXPECT_EQ(m_asked[0], m_asked[2]) << "the same volume asked for until it exists";
}

// A split archive written by Info-ZIP (zip -s): its own volume names, a
// spanning signature in front of the first volume, local headers counted
// from each volume's start.
TEST(PeerVolumes, InfoZipSplitArchive) {
    if (!testutil::PeerAvailable("zip"))
        GTEST_SKIP() << "zip not installed";
    TempFolder tmp;
    const fs::path src = tmp.Path() / "src";
    fs::create_directories(src);
    // The fixed seed makes the four random files, each 60000 to 63000 bytes, the same on every
    // run. Stored with -0, about 246 KB split at 64k gives at least three pieces.
    std::mt19937 rng(4242);
    std::vector<std::string> names, contents;
    for (int i = 0; i < 4; ++i) {
        std::string content(static_cast<std::size_t>(60000 + 1000 * i), '\0');
        for (auto& c : content) c = static_cast<char>(rng());
        names.push_back("part" + std::to_string(i) + ".bin");
        contents.push_back(content);
        std::ofstream(src / names.back(), std::ios::binary) << content;
    }
    std::vector<std::string> argv = {
        "zip", "-q", "-X", "-0", "-s", "64k", (tmp.Path() / "split.zip").string()};
    argv.insert(argv.end(), names.begin(), names.end());
    const auto r = testutil::RunPeer(argv, src);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Info-ZIP names the pieces split.z01, split.z02, ... and gives the last one the .zip name.
    // The loop stops at the first missing .zNN, so volumes ends as the count of .zNN files plus
    // one, which is the total number of volumes.
    int volumes = 1;
    while (fs::exists(tmp.Path() /
                      ("split.z" + std::string(volumes < 10 ? "0" : "") + std::to_string(volumes))))
        ++volumes;
    ASSERT_GE(volumes, 3);

    TZipReader reader;
    // Requests run from 1 to volumes: the last one maps to split.zip, lower numbers map to the
    // zero-padded .zNN files, and anything beyond gets an empty name.
    reader.OnGetNextDisk = [&](TZipReader&, int n, std::string& name) {
        char file[32];
        std::snprintf(file, sizeof file, "split.z%02d", n);
        name = n == volumes  ? (tmp.Path() / "split.zip").string()
               : n < volumes ? (tmp.Path() / file).string()
                             : std::string();
    };
    reader.SetZipName((tmp.Path() / "split.zip").string());
    reader.OpenArchive();
    ASSERT_EQ(reader.Count(), 4);
    EXPECT_EQ(reader.MultiMode(), TMultiMode::mmBlocks);
    EXPECT_EQ(reader.DiskCount(), volumes);
    std::uint32_t lastDisk = 0;
    for (int i = 0; i < 4; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const TZipHeaderInfo& m = reader.Member(i);
        EXPECT_EQ(m.StoredName(), names[k]);
        EXPECT_EQ(m.UncompressedSize, contents[k].size());
        EXPECT_EQ(m.Crc32, Crc32Of(contents[k].data(), contents[k].size()));
        // Info-ZIP writes the files in order, so start disks can only stay the same or grow.
        EXPECT_GE(m.DiskNumberStart, lastDisk);
        lastDisk = m.DiskNumberStart;
        const TMemberSpan span = reader.MemberSpan(i);
        // The span has to land on the member's own volume, with the local name length read from
        // the local header found there.
        EXPECT_EQ(span.Disk, m.DiskNumberStart);
        EXPECT_EQ(span.LocalNameLength, names[k].size());
    }
    // At least one member must start past the first volume, or the split would not have been
    // exercised.
    EXPECT_GT(lastDisk, 0u);
}

}  // namespace
}  // namespace kelvane::zip
