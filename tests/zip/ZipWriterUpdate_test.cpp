// Updating an existing archive: unchanged members are carried over byte for
// byte, newer files replace their members in place, new files are appended,
// and the archive never swallows itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HandMadeArchive.h"
#include "WriterTestSupport.h"
#include "zip/ZipErrors.h"
#include "zip/ZipWriter.h"
#include "zip/format/RecordBytes.h"

namespace kelvane::zip {
namespace {

using namespace kelvane::testutil;

std::vector<std::string> MemberNames(const fs::path& archive) {
    TZipReader reader;
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    std::vector<std::string> names;
    for (int i = 0; i < reader.Count(); ++i) names.push_back(reader.Member(i).StoredName());
    return names;
}

std::vector<std::uint8_t> Repeated(const std::string& text, int times) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Each member's records as the archive holds them, by stored name: the
// local header with the data behind it, and the central header with its
// local-header offset left out (an update may move a member).
struct MemberRecords {
    std::vector<std::uint8_t> local;
    std::vector<std::uint8_t> central;
    bool operator==(const MemberRecords&) const = default;
};

std::map<std::string, MemberRecords> RecordsByName(const fs::path& archive) {
    const auto bytes = ReadBytes(archive);
    TZipReader reader;
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    std::map<std::string, MemberRecords> records;
    for (int i = 0; i < reader.Count(); ++i) {
        const TZipHeaderInfo& member = reader.Member(i);
        const TMemberSpan span = reader.MemberSpan(i);
        MemberRecords& r = records[member.StoredName()];
        r.local.assign(bytes.begin() + static_cast<std::ptrdiff_t>(span.LocalOffset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(span.End()));
        const auto central = bytes.begin() + static_cast<std::ptrdiff_t>(member.CentralOffset);
        const std::size_t length =
            46 + GetU16(&*central + 28) + GetU16(&*central + 30) + GetU16(&*central + 32);
        r.central.assign(central, central + static_cast<std::ptrdiff_t>(length));
        std::fill(r.central.begin() + 42, r.central.begin() + 46, 0);
    }
    reader.CloseArchive();
    return records;
}

// Archives written before members carried the Unicode path, the timestamp
// and the Unix mode: tests/zip/fixtures/earlier-engine.zip was written by
// kelvane-zip of that time, in UTC, from these files (all of 1 January 2024
// 00:00:00 UTC, mode 0644), as "kelvane-zip -r -8 before.zip t". Their
// members carry DOS date-times alone and are matched by them.
constexpr std::time_t kEarlierTime = 1704067200;
const std::map<std::string, std::string> kEarlierFiles = {
    {"t/Отчёт.txt", "кириллица в 866\n"},
    {"t/日本語.txt", "a name outside 866, UTF-8 under bit 11\n"},
    {"t/€uro.txt", "the euro sign has no 866 form\n"},
};

std::string EarlierPlainText() {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "an ASCII name, text that deflates well. ";
    return text + "\n";
}

class EarlierArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* source = std::getenv("KELVANE_TEST_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "KELVANE_TEST_SOURCE_DIR is not set";
        fs::copy_file(fs::path(source) / "tests/zip/fixtures/earlier-engine.zip", archive);
        auto files = kEarlierFiles;
        files["t/plain.txt"] = EarlierPlainText();
        for (const auto& [name, content] : files) {
            WriteText(temp.Path() / name, content);
            ::chmod((temp.Path() / name).c_str(), 0644);
            SetMtime(temp.Path() / name, kEarlierTime);
        }
    }
    int Update() {
        TZipWriter writer;
        writer.SetZipName(archive.string());
        writer.SetRootDir(temp.Path().string());
        writer.SetRelativePaths(true);
        writer.PackLevel = 8;
        writer.FilesList = {(temp.Path() / "t" / "*").string()};
        return writer.Zip();
    }
    const TimeZone utc{"UTC"};  // the zone the archive was written in
    TempFolder temp;
    fs::path archive = temp.Path() / "before.zip";
};

// Unchanged files match their members: nothing is replaced and the archive
// stays as it was, byte for byte.
TEST_F(EarlierArchive, UnchangedFilesKeepTheirMembers) {
    const auto before = ReadBytes(archive);
    const auto names = MemberNames(archive);
    EXPECT_EQ(names, (std::vector<std::string>{"t/日本語.txt", "t/Отчёт.txt", "t/€uro.txt",
                                               "t/plain.txt"}))
        << "the reader gives every name back";
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(ReadBytes(archive), before);
}

// A newer file replaces its member, which gets the new fields; the other
// members keep both headers and their data byte for byte.
TEST_F(EarlierArchive, NewerFileReplacesItsMemberAndTheOthersStay) {
    const auto before = RecordsByName(archive);
    WriteText(temp.Path() / "t/Отчёт.txt", "отчёт, written again\n");
    SetMtime(temp.Path() / "t/Отчёт.txt", kEarlierTime + 86400 + 1);
    EXPECT_EQ(Update(), 1);
    const auto after = RecordsByName(archive);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, records] : before) {
        ASSERT_EQ(after.count(name), 1u) << name;
        if (name != "t/Отчёт.txt") {
            EXPECT_TRUE(after.at(name) == records) << name << ": its records changed";
        }
    }
    TZipReader reader;
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    for (int i = 0; i < reader.Count(); ++i) {
        const TZipHeaderInfo& member = reader.Member(i);
        if (member.StoredName() != "t/Отчёт.txt")
            continue;
        EXPECT_EQ(member.ModifiedTime, kEarlierTime + 86400 + 1);
        EXPECT_EQ(member.VersionMadeBy >> 8, kHostUnix);
        EXPECT_EQ(member.ExternalAttributes >> 16, 0100644u);
    }
    reader.CloseArchive();
    // The new member reads right with every extractor; the kept ones are
    // as they were, in 866 without the Unicode path.
    ExpectPeerOk({"unzip", "-tq", archive.string()});
    EXPECT_EQ(Update(), 0) << "the replaced member now matches its file";
}

