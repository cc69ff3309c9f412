// The directory reader over archives written by other programs, checked field
// by field against Python's zipfile; the component's name, comment, sort and
// index rules.
#include "zip/ZipReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ReaderFixtures.h"
#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

namespace fs = std::filesystem;
using testutil::PeerArchive;
using testutil::TempFolder;

// Sources of varied size and compressibility, ASCII names (Info-ZIP stores
// non-ASCII names without the UTF-8 flag, which no reader can decode reliably).
void WriteSources(const fs::path& folder) {
    // The five sources cover an empty file, a short text, a compressible 2000-line text, 70000
    // incompressible random bytes and 100000 zero bytes. The seed is fixed so the random file is
    // the same every run.
    fs::create_directories(folder);
    std::mt19937 rng(20240517);
    const auto put = [&](const std::string& name, const std::string& content) {
        // The temporary stream writes the content and closes at the end of the statement, so the
        // file is complete before zip runs.
        std::ofstream(folder / name, std::ios::binary) << content;
    };
    put("empty.txt", "");
    put("hello.txt", "Hello, archive!\n");
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a text\n";
    put("lines.txt", text);
    std::string noise(70000, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    put("noise.bin", noise);
    put("zeros.bin", std::string(100000, '\0'));
}

// A case either runs Info-ZIP with zipArgs or, when zipArgs is empty, has the Python script write
// the archive in pythonMode. label names the instantiated test.
struct PeerCase {
    const char* label;
    std::vector<const char*> zipArgs;  // Info-ZIP arguments; empty: Python writes it
    const char* pythonMode;
};

class PeerArchives : public ::testing::TestWithParam<PeerCase> {};

// Makes the archive, returns Python's account of it.
PeerArchive MakePeerArchive(const PeerCase& c, const fs::path& root, const fs::path& archive) {
    const fs::path src = root / "src";
    WriteSources(src);
    if (!c.zipArgs.empty()) {
        std::vector<std::string> argv = {"zip", "-q", "-X"};
        argv.insert(argv.end(), c.zipArgs.begin(), c.zipArgs.end());
        argv.push_back(archive.string());
        // The five sources are listed in a fixed order, so the members appear in the same order in
        // every Info-ZIP case.
        for (const char* n : {"empty.txt", "hello.txt", "lines.txt", "noise.bin", "zeros.bin"})
            argv.emplace_back(n);
        const auto r = testutil::RunPeer(argv, src);
        if (r.exitCode != 0)
            throw std::runtime_error("zip failed: " + r.output);
        return testutil::RunPeerScript(root, {"describe", archive.string()});
    }
    return testutil::RunPeerScript(root, {c.pythonMode, archive.string(), src.string()});
}

TEST_P(PeerArchives, DirectoryMatchesPythonsAccount) {
    const PeerCase& c = GetParam();
    // Only the Info-ZIP cases need the zip program, so the Python cases still run where it is
    // missing.
    if (!c.zipArgs.empty() && !testutil::PeerAvailable("zip"))
        GTEST_SKIP() << "zip not installed";
    TempFolder tmp;
    const fs::path archive = tmp.Path() / "peer.zip";
    const PeerArchive peer = MakePeerArchive(c, tmp.Path(), archive);

    TZipReader reader;
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    ASSERT_EQ(reader.Count(), static_cast<int>(peer.members.size()));
    EXPECT_FALSE(reader.Rebuilt());
    // A single-file archive has to come out with no multi-volume mode and exactly one disk.
    EXPECT_EQ(reader.MultiMode(), TMultiMode::mmNone);
    EXPECT_EQ(reader.DiskCount(), 1);
    EXPECT_EQ(reader.EndRecord().CentralDirOffset, peer.centralOffset);
    for (int i = 0; i < reader.Count(); ++i) {
        SCOPED_TRACE(peer.members[i].name);
        const TZipHeaderInfo& m = reader.Member(i);
        const auto& p = peer.members[i];
        EXPECT_EQ(m.StoredName(), p.name);
        EXPECT_EQ(m.Crc32, p.crc);
        EXPECT_EQ(m.CompressedSize, p.compressedSize);
        EXPECT_EQ(m.UncompressedSize, p.uncompressedSize);
        EXPECT_EQ(m.RelativeOffset, p.offset);
        EXPECT_EQ(m.Flags, p.flags);
        EXPECT_EQ(m.CompressionMethod, p.method);
        // Every case has members written ahead of the directory, so a central header offset of 0
        // would mean it was never filled in.
        EXPECT_NE(m.CentralOffset, 0u);
        // Comments are read on demand, not with the directory.
        EXPECT_FALSE(m.FileComment().has_value());
        // MemberComment fetches the text the field above lacked, and it must equal Python's, which
        // is empty for uncommented members.
        EXPECT_EQ(reader.MemberComment(i), p.comment);

        // The member's bytes, local extra field and descriptor included, run
        // exactly up to the next member (or the central directory).
        const TMemberSpan span = reader.MemberSpan(i);
        // This relies on the reader and Python listing members in file order. The span of the last
        // member must end where the central directory starts.
        const std::uint64_t next =
            i + 1 < reader.Count() ? peer.members[i + 1].offset : peer.centralOffset;
        EXPECT_EQ(span.LocalOffset, p.offset);
        EXPECT_EQ(span.End(), next);
        EXPECT_EQ(span.DataLength, p.compressedSize);
        // Flag bit 3 (value 8) marks a data descriptor. Here it is 16 bytes: a 4-byte signature,
        // the CRC and two 4-byte sizes.
        EXPECT_EQ(span.DescriptorLength, (p.flags & 8) ? 16u : 0u);
    }
    EXPECT_EQ(reader.ArchiveComment(), peer.comment);
    // Reading alone must never mark the end record as modified.
    EXPECT_FALSE(reader.EndRecord().Modified);
}

// The encrypted case still has a readable directory, and its encryption flag is checked against
// Python's through Flags. The name generator turns each label into the test's suffix, such as
// zip_stored.
INSTANTIATE_TEST_SUITE_P(Peers, PeerArchives,
                         ::testing::Values(PeerCase{"zip_stored", {"-0"}, ""},
                                           PeerCase{"zip_deflated", {"-9"}, ""},
                                           PeerCase{"zip_encrypted", {"-P", "secret"}, ""},
                                           PeerCase{"python_stored", {}, "stored"},
                                           PeerCase{"python_comments", {}, "comments"},
                                           PeerCase{"python_descriptors", {}, "stream"}),
                         [](const auto& param) { return std::string(param.param.label); });

// A streamed archive whose central directory is lost entirely: the walk alone
// must find every member's end through its data descriptor, and take the
// sizes and CRC from the descriptor since the local header has none.
TEST(ZipReaderRebuild, DescriptorsAloneGiveSizesAndCrc) {
    TempFolder tmp;
    const fs::path archive = tmp.Path() / "stream.zip";
    const PeerArchive peer = MakePeerArchive({"stream", {}, "stream"}, tmp.Path(), archive);
    // Cutting the file at the central directory offset removes the whole directory and the end
    // record, leaving only local headers, data and descriptors.
    fs::resize_file(archive, peer.centralOffset);

    TZipReader reader;
    int asked = 0;
    // The handler must be called exactly once, and izAssumeBad lets the reader rebuild the
    // directory from its walk over the local headers.
    reader.OnInCompleteZip = [&](TZipReader&, TIncompleteZipMode& mode) {
        ++asked;
        mode = TIncompleteZipMode::izAssumeBad;
    };
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(reader.Rebuilt());
    ASSERT_EQ(reader.Count(), static_cast<int>(peer.members.size()));
    for (int i = 0; i < reader.Count(); ++i) {
        const TZipHeaderInfo& m = reader.Member(i);
        const auto& p = peer.members[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(m.StoredName(), p.name);
        EXPECT_EQ(m.RelativeOffset, p.offset);
        EXPECT_EQ(m.Crc32, p.crc);
        EXPECT_EQ(m.CompressedSize, p.compressedSize);
        EXPECT_EQ(m.UncompressedSize, p.uncompressedSize);
    }
    // The rebuilt end record places its directory where the members end, which is the truncated
    // file's length, and counts every member found.
    EXPECT_EQ(reader.EndRecord().CentralDirOffset, peer.centralOffset);
    EXPECT_EQ(reader.EndRecord().TotalEntries, peer.members.size());
}

// Names outside 866 come back exactly (UTF-8 flag), and so do 866 names.
TEST(ZipReaderNames, Utf8AndOemNamesReadBack) {
    TempFolder tmp;
    // The Cyrillic name fits code page 866 and the Japanese one does not. The checks below show
    // the first is stored without the UTF-8 flag and the second with it, and both must come back
    // unchanged.
    const std::vector<testutil::HandMadeMember> members = {
        {"Документы/", "Отчёт.txt", "a", false, ""},
        {"日本/", "名前.txt", "b", false, ""},
        {"", "plain.txt", "c", false, ""},
    };
    testutil::WriteFileBytes(tmp.Path() / "n.zip", testutil::BuildStoredArchive(members));
    const PeerArchive peer =
        testutil::RunPeerScript(tmp.Path(), {"describe", (tmp.Path() / "n.zip").string()});
    TZipReader reader;
    reader.SetZipName((tmp.Path() / "n.zip").string());
    reader.OpenArchive();
    ASSERT_EQ(reader.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reader.Member(i).StoredName(), members[i].directory + members[i].fileName);
    }
    // Python decodes names without the UTF-8 flag as code page 437, so only
    // the flagged and the ASCII names can be compared with its account.
    EXPECT_EQ(reader.Member(1).StoredName(), peer.members[1].name);
    EXPECT_EQ(reader.Member(2).StoredName(), peer.members[2].name);
    // Only the name outside 866 carries the UTF-8 flag, and the Cyrillic one is stored without it
    // yet still reads back as the same text.
    EXPECT_EQ(reader.Member(1).Flags & kFlagUtf8Name, kFlagUtf8Name);
    EXPECT_EQ(reader.Member(0).Flags & kFlagUtf8Name, 0);
    // The split puts the trailing slash in Directory() and leaves only the last component in
    // FileName().
    EXPECT_EQ(reader.Member(0).Directory(), "Документы/");
    EXPECT_EQ(reader.Member(0).FileName(), "Отчёт.txt");
}

class ZipReaderComponent : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stored members make compressed sizes equal content sizes: 2, 300, 50 and 10 bytes. Names
        // mix case and folders so each sort mode gives a different order, and the comments sit on
        // members 0 and 2 only.
        m_members = {
            {"b/", "small.txt", "xx", false, "first comment"},
            {"", "Alpha.txt", std::string(300, 'a'), false, ""},
            {"a/", "mid.txt", std::string(50, 'm'), false, "third"},
            {"", "beta.txt", std::string(10, 'b'), false, ""},
        };
        m_path = (m_tmp.Path() / "c.zip").string();
        testutil::WriteFileBytes(m_path,
                                 testutil::BuildStoredArchive(m_members, {}, "archive note"));
    }
    // Member(i) follows the current sorted view, so this lists the names in the order the active
    // sort mode gives.
    std::vector<std::string> Names(const TZipReader& r) {
        std::vector<std::string> names;
        for (int i = 0; i < r.Count(); ++i) names.push_back(r.Member(i).StoredName());
        return names;
    }

    TempFolder m_tmp;
    std::vector<testutil::HandMadeMember> m_members;
    std::string m_path;
};

