// The restore: hostile names and member types refused against a destination
// that holds a symbolic link to a folder outside it, sizes that lie stopped
// at the recorded size, names in every encoding back exactly, times and
// modes restored (of folders too, as unzip, 7z and bsdtar restore them),
// existing files and folders kept unless overwriting or the handler says so,
// masks, members chosen by position and name, and a flush to disk that fails
// reported.
#include "zip/ZipExtractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ArchiveCrafting.h"
#include "Ext4Image.h"
#include "PeerTools.h"
#include "Unprivileged.h"
#include "WriterTestSupport.h"
#include "zip/ZipErrors.h"
#include "zip/format/Crc32.h"

namespace kelvane::zip {
namespace {

namespace fs = std::filesystem;
using testutil::CraftArchive;
using testutil::Member;
using testutil::PeerAvailable;
using testutil::PeerResult;
using testutil::ReadBytes;
using testutil::RunPeer;
using testutil::TempFolder;
using testutil::WriteText;

struct Restore {
    TExtractSummary summary;
    std::map<std::string, TMemberExtractResult> results;  // by name
};

Restore Extract(const fs::path& archive, const fs::path& destination, bool overwrite = false,
                std::vector<std::string> masks = {}) {
    TZipExtractor extractor;
    extractor.Overwrite = overwrite;
    extractor.Masks = std::move(masks);
    Restore restore;
    extractor.OnMemberExtracted = [&](TZipExtractor&, const TMemberExtractResult& r) {
        restore.results[r.Name] = r;
    };
    restore.summary = extractor.Extract(archive.string(), destination.string());
    return restore;
}

// Every path under `root`, links not followed, temporary files included.
std::vector<std::string> Listing(const fs::path& root) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        names.push_back(it->path().lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    return names;
}

class RestoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PeerAvailable("python3"))
            GTEST_SKIP() << "python3 is not installed; it crafts the archives";
        fs::create_directories(dest);
        fs::create_directories(outside);
    }
    void Craft(const std::vector<std::string>& members,
               const std::vector<std::pair<std::string, std::string>>& patches = {}) {
        const PeerResult made = CraftArchive(archive, members, patches);
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    TempFolder temp;
    fs::path archive = temp.Path() / "a.zip";
    fs::path dest = temp.Path() / "dest";
    fs::path outside = temp.Path() / "outside";
};

struct HostileCase {
    const char* name;
    std::string member;  // the name as stored; "@OUT@" stands for the outside folder
    std::vector<std::pair<std::string, std::string>> patches;
};

void PrintTo(const HostileCase& row, std::ostream* out) {
    *out << row.name;
}

const HostileCase kHostileCases[] = {
    {"Absolute", "@OUT@/evil.txt", {}},
    {"DotDot", "../outside/evil.txt", {}},
    {"DotDotDeeper", "a/b/../../../outside/evil.txt", {}},
    {"BackslashDotDot", "..\\outside\\evil.txt", {}},
    {"BackslashAbsolute", "\\evil.txt", {}},
    {"DriveLetter", "C:evil.txt", {}},
    {"DriveLetterSlash", "c:/evil.txt", {}},
    {"EmptyComponent", "a//evil.txt", {}},
    {"DotComponent", "./evil.txt", {}},
    {"NulByte", "evilQ#.txt", {{"evilQ#", std::string("evil\0Q", 6)}}},
    {"ThroughLink", "link/evil.txt", {}},
    {"ThroughLinkDeeper", "link/sub/evil.txt", {}},
    {"FolderThroughLink", "link/made/", {}},
    {"ThroughFileLink", "filelink/evil.txt", {}},
};

class RestoreHostileName : public RestoreTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(RestoreHostileName, RefusedAndTheRestGoesOn) {
    const HostileCase& row = GetParam();
    std::string name = row.member;
    if (const auto at = name.find("@OUT@"); at != std::string::npos)
        name.replace(at, 5, outside.string());
    fs::create_directory_symlink(outside, dest / "link");
    fs::create_symlink(outside / "file", dest / "filelink");
    ASSERT_NO_FATAL_FAILURE(
        Craft({Member("before.txt", "one"), Member(name, "evil"), Member("after/after.txt", "two")},
              row.patches));