class ZipWriterUpdate : public AgedTreeTest {
  protected:
    void SetUp() override { MakeAgedTree(77u, 100 * 1024); }

    void Configure(TZipWriter& writer) {
        AgedTreeTest::Configure(writer);
        writer.PackLevel = 6;
    }

    int ZipOnce() {
        TZipWriter writer;
        Configure(writer);
        return writer.Zip();
    }
};

TEST_F(ZipWriterUpdate, SecondRunOverUnchangedFilesKeepsEveryByte) {
    const int first = ZipOnce();
    EXPECT_EQ(first, 8);
    const auto before = ReadBytes(archive);
    EXPECT_EQ(ZipOnce(), 0);  // a fresh component reads the directory
    EXPECT_EQ(ReadBytes(archive), before);

    TZipWriter writer;  // one component, twice: the directory read once is reused
    Configure(writer);
    EXPECT_EQ(writer.Zip(), 0);
    writer.FilesList = {(tree / "*").string()};
    EXPECT_EQ(writer.Zip(), 0);
    EXPECT_EQ(ReadBytes(archive), before);
    EXPECT_EQ(writer.Count(), 8);
}

// An update with nothing to do leaves the archive file itself alone (same
// inode, nothing renamed over it); one with anything to do replaces it.
TEST_F(ZipWriterUpdate, ArchiveIsLeftAloneOnlyWhenNothingChanges) {
    struct Row {
        const char* name;
        void (*change)(const fs::path& tree, std::time_t base);
        bool leftAlone;
    };
    const Row rows[] = {
        {"unchanged", [](const fs::path&, std::time_t) {}, true},
        {"older file",
         [](const fs::path& t, std::time_t b) {
             WriteText(t / "readme.txt", "older");
             SetMtime(t / "readme.txt", b - 3600);
         },
         true},
        {"newer file",
         [](const fs::path& t, std::time_t b) {
             WriteText(t / "readme.txt", "newer");
             SetMtime(t / "readme.txt", b + 3600);
         },
         false},
        {"new file", [](const fs::path& t, std::time_t) { WriteText(t / "added.txt", "new"); },
         false},
    };
    for (const Row& row : rows) {
        fs::remove(archive);
        MakeAgedTree(77u, 100 * 1024);
        ZipOnce();
        struct stat before {};
        ASSERT_EQ(::stat(archive.c_str(), &before), 0);
        row.change(tree, base);
        TZipWriter writer;
        Configure(writer);
        writer.Zip();
        struct stat after {};
        ASSERT_EQ(::stat(archive.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, row.leftAlone) << row.name;
        ExpectPeerOk({"unzip", "-tq", archive.string()});
        fs::remove_all(tree);
    }
}

TEST_F(ZipWriterUpdate, ChangedFileIsRecompressedInItsOldPlace) {
    ZipOnce();
    const auto order = MemberNames(archive);
    WriteText(tree / "readme.txt",
              "new content, longer than before, to move the members behind it\n");
    SetMtime(tree / "readme.txt", base + 3600);
    EXPECT_EQ(ZipOnce(), 1);
    EXPECT_EQ(MemberNames(archive), order);
    ExpectPeersAccept(archive, ExpectedMembers(tree, "/"));
}

// Kept members are copied in runs of neighbours; the members around the
// recompressed ones must land exactly where a full rewrite puts them. Files
// are changed at the start, in the middle (two neighbours) and at the end
// of the archive, one of them growing so everything behind it moves.
TEST_F(ZipWriterUpdate, UpdateWritesTheBytesOfAFullRewrite) {
    for (int i = 0; i < 40; ++i)  // a longer run of small neighbours
        WriteText(tree / "many" / ("n" + std::to_string(i) + ".txt"),
                  "small file " + std::to_string(i * 7919) + "\n");
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file())
            SetMtime(entry.path(), base);
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        fs::remove(archive);
        TZipWriter first;
        Configure(first);
        first.Threads = threads;
        first.Zip();
        const auto order = MemberNames(archive);
        ASSERT_GT(order.size(), 8u);
        const std::vector<std::size_t> changed = {0, order.size() / 2, order.size() / 2 + 1,
                                                  order.size() - 1};
        for (const std::size_t k : changed) {
            const fs::path file = fs::path("/") / order[k];
            if (k == order.size() / 2)
                WriteText(file, std::string(3000, 'g') + " grown in place\n");
            SetMtime(file, base + 3600 * static_cast<std::time_t>(threads));
        }

        TZipWriter update;
        Configure(update);
        update.Threads = threads;
        EXPECT_EQ(update.Zip(), static_cast<int>(changed.size()));
        TZipWriter rewrite;
        Configure(rewrite);
        rewrite.Threads = threads;
        rewrite.SetZipName((temp.Path() / "rewrite.zip").string());
        rewrite.Zip();
        EXPECT_EQ(MemberNames(archive), order);
        EXPECT_TRUE(ReadBytes(archive) == ReadBytes(temp.Path() / "rewrite.zip"))
            << "the update differs from a full rewrite";
        ExpectPeerOk({"unzip", "-tq", archive.string()});
        fs::remove(temp.Path() / "rewrite.zip");
    }
}

