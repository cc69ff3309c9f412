/*
 * Builds the restore's member tree from the flat member list. Each stored name is split at '/' or
 * '\', folder nodes are made as they are first named, and file leaves are hung under them. One
 * recursive pass then sorts every level and fills in folder sizes and dates. Nodes are held by
 * value in their parent's vector; MembersAtAndBelow and ShownPaths only read a tree that is
 * already built.
 */
#include "console/core/MemberTree.h"

#include <algorithm>

namespace kelvane::console {
namespace {

std::vector<std::string> Components(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : name) {
        if (c == '/' || c == '\\') {
            // Leading, doubled or trailing separators give no empty component: "a//b/" splits into
            // "a" and "b".
            if (!part.empty()) {
                parts.push_back(std::move(part));
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(std::move(part));
    }
    return parts;
}

TMemberNode& FolderChild(TMemberNode& parent, const std::string& name) {
    for (TMemberNode& child : parent.Children) {
        if (child.Folder && child.Name == name) {
            return child;
        }
    }
    TMemberNode folder;
    folder.Name = name;
    // The reference returned points into the parent's children. A later push_back to that same
    // vector may move it, so BuildMemberTree keeps only the newest one and starts again from the
    // root for each member.
    folder.Path = parent.Path.empty() ? name : parent.Path + '/' + name;
    folder.Folder = true;
    parent.Children.push_back(std::move(folder));
    return parent.Children.back();
}

// Sizes and dates of folders from what lies below, and the order.
void Settle(TMemberNode& node) {
    // A stable sort keeps nodes of equal name, such as a name stored twice, in their listed order.
    std::stable_sort(node.Children.begin(), node.Children.end(),
                     [](const TMemberNode& a, const TMemberNode& b) {
                         if (a.Folder != b.Folder) {
                             return a.Folder;
                         }
                         return a.Name < b.Name;
                     });
    if (!node.Folder) {
        return;
    }
    std::uint64_t size = 0;
    std::int64_t newest = 0;
    for (TMemberNode& child : node.Children) {
        Settle(child);
        size += child.Size;
        newest = std::max(newest, child.Modified);
    }
    node.Size = size;
    // A folder with its own member keeps that member's date. Only folders known just from names
    // below them take the newest date: files of 10 and 20 bytes dated 100 and 300 give the folder
    // size 30 and date 300.
    if (node.Index < 0) {
        node.Modified = newest;
    }
}

bool CollectShown(const TMemberNode& node,
                  const std::function<bool(const std::string& path)>& matches,
                  std::unordered_set<std::string>& shown) {
    bool any = matches(node.Path);
    for (const TMemberNode& child : node.Children) {
        // The recursive call stands first so that every child is walked even after a match; the
        // folders on the way to a match are inserted as the calls return.
        any = CollectShown(child, matches, shown) || any;
    }
    if (any) {
        shown.insert(node.Path);
    }
    return any;
}

}  // namespace

TMemberNode BuildMemberTree(const std::vector<TListedMember>& members) {
    TMemberNode root;
    root.Folder = true;
    for (const TListedMember& member : members) {
        std::vector<std::string> parts = Components(member.Name);
        // A name made only of separators, such as "/", becomes a single leaf under the root, named
        // as stored.
        if (parts.empty()) {
            parts.push_back(member.Name);
        }
        TMemberNode* parent = &root;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            parent = &FolderChild(*parent, parts[i]);
        }
        if (member.Folder) {
            TMemberNode& folder = FolderChild(*parent, parts.back());
            // A folder stored twice: the first member stands for it.
            if (folder.Index < 0) {
                folder.Index = member.Index;
                folder.Modified = member.Modified;
            }
            continue;
        }
        TMemberNode file;
        file.Name = parts.back();
        file.Path = parent->Path.empty() ? file.Name : parent->Path + '/' + file.Name;
        file.Index = member.Index;
        file.Size = member.Size;
        file.Modified = member.Modified;
        parent->Children.push_back(std::move(file));
    }
    Settle(root);
    return root;
}

std::vector<int> MembersAtAndBelow(const TMemberNode& node) {
    std::vector<int> indexes;
    if (node.Index >= 0) {
        indexes.push_back(node.Index);
    }
    for (const TMemberNode& child : node.Children) {
        const std::vector<int> below = MembersAtAndBelow(child);
        indexes.insert(indexes.end(), below.begin(), below.end());
    }
    return indexes;
}

std::unordered_set<std::string> ShownPaths(
    const TMemberNode& root, const std::function<bool(const std::string& path)>& matches) {
    std::unordered_set<std::string> shown;
    // The root itself is never tested or inserted; the walk starts at its children.
    for (const TMemberNode& child : root.Children) {
        CollectShown(child, matches, shown);
    }
    return shown;
}

}  // namespace kelvane::console