TEST_F(ZipReaderComponent, SortOrdersThroughSetSortOrder) {
    TZipReader reader;
    reader.SetZipName(m_path);
    reader.OpenArchive();
    const std::vector<std::string> fileOrder = {"b/small.txt", "Alpha.txt", "a/mid.txt",
                                                "beta.txt"};
    EXPECT_EQ(Names(reader), fileOrder);
    // Without sorting, the view is the member list itself rather than a second list.
    EXPECT_EQ(reader.SortedView(), reader.MemberList());

    reader.SetSortOrder(TZipSortMode::ByName);
    // ByName compares the whole stored name without regard to case. "a/mid.txt" comes before
    // "Alpha.txt" because '/' sorts below 'l', and "b/small.txt" comes before "beta.txt" for the
    // same reason.
    EXPECT_EQ(Names(reader),
              (std::vector<std::string>{"a/mid.txt", "Alpha.txt", "b/small.txt", "beta.txt"}));
    EXPECT_NE(reader.SortedView(), reader.MemberList());
    // The sorted view only points at the entries, and the member list keeps ownership of them.
    EXPECT_FALSE(reader.SortedView()->OwnsItems);
    EXPECT_EQ(reader.SortMode, TZipSortMode::ByName);

    reader.SetSortOrder(TZipSortMode::ByCompressedSize);
    // ByCompressedSize puts the largest first: 300, 50, 10, then 2 bytes.
    EXPECT_EQ(Names(reader),
              (std::vector<std::string>{"Alpha.txt", "a/mid.txt", "beta.txt", "b/small.txt"}));
    reader.SetSortOrder(TZipSortMode::ByFileName);
    // ByFileName ignores the folder and case, giving alpha, beta, mid, small.
    EXPECT_EQ(Names(reader),
              (std::vector<std::string>{"Alpha.txt", "beta.txt", "a/mid.txt", "b/small.txt"}));

    // Storing SortMode alone changes nothing until the next read.
    reader.SortMode = TZipSortMode::ByNone;
    // The order is still the ByFileName order, with Alpha.txt first.
    EXPECT_EQ(Names(reader)[0], "Alpha.txt");
    reader.SetSortOrder(TZipSortMode::ByNone);
    EXPECT_EQ(Names(reader), fileOrder);
    EXPECT_EQ(reader.SortedView(), reader.MemberList());

    // A read applies the stored mode.
    reader.SortMode = TZipSortMode::ByName;
    reader.LoadDirectory();
    EXPECT_EQ(Names(reader)[0], "a/mid.txt");
}

