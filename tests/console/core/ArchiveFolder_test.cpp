/*
 * Tests ArchiveFolder on real temporary folders. Open binds one handle to a folder. List reads
 * that folder's direct entries with their type, size, modification time and inode. Remove deletes
 * a listed archive and then its run log, and reports an outcome for each. Between List and Remove,
 * Retention's ArchivesToRemove picks which listed entries go. The tests check that a removal
 * touches only the regular file that was listed, matched by name and identity, inside the folder
 * that was opened, and that links, folders and files changed since the listing are left in place.
 */
#include "console/core/ArchiveFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/core/Retention.h"
#include "tests/console/core/SampleRegionalSettings.h"
#include "tests/support/TempFolder.h"

namespace kelvane::console {
namespace {

namespace fs = std::filesystem;
using kelvane::test::Russian;
using kelvane::test::TempFolder;
using std::chrono::system_clock;

constexpr std::string_view kExtension = ".zip";
// Names such as arch_2024-03-01 fit this pattern; kExtension is passed separately to every matcher
// and removal call.
constexpr std::string_view kPattern = "arch_{yyyy-mm-dd}";

// A temporary ofstream writes the bytes and closes at the end of the statement, so the file's size
// equals the length of `bytes` before the next step runs.
void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets a file's modification time, `days` days before 1 March 2024.
void SetDaysOld(const fs::path& path, int days) {
    // The first timespec is the access time, and UTIME_OMIT leaves it unchanged. The second sets
    // the modification time to whole seconds before the origin plus 250'000'000 ns, which List
    // reads back as 250 ms. AT_SYMLINK_NOFOLLOW stamps a link itself rather than the file it
    // names.
    const timespec times[2] = {{UTIME_OMIT, UTIME_OMIT},
                               {1'709'251'200 - days * 86'400, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

system_clock::time_point March2024() {
    // The same seconds-since-epoch origin that SetDaysOld counts back from, so ages computed
    // against it come out as whole days.
    return system_clock::from_time_t(1'709'251'200);
}

// Returns nullptr when no entry has the name, which is how the tests show that "." and ".." are
// never listed.
const FolderEntry* Find(const FolderListing& listing, std::string_view name) {
    const auto it = std::find_if(listing.entries.begin(), listing.entries.end(),
                                 [&](const FolderEntry& e) { return e.name == name; });
    return it == listing.entries.end() ? nullptr : &*it;
}

// Keeps the listing's order, so comparing the result with a vector checks the order as well as the
// set.
std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> names;
    for (const FolderEntry& e : entries) {
        names.push_back(e.name);
    }
    return names;
}

// A target folder: the archive just written, two old ones (one with its run
// log), and things that carry archive names but are no archives.
class ArchiveFolderTest : public ::testing::Test {
  protected:
    // The run logs get no SetDaysOld and keep the time they were written. Only the archive-named
    // entries are given ages.
    void SetUp() override {
        WriteFile(m_folder / "arch_2024-03-01.zip", "new archive");
        WriteFile(m_folder / "arch_2024-03-01.log", "new log");
        WriteFile(m_folder / "arch_2024-02-01.zip", "old archive");
        WriteFile(m_folder / "arch_2024-02-01.log", "old log");
        WriteFile(m_folder / "arch_2024-01-01.zip", "older archive");
        WriteFile(m_folder / "notes.txt", "kept");
        fs::create_directory(m_folder / "arch_2023-12-01.zip");
        WriteFile(m_outside / "precious.zip", "outside");
        // The link points into m_outside, so any removal that followed links would destroy a file
        // outside the target folder.
        fs::create_symlink(m_outside / "precious.zip", m_folder / "arch_2023-11-01.zip");
        SetDaysOld(m_folder / "arch_2024-03-01.zip", 0);
        SetDaysOld(m_folder / "arch_2024-02-01.zip", 29);
        SetDaysOld(m_folder / "arch_2024-01-01.zip", 60);
        SetDaysOld(m_folder / "arch_2023-12-01.zip", 90);
        SetDaysOld(m_folder / "arch_2023-11-01.zip", 120);
    }

    // Two separate folders: m_outside holds what must survive, out of reach of removals made
    // through m_folder.
    TempFolder m_folder;
    TempFolder m_outside;
};

TEST_F(ArchiveFolderTest, ListsTheDirectEntriesWithoutFollowingLinks) {
    const ArchiveFolder folder = ArchiveFolder::Open(m_folder.Path().string());
    ASSERT_TRUE(folder.IsOpen());
    const FolderListing listing = folder.List();
    EXPECT_EQ(listing.error, 0);
    // Eight entries: five archive-named ones, including the folder and the link, two logs, and
    // notes.txt.
    EXPECT_EQ(listing.entries.size(), 8U);
    EXPECT_EQ(Find(listing, "."), nullptr);
    EXPECT_EQ(Find(listing, ".."), nullptr);

    const FolderEntry* old = Find(listing, "arch_2024-02-01.zip");
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->regularFile);
    // Eleven bytes, the length of "old archive".
    EXPECT_EQ(old->size, 11U);
    EXPECT_EQ(old->modified,
              March2024() - std::chrono::hours(24 * 29) + std::chrono::milliseconds(250));
    struct stat info {};
    ASSERT_EQ(::stat((m_folder / "arch_2024-02-01.zip").c_str(), &info), 0);
    // The inode is what lets Remove later tell whether the listed file is still the one at that
    // name.
    EXPECT_EQ(old->inode, static_cast<std::uint64_t>(info.st_ino));

    const FolderEntry* folderEntry = Find(listing, "arch_2023-12-01.zip");
    ASSERT_NE(folderEntry, nullptr);
    EXPECT_FALSE(folderEntry->regularFile);
    const FolderEntry* link = Find(listing, "arch_2023-11-01.zip");
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->regularFile);  // the link itself, though it names a regular file
}

TEST_F(ArchiveFolderTest, RetentionRemovesOnlyArchivesAndTheirLogs) {
    const ArchiveFolder folder = ArchiveFolder::Open(m_folder.Path().string());
    const FolderListing listing = folder.List();
    const ArchiveNameMatcher matcher(kPattern, Russian());
    // Of the eight entries, only the two older regular archives come back. The current name, the
    // folder and the link that carry archive names, the logs and notes.txt are all left out.
    const std::vector<FolderEntry> old =
        ArchivesToRemove(listing.entries, matcher, kExtension, "arch_2024-03-01.zip",
                         RetentionLimits{1, 0}, March2024());
    ASSERT_EQ(Names(old), (std::vector<std::string>{"arch_2024-01-01.zip", "arch_2024-02-01.zip"}));

    // arch_2024-01-01 never had a log, so its log reports Absent; arch_2024-02-01's log is removed
    // along with it.
    const ArchiveRemoval first = folder.Remove(old[0], kExtension);
    EXPECT_EQ(first.archive, RemovalOutcome::Removed);
    EXPECT_EQ(first.log, RemovalOutcome::Absent);
    const ArchiveRemoval second = folder.Remove(old[1], kExtension);
    EXPECT_EQ(second.archive, RemovalOutcome::Removed);
    EXPECT_EQ(second.log, RemovalOutcome::Removed);

    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(m_folder.Path())) {
        left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"arch_2023-11-01.zip", "arch_2023-12-01.zip",
                                              "arch_2024-03-01.log", "arch_2024-03-01.zip",
                                              "notes.txt"}));
    // The link was left in place and its target is untouched.
    EXPECT_TRUE(fs::is_regular_file(m_outside / "precious.zip"));
}

