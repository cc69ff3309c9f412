// The members as a folder tree: folders named only by the members below
// them, folder members, backslashes, duplicates and order; the members a
// tick on a node stands for; and which nodes a filter leaves shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/core/MemberTree.h"

namespace kelvane::console {
namespace {

// The tree as text: one line per node, indented, "name[index] size/time".
void Print(const TMemberNode& node, int depth, std::vector<std::string>& lines) {
    // Walks the tree depth-first and prints each node before its children, in the order the tree
    // stores them; the root itself is never printed, so an empty member list gives no lines.
    for (const TMemberNode& child : node.Children) {
        // Two spaces per level, a trailing slash on folders, and the index, size and time; in the
        // expected rows an implied folder shows index -1, the sum of its files' sizes and the
        // latest of their times, as home/ does with 3+4+5 = 12 at time 20.
        lines.push_back(std::string(std::size_t(depth) * 2, ' ') + child.Name +
                        (child.Folder ? "/" : "") + "[" + std::to_string(child.Index) + "] " +
                        std::to_string(child.Size) + "@" + std::to_string(child.Modified));
        Print(child, depth + 1, lines);
    }
}

// Printing starts at depth 0, so top-level nodes have no indent.
std::vector<std::string> Printed(const std::vector<TListedMember>& members) {
    std::vector<std::string> lines;
    Print(BuildMemberTree(members), 0, lines);
    return lines;
}

// Fields follow the aggregate's order: index, path, size, time and the folder flag, with the time
// 0 unless given.
TListedMember File(int index, const char* name, std::uint64_t size, std::int64_t time = 0) {
    return {index, name, size, time, false};
}

// A folder member always has size 0, so any size a folder shows comes from the files below it.
TListedMember Folder(int index, const char* name, std::int64_t time = 0) {
    return {index, name, 0, time, true};
}

struct TreeCase {
    const char* name;
    std::vector<TListedMember> members;
    std::vector<std::string> tree;
};

TEST(MemberTree, Built) {
    const TreeCase cases[] = {
        {"ImpliedFolders",
         {File(0, "home/op/Docs/a.txt", 3, 10), File(1, "home/op/Docs/sub/b.txt", 4, 20),
          File(2, "home/op/top.txt", 5, 5)},
         {"home/[-1] 12@20", "  op/[-1] 12@20", "    Docs/[-1] 7@20", "      sub/[-1] 4@20",
          "        b.txt[1] 4@20", "      a.txt[0] 3@10", "    top.txt[2] 5@5"}},
        {"FolderMembersKeepTheirTime",
         {Folder(0, "d/", 7), File(1, "d/x", 2, 30), Folder(2, "d/e/", 9)},
         {"d/[0] 2@7", "  e/[2] 0@9", "  x[1] 2@30"}},
        {"FolderMemberAfterItsFiles",
         {File(0, "d/x", 2, 30), Folder(1, "d/", 7)},
         {"d/[1] 2@7", "  x[0] 2@30"}},
        {"BackslashesAndEmptyComponents",
         {File(0, "a\\b.txt", 1), File(1, "a//c.txt", 2), File(2, "/abs.txt", 3)},
         {"a/[-1] 3@0", "  b.txt[0] 1@0", "  c.txt[1] 2@0", "abs.txt[2] 3@0"}},
        {"DuplicatesAreTwoLeaves", {File(0, "x", 1), File(1, "x", 2)}, {"x[0] 1@0", "x[1] 2@0"}},
        {"FoldersFirstThenByName",
         {File(0, "b", 1), File(1, "a", 1), File(2, "z/f", 1), File(3, "c/f", 1)},
         {"c/[-1] 1@0", "  f[3] 1@0", "z/[-1] 1@0", "  f[2] 1@0", "a[1] 1@0", "b[0] 1@0"}},
        {"Empty", {}, {}},
    };
    // Each tree is compared as a whole, and the case name is printed on a mismatch.
    for (const TreeCase& row : cases) {
        EXPECT_EQ(Printed(row.members), row.tree) << row.name;
    }
}

TEST(MemberTree, MembersAtAndBelow) {
    const TMemberNode root =
        BuildMemberTree({Folder(0, "d/"), File(1, "d/x", 1), File(2, "d/e/y", 1), File(3, "z", 1)});
    // The expected order is the node's own index first and then its children, folders before
    // files, which gives 0, then 2 from d/e, then 1, then 3; the root and the implied d/e add no
    // index of their own.
    EXPECT_EQ(MembersAtAndBelow(root), (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(MembersAtAndBelow(root.Children[0]), (std::vector<int>{0, 2, 1}));
    // d/e is only implied, so its list holds just the file below it.
    EXPECT_EQ(MembersAtAndBelow(root.Children[0].Children[0]), (std::vector<int>{2}));
    EXPECT_EQ(MembersAtAndBelow(root.Children[1]), (std::vector<int>{3}));
}

struct FilterCase {
    const char* text;
    std::vector<std::string> shown;  // sorted
};

// A shown node is one whose path matches, or a folder with a match below it: "report" shows docs
// and docs/old only as the folders on the way to the two reports.
TEST(MemberTree, ShownByAFilter) {
    const TMemberNode root =
        BuildMemberTree({File(0, "docs/report.txt", 1), File(1, "docs/old/report-2023.txt", 1),
                         File(2, "docs/notes.md", 1), File(3, "photos/a.jpg", 1)});
    const FilterCase cases[] = {
        {"report", {"docs", "docs/old", "docs/old/report-2023.txt", "docs/report.txt"}},
        {"docs",
         {"docs", "docs/notes.md", "docs/old", "docs/old/report-2023.txt", "docs/report.txt"}},
        {".jpg", {"photos", "photos/a.jpg"}},
        {"nothing", {}},
    };
    for (const FilterCase& row : cases) {
        const std::string text = row.text;
        const auto shown = ShownPaths(
            root, [&](const std::string& path) { return path.find(text) != std::string::npos; });
        // Sorting before the compare means the order in which ShownPaths returns the paths does
        // not matter.
        std::vector<std::string> sorted(shown.begin(), shown.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, row.shown) << row.text;
    }
}

}  // namespace
}  // namespace kelvane::console