TEST_F(ZipReaderComponent, IndexesOutsideTheListRaise) {
    TZipReader reader;
    EXPECT_EQ(reader.Count(), 0);
    // Any bad index must raise EListError with the text "Index N is out of range", with N exactly
    // as passed, negative values included.
    const auto expectIndexError = [](auto&& call, int index) {
        try {
            call();
            ADD_FAILURE() << "no error for index " << index;
        } catch (const EListError& e) {
            EXPECT_EQ(std::string(e.what()), "Index " + std::to_string(index) + " is out of range");
        }
    };
    // A reader with no archive has zero members, so even index 0 is out of range.
    expectIndexError([&] { reader.Member(0); }, 0);
    reader.SetZipName(m_path);
    reader.OpenArchive();
    // 4 equals Count(), the first index past the end.
    for (int bad : {-1, 4, 1000}) {
        expectIndexError([&] { reader.Member(bad); }, bad);
        expectIndexError([&] { reader.MemberComment(bad); }, bad);
        expectIndexError([&] { reader.SetMemberComment(bad, "x"); }, bad);
        expectIndexError([&] { reader.MemberDateTime(bad); }, bad);
        expectIndexError([&] { reader.MemberSpan(bad); }, bad);
    }
}

TEST_F(ZipReaderComponent, CommentsReadOnDemandAndWritten) {
    TZipReader reader;
    reader.SetZipName(m_path);
    reader.OpenArchive();
    // The directory stays loaded after the archive is closed, which the comment reads below depend
    // on.
    reader.CloseArchive();
    EXPECT_EQ(reader.ArchiveStream(), nullptr);
    EXPECT_FALSE(reader.Member(0).FileComment().has_value());
    // The header already records the 13-byte length of "first comment" before its text is fetched.
    EXPECT_EQ(reader.Member(0).FileCommentLength(), 13);
    EXPECT_EQ(reader.MemberComment(0), "first comment");
    // The text fetched by MemberComment is cached on the member.
    EXPECT_EQ(reader.Member(0).FileComment().value(), "first comment");
    EXPECT_EQ(reader.MemberComment(1), "");
    EXPECT_EQ(reader.MemberComment(2), "third");
    EXPECT_EQ(reader.ArchiveComment(), "archive note");
    EXPECT_FALSE(reader.EndRecord().Modified);
    EXPECT_EQ(reader.ArchiveStream(), nullptr) << "an on-demand read closes the archive again";

    reader.SetMemberComment(0, "first comment");
    reader.SetArchiveComment("archive note");
    // Setting a comment to the text it already holds leaves Modified false.
    EXPECT_FALSE(reader.EndRecord().Modified) << "an equal text changes nothing";

    reader.SetMemberComment(1, "now with a comment");
    EXPECT_TRUE(reader.EndRecord().Modified);
    EXPECT_EQ(reader.MemberComment(1), "now with a comment");
    // The stored length follows the new text: "now with a comment" has 18 characters.
    EXPECT_EQ(reader.Member(1).FileCommentLength(), 18);
    reader.SetMemberComment(2, "");
    EXPECT_EQ(reader.Member(2).FileCommentLength(), 0);
    reader.SetArchiveComment("changed");
    EXPECT_EQ(reader.ArchiveComment(), "changed");
    EXPECT_EQ(reader.EndRecord().ZipCommentLength(), 7);

    // A comment that would push the end record out of reach is refused.
    EXPECT_THROW(reader.SetArchiveComment(std::string(65507, 'c')), EZipError);
    EXPECT_NO_THROW(reader.SetArchiveComment(std::string(65506, 'c')));
}

