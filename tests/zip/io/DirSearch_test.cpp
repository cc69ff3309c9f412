/*
 * Tests TDirSearch, which hands out one matching file per NextFile call with its full name and a
 * TSearchRec. Each test builds a tree in a private temporary folder and compares the names with a
 * reference walk made with opendir and readdir, or with sorted expected lists. Covered are mask
 * syntax and case, depth-first listing order, leaving out dot-folders, links back up the tree and
 * special files, attributes and DOS times, relative and empty start folders, errors for a start
 * folder that cannot be entered, and reporting restricted sub-folders through OnCannotRead from an
 * unprivileged child process.
 */
#include "zip/io/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Unprivileged.h"
#include "tests/support/TempFolder.h"
#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

// The shared test folder, reachable by an unprivileged child and handing
// out plain string paths, as the search takes them.
class TempFolder {
  public:
    TempFolder() { ::chmod(m_folder.Path().c_str(), 0755); }
    std::string Path() const { return m_folder.Path().string(); }
    // Path has no trailing slash, so root / "a.txt" matches the names the search builds for
    // start-folder files.
    std::string operator/(const std::string& name) const { return Path() + "/" + name; }

  private:
    test::TempFolder m_folder;
};

void MakeFile(const std::string& path, const std::string& content = "x") {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line.
    std::ofstream(path, std::ios::binary) << content;
}

void MakeFolder(const std::string& path) {
    // A failed ASSERT in a helper returns only from the helper; the failure is still recorded for
    // the test.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

struct Found {
    std::vector<std::string> names;  // full names as handed out
    std::vector<TSearchRec> records;
};

// Drains the search; afterwards the name must be cleared and Levels empty, so no folder state is
// left behind.
Found RunSearch(const std::string& start, bool recurse, const std::string& mask) {
    TDirSearch search(start, recurse, mask);
    Found found;
    TSearchRec rec;
    std::string name;
    while (search.NextFile(rec, name)) {
        found.names.push_back(name);
        found.records.push_back(rec);
    }
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(search.Levels.empty());
    return found;
}

// The order the folder listing itself gives: each folder's entries in readdir
// order, a sub-folder's tree in place of the sub-folder, dot-folders left out.
// Links back up the tree (to a folder on the current path) are not entered.
void ListingOrder(const std::string& dir, bool recurse, std::vector<std::string>& out,
                  std::vector<std::pair<dev_t, ino_t>> open = {}) {
    // open is taken by value, so each branch holds only its own ancestors: a link to a sibling is
    // entered, a link to a folder on the current path is not. stat follows links, so a linked
    // folder is identified by its target's device and inode.
    struct stat self {};
    ASSERT_EQ(::stat(dir.c_str(), &self), 0) << dir;
    open.emplace_back(self.st_dev, self.st_ino);
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    // Names are read in full and the handle closed before recursing, so deep trees do not hold one
    // open handle per level.
    for (const auto& n : names) {
        if (n == "." || n == "..")
            continue;
        const std::string path = dir + "/" + n;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            const auto id = std::make_pair(st.st_dev, st.st_ino);
            // Folders whose names start with a dot are not entered; files with a leading dot fall
            // through to the else branch and are listed.
            if (recurse && n[0] != '.' && std::find(open.begin(), open.end(), id) == open.end())
                ListingOrder(path, recurse, out, open);
        } else {
            // Every non-folder is kept regardless of mask, so callers pair this with "*.*", which
            // matches every name here.
            out.push_back(path);
        }
    }
}

// The ";" separators make a mismatch readable as one string.
std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += n + ";";
    return s;
}

class DirSearchTest : public ::testing::Test {
  protected:
    TempFolder root;
};