    const Restore restore = Extract(archive, dest);
    EXPECT_EQ(restore.summary.Refused, 1);
    EXPECT_EQ(restore.summary.Extracted, 2);
    int refused = 0;
    for (const auto& [stored, r] : restore.results) {
        if (r.Outcome == TExtractOutcome::Refused) {
            ++refused;
            EXPECT_FALSE(r.Reason.empty());
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(fs::is_empty(outside)) << "written outside the destination";
    EXPECT_FALSE(fs::exists(temp.Path() / "evil.txt"));
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"after", "after/after.txt", "before.txt",
                                                       "filelink", "link"}));
}

INSTANTIATE_TEST_SUITE_P(Table, RestoreHostileName, ::testing::ValuesIn(kHostileCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Links, devices, FIFOs and sockets are never made from an archive.
TEST_F(RestoreTest, SpecialFilesRefused) {
    ASSERT_NO_FATAL_FAILURE(Craft({
        Member("symlink", "/etc/passwd", "'mode': 0o120777"),
        Member("fifo", "", "'mode': 0o010644"),
        Member("chardev", "", "'mode': 0o020644"),
        Member("blockdev", "", "'mode': 0o060644"),
        Member("socket", "", "'mode': 0o140644"),
        Member("plain", "ok", "'mode': 0o100644"),
    }));
    const Restore restore = Extract(archive, dest);
    EXPECT_EQ(restore.summary.Refused, 5);
    EXPECT_EQ(restore.summary.Extracted, 1);
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"plain"});
}

// A member that inflates far past its recorded size is stopped there; one
// whose recorded sizes run far past the file is not even started. Neither
// leaves a file or a temporary behind.
TEST_F(RestoreTest, SizesThatLieAreStopped) {
    ASSERT_NO_FATAL_FAILURE(Craft({
        Member("bomb.bin", std::string(1000, '\0'), "'repeat': 20000, 'claim': 1000"),
        Member("far.bin", "short data",
               "'stored': True, 'packed': 0x7fffffff, 'claim': 0x7fffffff"),
        Member("stored.bin", "stored data", "'stored': True, 'claim': 5"),
        Member("fine.txt", "fine"),
    }));
    const Restore restore = Extract(archive, dest);
    EXPECT_EQ(restore.results.at("bomb.bin").Outcome, TExtractOutcome::Damaged);
    EXPECT_EQ(restore.results.at("bomb.bin").Check.Verdict, TMemberVerdict::SizeMismatch)
        << restore.results.at("bomb.bin").Check.Detail;
    EXPECT_EQ(restore.results.at("far.bin").Check.Verdict, TMemberVerdict::Truncated)
        << restore.results.at("far.bin").Check.Detail;
    EXPECT_EQ(restore.results.at("stored.bin").Check.Verdict, TMemberVerdict::SizeMismatch);
    EXPECT_EQ(restore.summary.Damaged, 3);
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"fine.txt"});
}

// A damaged member leaves nothing under its name, and an existing file of
// that name stays as it was even when overwriting.
TEST_F(RestoreTest, DamagedMemberKeepsExistingFile) {
    ASSERT_NO_FATAL_FAILURE(Craft({Member("x.txt", std::string(5000, 'x'), "'claim': 10")}));
    WriteText(dest / "x.txt", "old");
    const Restore restore = Extract(archive, dest, true);
    EXPECT_EQ(restore.summary.Damaged, 1);
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"x.txt"});
    const auto bytes = ReadBytes(dest / "x.txt");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
}