TEST_F(ZipReaderComponent, ZipNameRules) {
    TZipReader reader;
    reader.SetZipName(m_path);
    reader.OpenArchive();
    TSortedZip* list = reader.MemberList();
    ASSERT_NE(list, nullptr);
    reader.SetZipName(m_path);
    // Giving the name that is already set keeps the loaded directory and leaves the stream open.
    EXPECT_EQ(reader.MemberList(), list) << "the same name keeps the directory";
    EXPECT_NE(reader.ArchiveStream(), nullptr);

    // Another letter case names another file here.
    std::string upper = m_path;
    // The last five characters, "c.zip", become "C.zip". The tests treat this as a different file,
    // so the directory, stream and directory time are cleared, and opening fails because no such
    // file exists.
    upper.replace(upper.size() - 5, 5, "C.zip");
    reader.SetZipName(upper);
    EXPECT_EQ(reader.MemberList(), nullptr);
    EXPECT_EQ(reader.ArchiveStream(), nullptr);
    EXPECT_EQ(reader.DirectoryTime(), 0);
    EXPECT_EQ(reader.ZipName(), upper);
    EXPECT_THROW(reader.OpenArchive(), EFOpenError);

    // "?" asks the dialog; none, or a cancelled one, cancels.
    try {
        // A name ending in "?" needs OpenZipDialog, and with none set the call cancels.
        reader.SetZipName(m_tmp.Path().string() + "/?");
        FAIL();
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User canceled setting zip file name.");
    }
    std::string startFolder;
    reader.OpenZipDialog = [&](const std::string& title, const std::string& filter,
                               const std::string& start, std::string& chosen) {
        EXPECT_EQ(title, "Open a Zip File");
        EXPECT_EQ(filter, "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|All Files (*.*)|*.*");
        startFolder = start;
        chosen = m_path;
        return true;
    };
    reader.SetZipName(m_tmp.Path().string() + "/?");
    // The dialog starts in the folder before the "?", trailing slash included. A folder that does
    // not exist falls back to "/".
    EXPECT_EQ(startFolder, m_tmp.Path().string() + "/");
    EXPECT_EQ(reader.ZipName(), m_path);
    reader.SetZipName("/no/such/folder/?");
    EXPECT_EQ(startFolder, "/");

    reader.SetRootDir("/home/op");
    // RootDir gains a trailing separator, while DestDir loses one.
    EXPECT_EQ(reader.RootDir(), "/home/op/");
    reader.SetDestDir("/tmp/x/");
    EXPECT_EQ(reader.DestDir(), "/tmp/x");
    // "?" as the destination cancels as well, since no dialog answers it here.
    EXPECT_THROW(reader.SetDestDir("?"), EUserCanceled);
    EXPECT_EQ(reader.ThisVersion(), 210);
}