TEST_F(DirSearchTest, MasksOverOneFolder) {
    MakeFile(root / "a.txt");
    MakeFile(root / "b.TXT");
    MakeFile(root / "readme");
    struct Case {
        const char* mask;
        std::vector<std::string> expected;  // sorted names
    };
    // Matching ignores case; "*." matches only names without a dot, and "readme" needs "readme."
    // to match a name without one. A reversed range, an empty set and an unclosed bracket match
    // nothing.
    const Case cases[] = {
        {"*.txt", {"a.txt", "b.TXT"}},
        {"*.*", {"a.txt", "b.TXT", "readme"}},
        {"*", {"a.txt", "b.TXT", "readme"}},
        {"*.", {"readme"}},
        {"readme", {}},
        {"readme.", {"readme"}},
        {"A.TXT", {"a.txt"}},
        {"[ab]*", {"a.txt", "b.TXT"}},
        {"[!ab]*", {"readme"}},
        {"[b-a]*", {}},
        {"[]*", {}},
        {"[a*", {}},
        {"*?", {"a.txt", "b.TXT", "readme"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // Keeps only the part after the last '/'; the expected lists are sorted to match.
        for (const auto& full : RunSearch(root.Path(), false, c.mask).names)
            names.push_back(full.substr(full.rfind('/') + 1));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << "mask " << c.mask;
    }
}

TEST_F(DirSearchTest, DepthFirstInListingOrderWithHiddenFilesAndNoDotFolders) {
    for (const char* name : {"m1.txt", "z2.txt", "a3.txt", ".hidden", "k4.txt"})
        MakeFile(root / name);
    for (const char* sub : {"sub1", "Sub2", ".git", "sub1/deep"}) MakeFolder(root / sub);
    for (const char* name : {"sub1/s1.txt", "sub1/s2.txt", "sub1/deep/d1.txt", "Sub2/t1.txt",
                             ".git/config", ".git/HEAD.txt"})
        MakeFile(root / name);
    // A dot-folder below the top level must also be left out.
    MakeFolder(root / "sub1/.cache");
    MakeFile(root / "sub1/.cache/c.txt");

    std::vector<std::string> expected;
    ListingOrder(root.Path(), true, expected);
    const Found found = RunSearch(root.Path(), true, "*.*");
    // Start-folder files carry the start folder as given (no trailing "/"
    // here); sub-folder files an absolute folder, which it already is.
    EXPECT_EQ(Joined(found.names), Joined(expected));
    // 5 top-level files including .hidden, s1 and s2, d1, and t1 make 9.
    EXPECT_EQ(found.names.size(), 9u);
    for (const auto& n : found.names) {
        EXPECT_EQ(n.find("/.git/"), std::string::npos) << n;
        EXPECT_EQ(n.find("/.cache/"), std::string::npos) << n;
    }
    EXPECT_NE(std::find(found.names.begin(), found.names.end(), root / ".hidden"),
              found.names.end());

    std::vector<std::string> flat;
    ListingOrder(root.Path(), false, flat);
    // With a trailing "/" on the start folder, names must still come out with a single slash, as
    // the reference builds them.
    EXPECT_EQ(Joined(RunSearch(root.Path() + "/", false, "*.*").names), Joined(flat));
}

// Folders are listed ahead of the walk in pieces of a few thousand entries:
// a folder larger than a piece (the start folder and a sub-folder), many
// sub-folders side by side and below each other, and links back up the tree,
// must still come out whole, once each, in listing order.
TEST_F(DirSearchTest, ListingsReadAheadKeepTheOrderOfLargeAndManyFolders) {
    // 4200 and 4500 entries both exceed one read-ahead piece, in the start folder and in a
    // sub-folder.
    for (int i = 0; i < 4200; ++i) MakeFile(root / ("r" + std::to_string(i) + ".txt"), "");
    MakeFolder(root / "big");
    for (int i = 0; i < 4500; ++i) MakeFile(root / ("big/b" + std::to_string(i)), "");
    for (int i = 0; i < 40; ++i) {
        const std::string sub = "s" + std::to_string(i);
        MakeFolder(root / sub);
        MakeFolder(root / (sub + "/inner"));
        MakeFile(root / (sub + "/f.txt"));
        MakeFile(root / (sub + "/inner/g.txt"));
        // Each up link points at the start folder, which is on the current path, so it must not be
        // entered.
        ASSERT_EQ(::symlink(root.Path().c_str(), (root / (sub + "/inner/up")).c_str()), 0);
    }
    std::vector<std::string> expected;
    ListingOrder(root.Path(), true, expected);
    const Found found = RunSearch(root.Path(), true, "*.*");
    // Besides the two large folders, each of the 40 sub-folders adds f.txt and inner/g.txt: 80
    // more.
    EXPECT_EQ(found.names.size(), 4200u + 4500u + 80u);
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing nearly 9000 names.
    EXPECT_TRUE(found.names == expected);
}

TEST_F(DirSearchTest, AttributesAndTimes) {
    MakeFile(root / "plain.bin", "12345");
    MakeFile(root / "locked.txt");
    ::chmod((root / "locked.txt").c_str(), 0444);
    MakeFile(root / ".profile");
    MakeFolder(root / "sub");
    // 15 June 2021 10:20:31 of the local clock; DOS time keeps 2-second steps.
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 121 and 5 are 2021 and June; tm_isdst -1 lets
    // mktime decide daylight saving.
    local.tm_year = 121, local.tm_mon = 5, local.tm_mday = 15;
    local.tm_hour = 10, local.tm_min = 20, local.tm_sec = 31, local.tm_isdst = -1;
    // Sets both the access and the modification time.
    const timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimes((root / "plain.bin").c_str(), times), 0);

    const Found found = RunSearch(root.Path(), false, "*.*");
    ASSERT_EQ(found.names.size(), 3u);  // the folder is never handed out
    for (std::size_t i = 0; i < found.records.size(); ++i) {
        const TSearchRec& rec = found.records[i];
        EXPECT_EQ(found.names[i], root / rec.Name);
        if (rec.Name == "plain.bin") {
            // A writable plain file gets only the archive bit; mode 0444 adds read-only and a
            // leading dot adds hidden.
            EXPECT_EQ(rec.Attr, kFaArchive);
            EXPECT_EQ(rec.Size, 5);
            // Date: 2021-1980=41 from bit 9, June=6 from bit 5, day 15; time: hour 10 from bit 11,
            // minute 20 from bit 5, and 31 seconds stored as 15 two-second steps, i.e. 30.
            EXPECT_EQ(rec.Time, ((41u << 9 | 6u << 5 | 15u) << 16) | (10u << 11 | 20u << 5 | 15u));
        } else if (rec.Name == "locked.txt") {
            EXPECT_EQ(rec.Attr, kFaArchive | kFaReadOnly);
        } else {
            EXPECT_EQ(rec.Name, ".profile");
            EXPECT_EQ(rec.Attr, kFaArchive | kFaHidden);
        }
    }
}

// Start-folder files keep the start folder as given; a sub-folder's files come with an absolute
// folder, and the current folder must be unchanged after the walk.
TEST_F(DirSearchTest, RelativeStartFolderAndCurrentFolderUntouched) {
    MakeFolder(root / "top");
    MakeFolder(root / "top/sub");
    MakeFile(root / "top/a.txt");
    MakeFile(root / "top/sub/b.txt");
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(root.Path().c_str()), 0);
    std::vector<std::string> names = RunSearch("./top/../top", true, "*.txt").names;
    char during[4096];
    ASSERT_NE(::getcwd(during, sizeof during), nullptr);
    // Moving back before the checks keeps later tests in the original folder even if a check
    // fails.
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_EQ(std::string(during), root.Path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"./top/../top/a.txt", root / "top/sub/b.txt"}));
}