// Names come back as they went in: 866 without the flag, UTF-8 under flag
// bit 11, and the Unicode path field over an ASCII header name.
TEST_F(RestoreTest, NamesInEveryEncoding) {
    const std::string cp866Привет = "\x8F\xE0\xA8\xA2\xA5\xE2";
    const std::string unicodeName = "日本語 ünï.txt";
    const std::string headerName = "XXXXXX.txt";
    std::string extra = "\x75\x70";
    const std::uint32_t crc = Crc32Of(headerName.data(), headerName.size());
    const std::size_t blockSize = 5 + unicodeName.size();
    extra += std::string{static_cast<char>(blockSize & 0xFF), static_cast<char>(blockSize >> 8), 1};
    for (int shift = 0; shift < 32; shift += 8) extra += static_cast<char>((crc >> shift) & 0xFF);
    extra += unicodeName;
    ASSERT_NO_FATAL_FAILURE(
        Craft({Member("PPPPPPPPPP/отчёт.txt", "utf8 flag"), Member("QQQQQQ.txt", "cp866"),
               Member(headerName, "unicode path", "'extra': " + testutil::PyBytes(extra))},
              {{"QQQQQQ", cp866Привет}, {"PPPPPPPPPP", "папка"}}));
    const Restore restore = Extract(archive, dest);
    EXPECT_EQ(restore.summary.Extracted, 3);
    EXPECT_EQ(Listing(dest),
              (std::vector<std::string>{"Привет.txt", "папка", "папка/отчёт.txt", unicodeName}));
}

// An extended timestamp field (0x5455) holding the modification time only.
std::string TimestampExtra(std::uint32_t stamp) {
    std::string extra = "\x55\x54\x05";
    extra += '\0';
    extra += '\x01';
    for (int shift = 0; shift < 32; shift += 8) extra += static_cast<char>((stamp >> shift) & 0xFF);
    return extra;
}