TEST_F(ZipReaderComponent, OpenArchiveReadsAgainOnlyWhenTheFileChanged) {
    TZipReader reader;
    reader.KeepZipOpen = true;
    reader.SetZipName(m_path);
    reader.OpenArchive();
    TSortedZip* first = reader.MemberList();
    reader.OpenArchive();
    // The file has not changed, so a second OpenArchive keeps the same list rather than reading
    // again.
    EXPECT_EQ(reader.MemberList(), first);
    reader.CloseArchive();
    EXPECT_NE(reader.ArchiveStream(), nullptr) << "KeepZipOpen keeps it open";

    // Replaced under the same name within the same second: read again, from
    // the new file rather than the stream still open on the old one.
    const std::string other = (m_tmp.Path() / "other.zip").string();
    testutil::WriteFileBytes(other,
                             testutil::BuildStoredArchive({{"", "only.txt", "x", false, ""}}));
    // rename swaps the file in place under the same name, likely within the same second as the
    // first write, so the reader must still notice the change and read from the new file.
    fs::rename(other, m_path);
    reader.OpenArchive();
    ASSERT_EQ(reader.Count(), 1);
    EXPECT_EQ(reader.Member(0).StoredName(), "only.txt");

    // ResetArchive returns the reader to its starting state: no stream, no list, an empty name,
    // one disk and no multi-volume mode.
    reader.ResetArchive();
    EXPECT_EQ(reader.ArchiveStream(), nullptr);
    EXPECT_EQ(reader.MemberList(), nullptr);
    EXPECT_EQ(reader.ZipName(), "");
    EXPECT_EQ(reader.DiskCount(), 1);
    EXPECT_EQ(reader.MultiMode(), TMultiMode::mmNone);
}

