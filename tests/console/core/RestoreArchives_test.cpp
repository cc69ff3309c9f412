// The archives a restore offers: only regular ".zip" files of the folder,
// never through a symbolic link, newest first; and the default folder a
// restore goes to, numbered past names already taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "console/core/RestoreArchives.h"
#include "tests/support/TempFolder.h"

namespace kelvane::console {
namespace {

namespace fs = std::filesystem;

// Sets both the access time and the modification time, so the listing order depends on these
// values and not on the order of writes.
void WriteFileAt(const fs::path& path, const std::string& bytes, std::int64_t seconds,
                 long nanoseconds = 0) {
    // The stream is a temporary, so it is flushed and closed before utimensat runs, and no later
    // write can move the time.
    std::ofstream(path, std::ios::binary) << bytes;
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The expected order is by modification time, newest first. Within one second the nanoseconds
// decide, so 500 comes before 100, and equal times go by name, so a-tie comes before b-tie. ".ZIP"
// also counts. Left out are notes.txt, "zip" with no dot, .zip.log, folder.zip, both links and the
// FIFO.
TEST(ListArchives, RegularZipFilesNewestFirst) {
    kelvane::test::TempFolder temp;
    WriteFileAt(temp / "old.zip", "o", 1000000000);
    WriteFileAt(temp / "new.zip", "newer", 1700000000);
    WriteFileAt(temp / "same-second-later.zip", "l", 1600000000, 500);
    WriteFileAt(temp / "same-second-earlier.zip", "e", 1600000000, 100);
    WriteFileAt(temp / "b-tie.zip", "t", 1500000000);
    WriteFileAt(temp / "a-tie.zip", "t", 1500000000);
    WriteFileAt(temp / "UPPER.ZIP", "u", 1400000000);
    WriteFileAt(temp / "notes.txt", "n", 1800000000);
    WriteFileAt(temp / "zip", "n", 1800000000);
    WriteFileAt(temp / "archive.zip.log", "n", 1800000000);
    fs::create_directory(temp / "folder.zip");
    // This link points to a real regular archive, yet it must not be listed.
    fs::create_symlink(temp / "new.zip", temp / "link.zip");
    fs::create_symlink(temp / "missing", temp / "dangling.zip");
    ASSERT_EQ(::mkfifo((temp / "fifo.zip").c_str(), 0600), 0);

    std::vector<std::string> names;
    for (const TArchiveFile& archive : ListArchives(temp.Path().string())) {
        names.push_back(archive.FileName);
        EXPECT_EQ(archive.Path, (temp / archive.FileName).string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"new.zip", "same-second-later.zip",
                                               "same-second-earlier.zip", "a-tie.zip", "b-tie.zip",
                                               "UPPER.ZIP", "old.zip"}));
    // A trailing slash on the folder still gives each path with a single separator.
    const TArchiveFile first = ListArchives(temp.Path().string() + "/").front();
    EXPECT_EQ(first.Path, (temp / "new.zip").string());
    // Size is the byte count: "newer" has 5 bytes.
    EXPECT_EQ(first.Size, 5u);
    EXPECT_EQ(first.Modified, 1700000000);
}

TEST(ListArchives, MissingFolderGivesNone) {
    kelvane::test::TempFolder temp;
    EXPECT_TRUE(ListArchives((temp / "missing").string()).empty());
    // An empty folder name lists nothing instead of reading the current directory.
    EXPECT_TRUE(ListArchives("").empty());
}

struct FolderCase {
    const char* home;
    const char* archive;
    std::set<std::string> taken;
    const char* folder;
};

TEST(DefaultRestoreFolder, NamedAfterTheArchiveAndNumberedPastTakenNames) {
    // The folder is the archive's base name without a ".zip" extension of any case and without its
    // directory, joined to home with one slash. Numbering starts at the bare name, so a taken "arc
    // (2)" alone does not matter. Any other extension stays in the name.
    const FolderCase cases[] = {
        {"/home/op/", "arc-2024-03-05.zip", {}, "/home/op/arc-2024-03-05"},
        {"/home/op", "arc.zip", {}, "/home/op/arc"},
        {"/home/op/", "/srv/backup/arc.ZIP", {}, "/home/op/arc"},
        {"/home/op/", "arc.zip", {"/home/op/arc"}, "/home/op/arc (2)"},
        {"/home/op/", "arc.zip", {"/home/op/arc", "/home/op/arc (2)"}, "/home/op/arc (3)"},
        {"/home/op/", "arc.zip", {"/home/op/arc (2)"}, "/home/op/arc"},
        {"/home/op/", "arc.tar", {}, "/home/op/arc.tar"},
        {"/home/op/", "архив 5.zip", {}, "/home/op/архив 5"},
    };
    for (const FolderCase& row : cases) {
        // The predicate stands in for the disk check, so these rows need no real files.
        const auto taken = [&](const std::string& path) { return row.taken.count(path) != 0; };
        EXPECT_EQ(DefaultRestoreFolder(row.home, row.archive, taken), row.folder)
            << row.home << " " << row.archive;
    }
}

TEST(DefaultRestoreFolder, ADanglingLinkTakesTheName) {
    kelvane::test::TempFolder temp;
    fs::create_symlink(temp / "nowhere", temp / "arc");
    // The overload without a predicate looks at the disk, where a dangling link still takes the
    // name, so numbering moves to (2).
    EXPECT_EQ(DefaultRestoreFolder(temp.Path().string(), "arc.zip"), (temp / "arc (2)").string());
}

}  // namespace
}  // namespace kelvane::console