// The DOS date-time every crafted member carries, in the local clock.
std::time_t CraftedDosTime() {
    std::tm local{};
    local.tm_year = 121;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 8;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

mode_t CurrentUmaskForTest() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string Octal(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", value);
    return text;
}

// Times from the extended timestamp, else the DOS date-time in the local
// clock; the permission bits 0777 of a member made on Unix and never set-id
// or sticky; others 0666 less the umask, less the write bits when read-only.
TEST_F(RestoreTest, TimesAndModes) {
    const std::uint32_t stamp = 1234567890;
    const std::string extra = TimestampExtra(stamp);
    ASSERT_NO_FATAL_FAILURE(Craft({
        Member("stamped.txt", "a", "'mode': 0o100640, 'extra': " + testutil::PyBytes(extra)),
        Member("script.sh", "b", "'mode': 0o104755"),
        Member("sticky", "c", "'mode': 0o101777"),
        Member("dos.txt", "d"),
        Member("dir/", ""),
    }));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const Restore restore = Extract(archive, dest);
    EXPECT_EQ(restore.summary.Extracted, 5);
    const auto statOf = [&](const char* name) {
        struct stat st {};
        EXPECT_EQ(::lstat((dest / name).c_str(), &st), 0) << name;
        return st;
    };
    EXPECT_EQ(statOf("stamped.txt").st_mtime, static_cast<std::time_t>(stamp));
    EXPECT_EQ(statOf("stamped.txt").st_mode & 07777, 0640u);
    EXPECT_EQ(statOf("script.sh").st_mode & 07777, 0755u);
    EXPECT_EQ(statOf("sticky").st_mode & 07777, 0777u);
    EXPECT_EQ(statOf("dos.txt").st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(statOf("dos.txt").st_mtime, CraftedDosTime());
    EXPECT_TRUE(S_ISDIR(statOf("dir").st_mode));
}

// Nested folder members, each followed later in the archive by files
// written into it (which change a folder's time), one listed after its
// file, one shut to its owner's writes, one without a timestamp, one made
// on DOS (no mode: made with the umask's).
struct FolderRow {
    const char* name;
    unsigned mode;           // stored Unix mode bits; 0: made on DOS
    std::uint32_t modified;  // extended timestamp; 0: the DOS date-time only
};

const FolderRow kFolderRows[] = {
    {"top/", 0755, 1000000000},
    {"top/mid/", 0750, 1100000000},
    {"top/mid/deep/", 0700, 1200000000},
    {"top/shut/", 0500, 1250000000},
    {"plain/", 0711, 0},
    {"dos/", 0, 0},
};

std::vector<std::string> FolderArchiveMembers() {
    std::vector<std::string> members;
    for (const FolderRow& row : kFolderRows) {
        std::string more;
        if (row.mode != 0)
            more = "'mode': 0o" + Octal(040000 | row.mode);
        if (row.modified != 0)
            more += (more.empty() ? "" : ", ") +
                    ("'extra': " + testutil::PyBytes(TimestampExtra(row.modified)));
        members.push_back(Member(row.name, "", more));
    }
    for (const FolderRow& row : kFolderRows)
        members.push_back(Member(std::string(row.name) + "inside.txt", "in", "'mode': 0o100644"));
    members.push_back(Member("late/first.txt", "late", "'mode': 0o100644"));
    members.push_back(
        Member("late/", "",
               "'mode': 0o040751, 'extra': " + testutil::PyBytes(TimestampExtra(1300000000))));
    return members;
}

// Who restores the folder archive: the engine, or a peer whose result the
// same table must describe.
struct FolderRestorer {
    const char* name;
    std::vector<std::string> command;    // "@A@" the archive, "@D@" the destination; empty: engine
    bool ownerAlwaysOpen;                // keeps the owner's rwx on folders whatever is stored
    std::vector<std::string> unchecked;  // folders this restorer is known to treat otherwise
};

void PrintTo(const FolderRestorer& row, std::ostream* out) {
    *out << row.name;
}

const FolderRestorer kFolderRestorers[] = {
    {"kelvane", {}, false, {}},
    // unzip skips a folder member whose folder it made for an earlier file.
    {"unzip", {"unzip", "-qq", "@A@", "-d", "@D@"}, false, {"late/"}},
    {"7z", {"7z", "x", "-y", "-bd", "-o@D@", "@A@"}, true, {}},
    // bsdtar makes a folder member from DOS 0775, whatever the umask.
    {"bsdtar", {"bsdtar", "-x", "-f", "@A@", "-C", "@D@"}, false, {"dos/"}},
};

class RestoreFolders : public RestoreTest, public ::testing::WithParamInterface<FolderRestorer> {};

// Times and modes of folders come back exact, whatever the files written
// into them later; the peers restore the same archive to the same table.
TEST_P(RestoreFolders, TimesAndModesExact) {
    const FolderRestorer& restorer = GetParam();
    if (!restorer.command.empty() && !PeerAvailable(restorer.command.front()))
        GTEST_SKIP() << restorer.command.front() << " is not installed";
    ASSERT_NO_FATAL_FAILURE(Craft(FolderArchiveMembers()));
    if (restorer.command.empty()) {
        const Restore restore = Extract(archive, dest);
        EXPECT_EQ(restore.summary.Extracted, static_cast<int>(2 * std::size(kFolderRows) + 2));
        EXPECT_EQ(restore.summary.FlushError, 0);
    } else {
        std::vector<std::string> argv = restorer.command;
        for (std::string& arg : argv) {
            if (const auto at = arg.find("@A@"); at != std::string::npos)
                arg.replace(at, 3, archive.string());
            if (const auto at = arg.find("@D@"); at != std::string::npos)
                arg.replace(at, 3, dest.string());
        }
        const PeerResult peer = RunPeer(argv);
        ASSERT_EQ(peer.exitCode, 0) << peer.output;
    }
    const mode_t made = 0777 & ~CurrentUmaskForTest();
    const auto check = [&](const std::string& name, unsigned mode, std::time_t modified) {
        SCOPED_TRACE(name);
        if (std::find(restorer.unchecked.begin(), restorer.unchecked.end(), name) !=
            restorer.unchecked.end())
            return;
        struct stat st {};
        ASSERT_EQ(::lstat((dest / name).c_str(), &st), 0);
        ASSERT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, mode | (restorer.ownerAlwaysOpen ? 0700u : 0u))
            << Octal(st.st_mode & 07777);
        EXPECT_EQ(st.st_mtime, modified);
        EXPECT_TRUE(fs::exists(dest / name / (name == "late/" ? "first.txt" : "inside.txt")));
    };
    for (const FolderRow& row : kFolderRows)
        check(row.name, row.mode != 0 ? row.mode : made,
              row.modified != 0 ? static_cast<std::time_t>(row.modified) : CraftedDosTime());
    check("late/", 0751, 1300000000);
}

INSTANTIATE_TEST_SUITE_P(Table, RestoreFolders, ::testing::ValuesIn(kFolderRestorers),
                         [](const auto& row) { return std::string(row.param.name); });

// A folder that was there before the restore keeps its mode and its time,
// with or without Overwrite: it may hold more than the archive's files, and
// its mode is its owner's choice. Folders the restore makes get theirs.
TEST_F(RestoreTest, ExistingFolderKeepsModeAndTime) {
    const std::string stamped =
        "'mode': 0o040755, 'extra': " + testutil::PyBytes(TimestampExtra(1100000000));
    ASSERT_NO_FATAL_FAILURE(Craft({Member("home/", "", stamped), Member("made/", "", stamped)}));
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwriting" : "not overwriting");
        fs::remove_all(dest / "made");
        fs::create_directories(dest / "home");
        ASSERT_EQ(::chmod((dest / "home").c_str(), 0700), 0);
        const timespec before[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dest / "home").c_str(), before, 0), 0);

        const Restore restore = Extract(archive, dest, overwrite);
        EXPECT_EQ(restore.results.at("home/").Outcome, TExtractOutcome::Folder);
        struct stat st {};
        ASSERT_EQ(::lstat((dest / "home").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_mtime, 1000000000);
        ASSERT_EQ(::lstat((dest / "made").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(st.st_mtime, 1100000000);
    }
}

// A folder stored without its owner's write bit still receives its files,
// its sub-folders theirs, and gets its mode at the end. Run as "nobody",
// since root writes into any folder.
TEST_F(RestoreTest, ShutFolderStillGetsItsFiles) {
    ASSERT_NO_FATAL_FAILURE(
        Craft({Member("shut/", "", "'mode': 0o040500"), Member("shut/sub/", "", "'mode': 0o040555"),
               Member("shut/a.txt", "a", "'mode': 0o100444"),
               Member("shut/sub/b.txt", "b", "'mode': 0o100644")}));
    testutil::GiveToUnprivileged(temp.Path());
    const std::string answer = testutil::RunUnprivileged([&] {
        const Restore restore = Extract(archive, dest);
        std::string report = std::to_string(restore.summary.Extracted) + " extracted";
        for (const char* name : {"shut", "shut/sub"}) {
            struct stat st {};
            ::lstat((dest / name).c_str(), &st);
            report += std::string(", ") + name + " " + Octal(st.st_mode & 07777);
        }
        return report;
    });
    ::chmod((dest / "shut").c_str(), 0755);
    ::chmod((dest / "shut/sub").c_str(), 0755);
    if (answer == testutil::kCannotDropPrivileges)
        GTEST_SKIP() << "cannot drop root's privileges here, so every folder takes files";
    EXPECT_EQ(answer, "4 extracted, shut 500, shut/sub 555");
    EXPECT_EQ(Listing(dest),
              (std::vector<std::string>{"shut", "shut/a.txt", "shut/sub", "shut/sub/b.txt"}));
}

// A flush to disk that fails is in the summary: the file system is cut off
// (as at a power loss) once the last member is written, before the flush.
TEST_F(RestoreTest, FailedFlushIsReported) {
    if (!PeerAvailable("mkfs.ext4"))
        GTEST_SKIP() << "e2fsprogs missing";
    testutil::Ext4Image image(temp.Path());
    if (!image.Error().empty())
        GTEST_SKIP() << image.Error();
    if (!image.Mount())
        GTEST_SKIP() << image.Error() << " (needs root and loop devices)";
    ASSERT_NO_FATAL_FAILURE(Craft({Member("a.txt", std::string(1000, 'a'), "'repeat': 100"),
                                   Member("sub/b.txt", std::string(1000, 'b'), "'repeat': 100")}));
    TZipExtractor extractor;
    bool cut = false;
    extractor.OnMemberExtracted = [&](TZipExtractor&, const TMemberExtractResult& result) {
        if (result.Name == "sub/b.txt")
            cut = image.Shutdown();
    };
    const TExtractSummary summary =
        extractor.Extract(archive.string(), image.MountPoint().string());
    ASSERT_TRUE(cut) << "EXT4_IOC_SHUTDOWN refused: " << std::strerror(errno);
    EXPECT_EQ(summary.Extracted, 2);
    EXPECT_EQ(summary.FlushError, EIO) << std::strerror(summary.FlushError);
}

// Existing files are kept unless overwriting; overwriting replaces a
// symbolic link by the file and leaves what it pointed at alone.
TEST_F(RestoreTest, OverwriteOnlyWhenAsked) {
    ASSERT_NO_FATAL_FAILURE(Craft({Member("a.txt", "new a"), Member("b.txt", "new b")}));
    WriteText(dest / "a.txt", "old a");
    WriteText(outside / "target", "outside");
    fs::create_symlink(outside / "target", dest / "b.txt");

    Restore restore = Extract(archive, dest);
    EXPECT_EQ(restore.summary.Kept, 2);
    EXPECT_EQ(restore.results.at("a.txt").Outcome, TExtractOutcome::Kept);
    auto bytes = ReadBytes(dest / "a.txt");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old a");

    restore = Extract(archive, dest, true);
    EXPECT_EQ(restore.summary.Extracted, 2);
    bytes = ReadBytes(dest / "a.txt");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new a");
    EXPECT_FALSE(fs::is_symlink(dest / "b.txt"));
    bytes = ReadBytes(outside / "target");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "outside");
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(RestoreTest, MasksChooseMembers) {
    ASSERT_NO_FATAL_FAILURE(Craft({Member("a.txt", "a"), Member("b.log", "b"),
                                   Member("sub/c.txt", "c"), Member("sub/d.log", "d")}));
    const Restore restore = Extract(archive, dest, false, {"*.txt", "sub/d*"});
    EXPECT_EQ(restore.summary.Extracted, 3);
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"a.txt", "sub", "sub/c.txt", "sub/d.log"}));
}