// Members that are not neighbours in the old archive (bytes of no member lie
// between them) are copied apart: the gap stays behind, and every member
// behind it moves up.
TEST_F(ZipWriterUpdate, BytesBetweenMembersAreLeftBehind) {
    if (!PeerAvailable("python3"))
        GTEST_SKIP() << "python3 missing";
    static const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', b'first member ' * 40)
    z.fp.write(b'GAP!' * 300)
    z.start_dir = z.fp.tell()
    z.writestr('b.txt', b'second member ' * 40)
    z.writestr('c.txt', b'third member ' * 40)
    z.fp.write(b'END!' * 10)
    z.start_dir = z.fp.tell()
    z.writestr('d.txt', b'fourth member ' * 40)
)";
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        fs::remove(archive);
        ExpectPeerOk({"python3", "-c", script, archive.string()});
        TZipWriter writer;
        Configure(writer);
        writer.Threads = threads;
        writer.FilesList = {(tree / "readme.txt").string()};
        EXPECT_EQ(writer.Zip(), 1);
        ExpectPeerOk({"unzip", "-tq", archive.string()});
        ExpectPythonReads(
            archive,
            {{"a.txt", Repeated("first member ", 40)},
             {"b.txt", Repeated("second member ", 40)},
             {"c.txt", Repeated("third member ", 40)},
             {"d.txt", Repeated("fourth member ", 40)},
             {fs::relative(tree / "readme.txt", "/").string(), ReadBytes(tree / "readme.txt")}},
            "");
        const auto bytes = ReadBytes(archive);
        for (const std::string gap : {"GAP!", "END!"})
            EXPECT_EQ(std::search(bytes.begin(), bytes.end(), gap.begin(), gap.end()), bytes.end())
                << gap << " was copied";
    }
}