TEST_F(ArchiveFolderTest, AnEntryChangedAfterTheListingIsLeftAlone) {
    const ArchiveFolder folder = ArchiveFolder::Open(m_folder.Path().string());
    const FolderListing listing = folder.List();
    const FolderEntry listed = *Find(listing, "arch_2024-02-01.zip");
    const fs::path archive = m_folder / "arch_2024-02-01.zip";
    // Held open, so no file made below can get the listed file's inode number.
    const base::UniqueFd held(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(held.Get(), 0);

    // Swapped for a link to a file outside.
    fs::remove(archive);
    fs::create_symlink(m_outside / "precious.zip", archive);
    // Refused, rather than followed: the name now holds a link, not the listed regular file.
    EXPECT_EQ(folder.Remove(listed, kExtension).archive, RemovalOutcome::Refused);
    EXPECT_TRUE(fs::is_symlink(archive));
    EXPECT_TRUE(fs::is_regular_file(m_outside / "precious.zip"));

    // Swapped for a folder.
    fs::remove(archive);
    fs::create_directory(archive);
    EXPECT_EQ(folder.Remove(listed, kExtension).archive, RemovalOutcome::Refused);
    EXPECT_TRUE(fs::is_directory(archive));

    // Swapped for another file of the same name.
    fs::remove(archive);
    WriteFile(archive, "another file");
    // The held descriptor keeps the old inode in use, so the new file's identity differs from the
    // listing and the removal is refused.
    EXPECT_EQ(folder.Remove(listed, kExtension).archive, RemovalOutcome::Refused);
    EXPECT_TRUE(fs::is_regular_file(archive));

    // Gone.
    fs::remove(archive);
    // With nothing at that name, the outcome is Absent rather than Refused.
    const ArchiveRemoval gone = folder.Remove(listed, kExtension);
    EXPECT_EQ(gone.archive, RemovalOutcome::Absent);
    EXPECT_EQ(gone.log, RemovalOutcome::Absent);  // untouched: its archive was not removed
    EXPECT_TRUE(fs::is_regular_file(m_folder / "arch_2024-02-01.log"));
}

TEST_F(ArchiveFolderTest, ALogThatIsNoFileStays) {
    const ArchiveFolder folder = ArchiveFolder::Open(m_folder.Path().string());
    const FolderListing listing = folder.List();
    const fs::path log = m_folder / "arch_2024-02-01.log";
    fs::remove(log);
    fs::create_symlink(m_outside / "precious.zip", log);
    // The archive and its log get separate outcomes: the archive is removed while its linked log
    // is refused and kept.
    const ArchiveRemoval removal = folder.Remove(*Find(listing, "arch_2024-02-01.zip"), kExtension);
    EXPECT_EQ(removal.archive, RemovalOutcome::Removed);
    EXPECT_EQ(removal.log, RemovalOutcome::Refused);
    EXPECT_TRUE(fs::is_symlink(log));
    EXPECT_TRUE(fs::is_regular_file(m_outside / "precious.zip"));
}

TEST_F(ArchiveFolderTest, RemovalStaysInTheFolderThatWasOpened) {
    const ArchiveFolder folder = ArchiveFolder::Open(m_folder.Path().string());
    const FolderListing listing = folder.List();
    const FolderEntry listed = *Find(listing, "arch_2024-02-01.zip");

    // The folder moves away and another takes its path.
    const fs::path moved = m_outside / "moved";
    fs::rename(m_folder.Path(), moved);
    fs::create_directory(m_folder.Path());
    WriteFile(m_folder / "arch_2024-02-01.zip", "in the new folder");

    // Remove acts through the folder handle taken at Open, so it deletes inside the moved folder,
    // not in the new folder now at the old path.
    EXPECT_EQ(folder.Remove(listed, kExtension).archive, RemovalOutcome::Removed);
    EXPECT_FALSE(fs::exists(moved / "arch_2024-02-01.zip"));
    EXPECT_TRUE(fs::is_regular_file(m_folder / "arch_2024-02-01.zip"));
}

TEST(ArchiveFolder, NamesOutsideTheFolderAreRefused) {
    TempFolder root;
    fs::create_directory(root / "target");
    WriteFile(root / "victim.zip", "outside");
    const ArchiveFolder folder = ArchiveFolder::Open((root / "target").string());
    struct stat info {};
    ASSERT_EQ(::stat((root / "victim.zip").c_str(), &info), 0);
    for (const char* name : {"../victim.zip", "", ".", "..", "sub/x.zip"}) {
        // The entry's device and inode are those of victim.zip, so only the name checks stand
        // between these names and a removal outside the folder.
        FolderEntry entry{name,
                          true,
                          {},
                          7,
                          static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
        EXPECT_EQ(folder.Remove(entry, kExtension).archive, RemovalOutcome::Refused) << name;
    }
    // The name lacks kExtension, so it is refused even though it names nothing.
    FolderEntry notAnArchive{"victim.txt", true, {}, 0, 0, 0};
    EXPECT_EQ(folder.Remove(notAnArchive, kExtension).archive, RemovalOutcome::Refused);
    EXPECT_TRUE(fs::is_regular_file(root / "victim.zip"));
}

TEST(ArchiveFolder, AFolderThatCannotBeOpenedSaysWhy) {
    TempFolder root;
    // Open does not fail hard. The handle keeps the errno, and every later call reports it.
    const ArchiveFolder missing = ArchiveFolder::Open((root / "missing").string());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.OpenError(), ENOENT);
    EXPECT_EQ(missing.List().error, ENOENT);
    EXPECT_EQ(missing.Remove(FolderEntry{"a.zip", true, {}, 0, 0, 0}, kExtension).archiveError,
              ENOENT);

    WriteFile(root / "file", "x");
    // A path naming a regular file is refused with ENOTDIR.
    EXPECT_EQ(ArchiveFolder::Open((root / "file").string()).OpenError(), ENOTDIR);
}

TEST(ArchiveFolder, TheRunLogOfAnArchive) {
    // RunLogNameOf replaces only a trailing extension with ".log" and appends ".log" when the
    // extension is empty; "a.b.zip" keeps its inner dot.
    EXPECT_EQ(RunLogNameOf("arch_2024-03-01.zip", ".zip"), "arch_2024-03-01.log");
    EXPECT_EQ(RunLogNameOf("arch_2024-03-01", ""), "arch_2024-03-01.log");
    EXPECT_EQ(RunLogNameOf("a.b.zip", ".zip"), "a.b.log");
}

}  // namespace
}  // namespace kelvane::console