// Members chosen one by one: by position, by a name that holds wildcard
// characters (which then stands for itself alone), and together with masks.
struct SelectCase {
    const char* name;
    std::vector<int> indexes;        // chosen by position; empty: by name
    std::vector<std::string> names;  // chosen by name
    std::vector<std::string> masks;
    std::vector<std::string> listing;  // what the destination then holds
};

void PrintTo(const SelectCase& row, std::ostream* out) {
    *out << row.name;
}

const SelectCase kSelectCases[] = {
    {"ByPosition", {1, 3}, {}, {}, {"b[1].txt", "sub", "sub/d.txt"}},
    {"WildcardNameStandsForItself", {}, {"a*.txt"}, {}, {"a*.txt"}},
    {"BracketNameStandsForItself", {}, {"b[1].txt"}, {}, {"b[1].txt"}},
    {"FolderMemberAlone", {}, {"sub/"}, {}, {"sub"}},
    {"MasksStillApply", {0, 2, 4}, {}, {"*.txt"}, {"a*.txt", "ab.txt"}},
    {"NothingChosen", {}, {}, {}, {}},
};

class RestoreSelect : public RestoreTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(RestoreSelect, OnlyTheChosenMembers) {
    const SelectCase& row = GetParam();
    // Positions: 0 a*.txt, 1 b[1].txt, 2 sub/, 3 sub/d.txt, 4 ab.txt.
    ASSERT_NO_FATAL_FAILURE(
        Craft({Member("a*.txt", "star"), Member("b[1].txt", "bracket"), Member("sub/", ""),
               Member("sub/d.txt", "d"), Member("ab.txt", "ab")}));
    TZipExtractor extractor;
    extractor.Masks = row.masks;
    std::vector<int> offered;
    extractor.Select = [&](int index, const std::string& name) {
        offered.push_back(index);
        if (std::find(row.indexes.begin(), row.indexes.end(), index) != row.indexes.end())
            return true;
        return std::find(row.names.begin(), row.names.end(), name) != row.names.end();
    };
    std::vector<int> reported;
    extractor.OnMemberExtracted = [&](TZipExtractor&, const TMemberExtractResult& r) {
        reported.push_back(r.Index);
        EXPECT_TRUE(r.Outcome == TExtractOutcome::Extracted || r.Outcome == TExtractOutcome::Folder)
            << r.Name << ": " << r.Reason;
    };
    const TExtractSummary summary = extractor.Extract(archive.string(), dest.string());
    EXPECT_EQ(Listing(dest), row.listing);
    EXPECT_EQ(summary.Extracted, static_cast<int>(reported.size()));
    if (row.masks.empty()) {
        EXPECT_EQ(offered, (std::vector<int>{0, 1, 2, 3, 4}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RestoreSelect, ::testing::ValuesIn(kSelectCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An existing file is replaced exactly when the handler says so for it; the
// handler hears only of files that exist, and not at all when overwriting.
struct ExistsCase {
    const char* name;
    bool overwrite;                       // the Overwrite property
    std::map<std::string, bool> answers;  // the handler's answer by member name
    std::vector<std::string> asked;       // whom the handler heard of
    std::string a, b;                     // a.txt and b.txt afterwards
    int kept;
};

void PrintTo(const ExistsCase& row, std::ostream* out) {
    *out << row.name;
}

const ExistsCase kExistsCases[] = {
    {"ReplaceOne", false, {{"a.txt", true}}, {"a.txt", "b.txt"}, "new a", "old b", 1},
    {"ReplaceBoth",
     false,
     {{"a.txt", true}, {"b.txt", true}},
     {"a.txt", "b.txt"},
     "new a",
     "new b",
     0},
    {"KeepBoth", false, {}, {"a.txt", "b.txt"}, "old a", "old b", 2},
    {"OverwriteAsksNothing", true, {}, {}, "new a", "new b", 0},
};

class RestoreExisting : public RestoreTest, public ::testing::WithParamInterface<ExistsCase> {};

TEST_P(RestoreExisting, TheHandlerDecidesPerFile) {
    const ExistsCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        Craft({Member("a.txt", "new a"), Member("sub/new.txt", "new"), Member("b.txt", "new b")}));
    WriteText(dest / "a.txt", "old a");
    WriteText(dest / "b.txt", "old b");
    TZipExtractor extractor;
    extractor.Overwrite = row.overwrite;
    std::vector<std::string> asked;
    extractor.OnFileExists = [&](TZipExtractor&, const std::string& name, bool& overwrite) {
        EXPECT_FALSE(overwrite);
        asked.push_back(name);
        const auto answer = row.answers.find(name);
        overwrite = answer != row.answers.end() && answer->second;
    };
    const TExtractSummary summary = extractor.Extract(archive.string(), dest.string());
    EXPECT_EQ(asked, row.asked);
    EXPECT_EQ(summary.Kept, row.kept);
    const auto text = [&](const char* name) {
        const auto bytes = ReadBytes(dest / name);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text("a.txt"), row.a);
    EXPECT_EQ(text("b.txt"), row.b);
    EXPECT_EQ(text("sub/new.txt"), "new");
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"a.txt", "b.txt", "sub", "sub/new.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Table, RestoreExisting, ::testing::ValuesIn(kExistsCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The window's hook runs before each member and while data are written, and
// a cancel it raises ends the restore as RequestCancel does anywhere.
TEST_F(RestoreTest, ProcessMessagesMayCancel) {
    ASSERT_NO_FATAL_FAILURE(
        Craft({Member("first.txt", "1"),
               Member("second.bin", std::string(1000, 's'), "'repeat': 5000")}));
    TZipExtractor extractor;
    int calls = 0;
    bool firstDone = false;
    extractor.OnMemberExtracted = [&](TZipExtractor&, const TMemberExtractResult&) {
        firstDone = true;
    };
    extractor.ProcessMessages = [&] {
        ++calls;
        if (firstDone && calls > 3)
            extractor.RequestCancel();
    };
    EXPECT_THROW(extractor.Extract(archive.string(), dest.string()), EUserCanceled);
    EXPECT_GT(calls, 3);
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"first.txt"});
}

// A cancel ends the restore with the engine's exception; what was restored
// stays, and nothing else is left, temporary files included.
TEST_F(RestoreTest, CancelLeavesNoPartialFile) {
    ASSERT_NO_FATAL_FAILURE(
        Craft({Member("first.txt", "1"),
               Member("second.bin", std::string(1000, 's'), "'repeat': 5000")}));
    TZipExtractor extractor;
    extractor.OnMemberExtracted = [](TZipExtractor& sender, const TMemberExtractResult&) {
        sender.RequestCancel();
    };
    EXPECT_THROW(extractor.Extract(archive.string(), dest.string()), EUserCanceled);
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"first.txt"});
}

}  // namespace
}  // namespace kelvane::zip