// Every member's name and data in archive order, duplicates included, as
// Python's zipfile reads them: "name=data" lines.
std::string MembersInOrder(const fs::path& archive) {
    const auto result =
        RunPeer({"python3", "-c",
                 "import sys,zipfile\n"
                 "z=zipfile.ZipFile(sys.argv[1])\n"
                 "for i in z.infolist(): print(i.filename + '=' + z.read(i).decode('latin-1'))",
                 archive.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// Names that differ only in letter case are two files on this system, and an
// archive may even hold one name twice. An update keeps every such member;
// a file replaces the last member of its name (the one extractors leave on
// disk) and the duplicate is reported.
TEST_F(ZipWriterUpdate, NamesHeldTwiceOrInTwoCasesAreAllKept) {
    if (!PeerAvailable("python3"))
        GTEST_SKIP() << "python3 missing";
    const std::string folder = fs::relative(tree, "/").string() + "/";
    const auto bytes = BuildStoredArchive({{folder, "readme.txt", "old first", false, ""},
                                           {folder, "README.txt", "other case", false, ""},
                                           {folder, "readme.txt", "old second", false, ""}});
    const auto readme = ReadBytes(tree / "readme.txt");
    const std::string newContent(readme.begin(), readme.end());
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        WriteFileBytes(archive, bytes);
        TZipWriter writer;
        Configure(writer);
        writer.Threads = threads;
        writer.FilesList = {(tree / "readme.txt").string()};
        int duplicates = 0;
        writer.OnSkippingFile = [&](TZipReader&, TSkipReason reason, int index) {
            EXPECT_EQ(reason, TSkipReason::srNoOverwrite);
            // The place of the readme.txt held first among the names held
            // so far: after README.txt, which sorts before it.
            EXPECT_EQ(index, 1);
            ++duplicates;
        };
        EXPECT_EQ(writer.Zip(), 1);
        EXPECT_EQ(duplicates, 1);
        EXPECT_EQ(MembersInOrder(archive), folder + "readme.txt=old first\n" + folder +
                                               "README.txt=other case\n" + folder +
                                               "readme.txt=" + newContent + "\n");
        ExpectPeerOk({"unzip", "-tq", archive.string()});
    }
}

// A case-only twin in the source folder is its own member, now and in every
// later update.
TEST_F(ZipWriterUpdate, FilesDifferingOnlyInCaseAreTwoMembers) {
    WriteText(tree / "Readme.txt", "the other one");
    SetMtime(tree / "Readme.txt", base);
    EXPECT_EQ(ZipOnce(), static_cast<int>(TreeContents(tree).size()));
    WriteText(tree / "Readme.txt", "the other one, changed");
    EXPECT_EQ(ZipOnce(), 1);
    const auto names = MemberNames(archive);
    const std::string folder = fs::relative(tree, "/").string() + "/";
    EXPECT_EQ(std::count(names.begin(), names.end(), folder + "Readme.txt"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), folder + "readme.txt"), 1);
    ExpectPythonReads(archive, ExpectedMembers(tree, "/"), "");
}

// Bytes in front of the first member (a self-extracting stub, a script)
// stay where they are through updates, and the offsets count them.
TEST_F(ZipWriterUpdate, BytesBeforeTheFirstMemberAreKept) {
    if (!PeerAvailable("zip"))
        GTEST_SKIP() << "zip missing";
    const std::string stub = "#!/bin/sh\nexit 0\n" + std::string(1000, '#');
    {
        TZipWriter first;
        Configure(first);
        const fs::path plain = temp.Path() / "plain.zip";
        first.SetZipName(plain.string());
        EXPECT_GT(first.Zip(), 1);
        std::vector<std::uint8_t> withStub(stub.begin(), stub.end());
        const auto zipBytes = ReadBytes(plain);
        withStub.insert(withStub.end(), zipBytes.begin(), zipBytes.end());
        WriteFileBytes(archive, withStub);
        ExpectPeerOk({"zip", "-Aq", archive.string()});  // the offsets now count the stub
        ExpectPeerOk({"unzip", "-tq", archive.string()});
    }
    for (const bool touch : {false, true}) {
        SCOPED_TRACE(touch ? "a changed file" : "nothing changed");
        if (touch)
            WriteText(tree / "readme.txt", "changed");
        EXPECT_EQ(ZipOnce(), touch ? 1 : 0);
        const auto after = ReadBytes(archive);
        ASSERT_GE(after.size(), stub.size());
        EXPECT_EQ(std::string(after.begin(), after.begin() + static_cast<long>(stub.size())), stub);
        ExpectPeerOk({"unzip", "-tq", archive.string()});
        ExpectPeerOk({"7z", "t", archive.string()});
    }
}

// An update that changes nothing in an archive with comments succeeds and
// keeps them, also when the comments were never loaded by this component.
TEST_F(ZipWriterUpdate, NothingChangedKeepsCommentsAndSucceeds) {
    ZipOnce();
    {
        TZipWriter writer;
        Configure(writer);
        writer.OpenArchive();
        writer.SetArchiveComment("archive comment");
        writer.SetMemberComment(0, "member comment");
        writer.FilesList.clear();
        writer.Zip();
    }
    for (const TZipAction action : {TZipAction::zaUpdate, TZipAction::zaFreshen}) {
        SCOPED_TRACE(static_cast<int>(action));
        TZipWriter writer;
        Configure(writer);
        writer.ZipAction = action;
        EXPECT_EQ(writer.Zip(), 0);
        TZipReader reader;
        reader.SetZipName(archive.string());
        reader.OpenArchive();
        EXPECT_EQ(reader.ArchiveComment(), "archive comment");
        EXPECT_EQ(reader.MemberComment(0), "member comment");
    }
}

// The archive file changes while an update runs (here only its time, from
// the event of the first member recompressed), before the update reads the
// comment of a later member: the reader reads the directory again for it,
// from under the records the update holds. The update stops with an error
// and leaves the archive as it was; the next one works from the directory
// as it is now, and keeps the comment.
TEST_F(ZipWriterUpdate, ArchiveChangedWhileTheUpdateRunsStopsIt) {
    ZipOnce();
    std::string first;
    int last = 0;
    {
        TZipWriter writer;
        Configure(writer);
        writer.OpenArchive();
        last = writer.Count() - 1;
        first = writer.MemberList()->Items(0)->StoredName();
        writer.SetMemberComment(last, "the last member's comment");
        writer.FilesList.clear();
        writer.Zip();
    }
    const fs::path firstFile = fs::path("/") / first;
    WriteText(firstFile, "newer than its member");
    SetMtime(firstFile, base + 3600);
    const auto before = ReadBytes(archive);

    TZipWriter writer;
    Configure(writer);
    writer.Threads = 1;  // the event comes before the later members are walked
    bool touched = false;
    writer.OnStartZip = [&](TZipWriter&, const std::string&, TZipHeaderInfo&, bool&) {
        if (!touched)
            SetMtime(archive, base + 7200);
        touched = true;
    };
    try {
        writer.Zip();
        FAIL() << "the update went on";
    } catch (const EZipError& e) {
        EXPECT_NE(std::string(e.what()).find("changed while it was being updated"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(touched);
    EXPECT_TRUE(ReadBytes(archive) == before);

    writer.OnStartZip = nullptr;
    writer.FilesList = {(tree / "*").string()};
    EXPECT_EQ(writer.Zip(), 1);
    TZipReader reader;
    reader.SetZipName(archive.string());
    reader.OpenArchive();
    EXPECT_EQ(reader.MemberComment(last), "the last member's comment");
    ExpectPythonReads(archive, ExpectedMembers(tree, "/"), "");
}

// A newer file would take the place of an encrypted member while no password
// is set: the handler hears of it and may refuse, and a refusal leaves the
// archive as it was.
TEST_F(ZipWriterUpdate, EncryptedMemberReplacedWithoutPasswordIsAsked) {
    {
        TZipWriter writer;
        Configure(writer);
        writer.Password = "secret";
        writer.Zip();
    }
    WriteText(tree / "readme.txt", "changed");
    const auto before = ReadBytes(archive);
    for (const bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refused" : "allowed");
        TZipWriter writer;
        Configure(writer);
        std::vector<std::string> asked;
        writer.OnLoseEncryption = [&](TZipWriter&, const std::string& name, bool& answer) {
            asked.push_back(name);
            answer = refuse;
        };
        if (refuse) {
            EXPECT_THROW(writer.Zip(), EEncryptionLost);
            EXPECT_TRUE(ReadBytes(archive) == before);
        } else {
            EXPECT_EQ(writer.Zip(), 1);
        }
        EXPECT_EQ(asked, std::vector<std::string>{fs::relative(tree / "readme.txt", "/").string()});
    }
}

TEST_F(ZipWriterUpdate, OlderFilePutBackKeepsItsMember) {
    ZipOnce();
    const auto before = ReadBytes(archive);
    WriteText(tree / "readme.txt", "an older version");
    SetMtime(tree / "readme.txt", base - 3600);
    EXPECT_EQ(ZipOnce(), 0);
    EXPECT_EQ(ReadBytes(archive), before);
}

TEST_F(ZipWriterUpdate, NewFilesAreAppendedAndMembersOfVanishedFilesKept) {
    ZipOnce();
    auto order = MemberNames(archive);
    const auto expectedBefore = ExpectedMembers(tree, "/");
    fs::remove(tree / "sub" / "noise.bin");
    WriteText(tree / "zz-new.txt", "added later");
    EXPECT_EQ(ZipOnce(), 1);
    const auto names = MemberNames(archive);
    ASSERT_EQ(names.size(), order.size() + 1);
    EXPECT_TRUE(std::equal(order.begin(), order.end(), names.begin()));
    EXPECT_EQ(names.back(), fs::relative(tree / "zz-new.txt", "/").string());
    auto expected = expectedBefore;
    expected[fs::relative(tree / "zz-new.txt", "/").string()] = ReadBytes(tree / "zz-new.txt");
    ExpectPythonReads(archive, expected, "");
}

TEST_F(ZipWriterUpdate, TwoMasksMatchingOneFileGiveOneMemberAndASkip) {
    TZipWriter writer;
    Configure(writer);
    writer.Recurse = false;
    writer.FilesList = {(tree / "*.txt").string(), (tree / "read*").string()};
    int skips = 0;
    writer.OnSkippingFile = [&](TZipReader&, TSkipReason reason, int index) {
        EXPECT_EQ(reason, TSkipReason::srNoOverwrite);
        // The first readme.txt's place in name order among the members so
        // far: after empty.txt, before the Cyrillic name.
        EXPECT_EQ(index, 1);
        ++skips;
    };
    EXPECT_EQ(writer.Zip(), 3);
    EXPECT_EQ(skips, 1);
    EXPECT_EQ(MemberNames(archive).size(), 3u);
}

TEST_F(ZipWriterUpdate, ArchiveInsideTheBackedUpFolderIsNeverItsOwnMember) {
    archive = tree / "backup.zip";
    EXPECT_EQ(ZipOnce(), 8);
    EXPECT_EQ(ZipOnce(), 0);
    for (const auto& name : MemberNames(archive))
        EXPECT_EQ(name.find("backup.zip"), std::string::npos) << name;
    EXPECT_EQ(MemberNames(archive).size(), 8u);
}

TEST_F(ZipWriterUpdate, MissingGroupFolderFailsAndCreatesNothing) {
    TZipWriter writer;
    Configure(writer);
    writer.FilesList = {(tree / "*.txt").string(), (temp.Path() / "missing" / "*.*").string()};
    EXPECT_THROW(writer.Zip(), EInOutError);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(FolderNames(temp.Path()), std::vector<std::string>{"src"});

    ZipOnce();
    const auto before = ReadBytes(archive);
    writer.FilesList = {(temp.Path() / "missing" / "*.*").string()};
    EXPECT_THROW(writer.Zip(), EInOutError);
    EXPECT_EQ(ReadBytes(archive), before);
    // The call ended before it would read the archive's directory, so the
    // component holds none, as before the call.
    EXPECT_EQ(writer.MemberList(), nullptr);
    EXPECT_EQ(writer.ArchiveStream(), nullptr);
}

// The directory is read beside the folder walk, yet a damaged archive is
// asked about once, on the caller's thread, and then rebuilt.
TEST_F(ZipWriterUpdate, DamagedArchiveIsAskedAboutOnTheCallersThread) {
    ASSERT_EQ(ZipOnce(), 8);
    auto bytes = ReadBytes(archive);
    bytes.resize(bytes.size() - 10);  // no end record
    WriteFileBytes(archive, bytes);
    TZipWriter writer;
    Configure(writer);
    std::vector<std::thread::id> askedOn;
    writer.OnInCompleteZip = [&](TZipReader&, TIncompleteZipMode& mode) {
        askedOn.push_back(std::this_thread::get_id());
        mode = TIncompleteZipMode::izAssumeBad;
    };
    writer.Zip();
    EXPECT_EQ(askedOn, std::vector<std::thread::id>{std::this_thread::get_id()});
    ExpectPeerOk({"unzip", "-tq", archive.string()});
    EXPECT_EQ(MemberNames(archive).size(), 8u);
}

TEST_F(ZipWriterUpdate, FreshenTouchesOnlyExistingMembersAndReplaceRecompressesAll) {
    TZipWriter first;
    Configure(first);
    first.FilesList = {(tree / "*.txt").string()};
    first.Recurse = false;
    EXPECT_EQ(first.Zip(), 3);
    WriteText(tree / "readme.txt", "changed");
    SetMtime(tree / "readme.txt", base + 7200);

    TZipWriter freshen;  // a new component: the freshen look-ups need the directory first
    Configure(freshen);
    freshen.ZipAction = TZipAction::zaFreshen;
    EXPECT_EQ(freshen.Zip(), 1);
    EXPECT_EQ(MemberNames(archive).size(), 3u);

    TZipWriter replace;
    Configure(replace);
    replace.Recurse = false;
    replace.FilesList = {(tree / "*.txt").string()};
    replace.ZipAction = TZipAction::zaReplace;
    EXPECT_EQ(replace.Zip(), 3);
    ExpectPythonReads(
        archive,
        {{fs::relative(tree / "readme.txt", "/").string(), ReadBytes(tree / "readme.txt")},
         {fs::relative(tree / "empty.txt", "/").string(), {}},
         {fs::relative(tree / "Отчёт за март.txt", "/").string(),
          ReadBytes(tree / "Отчёт за март.txt")}},
        "");
}

// Members written by another program keep their local extra fields, data
// descriptors and comments; every length in the updated archive agrees with
// the bytes behind it.
TEST_F(ZipWriterUpdate, ForeignMembersAreCarriedWhole) {
    if (!PeerAvailable("zip") || !PeerAvailable("python3"))
        GTEST_SKIP() << "zip or python3 missing";
    static const char* script = R"(
import sys, zipfile
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
    def seekable(self): return False
    def tell(self): raise OSError
with open(sys.argv[1], 'wb') as raw:
    with zipfile.ZipFile(Pipe(raw), 'w', zipfile.ZIP_DEFLATED) as z:
        z.comment = b'archive comment'
        with z.open('streamed.txt', 'w') as m:
            m.write(b'written with a data descriptor\n' * 50)
        info = zipfile.ZipInfo('commented.txt', (2020, 1, 2, 3, 4, 6))
        info.comment = b'member comment'
        z.writestr(info, b'hello')
)";
    ExpectPeerOk({"python3", "-c", script, archive.string()});
    ExpectPeerOk({"zip", "-q", archive.string(), "readme.txt"},
                 tree);  // local extra field "UT" differs from central
    const auto names = MemberNames(archive);
    ASSERT_EQ(names.size(), 3u);

    TZipWriter writer;
    Configure(writer);
    writer.FilesList = {(tree / "empty.txt").string()};
    EXPECT_EQ(writer.Zip(), 1);
    ExpectPythonReads(archive,
                      {{"streamed.txt", std::vector<std::uint8_t>(31 * 50)},
                       {"commented.txt", std::vector<std::uint8_t>(5)},
                       {"readme.txt", ReadBytes(tree / "readme.txt")},
                       {fs::relative(tree / "empty.txt", "/").string(), {}}},
                      "");
    ExpectPeerOk({"unzip", "-tq", archive.string()});
    ExpectPeerOk({"7z", "t", archive.string()});
    const auto check =
        RunPeer({"python3", "-c",
                 "import sys,zipfile;z=zipfile.ZipFile(sys.argv[1]);"
                 "print(z.comment.decode(), z.getinfo('commented.txt').comment.decode())",
                 archive.string()});
    EXPECT_EQ(check.output, "archive comment member comment\n");
}

// Members with the timestamp are matched by the second in UTC: nothing is
// replaced in another time zone (DOS date-times, which are local, would all
// look older there), and a file one second newer, which the DOS date-time's
// two-second steps cannot tell, replaces its member.
TEST_F(ZipWriterUpdate, MembersWithTimestampsMatchToTheSecondInAnyZone) {
    const std::time_t even = base - base % 2;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file())
            SetMtime(entry.path(), even);
    {
        const TimeZone utc("UTC");
        EXPECT_EQ(ZipOnce(), 8);
    }
    const auto written = ReadBytes(archive);
    {
        const TimeZone east("JST-9");
        EXPECT_EQ(ZipOnce(), 0) << "a change of zone is no change of the files";
        EXPECT_EQ(ReadBytes(archive), written);
    }
    SetMtime(tree / "readme.txt", even - 1);
    EXPECT_EQ(ZipOnce(), 0) << "one second older";
    SetMtime(tree / "readme.txt", even + 1);
    EXPECT_EQ(ZipOnce(), 1) << "one second newer";
    EXPECT_EQ(ZipOnce(), 0);
}

// An update reads only the files it recompresses: the total counts those
// alone, so the total percentage ends at 100 and the bytes done at the
// total, as when the archive was made.
TEST_F(ZipWriterUpdate, ProgressOfAnUpdateEndsAtItsTotal) {
    ZipOnce();
    WriteText(tree / "readme.txt", "newer text\n");
    SetMtime(tree / "readme.txt", base + 3600);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        SetMtime(tree / "readme.txt", base + 3600 + threads);
        TZipWriter writer;
        Configure(writer);
        writer.Threads = threads;
        int lastTotal = -1;
        writer.OnTotalPercentDone = [&](TZipReader&, int percent) { lastTotal = percent; };
        EXPECT_EQ(writer.Zip(), 1);
        EXPECT_EQ(writer.TotalBytes(),
                  static_cast<std::int64_t>(fs::file_size(tree / "readme.txt")));
        EXPECT_EQ(writer.BytesDone(), writer.TotalBytes());
        EXPECT_EQ(lastTotal, 100);
    }
}

}  // namespace
}  // namespace kelvane::zip