// With an empty start folder the current folder is searched and names come back bare.
TEST_F(DirSearchTest, EmptyStartFolderIsTheCurrentFolder) {
    MakeFile(root / "here.txt");
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(root.Path().c_str()), 0);
    const auto names = RunSearch("", false, "*.txt").names;
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_EQ(names, std::vector<std::string>{"here.txt"});
}

TEST_F(DirSearchTest, StartFolderThatCannotBeEnteredRaisesOnFirstCall) {
    MakeFile(root / "file.txt");
    // A missing folder, a file, and a path through a file all fail only on the first NextFile, not
    // in the constructor.
    for (const std::string& start : {root / "missing", root / "file.txt", root / "file.txt/sub"}) {
        TDirSearch search(start, true, "*.*");
        TSearchRec rec;
        std::string name = "stale";
        EXPECT_THROW(search.NextFile(rec, name), EInOutError) << start;
        // The name is cleared even though it held a value before the failing call.
        EXPECT_TRUE(name.empty());
        EXPECT_FALSE(search.NextFile(rec, name)) << "the search is over after the error";
    }
    try {
        TDirSearch search(root / "missing", false, "*");
        TSearchRec rec;
        std::string name;
        search.NextFile(rec, name);
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find(root / "missing"), std::string::npos) << e.what();
        EXPECT_EQ(e.ErrorCode(), ENOENT);
    }
}