TEST_F(ZipReaderComponent, MemberDateTimeFallsBackToNow) {
    TZipReader reader;
    reader.SetZipName(m_path);
    reader.OpenArchive();
    const auto expected = DosDateTimeToDateTime(testutil::kSampleDosDateTime);
    ASSERT_TRUE(expected);
    EXPECT_DOUBLE_EQ(reader.MemberDateTime(0), *expected);
    // 0xFFFFFFFF does not decode to a valid DOS date, so MemberDateTime falls back to the current
    // time.
    reader.Member(0).FileDateTime = 0xFFFFFFFFu;  // no valid date
    const TDateTime before = NowDateTime();
    // The allowance of 1.0/86400 is one second in a TDateTime counted in days.
    EXPECT_GE(reader.MemberDateTime(0), before - 1.0 / 86400);
}

TEST(ZipReaderEmpty, EndRecordAloneIsAnEmptyDirectory) {
    TempFolder tmp;
    const std::string path = (tmp.Path() / "e.zip").string();
    testutil::WriteFileBytes(path, testutil::BuildStoredArchive({}));
    // 22 bytes is the size of an end-of-central-directory record with no comment, so the file
    // holds that record alone.
    ASSERT_EQ(fs::file_size(path), 22u);
    TZipReader reader;
    reader.SetZipName(path);
    reader.OpenArchive();
    EXPECT_EQ(reader.Count(), 0);
    // An empty archive still gets a member list. Only an unloaded reader has none.
    EXPECT_NE(reader.MemberList(), nullptr);
    EXPECT_FALSE(reader.Rebuilt());
}

}  // namespace
}  // namespace kelvane::zip