// Permission bits stop nothing for root, so this runs in an unprivileged
// child. One restricted folder must not cost the rest of the tree: a
// sub-folder that cannot be entered and one that can be entered but not
// listed are each named with the reason and left out, and the walk goes on
// past them; so is a start folder that can be entered but not listed. A
// folder that can be listed but not searched counts as one that cannot be
// entered, whether it holds files or none. A start folder that cannot be
// entered still ends the search.
TEST_F(DirSearchTest, FoldersThatCannotBeReadAreNamedAndLeftOut) {
    MakeFile(root / "a.txt");
    MakeFolder(root / "closed");
    MakeFile(root / "closed/b.txt");
    MakeFolder(root / "unlisted");
    MakeFile(root / "unlisted/c.txt");
    MakeFolder(root / "open");
    MakeFile(root / "open/d.txt");
    MakeFolder(root / "unsearchable");
    MakeFile(root / "unsearchable/e.txt");
    MakeFolder(root / "unsearchable-empty");
    ::chmod((root / "closed").c_str(), 0000);
    ::chmod((root / "unlisted").c_str(), 0311);
    ::chmod((root / "unsearchable").c_str(), 0644);
    ::chmod((root / "unsearchable-empty").c_str(), 0644);
    // The lambda runs in a child without root rights and its result comes back as a string.
    const std::string answer = testutil::RunUnprivileged([&] {
        std::string report;
        for (const std::string& start : {root.Path(), root / "unlisted"}) {
            TDirSearch search(start, true, "*.txt");
            std::vector<std::string> unread;
            // Called with each folder that cannot be read and its errno; the walk continues past
            // it.
            search.OnCannotRead = [&](const std::string& folder, int error) {
                unread.push_back(folder + ": " + std::strerror(error));
            };
            std::vector<std::string> names;
            TSearchRec rec;
            std::string name;
            while (search.NextFile(rec, name)) names.push_back(name);
            std::sort(names.begin(), names.end());
            std::sort(unread.begin(), unread.end());
            report += Joined(names) + " unread " + Joined(unread) + "\n";
        }
        try {
            TDirSearch closed(root / "closed", true, "*.txt");
            TSearchRec rec;
            std::string name;
            closed.NextFile(rec, name);
            return report + "closed start folder did not raise";
        } catch (const EInOutError& e) {
            return report + e.what();
        }
    });
    // A fixed answer means privileges could not be dropped, so every folder would be readable.
    if (answer == testutil::kCannotDropPrivileges)
        GTEST_SKIP() << "cannot drop root's privileges here, so nothing is unreadable";
    const std::string denied = std::strerror(EACCES);
    // Sorted reasons put "unsearchable-empty" ahead of "unsearchable:" since '-' sorts before ':'.
    // The unlisted start folder yields no files and reports only itself; the closed start folder
    // raises with a trailing slash on its name.
    EXPECT_EQ(answer, Joined({root / "a.txt", root / "open/d.txt"}) + " unread " +
                          Joined({root / "closed: " + denied, root / "unlisted: " + denied,
                                  root / "unsearchable-empty: " + denied,
                                  root / "unsearchable: " + denied}) +
                          "\n" + " unread " + Joined({root / "unlisted: " + denied}) + "\n" +
                          "Cannot enter folder \"" + root / "closed/\": " + denied);
}

// up and self point at folders on the current path, and b/root at the start folder; to-a is a
// sibling and is entered; the dangling link matches the mask but is not handed out.
TEST_F(DirSearchTest, LinksBackUpTheTreeAreNotFollowed) {
    MakeFolder(root / "a");
    MakeFolder(root / "b");
    MakeFile(root / "top.txt");
    MakeFile(root / "a/in-a.txt");
    MakeFile(root / "b/in-b.txt");
    ASSERT_EQ(::symlink("..", (root / "a/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", (root / "a/self").c_str()), 0);
    ASSERT_EQ(::symlink(root.Path().c_str(), (root / "b/root").c_str()), 0);
    ASSERT_EQ(::symlink("../a", (root / "b/to-a").c_str()), 0);  // a sibling: no loop
    ASSERT_EQ(::symlink("nowhere", (root / "dangling.txt").c_str()), 0);
    std::vector<std::string> names = RunSearch(root.Path(), true, "*.txt").names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{root / "a/in-a.txt", root / "b/in-b.txt",
                                               root / "b/to-a/in-a.txt", root / "top.txt"}));
}

// 30 nested folders d/d/..., each with f<level>.txt, plus f0.txt at the top: 31 names.
TEST_F(DirSearchTest, TreesDeeperThanTwentyLevelsAreWalkedWhole) {
    constexpr int kDepth = 30;
    std::string dir = root.Path();
    std::vector<std::string> expected{dir + "/f0.txt"};
    MakeFile(expected.back());
    for (int level = 1; level <= kDepth; ++level) {
        dir += "/d";
        MakeFolder(dir);
        expected.push_back(dir + "/f" + std::to_string(level) + ".txt");
        MakeFile(expected.back());
    }
    std::vector<std::string> names = RunSearch(root.Path(), true, "f*.txt").names;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// The FIFO matches the mask but is not handed out.
TEST_F(DirSearchTest, SpecialFilesArePassedOver) {
    MakeFile(root / "real.dat");
    ASSERT_EQ(::mkfifo((root / "pipe.dat").c_str(), 0644), 0);
    EXPECT_EQ(RunSearch(root.Path(), false, "*.dat").names,
              std::vector<std::string>{root / "real.dat"});
}

}  // namespace
}  // namespace kelvane::zip
